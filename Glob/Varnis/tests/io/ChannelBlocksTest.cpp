// Which batch continues a block and which starts one; what a reopened
// channel rewrites; the digit conversion.
#include "common/ChannelFixture.h"

#include "Varnis/records/VarnisErrors.h"
#include "Varnis/samples/VarnisSample.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <utility>
#include <vector>

namespace {

using namespace varnistest;
using testsupport::ReadFile;

class ChannelBlocksTest : public ChannelTest {};

// Writes one batch: the begin call announces the times and the count, and the data call must
// deliver that same count. The step between values is (end - start) / n. A failed ASSERT leaves
// only this helper, not the test that called it.
void Floats(CVarnisChannel& c, const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end, uint32_t n)
{
    const std::vector<float> v(n, 1.5f);
    ASSERT_EQ(0, c.WriteBeginSampleFloat(start, end, n));
    ASSERT_EQ(0, c.WriteSampleData(v.data(), n));
}

// The count and the offset of 0 are fixed, so besides the times only the factor can keep two of
// these batches apart.
void Digits(CVarnisChannel& c, const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end, float factor)
{
    const int16_t d[] = {1, 2};
    ASSERT_EQ(0, c.WriteBeginSampleDigit(start, end, 0.0f, factor, 2));
    ASSERT_EQ(0, c.WriteSampleData(d, 2));
}

// The single event is stamped with the start of its batch, so it lies inside the announced range.
void Events(CVarnisChannel& c, const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end)
{
    const SEvent e[] = {SEvent(start, 1.0f, 2.0f)};
    ASSERT_EQ(0, c.WriteBeginSampleEvent(start, end));
    ASSERT_EQ(0, c.WriteSampleData(e, 1));
}

TEST_F(ChannelBlocksTest, AveragedBatchesJoinOnlyWhenTheyAbutWithTheSameForm)
{
    struct Case {
        const char* what;
        void (*second)(CVarnisChannel&);
        int blocks;
    };
    // The batch in front of each case is ten values from 10:00:00 to 10:00:10, a step of 1 s. To
    // join, the second must start at 10:00:10 and keep that step: ten values over 20 s make 2 s,
    // ten over 5 s make 0.5 s, and both open a new block.
    const Case cases[] = {
        {"abutting floats", [](CVarnisChannel& c) { Floats(c, At(10, 0, 10), At(10, 0, 20), 10); }, 1},
        {"a 1 s gap", [](CVarnisChannel& c) { Floats(c, At(10, 0, 11), At(10, 0, 21), 10); }, 2},
        {"start equals end", [](CVarnisChannel& c) { Floats(c, At(10, 0, 10), At(10, 0, 10), 1); }, 2},
        {"abutting at 2 s", [](CVarnisChannel& c) { Floats(c, At(10, 0, 10), At(10, 0, 30), 10); }, 2},
        {"abutting at 0.5 s", [](CVarnisChannel& c) { Floats(c, At(10, 0, 10), At(10, 0, 15), 10); }, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        m_Guid = CreateGUID(); // a channel of its own each time
        CVarnisChannel c;
        Create(c, MeanId());
        Floats(c, At(10, 0, 0), At(10, 0, 10), 10);
        k.second(c);
        ASSERT_EQ(0, c.Close());
        CVarnisChannel back;
        // The count is taken from a second channel object that reads the files, so it shows what
        // was stored and not what the writer remembers.
        ASSERT_EQ(0, back.Init(Base(MeanId()) + ".Sam"));
        EXPECT_EQ(k.blocks, back.GetBlockCount());
        if (k.blocks == 1) {
            EXPECT_EQ(20u, back.GetNrOfValues(0));
            EXPECT_EQ(At(10, 0, 20), back.GetEndTime(0));
        }
    }
}

TEST_F(ChannelBlocksTest, AbuttingBatchesOfAnotherIntervalKeepTheirValuesTimes)
{
    // 4 values a second, then 4 a minute, each batch starting where the last ended.
    struct Batch {
        CPQUTCTimeStamp start, end;
        std::vector<float> values;
    };
    // The steps are 4 s / 4 = 1 s, then twice 240 s / 4 = 60 s. Every batch abuts the one before,
    // so only the change of step separates the first from the second.
    const Batch batches[] = {{At(10, 0, 0), At(10, 0, 4), {1, 2, 3, 4}},
                             {At(10, 0, 4), At(10, 4, 4), {5, 6, 7, 8}},
                             {At(10, 4, 4), At(10, 8, 4), {9, 10, 11, 12}}};
    CVarnisChannel c;
    Create(c, MeanId());
    std::vector<std::pair<CPQUTCTimeStamp, float>> written;
    for (const Batch& b : batches) {
        ASSERT_EQ(0, c.WriteBeginSampleFloat(b.start, b.end, uint32_t(b.values.size())));
        ASSERT_EQ(0, c.WriteSampleData(b.values.data(), uint32_t(b.values.size())));
        CPQMSecTimeSpan step;
        // The expected time of each value comes from its own batch, before any joining, and so
        // does not depend on how the channel forms blocks.
        CPQUTCTimeStamp::CalculateIntervalTime(b.start, b.end, uint32_t(b.values.size()), step);
        CPQUTCTimeStamp t = b.start;
        for (float v : b.values) {
            written.emplace_back(t, v);
            t += step;
        }
    }
    ASSERT_EQ(0, c.Close());
    CVarnisChannel back;
    ASSERT_EQ(0, back.Init(Base(MeanId()) + ".Sam"));
    EXPECT_EQ(2, back.GetBlockCount()) << "the minute batches join each other";
    std::vector<std::pair<CPQUTCTimeStamp, float>> read;
    // A block stores no time per value, so times are rebuilt as start plus a multiple of the step.
    // Had the first two batches been joined, 8 values over 244 s would give 30.5 s, and the value
    // 2 would move from 10:00:01 to 10:00:30.5.
    for (int b = 0; b < back.GetBlockCount(); ++b) {
        CVarnisSample s;
        ASSERT_EQ(0, s.Init(&back, b));
        CPQUTCTimeStamp t = s.GetStartTime();
        for (uint32_t i = 0; i < s.GetNrOfValues(); ++i) {
            read.emplace_back(t, s.GetFLOATArray()[i]);
            t += s.GetIntervaltime();
        }
    }
    ASSERT_EQ(written.size(), read.size());
    for (size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].first.Format(), read[i].first.Format()) << "value " << read[i].second;
        EXPECT_EQ(written[i].second, read[i].second);
    }
}

TEST_F(ChannelBlocksTest, TenAbuttingFloatBatchesReadBackAsOneArray)
{
    CVarnisChannel c;
    Create(c, MeanId());
    // Each batch holds 4 values in one second, a step of 0.25 s, and starts where the last one
    // ended, so ten of them make one block of 40 values.
    for (uint32_t i = 0; i < 10; ++i)
        Floats(c, At(10, 0, i), At(10, 0, i + 1), 4);
    ASSERT_EQ(0, c.Close());
    ASSERT_EQ(1, c.GetBlockCount());
    std::unique_ptr<float[]> v;
    uint32_t n = 0;
    ASSERT_EQ(0, c.GetArray(0, v, n));
    EXPECT_EQ(40u, n);
}

TEST_F(ChannelBlocksTest, ADigitBatchWithAnotherFactorStartsABlock)
{
    CVarnisChannel c;
    Create(c, MeanId());
    Digits(c, At(10, 0, 0), At(10, 0, 2), 0.5f);
    Digits(c, At(10, 0, 2), At(10, 0, 4), 0.5f);
    // This batch abuts and has the same step of 1 s, so the factor alone starts the new block. One
    // block holds one factor, and digits stored under another would read back as different values.
    Digits(c, At(10, 0, 4), At(10, 0, 6), 0.25f);
    ASSERT_EQ(0, c.Close());
    ASSERT_EQ(2, c.GetBlockCount());
    EXPECT_EQ(4u, c.GetNrOfValues(0));
    EXPECT_EQ(0.25f, c.GetValueFactor(1));
    // The first block's four digits of 2 bytes follow the 20 bytes at the start of the data: 20 +
    // 4 * 2 = 28.
    EXPECT_EQ(28u, c.GetDataPosition(1));
}

// Event batches need no common step: the first lasts 1.5 s, the second 1.5 s with its own stamp,
// and the start alone decides. A start on the last block's end continues it, while one that lies 1
// ms before the end does not.
TEST_F(ChannelBlocksTest, AnEventBatchAtTheLastBlocksEndContinuesIt)
{
    CVarnisChannel c;
    Create(c, EventId());
    Events(c, At(10, 0, 0), At(10, 0, 1, 500));
    Events(c, At(10, 0, 1, 500), At(10, 0, 3)); // exactly at the end: continues
    ASSERT_EQ(1, c.GetBlockCount());
    Events(c, At(10, 0, 2, 999), At(10, 0, 4)); // before the end: a new block
    ASSERT_EQ(0, c.Close());
    ASSERT_EQ(2, c.GetBlockCount());
    EXPECT_EQ(2u, c.GetNrOfValues(0));
    EXPECT_EQ(At(10, 0, 3), c.GetEndTime(0));
    EXPECT_EQ(At(10, 0, 2, 999), c.GetStartTime(1));
    // Two event records of 14 bytes each lie in front of the second block.
    EXPECT_EQ(20u + 2 * 14, c.GetDataPosition(1));
}

TEST_F(ChannelBlocksTest, ReopeningAndWritingOneBatchRewritesOnlyTheLastBlockAndTheHeader)
{
    const std::string sam = Base(MeanId()) + ".Sam";
    {
        CVarnisChannel c;
        Create(c, MeanId());
        Floats(c, At(10, 0, 0), At(10, 0, 10), 10);
        // An hour's gap after the first batch makes this a second block, so there is one that the
        // later write must leave alone.
        Floats(c, At(11, 0, 0), At(11, 0, 10), 10);
        ASSERT_EQ(0, c.Close());
    }
    const std::string before = ReadFile(sam);
    // The samples file is a header of 80 bytes and a record of 25 bytes per block. Its size
    // therefore grows with the blocks and not with the values.
    ASSERT_EQ(80u + 2 * 25, before.size());
    // Which bytes the writes touch: fill the unused header bytes and look
    // which of them the rewrite restores.
    {
        std::string marked = before;
        marked[61] = marked[62] = 'X';
        testsupport::WriteFile(sam, marked);
    }
    CVarnisChannel c;
    // The channel is set up from the marked file, so the header it holds carries the X bytes. A
    // header built afresh on Close would lose them.
    InitFromFolder(c, MeanId());
    ASSERT_EQ(0, c.Open());
    // Starts at the end of the last block with the same step, so that block grows from 10 to 20
    // values and no record is added.
    Floats(c, At(11, 0, 10), At(11, 0, 20), 10);
    ASSERT_EQ(0, c.Close());
    const std::string after = ReadFile(sam);
    ASSERT_EQ(before.size(), after.size()) << "nothing appended";
    EXPECT_EQ('X', after[61]) << "the header written back is the one read";
    // Records start at 80 + 25 * block: the first covers bytes 80 to 104, the second 105 to 129.
    // Only the second has a new end and count.
    EXPECT_EQ(before.substr(80, 25), after.substr(80, 25)) << "the first block is untouched";
    EXPECT_NE(before.substr(105, 25), after.substr(105, 25));
    ASSERT_EQ(2, c.GetBlockCount());
    EXPECT_EQ(20u, c.GetNrOfValues(1));
}

// The inode number tells a file written in place, which keeps it, from one replaced under the same
// path, which gets another.
ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return st.st_ino;
}

// An append writes the samples file in place; a batch in front of other
// blocks moves them and replaces the file, and the channel goes on writing
// into the new one.
TEST_F(ChannelBlocksTest, AnInsertedBlockReplacesTheSamplesFileAndWritingGoesOnInTheNewOne)
{
    const std::string sam = Base(MeanId()) + ".Sam";
    CVarnisChannel c;
    Create(c, MeanId());
    Floats(c, At(10, 0, 0), At(10, 0, 10), 10);
    Floats(c, At(11, 0, 0), At(11, 0, 10), 10);
    const ino_t created = InodeOf(sam);
    Floats(c, At(12, 0, 0), At(12, 0, 10), 10);
    EXPECT_EQ(created, InodeOf(sam)) << "an append";
    // 10:30 lies between the blocks of 10:00 and 11:00, so the records of 11:00 and 12:00 must
    // move back by one place.
    Floats(c, At(10, 30, 0), At(10, 30, 10), 10);
    const ino_t replaced = InodeOf(sam);
    EXPECT_NE(created, replaced) << "an insert";
    // The block continued here is the second of four and not the last. Its values still lie at the
    // end of the data, as it was written most recently, so the new ones follow them directly.
    Floats(c, At(10, 30, 10), At(10, 30, 20), 10); // continues the inserted block
    Floats(c, At(13, 0, 0), At(13, 0, 10), 10);
    EXPECT_EQ(replaced, InodeOf(sam)) << "appends after the insert";
    ASSERT_EQ(0, c.Close());
    EXPECT_EQ(replaced, InodeOf(sam));

    CVarnisChannel back;
    ASSERT_EQ(0, back.Init(sam));
    const CPQUTCTimeStamp starts[] = {At(10, 0, 0), At(10, 30, 0), At(11, 0, 0), At(12, 0, 0), At(13, 0, 0)};
    const uint32_t counts[] = {10, 20, 10, 10, 10};
    // Blocks are ordered by time but their values by writing. With 4 bytes per float, the 10:30
    // block, written after 30 values, starts at 20 + 30 * 4 = 140, and its 20 values put 13:00 at
    // 20 + 50 * 4 = 220.
    const uint64_t positions[] = {20, 20 + 30 * 4, 20 + 10 * 4, 20 + 20 * 4, 20 + 50 * 4};
    ASSERT_EQ(5, back.GetBlockCount());
    for (int b = 0; b < 5; ++b) {
        SCOPED_TRACE("block " + std::to_string(b));
        EXPECT_EQ(starts[b], back.GetStartTime(b));
        EXPECT_EQ(counts[b], back.GetNrOfValues(b));
        EXPECT_EQ(positions[b], back.GetDataPosition(b));
    }
    // Six batches were written but one continued a block, so five records remain: 80 + 5 * 25 =
    // 205 bytes.
    EXPECT_EQ(80u + 5 * 25, ReadFile(sam).size());
}

// The using declarations make the two conversions callable from the free functions below; no
// channel object is needed.
class Conversions : public CVarnisChannel {
public:
    using CVarnisChannel::ConvertDigit2Float;
    using CVarnisChannel::ConvertFloat2Digit;
};

int16_t ToDigit(float v, float factor, float offset)
{
    int16_t d = 0;
    EXPECT_EQ(0, Conversions::ConvertFloat2Digit(&v, 1, factor, offset, &d));
    return d;
}

// Returns the bits because the mark for an invalid float, 0x7FF00000, is a NaN. A NaN compares
// unequal even to itself, so EXPECT_EQ on the floats would fail.
uint32_t ToFloatBits(int16_t d, float factor, float offset)
{
    float v = 0;
    EXPECT_EQ(0, Conversions::ConvertDigit2Float(&d, 1, factor, offset, &v));
    return std::bit_cast<uint32_t>(v);
}

TEST(ChannelConversionTest, DigitsAndFloats)
{
    // A digit is (value - offset) / factor, here (101.5 - 100) / 0.5 = 3, and the way back is 3 *
    // 0.5 + 100 = 101.5.
    EXPECT_EQ(3, ToDigit(101.5f, 0.5f, 100.0f));
    EXPECT_EQ(std::bit_cast<uint32_t>(101.5f), ToFloatBits(3, 0.5f, 100.0f));
    EXPECT_EQ(0, ToDigit(99.75f, 0.5f, 100.0f)) << "-0.5 truncated toward zero";
    EXPECT_EQ(0x7FF00000u, ToFloatBits(static_cast<int16_t>(0x8000), 0.5f, 100.0f));
    // The lowest digit that still stands for a value, since -32768 (0x8000) is taken as the
    // invalid mark.
    EXPECT_EQ(-32767, ToDigit(-32767.0f, 1.0f, 0.0f));
    // Invalid values: a factor of 0, a result out of range, NaN.
    EXPECT_EQ(CVarnisChannel::InvalidDigit, ToDigit(std::nanf(""), 1.0f, 0.0f));
    EXPECT_EQ(CVarnisChannel::InvalidDigit, ToDigit(5.0f, 0.0f, 0.0f));
    // The low 16 bits of 40000 would read as -25536, a digit that looks valid, so the range has to
    // be checked before narrowing.
    EXPECT_EQ(CVarnisChannel::InvalidDigit, ToDigit(40000.0f, 1.0f, 0.0f)) << "not its low 16 bits";
    EXPECT_EQ(CVarnisChannel::InvalidDigit, ToDigit(-32768.0f, 1.0f, 0.0f)) << "that is the invalid mark";
    EXPECT_EQ(0x7FF00000u, ToFloatBits(3, 0.0f, 100.0f));
    // 32767 * 3e38 is far above the largest float, about 3.4e38, and must give the invalid mark
    // and not infinity.
    EXPECT_EQ(0x7FF00000u, ToFloatBits(32767, 3e38f, 0.0f)) << "beyond the float range";
}

TEST_F(ChannelBlocksTest, FloatsOfADigitBlockAreInvalidWhereTheDigitIs)
{
    CVarnisChannel c;
    Create(c, MeanId());
    const int16_t d[] = {3, static_cast<int16_t>(0x8000), -4};
    // With offset 100 and factor 0.5 the digits 3 and -4 become 101.5 and 98. The digit between
    // them is the invalid mark and must not be scaled to -16284.
    ASSERT_EQ(0, c.WriteBeginSampleDigit(At(10, 0, 0), At(10, 0, 3), 100.0f, 0.5f, 3));
    ASSERT_EQ(0, c.WriteSampleData(d, 3));
    ASSERT_EQ(0, c.Close());
    std::unique_ptr<float[]> v;
    uint32_t n = 0;
    ASSERT_EQ(0, c.GetArray(0, v, n));
    ASSERT_EQ(3u, n);
    EXPECT_EQ(101.5f, v[0]);
    EXPECT_EQ(0x7FF00000u, std::bit_cast<uint32_t>(v[1]));
    EXPECT_EQ(98.0f, v[2]);
    // Digits of a Float block: its factor is 0, so every digit is invalid.
    CVarnisChannel f;
    // Another phase gives this channel an ID of its own, apart from the digit channel above.
    SChannelID id = MeanId();
    id.SetPhase(PH_L2N);
    Create(f, id);
    Floats(f, At(10, 0, 0), At(10, 0, 1), 2);
    ASSERT_EQ(0, f.Close());
    std::unique_ptr<int16_t[]> digits;
    // The type of the array asked for selects the conversion: floats were written, digits are
    // requested. The call still succeeds and gives the full count, and the invalidity shows only
    // in the values.
    ASSERT_EQ(0, f.GetArray(0, digits, n));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(CVarnisChannel::InvalidDigit, digits[0]);
}

TEST_F(ChannelBlocksTest, BadBlockIndicesGiveTheDefaults)
{
    CVarnisChannel c;
    Create(c, MeanId());
    Floats(c, At(10, 0, 0), At(10, 0, 1), 1);
    ASSERT_EQ(0, c.Close());
    // With one block the indices are -1 and 1, just outside both ends of the valid range.
    for (long i : {-1L, long(c.GetBlockCount())}) {
        EXPECT_EQ(FID_Undefined, c.GetFormatId(i));
        EXPECT_EQ(0u, c.GetNrOfValues(i));
        EXPECT_EQ(0u, c.GetDataPosition(i));
        EXPECT_TRUE(c.GetStartTime(i).IsInvalidTS());
        std::unique_ptr<float[]> v;
        uint32_t n = 0;
        EXPECT_EQ(VARNIS_FAILED, c.GetArray(i, v, n));
    }
}

TEST_F(ChannelBlocksTest, TimeRangeIsWidenedNeverNarrowed)
{
    CVarnisChannel c;
    Create(c, MeanId());
    // Invalid bounds mean that no range is known yet. An empty channel cannot supply one and says
    // so, while the same bounds are filled from the block once there is data.
    CPQUTCTimeStamp s = CPQUTCTimeStamp::InvalidTS(), e = s;
    EXPECT_EQ(VARNIS_INVALID, c.GetTimeRange(s, e));
    Floats(c, At(10, 0, 0), At(10, 0, 10), 10);
    ASSERT_EQ(0, c.Close());
    ASSERT_EQ(0, c.GetTimeRange(s, e));
    EXPECT_EQ(At(10, 0, 0), s);
    EXPECT_EQ(At(10, 0, 10), e);
    // This range already encloses the block from 10:00:00 to 10:00:10, so neither bound may be
    // pulled in.
    CPQUTCTimeStamp ws = At(9, 0, 0), we = At(11, 0, 0);
    ASSERT_EQ(0, c.GetTimeRange(ws, we));
    EXPECT_EQ(At(9, 0, 0), ws);
    EXPECT_EQ(At(11, 0, 0), we);
    bool empty = false;
    ASSERT_EQ(0, c.IsEmpty(At(10, 0, 10), At(10, 0, 20), empty));
    EXPECT_TRUE(empty) << "the end of a mean-value block is exclusive";
    // The ten values start one second apart, the last at 10:00:09, and so the range now touches
    // the block.
    ASSERT_EQ(0, c.IsEmpty(At(10, 0, 9), At(10, 0, 20), empty));
    EXPECT_FALSE(empty);
}

TEST_F(ChannelBlocksTest, DumpAndPrintOfAFloatChannel)
{
    CVarnisChannel c;
    Create(c, MeanId());
    Floats(c, At(10, 0, 0), At(10, 0, 2), 2);
    ASSERT_EQ(0, c.Close());
    std::vector<std::string> lines;
    CVarnisChannelVisitor().VisitAndDumpContent(c, lines);
    // Of the 19 lines, indices 16 and 17 are the two values and 18 is the closing rule. A change
    // of the layout shifts the indices checked below.
    ASSERT_EQ(19u, lines.size());
    EXPECT_EQ("ChannelID             : 03010001", lines[2]);
    EXPECT_EQ("BlockCount            : 1", lines[7]);
    EXPECT_EQ("BlockNr:    0    ", lines[9]);
    EXPECT_EQ("    DataPosition : 00000014 = 20", lines[10]);
    EXPECT_EQ("    NrOfValues   : 00000002 = 2", lines[12]);
    EXPECT_EQ(" ", lines[15]);
    // rfind with position 0 matches only at the start of the line, so this checks the prefix and
    // leaves the rest of the line open.
    EXPECT_EQ(0u, lines[17].rfind("      Data     1 : 1.500000\t    ", 0)) << lines[17];
    EXPECT_EQ(std::string(85, '-'), lines.back());
    lines.clear();
    CVarnisChannelVisitor().VisitAndPrintContent(c, lines);
    ASSERT_EQ(2u, lines.size());
    // Two values over 2 s have a step of 1 s, which puts the second at 10:00:01.
    EXPECT_EQ(At(10, 0, 1).Dump() + "\t1.500000", lines[1]);
}

TEST_F(ChannelBlocksTest, PrintAndDumpLinesOfBinaryRecords)
{
    CVarnisChannel c;
    Create(c, MessageId());
    const SBinary_WORD w[] = {SBinary_WORD(At(10, 0, 0), 7)};
    // Start and end are equal, which is accepted for this single record; the record carries its
    // own time stamp.
    ASSERT_EQ(0, c.WriteBeginSampleBinary(FID_BinaryWord, At(10, 0, 0), At(10, 0, 0)));
    ASSERT_EQ(0, c.WriteSampleData(w, 1));
    ASSERT_EQ(0, c.Close());
    std::vector<std::string> lines;
    CVarnisChannelVisitor().VisitAndPrintContent(c, lines);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(At(10, 0, 0).Dump() + "\t7", lines[0]);
    lines.clear();
    CVarnisChannelVisitor().VisitAndDumpContent(c, lines);
    // One line fewer than the dump of two floats, as there is a single record, found at index 16.
    ASSERT_EQ(18u, lines.size());
    EXPECT_EQ("      Data     0 : " + At(10, 0, 0).Dump() + "  :  7", lines[16]);
}

} // namespace
