// UTC time stamps, millisecond spans and the stored 6-byte form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Varnis/PQMSecTimeSpan.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/VarnisTimeStampInMsec.h"
#include "common/TimeStampPrint.h"
#include "platform/res/ResourceChain.h"

namespace {

// Checks UTC stamps, millisecond spans and the packed stored stamp against fixed second counts,
// and the calendar also against a separate year-by-year sum. The three types share one model:
// 32-bit seconds plus milliseconds, with an invalid value that passes through arithmetic and
// conversion. Parsing refuses fields out of range, apart from the hours of a span, whereas the
// Create functions wrap them. Sums and differences of stamps and spans carry or borrow between the
// two parts and stop at the ends of the range instead of wrapping round.
CPQUTCTimeStamp At(uint32_t seconds, uint16_t ms = 0)
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(seconds, ms);
}

// Compares the two parts separately, so a failure shows which one is off.
void ExpectStamp(const CPQUTCTimeStamp& t, uint32_t seconds, uint16_t ms)
{
    EXPECT_EQ(t.GetSecondsSince1970(), seconds);
    EXPECT_EQ(t.GetMilliseconds(), ms);
}

// Another module's string table in the chain, for the life of the object.
class ScopedStringTable {
public:
    // The blob points into the buffer of text_ and the chain is given the blob's address, so both
    // must stay in place until the destructor has removed the table.
    explicit ScopedStringTable(const std::string& text)
        : text_("<resources>" + text + "</resources>"),
          blob_{reinterpret_cast<const unsigned char*>(text_.data()), text_.size(), nullptr, 0}
    {
        EXPECT_TRUE(res::ResourceChain::Instance().AddLibrary(kName, &blob_, "", ""));
    }
    ~ScopedStringTable() { res::ResourceChain::Instance().Remove(kName); }
    // A copy would hold a blob pointing into the other object's text, and its destructor would
    // remove the same name a second time.
    ScopedStringTable(const ScopedStringTable&) = delete;
    ScopedStringTable& operator=(const ScopedStringTable&) = delete;

private:
    static constexpr const char* kName = "VarnisTimeStampTest";
    // Must be declared before blob_: members are initialised in this order, and the blob takes its
    // pointer and size from the finished text.
    std::string text_;
    res::ResourceBlob blob_;
};

// The last field is a whole number of milliseconds, not a decimal fraction: ".5" below gives 5,
// not 500.
TEST(UTCTimeStamp, ParseReadsAllSevenFields)
{
    ExpectStamp(CPQUTCTimeStamp::Parse("29.02.2004 12:00:00.000"), 1078056000, 0);
    ExpectStamp(CPQUTCTimeStamp::Parse("31.12.2003 23:59:59.123"), 1072915199, 123);
    ExpectStamp(CPQUTCTimeStamp::Parse("01.01.1970 00:00:00.000"), 0, 0);
    // Dates to 2105: past the signed 32-bit end of 2038.
    ExpectStamp(CPQUTCTimeStamp::Parse("31.12.2105 23:59:59.999"), 4291747199u, 999);
    // As scanf reads the fields: one digit, blanks before a number.
    ExpectStamp(CPQUTCTimeStamp::Parse("1.3.2004  1:01:01.5"), 1078102861, 5);
}

TEST(UTCTimeStamp, ParseRefusesWhatIsNoDateOrTime)
{
    // The entries cover days the month lacks, zeros, negative numbers, time fields one past their
    // end, missing fields and wrong separators. 2106 is refused by its year, although 32-bit
    // seconds reach into February 2106.
    const char* const refused[] = {
        "31.02.2004 00:00:00.000", // would wrap to 2 February
        "29.02.2005 00:00:00.000", "31.04.2004 00:00:00.000", "00.01.2004 00:00:00.000",
        "01.00.2004 00:00:00.000", "01.13.2004 00:00:00.000", "31.12.1969 23:59:59.999",
        "01.01.2106 00:00:00.000", "01.01.2004 24:00:00.000", "01.01.2004 12:60:00.000",
        "01.01.2004 12:00:60.000", "01.01.2004 12:00:00.-01", "-1.01.2004 12:00:00.000",
        "01.01.2004 12:00:00", "01.01.2004", "", "garbage", "01/01/2004 12:00:00.000",
    };
    for (const char* text : refused)
        EXPECT_TRUE(CPQUTCTimeStamp::Parse(text).IsInvalidTS()) << text;
}

TEST(UTCTimeStamp, CreateWrapsFieldsLikeTheCalendarTables)
{
    // A year before 1970 counts as 1970.
    ExpectStamp(CPQUTCTimeStamp::CreateUTCTimeStamp(1969, 1, 1, 0, 0, 0, 0), 0, 0);
    // Month 13 becomes January of the same year; nothing is carried into the year.
    ExpectStamp(CPQUTCTimeStamp::CreateUTCTimeStamp(2000, 13, 1, 0, 0, 0, 0), 946684800, 0);
    // The month is reduced by one without a sign: 0 - 1 is 4294967295, and that modulo 12 is 3,
    // the index of April.
    ExpectStamp(CPQUTCTimeStamp::CreateUTCTimeStamp(2000, 0, 1, 0, 0, 0, 0), 954547200, 0); // April
    // Each field wraps on its own without a carry: 25 hours become 1, 61 minutes and seconds
    // become 1, and 1500 ms become 500. The result is 01:01:01.500 on the same day.
    ExpectStamp(CPQUTCTimeStamp::CreateUTCTimeStamp(2004, 3, 1, 25, 61, 61, 1500), 1078102861, 500);
    // February 2004 has 29 days, so day 31 becomes (31 - 1) % 29 = 1 day after the first.
    ExpectStamp(CPQUTCTimeStamp::CreateUTCTimeStamp(2004, 2, 31, 0, 0, 0, 0),
                CPQUTCTimeStamp::Parse("02.02.2004 00:00:00.000").GetSecondsSince1970(), 0);
    SYSTEMTIME st;
    // 29 February 2004 was a Sunday, so a weekday of 3 does not fit; the result shows that it is
    // ignored.
    st.wYear = 2004, st.wMonth = 2, st.wDayOfWeek = 3, st.wDay = 29, st.wHour = 12, st.wMilliseconds = 7;
    ExpectStamp(CPQUTCTimeStamp::CreateUTCTimeStamp(st), 1078056000, 7);
    ExpectStamp(CPQUTCTimeStamp::CreateUTCTimeStamp1999(), 915148800, 0);
    ExpectStamp(CPQUTCTimeStamp::CreateUTCTimeStamp2000(), 946684800, 0);
}

// The calendar year by year, as a plain sum of whole years.
uint32_t YearByYear(uint32_t year, uint32_t month, uint32_t day)
{
    // Days before each month in a common year; the leap day is added separately.
    static const uint32_t before[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
    static const uint32_t length[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto leap = [](uint32_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
    // For years before 1970 the loop does not run and y stays 1970, so the leap test further down
    // also uses 1970.
    uint32_t seconds = 0, y = 1970;
    for (; y < year; ++y)
        seconds += (leap(y) ? 366u : 365u) * 86400u;
    // Unsigned on purpose: month 0 must wrap to index 3 just as Create does it.
    const uint32_t m = (month - 1u) % 12u;
    // The leap day counts from February on. It lengthens February itself (m == 1) and shifts the
    // start of every later month (m >= 2).
    const uint32_t extra = leap(y) && m >= 1 ? 1 : 0;
    seconds += (before[m] + (m >= 2 ? extra : 0)) * 86400u;
    // Day 0 is treated like day 1; without this test, day - 1u would wrap to a huge number. Day
    // 400 in January gives 399 % 31 = 27, the 28th.
    if (day > 1)
        seconds += ((day - 1u) % (length[m] + (m == 1 ? extra : 0))) * 86400u;
    return seconds;
}

TEST(UTCTimeStamp, CreateAgreesWithAYearByYearSum)
{
    // Past 2106 the 32-bit sum wraps; both wrap alike.
    for (uint32_t year : {0u, 1969u, 1970u, 1971u, 1972u, 2000u, 2038u, 2100u, 2105u, 2106u, 2400u, 9999u})
        for (uint32_t month : {0u, 1u, 2u, 3u, 12u, 13u})
            for (uint32_t day : {0u, 1u, 28u, 29u, 31u, 400u})
                EXPECT_EQ(CPQUTCTimeStamp::CreateUTCTimeStamp(year, month, day, 0, 0, 0, 0).GetSecondsSince1970(),
                          YearByYear(year, month, day))
                    << year << "-" << month << "-" << day;
}

TEST(UTCTimeStamp, SumStopsAtMaxAndDifferenceAtMin)
{
    const CPQMSecTimeSpan second(1, 0);
    // The sum must stay at the maximum and not run on into the invalid value, which compares
    // greater.
    EXPECT_TRUE((CPQUTCTimeStamp::MaxTS() + second).IsMaxTS());
    EXPECT_TRUE((At(0xFFFFFFFFu, 500) + CPQMSecTimeSpan(0, 600)).IsMaxTS()); // by the carry
    EXPECT_TRUE((CPQUTCTimeStamp::CreateUTCTimeStamp1970() - CPQMSecTimeSpan(0, 500)).IsMinTS());
    EXPECT_TRUE((At(5) - CPQMSecTimeSpan(5, 500)).IsMinTS());
    // Borrows a second: 10.200 - 0.300 is 9.900.
    ExpectStamp(At(10, 200) - CPQMSecTimeSpan(0, 300), 9, 900);
    ExpectStamp(At(9, 900) + CPQMSecTimeSpan(0, 300), 10, 200);
}

TEST(UTCTimeStamp, AssigningFormsStopLikeTheOthers)
{
    CPQUTCTimeStamp t = CPQUTCTimeStamp::MaxTS();
    t += CPQMSecTimeSpan(1, 0);
    EXPECT_TRUE(t.IsMaxTS());
    t = At(5);
    t -= CPQMSecTimeSpan(5, 500);
    EXPECT_TRUE(t.IsMinTS());
    t = At(9, 900);
    t += CPQMSecTimeSpan(0, 300);
    ExpectStamp(t, 10, 200);
    // An invalid span makes the stamp invalid; it is not treated as a very long span that stops at
    // the maximum.
    t += CPQMSecTimeSpan::InvalidTS();
    EXPECT_TRUE(t.IsInvalidTS());
}

TEST(UTCTimeStamp, InvalidValuesTravelAndCompare)
{
    const CPQUTCTimeStamp invalid = CPQUTCTimeStamp::InvalidTS();
    // Unlike a floating-point NaN, the invalid value equals itself. It also orders after the
    // maximum, so sorting puts invalid stamps last.
    EXPECT_TRUE(invalid == CPQUTCTimeStamp::InvalidTS());
    EXPECT_TRUE(invalid > CPQUTCTimeStamp::MaxTS());
    EXPECT_TRUE(invalid != CPQUTCTimeStamp::MaxTS());
    EXPECT_TRUE((invalid + CPQMSecTimeSpan(1, 0)).IsInvalidTS());
    EXPECT_TRUE((At(5) - CPQMSecTimeSpan::InvalidTS()).IsInvalidTS());
    EXPECT_EQ(invalid.Format(), "");
    EXPECT_TRUE(At(1, 2) < At(1, 3));
    EXPECT_TRUE(At(2, 0) >= At(1, 999));
}

TEST(UTCTimeStamp, SpansBetweenStamps)
{
    CPQMSecTimeSpan span;
    CPQUTCTimeStamp::CalculateTimeSpan(At(10, 700), At(12, 200), span);
    EXPECT_EQ(span, CPQMSecTimeSpan(1, 500));
    CPQUTCTimeStamp::CalculateIntervalTime(At(0), At(10, 0), 4, span);
    EXPECT_EQ(span, CPQMSecTimeSpan(2, 500));
    // Zero intervals give an empty span, whereas dividing a span by 0 gives the invalid one.
    CPQUTCTimeStamp::CalculateIntervalTime(At(0), At(10, 0), 0, span);
    EXPECT_EQ(span, CPQMSecTimeSpan(0, 0));
}

TEST(UTCTimeStamp, Texts)
{
    const CPQUTCTimeStamp t = CPQUTCTimeStamp::Parse("31.12.2003 23:59:59.123");
    EXPECT_EQ(t.Format(), "31.12.2003 23:59:59.123");
    EXPECT_EQ(t.Format("%Y-%m-%d %H:%M"), "2003-12-31 23:59");
    EXPECT_EQ(CPQUTCTimeStamp::Parse("01.01.2100 00:00:00.000").Format(), "01.01.2100 00:00:00.000");
    // The last ten characters are fixed. The part before them depends on the locale through %c, so
    // it is compared with the stamp's own Format.
    const std::string dump = At(0, 45).Dump();
    EXPECT_EQ(dump.substr(dump.size() - 10), " 045 (UTC)");
    EXPECT_EQ(dump.substr(0, dump.size() - 10), At(0).Format("%c"));
    // The pattern is the archive library's own string 81, whatever other
    // modules' tables hold.
    EXPECT_EQ(t.Format(81u), "31.12.2003 23:59:59");
    // Offers a different pattern under the same number. If Format looked it up through the chain
    // and found this one, the text would be "2003".
    ScopedStringTable table(R"(<string id="81">%Y</string>)");
    EXPECT_EQ(t.Format(81u), "31.12.2003 23:59:59");
}

TEST(MSecTimeSpan, Arithmetic)
{
    EXPECT_EQ(CPQMSecTimeSpan(10, 200) - CPQMSecTimeSpan(0, 300), CPQMSecTimeSpan(9, 900));
    // A difference below zero stops at zero.
    EXPECT_EQ(CPQMSecTimeSpan(1, 0) - CPQMSecTimeSpan(1, 1), CPQMSecTimeSpan(0, 0));
    EXPECT_EQ(CPQMSecTimeSpan(1, 500) * 3, CPQMSecTimeSpan(4, 500));
    EXPECT_EQ(CPQMSecTimeSpan(10, 0) / 4, CPQMSecTimeSpan(2, 500));
    EXPECT_TRUE((CPQMSecTimeSpan(10, 0) / 0).IsInvalidTS());
    EXPECT_TRUE((CPQMSecTimeSpan::InvalidTS() * 2).IsInvalidTS());
    EXPECT_TRUE((CPQMSecTimeSpan::InvalidTS() - CPQMSecTimeSpan()).IsInvalidTS());
    // The first three arguments combine like bytes, highest first: 65536 + 512 + 3 = 66051
    // minutes, or 3963060 seconds. The 2500 ms carry over into 2 seconds and 500 ms.
    EXPECT_EQ(CPQMSecTimeSpan::CreateFromKORVALQ(1, 2, 3, 2500), CPQMSecTimeSpan(3963062, 500));
    // Here hours, minutes, seconds and milliseconds wrap without a carry, so 1005 ms leave 5 and
    // add no second.
    EXPECT_EQ(CPQMSecTimeSpan::Create(1, 25, 61, 61, 1005), CPQMSecTimeSpan(86400 + 3600 + 60 + 1, 5));
    EXPECT_TRUE(CPQMSecTimeSpan::MaxTS() < CPQMSecTimeSpan::InvalidTS());
}

TEST(MSecTimeSpan, CountsAndQuotients)
{
    struct Case {
        CPQMSecTimeSpan a, b;
        uint32_t intervals, quotient;
    };
    // Both functions round down: 10.950 / 0.300 is 36.5 and gives 36. A zero divisor gives 0, and
    // the last row, whose quotient needs more than 32 bits, stops at 0xFFFFFFFF.
    const Case cases[] = {
        {{10, 950}, {0, 300}, 36, 36}, {{1, 0}, {1, 0}, 1, 1},     {{5, 0}, {0, 0}, 0, 0},
        {{1, 0}, {2, 0}, 0, 0},        {{10, 500}, {10, 200}, 1, 1}, {{0, 900}, {0, 200}, 4, 4},
        {{60, 0}, {7, 0}, 8, 8},       {{0xFFFFFFFFu, 999}, {0, 1}, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CPQMSecTimeSpan::CalculateIntervalCount(c.a, c.b), c.intervals) << c.a.Format();
        EXPECT_EQ(c.a.Divide(c.b), c.quotient) << c.a.Format();
    }
}

TEST(MSecTimeSpan, FormatAndParse)
{
    EXPECT_EQ(CPQMSecTimeSpan(90061, 5).Format(), "1 01:01:01.005");
    // 49710 days are 4294944000 seconds, and 06:28:15 adds 23295, which makes 0xFFFFFFFF.
    EXPECT_EQ(CPQMSecTimeSpan::MaxTS().Format(), "49710 06:28:15.999");
    EXPECT_EQ(CPQMSecTimeSpan::InvalidTS().Format(), "");
    EXPECT_EQ(CPQMSecTimeSpan::Parse("1 01:01:01.005"), CPQMSecTimeSpan(90061, 5));
    // The hours wrap to 1 and no day is added.
    EXPECT_EQ(CPQMSecTimeSpan::Parse("0 25:00:00.000"), CPQMSecTimeSpan(3600, 0));
    EXPECT_EQ(CPQMSecTimeSpan::Parse("49710 06:28:15.999"), CPQMSecTimeSpan::MaxTS());
    // The two entries from 49710 06:28:16 on lie just past the largest span. They are refused, not
    // cut down to the maximum.
    const char* const refused[] = {"", "1", "1 01:01:01", "x 01:01:01.000", "-1 00:00:00.000",
                                   "0 -1:00:00.000", "49710 06:28:16.000", "49711 00:00:00.000",
                                   "99999999999999999999 00:00:00.000"};
    for (const char* text : refused)
        EXPECT_TRUE(CPQMSecTimeSpan::Parse(text).IsInvalidTS()) << text;
}

TEST(StoredTimeStamp, SixBytesLittleEndian)
{
    // Four bytes of seconds and two of milliseconds, with no padding. Ordinary alignment would
    // make it 8 bytes and break the stored form.
    static_assert(sizeof(SVarnisTimeStampInMsec) == 6);
    const SVarnisTimeStampInMsec stored(0x12345678u, 0x0102);
    unsigned char bytes[6];
    std::memcpy(bytes, &stored, sizeof bytes);
    const unsigned char expected[6] = {0x78, 0x56, 0x34, 0x12, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    // Two back to back, as an event block header holds them.
    const SVarnisTimeStampInMsec pair[2] = {SVarnisTimeStampInMsec(1, 2), SVarnisTimeStampInMsec(3, 4)};
    static_assert(sizeof pair == 12);
    unsigned char twelve[12];
    std::memcpy(twelve, pair, sizeof twelve);
    // The second stamp starts at byte 6, and its milliseconds follow four bytes later, at byte 10.
    EXPECT_EQ(twelve[6], 3);
    EXPECT_EQ(twelve[10], 4);
}

TEST(StoredTimeStamp, ToAndFromUTCStamps)
{
    const CPQUTCTimeStamp t = CPQUTCTimeStamp::Parse("29.02.2004 12:00:00.250");
    EXPECT_EQ(SVarnisTimeStampInMsec(t).GetUTCTimeStamp(), t);
    // The invalid and maximum values must still be recognised as such after conversion.
    EXPECT_TRUE(SVarnisTimeStampInMsec(CPQUTCTimeStamp::InvalidTS()).IsInvalidTS());
    EXPECT_TRUE(SVarnisTimeStampInMsec::InvalidTS().GetUTCTimeStamp().IsInvalidTS());
    // Stamps hold dates to 2105.
    ExpectStamp(SVarnisTimeStampInMsec(2147483648u, 0).GetUTCTimeStamp(), 2147483648u, 0);
    EXPECT_TRUE(SVarnisTimeStampInMsec::MaxTS().GetUTCTimeStamp().IsMaxTS());
}

TEST(StoredTimeStamp, ArithmeticCarriesAndBorrows)
{
    // 600 + 500 ms carry a second and leave 100; the next line borrows it back.
    EXPECT_EQ(SVarnisTimeStampInMsec(1, 600) + SVarnisTimeStampInMsec(2, 500), SVarnisTimeStampInMsec(4, 100));
    EXPECT_EQ(SVarnisTimeStampInMsec(4, 100) - SVarnisTimeStampInMsec(2, 500), SVarnisTimeStampInMsec(1, 600));
    SVarnisTimeStampInMsec s(1, 0);
    s += SVarnisTimeStampInMsec::InvalidTS();
    EXPECT_TRUE(s.IsInvalidTS());
    s = SVarnisTimeStampInMsec(5, 0);
    s -= SVarnisTimeStampInMsec(0, 1);
    EXPECT_EQ(s, SVarnisTimeStampInMsec(4, 999));
    EXPECT_TRUE(SVarnisTimeStampInMsec(4, 999) < SVarnisTimeStampInMsec(5, 0));
}

} // namespace
