/*
 * Checks how korqa::ConvertRecords turns an answer, a 12-byte header followed by 12-byte records,
 * into 13-byte output records with full time stamps. Answer builds the input bytes, Stamp reads
 * the seconds back from the output, and TimeGm computes the expected value independently. The
 * cases cover dates completed from the header and the conditions that end the list.
 */
#include "ports/profibus/KorQARecords.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// An answer dated day/month/year byte with `records` records, each of
// identifier 1.. and the given time fields; no end record unless asked.
std::vector<uint8_t> Answer(uint8_t day, uint8_t month, uint8_t year, int records, uint8_t recDay, uint8_t hour,
                            uint8_t minute, uint16_t msInMinute, bool endRecord)
{
    std::vector<uint8_t> a(12, 0);
    a[9] = day;
    a[10] = month;
    a[11] = year;
    for (int i = 0; i < records; ++i) {
        // A record carries only a day, so month and year must come from the header. Milliseconds
        // within the minute are stored low byte first: 59999 is 0xEA5F, written as 0x5F, 0xEA.
        uint8_t r[12] = {static_cast<uint8_t>(i + 1), 0, 7, 0x11, 0x22, 0x33, 0x44,
                         static_cast<uint8_t>(msInMinute & 0xFF), static_cast<uint8_t>(msInMinute >> 8),
                         minute, hour, recDay};
        a.insert(a.end(), r, r + 12);
    }
    if (endRecord)
        a.insert(a.end(), 12, 0);
    return a;
}

uint32_t Stamp(const std::vector<uint8_t>& out, size_t record)
{
    const uint8_t* p = out.data() + record * 13 + 7;
    // The top byte is widened to unsigned before the shift, since stamps after early 2038, such as
    // the 2079 case, need bit 31.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

uint32_t TimeGm(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // timegm reads the fields as UTC, so the expected stamps do not depend on the machine's time
    // zone.
    tm.tm_sec = second;
    return static_cast<uint32_t>(timegm(&tm));
}

TEST(KorQARecords, AMonthEndRecordInAnAnswerOfTheFirstBelongsToTheMonthBefore)
{
    // Day 28 is later than the header's 1 March 2005, so the record falls in February. 59999 ms
    // splits into second 59 and 999 ms.
    auto a = Answer(1, 3, 5, 1, 28, 23, 59, 59999, true);
    std::vector<uint8_t> out;
    ASSERT_EQ(korqa::ConvertRecords(a.data(), a.size(), out), 1u);
    ASSERT_EQ(out.size(), 13u);
    EXPECT_EQ(Stamp(out, 0), TimeGm(2005, 2, 28, 23, 59, 59));
    EXPECT_EQ(out[11] | out[12] << 8, 999);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 7);
    EXPECT_EQ(out[6], 0x44);
}

TEST(KorQARecords, YearBytesBelow80AreThisCentury)
{
    // The cases sit on both sides of the limit: 79 gives 2079 and 80 gives 1980.
    for (auto [byte, year] : {std::pair{99, 1999}, {5, 2005}, {79, 2079}, {80, 1980}}) {
        auto a = Answer(15, 6, static_cast<uint8_t>(byte), 1, 14, 12, 30, 1500, true);
        std::vector<uint8_t> out;
        ASSERT_EQ(korqa::ConvertRecords(a.data(), a.size(), out), 1u);
        EXPECT_EQ(Stamp(out, 0), TimeGm(year, 6, 14, 12, 30, 1)) << byte;
    }
}

TEST(KorQARecords, JanuaryFirstGoesBackToDecember)
{
    // The header says 1 January 2008, so stepping back a month must also lower the year.
    auto a = Answer(1, 1, 8, 1, 31, 0, 0, 0, true);
    std::vector<uint8_t> out;
    ASSERT_EQ(korqa::ConvertRecords(a.data(), a.size(), out), 1u);
    EXPECT_EQ(Stamp(out, 0), TimeGm(2007, 12, 31, 0, 0, 0));
}

TEST(KorQARecords, AFirstIdentifierZeroGivesNothing)
{
    auto a = Answer(1, 3, 5, 0, 0, 0, 0, 0, true);
    std::vector<uint8_t> out;
    EXPECT_EQ(korqa::ConvertRecords(a.data(), a.size(), out), 0u);
    EXPECT_TRUE(out.empty());
}

// Without an end record the list ends at the bytes delivered and at 21 records.
TEST(KorQARecords, TheListEndsAtTheDeliveredBytesAndAt21Records)
{
    struct Case {
        int records;
        size_t extra;
        size_t expected;
    };
    for (Case c : {Case{3, 0, 3}, Case{3, 11, 3}, Case{21, 0, 21}, Case{30, 0, 21}}) {
        auto a = Answer(2, 3, 5, c.records, 1, 0, 0, 0, false);
        // Eleven extra bytes are one short of a record and must be ignored; being nonzero, they
        // cannot pass for an end record.
        a.resize(a.size() + c.extra, 0xAA); // a broken record at the end
        std::vector<uint8_t> exact(a.begin(), a.end());
        std::vector<uint8_t> out;
        EXPECT_EQ(korqa::ConvertRecords(exact.data(), exact.size(), out), c.expected) << c.records;
        EXPECT_EQ(out.size(), c.expected * 13);
    }
}

} // namespace
