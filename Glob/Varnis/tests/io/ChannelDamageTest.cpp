// Damaged samples files: each block is checked against the data file and
// the channel's kind; what fails is left out and logged, the rest reads.
#include "common/ChannelFixture.h"

#include "Varnis/VarnisApp.h"
#include "Varnis/records/VarnisErrors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace varnistest;
using testsupport::ReadFile;

class ChannelDamageTest : public ChannelTest {
protected:
    // Three blocks of two values each: floats 1 2 | 3 4 | 5 6 an hour apart.
    void WriteMean()
    {
        CVarnisChannel c;
        Create(c, MeanId());
        for (uint32_t i = 0; i < 3; ++i) {
            const float v[] = {float(2 * i + 1), float(2 * i + 2)};
            ASSERT_EQ(0, c.WriteBeginSampleFloat(At(10 + i, 0, 0), At(10 + i, 0, 2), 2));
            ASSERT_EQ(0, c.WriteSampleData(v, 2));
        }
        ASSERT_EQ(0, c.Close());
    }
    // Three blocks of one event each, every batch earlier than the one before
    // (blocks out of time order, as a valid writer leaves them).
    void WriteEvents()
    {
        CVarnisChannel c;
        Create(c, EventId());
        for (uint32_t i = 0; i < 3; ++i) {
            const SEvent e(At(12 - i, 0, 0), 0.0f, float(i + 1));
            ASSERT_EQ(0, c.WriteBeginSampleEvent(At(12 - i, 0, 0), At(12 - i, 0, 0)));
            ASSERT_EQ(0, c.WriteSampleData(&e, 1));
        }
        ASSERT_EQ(0, c.Close());
    }
    // Patches `size` bytes at `offset` of block `block` of the samples file.
    void Patch(const SChannelID& id, uint32_t block, size_t offset, const void* bytes, size_t size)
    {
        const size_t blockSize = id == MeanId() ? 25 : 21;
        const std::string path = Base(id) + ".Sam";
        std::string sam = ReadFile(path);
        ASSERT_LE(80 + blockSize * (block + 1), sam.size());
        std::memcpy(&sam[80 + blockSize * block + offset], bytes, size);
        testsupport::WriteFile(path, sam);
    }
    void PatchU32(const SChannelID& id, uint32_t block, size_t offset, uint32_t value)
    {
        Patch(id, block, offset, &value, 4);
    }
    static std::string Log() { return ReadFile(GetVarnisApp().ErrorLogPath()); }
};

// Block header: format at 0, data position at 1, count at 5; mean-value start
// at 9 and end at 13 (seconds); event start at 9 and end at 15 (seconds and ms).
constexpr size_t kFormat = 0, kPosition = 1, kCount = 5, kStart = 9;

TEST_F(ChannelDamageTest, EachDamagedBlockIsLeftOutWithItsReasonInTheLog)
{
    struct Case {
        const char* what;
        bool mean;
        std::function<void()> damage;
        uint32_t kept;  // of the three blocks
        const char* log; // behind "'<samples file>': "; empty: nothing left out
    };
    const uint8_t floatFormat = FID_Float, eventFormat = FID_Event, undefined = FID_Undefined, unknown = 200;
    const Case cases[] = {
        {"an intact mean-value channel", true, [] {}, 3, ""},
        {"events out of time order", false, [] {}, 3, ""},
        {"data position inside the data file's header", true,
         [this] { PatchU32(MeanId(), 1, kPosition, 4); }, 2,
         "1 of 3 blocks left out; block 1: data position 4 lies inside the data file's header"},
        {"records beyond the data file", true, [this] { PatchU32(MeanId(), 1, kCount, 1000); },
         2, "1 of 3 blocks left out; block 1: records 28..4028 lie beyond the data file's 44 bytes"},
        {"data position beyond the data file", true,
         [this] { PatchU32(MeanId(), 2, kPosition, 0x7FFFFFF0); }, 2,
         "1 of 3 blocks left out; block 2: records 2147483632..2147483640 lie beyond the data file's 44 bytes"},
        {"a mean-value block that starts after its end", true,
         [this] { PatchU32(MeanId(), 1, kStart, At(23, 0, 0).GetSecondsSince1970()); }, 2,
         "1 of 3 blocks left out; block 1: its start lies after its end"},
        {"an event block that starts after its end", false,
         [this] { PatchU32(EventId(), 0, kStart, At(23, 0, 0).GetSecondsSince1970()); }, 2,
         "1 of 3 blocks left out; block 0: its start lies after its end"},
        {"blocks that share records", true, [this] { PatchU32(MeanId(), 2, kPosition, 24); },
         2, "1 of 3 blocks left out; block 2: its records overlap those of block 0"},
        {"two blocks at the same records", false,
         [this] { PatchU32(EventId(), 2, kPosition, 34); }, 2,
         "1 of 3 blocks left out; block 2: its records overlap those of block 1"},
        {"a mean-value format in an event channel", false,
         [&] { Patch(EventId(), 1, kFormat, &floatFormat, 1); }, 2,
         "1 of 3 blocks left out; block 1: format 3 does not fit a channel of event blocks"},
        {"an event format in a mean-value channel", true,
         [&] { Patch(MeanId(), 0, kFormat, &eventFormat, 1); }, 2,
         "1 of 3 blocks left out; block 0: format 1 does not fit a channel of mean-value blocks"},
        {"the undefined format", true, [&] { Patch(MeanId(), 1, kFormat, &undefined, 1); },
         2, "1 of 3 blocks left out; block 1: format 7 does not fit a channel of mean-value blocks"},
        {"an unknown format", false, [&] { Patch(EventId(), 2, kFormat, &unknown, 1); },
         2, "1 of 3 blocks left out; block 2: format 200 does not fit a channel of event blocks"},
        {"no data file", true, [this] { std::remove((Base(MeanId()) + ".Dat").c_str()); }, 0,
         "3 of 3 blocks left out; block 0: records 20..28 lie beyond the data file's 0 bytes"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        m_Guid = CreateGUID(); // files of their own
        const SChannelID id = k.mean ? MeanId() : EventId();
        if (k.mean)
            WriteMean();
        else
            WriteEvents();
        k.damage();
        CVarnisChannel c;
        EXPECT_EQ(0, c.Init(Base(id) + ".Sam"));
        EXPECT_EQ(int(k.kept), c.GetBlockCount());
        EXPECT_EQ(3 - k.kept, c.GetDamagedBlockCount());
        const std::string log = Log();
        const std::string line = "'" + Base(id) + ".Sam': " + k.log;
        if (*k.log) {
            EXPECT_NE(log.find(line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find(Base(id)), std::string::npos) << log;
        }
        // What is kept reads as it was written.
        for (long b = 0; b < c.GetBlockCount(); ++b) {
            if (k.mean) {
                std::unique_ptr<float[]> v;
                uint32_t n = 0;
                EXPECT_EQ(0, c.GetArray(b, v, n)) << b;
                const uint32_t hour = c.GetStartTime(b).GetSecondsSince1970() - At(10, 0, 0).GetSecondsSince1970();
                EXPECT_EQ(2u, n) << b;
                if (n == 2) {
                    EXPECT_EQ(float(2 * hour / 3600 + 1), v[0]) << b;
                }
            } else {
                std::unique_ptr<SEvent[]> e;
                uint32_t n = 0;
                EXPECT_EQ(0, c.GetArray(b, e, n)) << b;
                EXPECT_EQ(1u, n) << b;
                if (n == 1) {
                    EXPECT_EQ(c.GetStartTime(b), e[0].GetTimeStamp()) << b;
                }
            }
        }
    }
}

// A samples file that cannot be read at all hides the channel: that is logged too.
TEST_F(ChannelDamageTest, AFileThatIsNotReadAtAllIsLogged)
{
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        int result;
        const char* log;
    };
    const Case cases[] = {
        {"the last block cut off", [](std::string& sam) { sam.resize(sam.size() - 3); }, VARNIS_SHORT_READ,
         "block 2 at 130 is cut off, the channel is not read"},
        {"an unknown version", [](std::string& sam) { sam[20] = 2; }, VARNIS_UNKNOWN_CONTENT,
         "version 2 is unknown, the channel is not read"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        m_Guid = CreateGUID();
        WriteMean();
        const std::string path = Base(MeanId()) + ".Sam";
        CVarnisChannel writer; // set up before the damage
        ASSERT_EQ(0, writer.Init(path));
        const std::string whole = ReadFile(path);
        std::string sam = whole;
        k.damage(sam);
        testsupport::WriteFile(path, sam);
        CVarnisChannel c;
        EXPECT_EQ(k.result, c.Init(path));
        const std::string log = Log();
        EXPECT_NE(log.find("'" + path + "': " + k.log), std::string::npos) << log;
        // A writer that cannot open the channel keeps neither file, nor its lock.
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(k.result, writer.Open()) << round;
        EXPECT_FALSE(writer.IsOpen());
        for (const char* ext : {".Sam", ".Dat"}) {
            const int fd = ::open((Base(MeanId()) + ext).c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(0, ::flock(fd, LOCK_EX | LOCK_NB)) << ext;
            ::close(fd);
        }
        testsupport::WriteFile(path, whole);
        EXPECT_EQ(0, writer.Open());
        EXPECT_EQ(0, writer.Close());
    }
}

// A writer that opens a damaged channel goes on behind all that any block claims:
// what it adds never lands among records a block counts.
TEST_F(ChannelDamageTest, AWriterAppendsBehindTheRecordsOfALeftOutBlock)
{
    WriteMean();
    PatchU32(MeanId(), 2, kStart, At(23, 0, 0).GetSecondsSince1970()); // the last block: start after end
    CVarnisChannel c;
    InitFromFolder(c, MeanId());
    ASSERT_EQ(0, c.Open());
    const float v[] = {7, 8};
    ASSERT_EQ(0, c.WriteBeginSampleFloat(At(14, 0, 0), At(14, 0, 2), 2));
    ASSERT_EQ(0, c.WriteSampleData(v, 2));
    ASSERT_EQ(0, c.Close());
    EXPECT_EQ(20 + 8 * 4, int(ReadFile(Base(MeanId()) + ".Dat").size())) << "the left-out block's records stay";
    CVarnisChannel back;
    ASSERT_EQ(0, back.Init(Base(MeanId()) + ".Sam"));
    ASSERT_EQ(3, back.GetBlockCount());
    EXPECT_EQ(44u, back.GetDataPosition(2));
    std::unique_ptr<float[]> read;
    uint32_t n = 0;
    ASSERT_EQ(0, back.GetArray(2, read, n));
    ASSERT_EQ(2u, n);
    EXPECT_EQ(7.0f, read[0]);
}

} // namespace
