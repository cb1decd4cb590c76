// The channel's two files on disk: sizes, headers, records, damaged files.
#include "common/ChannelFixture.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/records/VarnisErrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace varnistest;
using testsupport::ReadFile;

// Adds one round trip through fresh files to the shared channel fixture. The tests count raw
// offsets from the fixed headers: 80 bytes in the samples file (.Sam), which holds the table of
// blocks, and 20 bytes in the data file (.Dat), which holds the records.
class ChannelFilesTest : public ChannelTest {
protected:
    // Create, one value of a second from `start`, then the one block read back
    // from the files holds `all`, and the data file nothing more.
    void CreateWriteAndReadBack(const CPQUTCTimeStamp& start, float value, const std::vector<float>& all);
};

// Announces a batch and then hands over its records, in the order the channel needs; both calls
// get the same count. A failed ASSERT leaves only this helper, so the calling test still runs on.
void WriteFloats(CVarnisChannel& c, const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end,
                 const std::vector<float>& v)
{
    ASSERT_EQ(0, c.WriteBeginSampleFloat(start, end, uint32_t(v.size())));
    ASSERT_EQ(0, c.WriteSampleData(v.data(), uint32_t(v.size())));
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. If nothing is read,
// n stays 0 and the result is an empty vector.
std::vector<float> ReadFloats(const CVarnisChannel& c, long block)
{
    std::unique_ptr<float[]> values;
    uint32_t n = 0;
    EXPECT_EQ(0, c.GetArray(block, values, n));
    return std::vector<float>(values.get(), values.get() + n);
}

void ChannelFilesTest::CreateWriteAndReadBack(const CPQUTCTimeStamp& start, float value,
                                              const std::vector<float>& all)
{
    CVarnisChannel c;
    Create(c, MeanId());
    // The value spans one second. Where `start` is the end of a block already on disk, the value
    // joins that block, so the count of one block below holds in that case too.
    WriteFloats(c, start, start + CPQMSecTimeSpan(1, 0), {value});
    ASSERT_EQ(0, c.Close());
    // A second object has to take everything from the files, not from what the writer still holds
    // in memory.
    CVarnisChannel reader;
    ASSERT_EQ(0, reader.Init(Base(MeanId()) + ".Sam"));
    ASSERT_EQ(1, reader.GetBlockCount());
    EXPECT_EQ(all, ReadFloats(reader, 0));
    // The size shows what the table cannot: records left behind that no block counts. A single
    // value must give 24 bytes, three values 32.
    EXPECT_EQ(20u + all.size() * sizeof(float), std::filesystem::file_size(Base(MeanId()) + ".Dat"));
}

TEST_F(ChannelFilesTest, ClosedWithoutValuesLeavesTheTwoHeaders)
{
    CVarnisChannel c;
    Create(c, MeanId());
    ASSERT_EQ(0, c.Close());
    const std::string sam = ReadFile(Base(MeanId()) + ".Sam");
    const std::string dat = ReadFile(Base(MeanId()) + ".Dat");
    ASSERT_EQ(80u, sam.size());
    // Byte 20 is the version; the 16-byte GUID and the 4-byte channel id come before it in both
    // files.
    EXPECT_EQ(1, sam[20]);
    ASSERT_EQ(20u, dat.size());
    EXPECT_EQ(0, std::memcmp(dat.data(), &m_Guid, 16));
    uint32_t id;
    std::memcpy(&id, dat.data() + 16, 4);
    EXPECT_EQ(MeanId().GetDWORD(), id);
    EXPECT_EQ(0, std::memcmp(sam.data(), dat.data(), 20)) << "both name the same point and channel";
}

// A record is a 6-byte time stamp and 250 bytes of text. The first text therefore starts at 20 + 6
// = 26 and fills its field, so a reader has to stop at 250 and must not look for a zero byte.
TEST_F(ChannelFilesTest, AMessageRecordTakes256BytesAndAFullTextHasNoTerminator)
{
    CVarnisChannel c;
    Create(c, MessageId());
    const std::string text(250, 'x');
    const SBinary_Text records[] = {SBinary_Text(At(10, 0, 0), text), SBinary_Text(At(10, 0, 1), "short")};
    ASSERT_EQ(0, c.WriteBeginSampleBinary(FID_Message, At(10, 0, 0), At(10, 0, 1)));
    ASSERT_EQ(0, c.WriteSampleData(records, 2));
    ASSERT_EQ(0, c.Close());
    const std::string dat = ReadFile(Base(MessageId()) + ".Dat");
    ASSERT_EQ(20u + 2 * 256, dat.size());
    EXPECT_EQ(text, dat.substr(26, 250)) << "no zero byte inside the first record's text";
    // Position 287 is the byte right behind the five letters of "short": a text that does not fill
    // its field is followed by zero.
    EXPECT_EQ('\0', dat[20 + 256 + 6 + 5]);

    CVarnisChannel back;
    ASSERT_EQ(0, back.Init(Base(MessageId()) + ".Sam"));
    std::unique_ptr<SBinary_Text[]> read;
    uint32_t n = 0;
    ASSERT_EQ(0, back.GetArray(0, read, n));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(text, read[0].GetValue());
    EXPECT_EQ("short", read[1].GetValue());
}

TEST_F(ChannelFilesTest, UncountedTrailingRecordsAreCutOffWhenReopened)
{
    const std::string dat = Base(MeanId()) + ".Dat";
    {
        CVarnisChannel c;
        Create(c, MeanId());
        WriteFloats(c, At(10, 0, 0), At(10, 0, 3), {1, 2, 3});
        ASSERT_EQ(0, c.Close());
    }
    // A writer killed after its records reached the data file.
    const float lost[] = {99, 99};
    {
        std::string bytes = ReadFile(dat);
        bytes.append(reinterpret_cast<const char*>(lost), sizeof lost);
        testsupport::WriteFile(dat, bytes);
    }
    {
        CVarnisChannel c;
        InitFromFolder(c, MeanId());
        ASSERT_EQ(0, c.Open());
        // The table counts three values, so the data in use ends at 20 + 12 = 32, and the new
        // batch has to land there, over the lost records. Put behind them, it would leave a file
        // of 48 bytes and a fourth value of 99. It starts at the block's end time and so extends
        // that block.
        WriteFloats(c, At(10, 0, 3), At(10, 0, 5), {4, 5});
        ASSERT_EQ(0, c.Close());
    }
    CVarnisChannel back;
    // Init is given the data file's name here and finds the channel just as it does by the samples
    // file's name.
    ASSERT_EQ(0, back.Init(dat));
    ASSERT_EQ(1, back.GetBlockCount());
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5}), ReadFloats(back, 0));
    EXPECT_EQ(20 + 5 * 4, GetFileLength(dat));
}

// The table is sorted by time, the data file by order of writing. The batches take bytes 20..28,
// 28..36 and 36..40, but the second one is the earliest and becomes block 0. A position must
// therefore never be derived from a block's index or from its neighbour in the table.
TEST_F(ChannelFilesTest, ANewBlockBeginsAtTheEndOfTheDataFile)
{
    CVarnisChannel c;
    Create(c, MeanId());
    WriteFloats(c, At(10, 0, 0), At(10, 0, 2), {1, 2});
    WriteFloats(c, At(9, 0, 0), At(9, 0, 2), {7, 8}); // earlier: inserted in front
    WriteFloats(c, At(11, 0, 0), At(11, 0, 1), {9});
    ASSERT_EQ(0, c.Close());
    CVarnisChannel back;
    ASSERT_EQ(0, back.Init(Base(MeanId()) + ".Sam"));
    ASSERT_EQ(3, back.GetBlockCount());
    EXPECT_EQ(At(9, 0, 0), back.GetStartTime(0));
    EXPECT_EQ(28u, back.GetDataPosition(0));
    EXPECT_EQ(20u, back.GetDataPosition(1));
    EXPECT_EQ(36u, back.GetDataPosition(2)) << "behind every block, not behind the selected one";
    EXPECT_EQ((std::vector<float>{7, 8}), ReadFloats(back, 0));
    EXPECT_EQ((std::vector<float>{1, 2}), ReadFloats(back, 1));
    EXPECT_EQ((std::vector<float>{9}), ReadFloats(back, 2));
}

TEST_F(ChannelFilesTest, ADataFileShorterThanItsBlockGivesAShortRead)
{
    CVarnisChannel c;
    Create(c, MeanId());
    WriteFloats(c, At(10, 0, 0), At(10, 0, 4), {1, 2, 3, 4});
    ASSERT_EQ(0, c.Close());
    // The block needs bytes 20 to 36. Cut at 30, the file still holds two whole values and half of
    // the third, yet none of them is returned.
    ASSERT_EQ(0, ::truncate((Base(MeanId()) + ".Dat").c_str(), 30));
    std::unique_ptr<float[]> values;
    // Starts at 7 so that the 0 expected below proves that the failed call resets the count.
    uint32_t n = 7;
    EXPECT_EQ(VARNIS_SHORT_READ, c.GetArray(0, values, n));
    EXPECT_EQ(nullptr, values);
    EXPECT_EQ(0u, n);
}

// Positions in the table are 32 bits wide. The patched block ends at 20 + 4 * 1073741815 =
// 4294967280, so four more floats end exactly at 4 GiB and one more would begin at a position that
// no longer fits.
TEST_F(ChannelFilesTest, ABlockPastThe32BitPositionsIsRefused)
{
    const std::string base = Base(MeanId());
    {
        CVarnisChannel c;
        Create(c, MeanId());
        WriteFloats(c, At(10, 0, 0), At(10, 0, 1), {1});
        ASSERT_EQ(0, c.Close());
    }
    // One block of floats up to 16 bytes before 4 GiB (a sparse data file).
    const uint32_t count = (0xFFFFFFF0u - 20) / 4;
    std::string sam = ReadFile(base + ".Sam");
    // Count and end time sit at offsets 5 and 13 of the block's entry. Both are raised together,
    // so that the block keeps its one value per second.
    std::memcpy(&sam[80 + 5], &count, 4);
    const uint32_t end = At(10, 0, 0).GetSecondsSince1970() + count;
    std::memcpy(&sam[80 + 13], &end, 4);
    testsupport::WriteFile(base + ".Sam", sam);
    // Stretches the data file to the size the table claims without writing the data. With a
    // shorter file the block would be left out as lying beyond its end.
    ASSERT_EQ(0, ::truncate((base + ".Dat").c_str(), 20 + uint64_t{count} * 4));

    CVarnisChannel c;
    InitFromFolder(c, MeanId());
    ASSERT_EQ(0, c.Open());
    const CPQUTCTimeStamp from = c.GetEndTime(0);
    const std::vector<float> batch(4, 1.0f); // fits exactly
    EXPECT_EQ(0, c.WriteBeginSampleFloat(from, from + CPQMSecTimeSpan(4, 0), 4));
    EXPECT_EQ(0, c.WriteSampleData(batch.data(), 4));
    // The refusal comes when the batch is announced, before a record is written, so the file size
    // checked at the end is still exactly 4 GiB.
    EXPECT_EQ(VARNIS_ARCHIVE_FULL, c.WriteBeginSampleFloat(from + CPQMSecTimeSpan(4, 0),
                                                           from + CPQMSecTimeSpan(5, 0), 1));
    EXPECT_EQ(VARNIS_ARCHIVE_FULL, c.WriteBeginSampleFloat(At(12, 0, 0), At(12, 0, 1), 1))
        << "a new block cannot start there either";
    ASSERT_EQ(0, c.Close());
    EXPECT_EQ(int64_t{0xFFFFFFFFu} + 1, GetFileLength(base + ".Dat"));
}

TEST_F(ChannelFilesTest, ABatchOfAnotherKindThanTheChannelsIsRefused)
{
    CVarnisChannel c;
    Create(c, MeanId());
    EXPECT_EQ(VARNIS_FAILED, c.WriteBeginSampleEvent(At(10, 0, 0), At(10, 0, 1)));
    // The refused event batch does not stand in the way of a valid one. This batch then never gets
    // its records, since 2-byte digits do not fit a block of 4-byte floats, and Close still
    // succeeds.
    ASSERT_EQ(0, c.WriteBeginSampleFloat(At(10, 0, 0), At(10, 0, 1), 1));
    const int16_t digit = 1;
    EXPECT_EQ(VARNIS_FAILED, c.WriteSampleData(&digit, 1)) << "records of another size than the block's";
    ASSERT_EQ(0, c.Close());
}

// A writer that keeps its files open raises a block's count in place: the
// size stays, and within one tick of the file system's clock the
// modification time stays too.
TEST_F(ChannelFilesTest, RefreshSeesAChangeWithinTheSameSecondAndTheSameTick)
{
    // The first round moves the modification time by one nanosecond within the same second; the
    // second leaves it exactly as it was, so that neither size nor time gives the change away.
    for (const long nsOn : {1L, 0L}) {
        SCOPED_TRACE(nsOn);
        const std::string sam = Base(MeanId()) + ".Sam";
        // Create keeps the values of a channel already there, so the files of the round before
        // have to go first.
        std::filesystem::remove(sam);
        std::filesystem::remove(Base(MeanId()) + ".Dat");
        {
            CVarnisChannel writer;
            Create(writer, MeanId());
            WriteFloats(writer, At(10, 0, 0), At(10, 0, 1), {1});
            ASSERT_EQ(0, writer.Close());
        }
        CVarnisChannel reader;
        ASSERT_EQ(0, reader.Init(sam));
        ASSERT_EQ(1u, reader.GetNrOfValues(0));
        struct stat before {};
        ASSERT_EQ(0, ::stat(sam.c_str(), &before));
        {
            CVarnisChannel writer;
            InitFromFolder(writer, MeanId());
            ASSERT_EQ(0, writer.Open());
            WriteFloats(writer, At(10, 0, 1), At(10, 0, 2), {2}); // same size: only the count changes
            ASSERT_EQ(0, writer.Close());
        }
        timespec times[2] = {before.st_atim, before.st_mtim};
        // The modulo keeps the field valid: 999999999 + 1 becomes 0, which still differs from the
        // old time while the second stays the same.
        times[1].tv_nsec = (times[1].tv_nsec + nsOn) % 1000000000;
        // Has to come after the writer's Close, because its writes set the modification time
        // themselves.
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, sam.c_str(), times, 0));
        reader.Refresh();
        EXPECT_EQ(2u, reader.GetNrOfValues(0));
    }
}

TEST_F(ChannelFilesTest, ASamplesFileOfAnotherChannelIsRefused)
{
    CVarnisChannel c;
    Create(c, MeanId());
    ASSERT_EQ(0, c.Close());
    CVarnisChannel other;
    SChannelID wrong = MeanId();
    wrong.SetPhase(PH_L2N);
    // The same file name cannot hold another id; a file copied under it can.
    const std::string copy = m_Dir.Path() + "/" + GUIDToString(m_Guid) + "/" + wrong.GetFileNamePart();
    testsupport::WriteFile(copy + ".Sam", ReadFile(Base(MeanId()) + ".Sam"));
    // Init builds the file name from folder, GUID and id, and finds the copy there. The id inside
    // the header still names the other phase, so the name alone is not enough.
    EXPECT_EQ(VARNIS_INVALID, other.Init(m_Dir.Path(), m_Guid, wrong, "", 0, 0, 0, 0));
}

// A channel that another program made after this one last looked is taken
// as it is: its values stay and new ones go behind them. Only files that
// cannot be read, or that hold another channel, are made anew.
TEST_F(ChannelFilesTest, CreateKeepsTheValuesOfAChannelAlreadyThere)
{
    {
        CVarnisChannel first;
        Create(first, MeanId());
        WriteFloats(first, At(10, 0, 0), At(10, 0, 2), {1, 2});
        ASSERT_EQ(0, first.Close());
    }
    // The new value starts where the stored block ends, so all three must come back as a single
    // block.
    CreateWriteAndReadBack(At(10, 0, 2), 3, {1, 2, 3});
}

TEST_F(ChannelFilesTest, CreateMakesAnewWhatCannotBeRead)
{
    const std::string sam = Base(MeanId()) + ".Sam", dat = Base(MeanId()) + ".Dat";
    std::string otherChannel;
    {
        // A real writer makes this table, so it is well formed and only its channel id is wrong.
        SChannelID wrong = MeanId();
        wrong.SetPhase(PH_L2N);
        CVarnisChannel c;
        Create(c, wrong);
        WriteFloats(c, At(10, 0, 0), At(10, 0, 1), {7});
        ASSERT_EQ(0, c.Close());
        otherChannel = ReadFile(Base(wrong) + ".Sam");
    }
    struct Case {
        const char* what;
        std::string samples; // what the samples file holds before; none when empty
        bool dataLeft;       // a data file with four records that no table counts
    };
    const Case cases[] = {
        {"a header cut off", std::string(10, 'x'), true},
        {"another channel's table", otherChannel, true},
        {"a data file without its table", "", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove(sam);
        std::filesystem::remove(dat);
        if (!k.samples.empty())
            testsupport::WriteFile(sam, k.samples);
        if (k.dataLeft) {
            // Its header, as a killed writer or removal leaves it.
            std::string left(20 + 16, '\x55');
            const uint32_t id = MeanId().GetDWORD();
            std::memcpy(left.data(), &m_Guid, 16);
            std::memcpy(left.data() + 16, &id, 4);
            testsupport::WriteFile(dat, left);
        }
        CreateWriteAndReadBack(At(11, 0, 0), 5, {5});
    }
}

} // namespace
