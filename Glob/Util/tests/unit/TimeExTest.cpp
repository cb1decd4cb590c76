/*
 * Checks CTimeEx, a time kept as seconds since 1970 plus milliseconds, in its text forms, calendar
 * fields, arithmetic and locale formats, and then some free helper functions. Expected values are
 * written out in tables or come from timegm. Tests of refused input start from a time that is not
 * empty, so it shows whether the call cleared the value, as Set and SetElements do, or left it
 * alone, as Parse does. The locale conventions are state outside the time objects, so tests that
 * depend on them fix them first through ScopedTimeLocale or the environment.
 */
#include "Util/TimeEx.h"
#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

#include "testsupport/Env.h"

#include <chrono>
#include <cstdlib>
#include <ostream>
#include <string>

// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of CTimeEx
// and not in the unnamed one below. It prints the raw fields, which keeps failure messages
// independent of the formatting under test.
void PrintTo(const CTimeEx& t, std::ostream* os)
{
    *os << t.m_Sec << " s " << t.m_MSec << " ms";
}

namespace {

// Fixes the locale conventions for a test and restores the environment's.
class ScopedTimeLocale {
public:
    explicit ScopedTimeLocale(const CTimeExLocale& conv) { SetTimeExLocale(&conv); }
    // Goes back to the environment's conventions, not to those set before: when scopes are nested,
    // the end of the inner one does not bring back the outer one's.
    ~ScopedTimeLocale() { SetTimeExLocale(nullptr); }
};

const CTimeExLocale kGerman{",", "%d.%m.%Y", "%H:%M:%S"};
// The seconds are not last here: %p follows them, which matters to code that adds or removes
// something at the seconds.
const CTimeExLocale kUs{".", "%m/%d/%Y", "%I:%M:%S %p"};

CTimeEx Make(short y, short mo, short d, short h = 0, short mi = 0, short s = 0, short ms = 0)
{
    CTimeEx t;
    // A refusal is reported but does not stop the test; the caller then gets the empty time.
    EXPECT_TRUE(t.SetElements(y, mo, d, h, mi, s, ms));
    return t;
}

struct Elements {
    short y, mo, d, h, mi, s, ms;
};

Elements Get(const CTimeEx& t)
{
    Elements e{};
    t.GetElements(&e.y, &e.mo, &e.d, &e.h, &e.mi, &e.s, &e.ms);
    return e;
}

TEST(TimeExText, DayMonthYearTextFormatsBothWays)
{
    ScopedTimeLocale german(kGerman);
    CTimeEx t("13.12.2005 10:20:30.123");
    Elements e = Get(t);
    EXPECT_EQ(e.y, 2005);
    EXPECT_EQ(e.mo, 12);
    EXPECT_EQ(e.d, 13);
    EXPECT_EQ(e.h, 10);
    EXPECT_EQ(e.mi, 20);
    EXPECT_EQ(e.s, 30);
    EXPECT_EQ(e.ms, 123);
    // FormatStd takes the decimal separator from the locale, here a comma, while the string
    // operator below writes a point in any case shown here.
    EXPECT_EQ(t.FormatStd(true), "13.12.2005 10:20:30,123");
    EXPECT_EQ(t.FormatStd(false), "13.12.2005 10:20:30");
    EXPECT_EQ(static_cast<std::string>(t), "2005 12 13 10:20:30.123");
    EXPECT_EQ(t.FormatMSec(), ",123");
    // With zero milliseconds the string operator drops the fraction altogether.
    t.m_MSec = 0;
    EXPECT_EQ(static_cast<std::string>(t), "2005 12 13 10:20:30");
}

TEST(TimeExText, TextCases)
{
    struct Case {
        const char* text;
        bool ok;
        const char* expect;  // operator std::string when ok
    };
    // Two-digit years land in either century: 99 is 1999, but 05 and 39 are 2005 and 2039. A bad
    // hour drops the whole time, whereas a bad minute keeps the hour: 10:61:10 becomes 10:00:00.
    // The digits after the seconds are a count of milliseconds, so .5 means 5 ms and not half a
    // second. Day 31 is accepted in any month and counts on: February 2005 has 28 days, so 31.2.
    // is 3 March.
    const Case cases[] = {
        {"1.1.1970", true, "1970 01 01 00:00:00"},
        {"1.1.1969", false, nullptr},
        {"1.1.05", true, "2005 01 01 00:00:00"},
        {"1.1.99", true, "1999 01 01 00:00:00"},
        {"1.1.39", true, "2039 01 01 00:00:00"},
        {"19.1.2038 03:14:08", true, "2038 01 19 03:14:08"},
        {"31.12.2105 23:59:59,999", true, "2105 12 31 23:59:59.999"},
        {"1.1.2106", false, nullptr},
        {"13.12.2005 25:10:10", true, "2005 12 13 00:00:00"},
        {"13.12.2005 10:61:10", true, "2005 12 13 10:00:00"},
        {"13.12.2005 10:20:30.5", true, "2005 12 13 10:20:30.005"},
        {"  13..12 ,2005", true, "2005 12 13 00:00:00"},
        {"13.12", false, nullptr},
        {"", false, nullptr},
        {nullptr, false, nullptr},
        {"0.12.2005", false, nullptr},
        {"32.12.2005", false, nullptr},
        {"13.13.2005", false, nullptr},
        {"31.2.2005", true, "2005 03 03 00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // Starts at 500 s and 5 ms, so a refused text must visibly clear it.
        CTimeEx t(500u, 5);
        EXPECT_EQ(t.Set(c.text), c.ok);
        if (c.ok)
            EXPECT_EQ(static_cast<std::string>(t), c.expect);
        else
            EXPECT_EQ(t, CTimeEx());
    }
}

TEST(TimeExText, OverlongTextIsRefused)
{
    std::string text = "13.12.2005 10:20:30";
    // Blanks pad the 19 characters to 255, the longest text accepted; the one added below makes
    // 256.
    text.resize(255, ' ');
    CTimeEx t;
    EXPECT_TRUE(t.Set(text.c_str()));
    EXPECT_EQ(t.FormatStd(false), "13.12.2005 10:20:30");
    text += ' ';
    EXPECT_FALSE(t.Set(text.c_str()));
    EXPECT_EQ(t, CTimeEx());
}

// Covers 136 years of 12 months with 31 days each, 50592 dates, so short months are also run past
// their end, where Set and timegm must agree on the date that follows.
TEST(TimeExFields, SetMatchesTimegmForEveryDay)
{
    int checked = 0;
    for (int year = 1970; year <= 2105; ++year) {
        for (int mon = 0; mon < 12; ++mon) {
            for (int day = 1; day <= 31; ++day) {  // past the month's end counts on
                tm f{};
                f.tm_year = year - 1900;
                f.tm_mon = mon;
                f.tm_mday = day;
                // The time of day varies with the day, so the time fields are checked too: day 31
                // gives 07:37:43.
                f.tm_hour = day % 24;
                f.tm_min = (day * 7) % 60;
                f.tm_sec = (day * 13) % 60;
                // timegm normalizes the structure it is given, so it gets a copy and Set still
                // sees the raw fields, such as day 31 in February.
                tm copy = f;
                const time_t expected = timegm(&copy);
                CTimeEx t;
                ASSERT_TRUE(t.Set(&f, 0)) << year << "-" << mon + 1 << "-" << day;
                ASSERT_EQ(static_cast<time_t>(t.m_Sec), expected)
                    << year << "-" << mon + 1 << "-" << day;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 49000);
}

TEST(TimeExFields, CalendarEdges)
{
    EXPECT_EQ(Make(1970, 1, 1).m_Sec, 0u);
    // 31 days of January and 29 of the leap February make 60.
    EXPECT_EQ(Make(2004, 3, 1).m_Sec - Make(2004, 1, 1).m_Sec, 60u * 86400u);
    EXPECT_EQ(Make(2004, 3, 1).m_Sec - Make(2004, 2, 29).m_Sec, 86400u);
    // The largest signed 32-bit value; one second more needs the unsigned range.
    EXPECT_EQ(Make(2038, 1, 19, 3, 14, 7).m_Sec, 0x7FFFFFFFu);

    // Reading back works past 2038 up to the end of 2105.
    CTimeEx late = Make(2105, 12, 31, 23, 59, 59, 999);
    Elements e = Get(late);
    EXPECT_EQ(e.y, 2105);
    EXPECT_EQ(e.mo, 12);
    EXPECT_EQ(e.d, 31);
    EXPECT_EQ(e.ms, 999);
    tm f = late;
    EXPECT_EQ(f.tm_hour, 23);
}

TEST(TimeExFields, RefusedFieldsLeaveEmptyTime)
{
    struct Case {
        const char* name;
        short y, mo, d, h, mi, s, ms;
    };
    // Each row has one field out of range and the others valid. Second 60 is refused, so leap
    // seconds cannot be entered.
    const Case cases[] = {
        {"msec", 2005, 1, 1, 0, 0, 0, 1000}, {"second", 2005, 1, 1, 0, 0, 60, 0},
        {"minute", 2005, 1, 1, 0, 60, 0, 0}, {"hour", 2005, 1, 1, 24, 0, 0, 0},
        {"day 0", 2005, 1, 0, 0, 0, 0, 0},   {"day 32", 2005, 1, 32, 0, 0, 0, 0},
        {"month 0", 2005, 0, 1, 0, 0, 0, 0}, {"month 13", 2005, 13, 1, 0, 0, 0, 0},
        {"1969", 1969, 12, 31, 0, 0, 0, 0},  {"2106", 2106, 1, 1, 0, 0, 0, 0},
        {"negative msec", 2005, 1, 1, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTimeEx t(1000u, 1);
        EXPECT_FALSE(t.SetElements(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms));
        EXPECT_EQ(t, CTimeEx());
    }
    CTimeEx t(5u);
    // The cast makes the null a tm pointer and so selects that overload, not the one for text.
    EXPECT_FALSE(t.Set(static_cast<const tm*>(nullptr), 0));
}

TEST(TimeExArithmetic, DifferenceNeverBelowZero)
{
    // 100 ms is less than 900, so a second is borrowed: 1100 - 900 leaves 200 ms, and 9 - 5 leaves
    // 4 s.
    EXPECT_EQ(CTimeEx(10, 100) - CTimeEx(5, 900), CTimeEx(4, 200));
    EXPECT_EQ(CTimeEx(5, 900) - CTimeEx(10, 100), CTimeEx());
    EXPECT_EQ(CTimeEx(7, 7) - CTimeEx(7, 7), CTimeEx());
    CTimeEx t(10, 0);
    t -= CTimeEx(0, 1);
    EXPECT_EQ(t, CTimeEx(9, 999));
}

TEST(TimeExArithmetic, SumCarriesMilliseconds)
{
    // The constructor itself carries milliseconds above 999 into the seconds.
    EXPECT_EQ(CTimeEx(0u, 2500), CTimeEx(2, 500));
    // 600 + 700 is 1300 ms, so one second is carried and 300 ms remain.
    EXPECT_EQ(CTimeEx(1, 600) + CTimeEx(2, 700), CTimeEx(4, 300));
    CTimeEx t(1, 999);
    t += CTimeEx(0, 1);
    EXPECT_EQ(t, CTimeEx(2, 0));
    // Saturates instead of wrapping round to 1970.
    EXPECT_EQ(CTimeEx(0xFFFFFFF0u, 500) + CTimeEx(0x20, 0), CTimeEx(0xFFFFFFFFu, 999));
    // Here the seconds alone still fit; it is the carry from 1200 ms that overflows them.
    EXPECT_EQ(CTimeEx(0xFFFFFFFFu, 600) + CTimeEx(0, 600), CTimeEx(0xFFFFFFFFu, 999));
}

TEST(TimeExArithmetic, AddSecOverflowLeavesValue)
{
    CTimeEx t(0xFFFFFFF0u, 7);
    // 0xFFFFFFF0 + 0x10 is exactly 2^32, one too many. Unlike the sum operator, AddSec does not
    // saturate but refuses and changes nothing; 0x0F just reaches the maximum.
    EXPECT_FALSE(t.AddSec(0x10));
    EXPECT_EQ(t, CTimeEx(0xFFFFFFF0u, 7));
    EXPECT_TRUE(t.AddSec(0x0F));
    EXPECT_EQ(t, CTimeEx(0xFFFFFFFFu, 7));
}

TEST(TimeExArithmetic, MillisecondValueAndComparisons)
{
    EXPECT_EQ(static_cast<uint32_t>(CTimeEx(4294966, 999)), 4294966999u);
    // 4294967 s would be 4294967000 ms, which still fits 32 bits, but the cap already applies from
    // this second on.
    EXPECT_EQ(static_cast<uint32_t>(CTimeEx(4294967, 0)), 0xFFFFFFFFu);
    EXPECT_LT(CTimeEx(1, 999), CTimeEx(2, 0));
    EXPECT_LT(CTimeEx(2, 1), CTimeEx(2, 2));
    EXPECT_GT(CTimeEx(3, 0), CTimeEx(2, 999));
    EXPECT_NE(CTimeEx(2, 1), CTimeEx(2, 2));
    EXPECT_LE(CTimeEx(2, 2), CTimeEx(2, 2));
    EXPECT_GE(CTimeEx(2, 2), CTimeEx(2, 2));
}

TEST(TimeExLocaleText, FormatShowsRealSeconds)
{
    ScopedTimeLocale german(kGerman);
    CTimeEx t("13.12.2005 10:20:00.123");
    // With flags 0 both date and time are written; the two flags below each leave one part out.
    EXPECT_EQ(t.Format(0u, 0u, false), "13.12.2005 10:20:00");
    EXPECT_EQ(t.Format(0u, 0u, true), "13.12.2005 10:20:00,123");
    EXPECT_EQ(t.Format(CTimeEx::VarDateValueOnly, 0u, false), "13.12.2005");
    EXPECT_EQ(t.Format(CTimeEx::VarTimeValueOnly, 0u, false), "10:20:00");
    EXPECT_EQ(CTimeEx("13.12.2005").Format(0u, 0u, false), "13.12.2005 00:00:00");

    // A time form that does not end in the seconds keeps its last characters.
    ScopedTimeLocale us(kUs);
    // The german scope is still alive, but the later one replaced its conventions. The
    // milliseconds are off, and the AM after the seconds must survive that.
    EXPECT_EQ(t.Format(0u, 0u, false), "12/13/2005 10:20:00 AM");
}

TEST(TimeExLocaleText, ConventionsComeFromEnvironment)
{
    // Read again once the variable is back.
    struct Reset {
        ~Reset() { SetTimeExLocale(nullptr); }
    } reset;
    // Declared after reset and so destroyed before it: the variable has its old value when reset
    // reads the conventions again.
    testsupport::ScopedEnv lcAll("LC_ALL", "C");
    // Needed after the change of the variable, so that the conventions are taken from the new
    // environment.
    SetTimeExLocale(nullptr);
    CTimeExLocale conv = GetTimeExLocale();
    EXPECT_EQ(conv.decimalSep, ".");
    EXPECT_EQ(conv.dateFormat, "%m/%d/%y");
    EXPECT_EQ(conv.timeFormat, "%H:%M:%S");
    CTimeEx t("13.12.2005 10:20:30.007");
    EXPECT_EQ(t.Format(0u, 0u, true), "12/13/05 10:20:30.007");
}

TEST(TimeExLocaleText, FormatStringInsertsMilliseconds)
{
    ScopedTimeLocale german(kGerman);
    CTimeEx t("13.12.2005 10:20:30.045");
    // The milliseconds go directly behind the seconds, not to the end of the text.
    EXPECT_EQ(t.Format("%H:%M:%S h", true), "10:20:30,045 h");
    EXPECT_EQ(t.Format("%H:%M:%S h", false), "10:20:30 h");
    // %% is a literal percent sign, so the S after it is plain text and not the seconds.
    EXPECT_EQ(t.Format("%%S %Y", true), "%S 2005");  // no seconds: no milliseconds
    EXPECT_EQ(t.Format("", true), "");

    CTimeExLocale percent = kGerman;
    // A separator that is itself the format character must come out as it is and not start a new
    // conversion with the digits behind it.
    percent.decimalSep = "%";
    ScopedTimeLocale odd(percent);
    EXPECT_EQ(t.Format("%S", true), "30%045");
}

TEST(TimeExLocaleText, ParseLocaleForms)
{
    struct Case {
        const CTimeExLocale* conv;
        const char* text;
        uint32_t flags;
        const char* expect;  // nullptr: refused
    };
    // Parse is stricter than Set: 29.2.2005 is refused here instead of becoming 1 March, and so is
    // hour 24. A fraction such as ,9 is accepted but dropped. 10:20 PM is hour 22, and 12:05 AM is
    // hour 0. A time without a date is refused, and so is a date when only the time is asked for.
    const Case cases[] = {
        {&kGerman, "13.12.2005 10:20:30", 0, "2005 12 13 10:20:30"},
        {&kGerman, "13.12.05", 0, "2005 12 13 00:00:00"},
        {&kGerman, "13.12.2005 10:20:30", CTimeEx::VarDateValueOnly, "2005 12 13 00:00:00"},
        {&kGerman, "2005-12-13 10:20", 0, "2005 12 13 10:20:00"},
        {&kGerman, "13.12.2005 10:20:30,9", 0, "2005 12 13 10:20:30"},
        {&kUs, "12/13/2005 10:20 PM", 0, "2005 12 13 22:20:00"},
        {&kUs, "12/13/2005 12:05 AM", 0, "2005 12 13 00:05:00"},
        {&kUs, "Dec 13, 2005", 0, "2005 12 13 00:00:00"},
        {&kGerman, "29.2.2004", 0, "2004 02 29 00:00:00"},
        {&kGerman, "29.2.2005", 0, nullptr},
        {&kGerman, "13.12.2005 24:00", 0, nullptr},
        {&kGerman, "13.12.1969", 0, nullptr},
        {&kGerman, "10:20:30", 0, nullptr},
        {&kGerman, "13.12.2005", CTimeEx::VarTimeValueOnly, nullptr},
        {&kGerman, "13.12.2005 10:20 xyz", 0, nullptr},
        {&kGerman, "13", 0, nullptr},
        {&kGerman, "", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScopedTimeLocale loc(*c.conv);
        CTimeEx t(77u, 7);
        int r = t.Parse(c.text, c.flags, 0);
        if (c.expect) {
            EXPECT_NE(r, 0);
            EXPECT_EQ(static_cast<std::string>(t), c.expect);
        } else {
            EXPECT_EQ(r, 0);
            // A refused Parse leaves the old value, whereas Set empties it.
            EXPECT_EQ(t, CTimeEx(77u, 7));
        }
    }
}

TEST(TimeExLocaleText, ParseWithoutYearTakesCurrentYear)
{
    using namespace std::chrono;
    // Replaces the system clock, so the year filled in does not depend on the day the test runs.
    // The middle of the year keeps time zone offsets from shifting it.
    sys::FakeClock clock(0, system_clock::time_point(seconds(1309478400)));  // mid 2011
    sys::ScopedClock scoped(clock);
    ScopedTimeLocale german(kGerman);
    CTimeEx t;
    ASSERT_NE(t.Parse("13.12.", 0, 0), 0);
    EXPECT_EQ(static_cast<std::string>(t), "2011 12 13 00:00:00");
}

TEST(TimeExHelpers, BitCounts)
{
    const std::pair<uint32_t, int> set[] = {{0u, 0}, {1u, 1}, {0x0Fu, 4}, {0x80000001u, 2},
                                            {0xFFFFFFFFu, 32}};
    for (auto [v, n] : set)
        EXPECT_EQ(NrOfBitsSet(v), n) << v;
    // The casts choose the width, which decides the result: 0x0F has 4 zero bits as a byte, and 1
    // has 15 as a 16-bit value.
    EXPECT_EQ(NrOfBitsReset(static_cast<unsigned char>(0x0F)), 4);
    EXPECT_EQ(NrOfBitsReset(static_cast<unsigned char>(0)), 8);
    EXPECT_EQ(NrOfBitsReset(static_cast<unsigned short>(0x0001)), 15);
    EXPECT_EQ(NrOfBitsReset(static_cast<uint32_t>(0xFFFFFFFF)), 0);
    EXPECT_EQ(NrOfBitsReset(static_cast<uint32_t>(0)), 32);
}

TEST(TimeExHelpers, LnMatches)
{
    struct Case {
        const char* line;
        const char* word;
        uint32_t limit;
        bool upper;
        uint32_t expect;
    };
    // The result is the number of characters of the line used up to the end of the word, skipped
    // blanks and tabs included: the second row gives 6 letters and signs plus 4 skipped, so 10.
    // Blanks are skipped in the line only, so a word that contains one does not match. The limit
    // counts characters of the line: 6 is enough for Login: and 5 is not.
    const Case cases[] = {
        {"Login: rest", "Login:", 100, false, 6},
        {" L o\tg in:x", "Login:", 100, false, 10},
        {"login:", "LOGIN:", 100, true, 6},
        {"login:", "LOGIN:", 100, false, 0},
        {"LOGIN:", "login:", 100, true, 0},  // the word is taken as written
        {"Log\rin:", "Login:", 100, false, 0},
        {"Log\nin:", "Login:", 100, false, 0},
        {"Log", "Login:", 100, false, 0},
        {"Login:", "Login:", 5, false, 0},
        {"Login:", "Login:", 6, false, 6},
        {"Login:", "", 100, false, 0},
        {"Log in:", "Log in:", 100, false, 0},
        {"Logout", "Login", 100, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " / " + c.word);
        EXPECT_EQ(LnMatches(c.line, c.word, c.limit, c.upper), c.expect);
    }
}

TEST(TimeExHelpers, RemoveSpacesAndTabs)
{
    // At both ends all white space goes, but between other characters only blanks and tabs do.
    const std::pair<std::string, std::string> cases[] = {
        {" a b\tc \n", "abc"},
        {"\r\n\v\fATD 123\t4\f", "ATD1234"},
        {"a\nb", "a\nb"},  // white space inside other than blank and tab stays
        {" \t\n ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        // The function edits its argument in place, so it gets a copy of the constant input.
        std::string s = in;
        RemoveSpacesAndTabs(s);
        EXPECT_EQ(s, out) << in;
    }
}

} // namespace
