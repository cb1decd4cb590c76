// Reading a time range out of a long block: only the records of the range
// are read from the data file, and a block the data file does not hold in
// full still gives none of them.
#include "common/ChannelFixture.h"

#include "Varnis/records/VarnisErrors.h"
#include "Varnis/samples/VarnisSample.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace varnistest;

// Seconds in a day and, at one value per second, also the number of records in a day.
constexpr uint32_t kDay = 86400;
constexpr uint32_t kDays = 30;
constexpr uint64_t kPage = 4096;

// An id of its own, so that one test can keep a digit channel next to the float channel of
// MeanId().
SChannelID DigitId()
{
    return SChannelID(CT_Current, PH_L1N, MVT_Mean);
}

// The start of day d + 1 is also the end of day d. Batches written with these times leave no gap,
// which is what lets them join into one block.
CPQUTCTimeStamp DayStart(uint32_t day)
{
    return At(0, 0, 0) + CPQMSecTimeSpan(day * kDay, 0);
}

// The value of record i: floats hold i, digits i modulo 30000 (factor 1, offset 0).
float Expected(bool digits, uint32_t i)
{
    // The modulo keeps digits inside int16_t: record 86400 holds 26400. As floats, the indexes up
    // to 2591999 are exact, since they stay below 2^24, so the tests may compare for equality.
    return digits ? float(i % 30000) : float(i);
}

// Bytes this thread has passed through read(2) and its kin so far.
uint64_t ThreadReadBytes()
{
    // rchar counts the bytes that read calls return, even when they come from the page cache, and
    // this file counts the calling thread alone. Reading it adds a few bytes to the count itself.
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    ADD_FAILURE() << "no rchar in /proc/thread-self/io";
    return 0;
}

class ChannelRangeReadTest : public ChannelTest {
protected:
    // `days` days of 1-second values, one batch a day, that join into one block.
    void WriteDays(CVarnisChannel& c, bool digits, uint32_t days)
    {
        Create(c, digits ? DigitId() : MeanId());
        std::vector<float> floats(kDay);
        std::vector<int16_t> digitValues(kDay);
        for (uint32_t d = 0; d < days; ++d) {
            for (uint32_t i = 0; i < kDay; ++i) {
                floats[i] = Expected(false, d * kDay + i);
                digitValues[i] = int16_t(Expected(true, d * kDay + i));
            }
            if (digits) {
                ASSERT_EQ(0, c.WriteBeginSampleDigit(DayStart(d), DayStart(d + 1), 0.0f, 1.0f, kDay));
                ASSERT_EQ(0, c.WriteSampleData(digitValues.data(), kDay));
            } else {
                ASSERT_EQ(0, c.WriteBeginSampleFloat(DayStart(d), DayStart(d + 1), kDay));
                ASSERT_EQ(0, c.WriteSampleData(floats.data(), kDay));
            }
        }
        ASSERT_EQ(0, c.Close());
        // The tests rest on this: with a block for each day, reading one day would be cheap
        // without any range read.
        ASSERT_EQ(1, c.GetBlockCount());
    }
};

TEST_F(ChannelRangeReadTest, ADayOutOfThirtyReadsLittleMoreThanThatDaysRecords)
{
    struct Case {
        bool digits;
        uint32_t day;
        uint32_t recordSize;
    };
    // The first, an inner and the last day, for both record sizes, so that a range at either edge
    // of the block is covered too.
    const Case cases[] = {{false, 0, 4}, {false, 14, 4}, {false, 29, 4}, {true, 0, 2}, {true, 17, 2}, {true, 29, 2}};
    CVarnisChannel floats, digits;
    WriteDays(floats, false, kDays);
    WriteDays(digits, true, kDays);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.digits ? "digits" : "floats") + ", day " + std::to_string(k.day));
        CVarnisChannel& c = k.digits ? digits : floats;
        CVarnisSample s;
        const uint64_t before = ThreadReadBytes();
        ASSERT_EQ(0, s.Init(&c, 0, DayStart(k.day), DayStart(k.day + 1), false));
        const uint64_t read = ThreadReadBytes() - before;
        const uint64_t records = uint64_t{kDay} * k.recordSize;
        EXPECT_GE(read, records);
        // A day of floats is 345600 bytes, so at most 353792 may be read, against 10368000 for the
        // whole block. The lower bound above shows that the counter really saw the read.
        EXPECT_LE(read, records + 2 * kPage) << "the block holds " << kDays * records << " bytes";
        ASSERT_EQ(kDay, s.GetNrOfValues());
        EXPECT_EQ(DayStart(k.day), s.GetStartTime());
        EXPECT_EQ(DayStart(k.day + 1), s.GetEndTime());
        const float* v = s.GetFLOATArray();
        EXPECT_EQ(Expected(k.digits, k.day * kDay), v[0]);
        EXPECT_EQ(Expected(k.digits, k.day * kDay + 4321), v[4321]);
        // The first and last values of the day would give away a range that is off by one record.
        EXPECT_EQ(Expected(k.digits, (k.day + 1) * kDay - 1), v[kDay - 1]);
    }
}

TEST_F(ChannelRangeReadTest, PartOfABlockTheDataFileDoesNotHoldInFullGivesNothing)
{
    CVarnisChannel c;
    WriteDays(c, false, 2);
    // The last record of the second day is cut off; the first day is whole on disk.
    ASSERT_EQ(0, ::truncate((Base(MeanId()) + ".Dat").c_str(), 20 + 2 * kDay * 4 - 2));
    CVarnisSample s;
    // The first day's bytes end at 345620, far before the cut at 691218, but the block as a whole
    // needs 691220. The check covers the block, not just the range asked for.
    EXPECT_EQ(VARNIS_SHORT_READ, s.Init(&c, 0, DayStart(0), DayStart(1), false));
    EXPECT_EQ(0u, s.GetNrOfValues());
    EXPECT_EQ(nullptr, s.GetFLOATArray());
    // Filled with -1 so that even a partly written result would show.
    std::vector<float> values(10, -1.0f);
    EXPECT_EQ(VARNIS_SHORT_READ, c.GetArray(0, 0, 10, values.data()));
    EXPECT_EQ(std::vector<float>(10, -1.0f), values) << "nothing handed up";
}

// Ranges count records from 0 and exclude their end: 1..3 gives the second and third values,
// placed from the start of the buffer. An empty range succeeds and writes nothing; an end beyond
// the four records, an end before the start, or a block that does not exist fails and leaves the
// buffer as it was.
TEST_F(ChannelRangeReadTest, ARangeOutsideTheBlockIsRefused)
{
    CVarnisChannel c;
    Create(c, MeanId());
    const float written[] = {1, 2, 3, 4};
    ASSERT_EQ(0, c.WriteBeginSampleFloat(At(10, 0, 0), At(10, 0, 4), 4));
    ASSERT_EQ(0, c.WriteSampleData(written, 4));
    ASSERT_EQ(0, c.Close());
    struct Case {
        long block;
        uint32_t first, end;
        int result;
        std::vector<float> values;
    };
    const Case cases[] = {
        {0, 1, 3, VARNIS_OK, {2, 3, 0, 0}},       {0, 0, 4, VARNIS_OK, {1, 2, 3, 4}},
        {0, 2, 2, VARNIS_OK, {0, 0, 0, 0}},       {0, 3, 5, VARNIS_FAILED, {0, 0, 0, 0}},
        {0, 3, 2, VARNIS_FAILED, {0, 0, 0, 0}},   {1, 0, 1, VARNIS_FAILED, {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.block) + ": " + std::to_string(k.first) + ".." + std::to_string(k.end));
        std::vector<float> values(4, 0.0f);
        EXPECT_EQ(k.result, c.GetArray(k.block, k.first, k.end, values.data()));
        EXPECT_EQ(k.values, values);
    }
}

} // namespace
