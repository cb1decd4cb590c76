// A host that keeps its channel files open between batches (capi_holder)
// beside other programs that use the same archive: they write and remove
// as they could beside a host that opens the files for each batch.
#include "capi/CApiFixture.h"
#include "common/CApiHolder.h"
#include "common/CrashHarness.h"

#include "Varnis/VarnisFile.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace varnistest;

class CApiHeldFilesTest : public CApiTest {
protected:
    // The holder keeps its profile and error log apart from this program's.
    void StartHolder(bool perWrite)
    {
        std::vector<std::string> argv{PeerPath("capi_holder"), Project()};
        if (perWrite)
            argv.push_back("per-write");
        testsupport::ScopedEnv home("XDG_CONFIG_HOME", holderHome_.Path().c_str());
        holder_ = std::make_unique<testsupport::ChildProcess>(argv);
    }
    // The holder's answer to `command`; the notifications before it go to holderNotes_.
    std::string Ask(const std::string& command)
    {
        if (!command.empty())
            holder_->WriteLine(command);
        for (;;) {
            const std::string line = holder_->ReadLine(30000);
            if (line.rfind("note ", 0) != 0)
                return line;
            holderNotes_.push_back(line);
        }
    }
    void EndHolder()
    {
        holder_->WriteLine("end");
        EXPECT_EQ(0, holder_->WaitFor(30000).value_or(-1));
        holder_.reset();
    }
    static uint32_t AddDirect(VRDBInstance archive, int c, uint32_t first, uint32_t count)
    {
        const GUID point = HolderPoint();
        const SChannelID channel = HolderChannel(c);
        std::vector<float> values = Sequence(first, count);
        CVarnisSampleArray samples;
        samples.Add(new CVarnisSample(HolderTime(first), CPQMSecTimeSpan(1, 0), static_cast<long>(count),
                                      values.data()));
        return IVRDBMAddSample(archive, &point, &channel, &samples);
    }

    testsupport::TempDir holderHome_;
    std::unique_ptr<testsupport::ChildProcess> holder_;
    std::vector<std::string> holderNotes_;
};

TEST_F(CApiHeldFilesTest, AnotherProgramWritesAHeldChannelBetweenTheHostsBatches)
{
    StartHolder(false);
    ASSERT_EQ("lock 0", Ask("lock"));
    ASSERT_EQ("direct 0", Ask("direct 0 0 10"));
    // Writing needs no write lock: this program waits until the idle host
    // gave up the files it kept.
    RealClock real(clock_);
    VRDBInstance other = Open();
    EXPECT_EQ(0u, AddDirect(other, 0, 10, 10));
    // The host sees the other program's records and writes behind them.
    EXPECT_EQ("direct 0", Ask("direct 0 20 10"));
    EXPECT_EQ(0u, AddDirect(other, 0, 30, 10));
    EXPECT_EQ("queue 0", Ask("queue 0 40 10"));
    EXPECT_EQ("unlock 0", Ask("unlock"));
    EndHolder();
    EXPECT_TRUE(holderNotes_.empty());
    EXPECT_EQ(Sequence(0, 50), ReadFloats(other, HolderPoint(), HolderChannel(0)));
    EXPECT_EQ(0u, IVRDBMDestroyInstance(other));
}

TEST_F(CApiHeldFilesTest, AMeasuringPointRemovedUnderTheHostIsNotReportedStored)
{
    // What the host answers after another program removed the point, with
    // files opened per batch and with files kept open.
    struct Answers {
        std::string direct, queue, unlock;
        std::vector<std::string> notes;
    };
    auto run = [&](bool perWrite) {
        StartHolder(perWrite);
        Answers a;
        EXPECT_EQ("lock 0", Ask("lock"));
        EXPECT_EQ("direct 0", Ask("direct 0 0 10"));
        VRDBInstance other = Open();
        EXPECT_EQ(0u, IVRDBMRemoveMeasuringPoint(other, HolderPoint()));
        EXPECT_EQ(0u, IVRDBMDestroyInstance(other));
        a.direct = Ask("direct 0 10 10");
        a.queue = Ask("queue 0 20 10");
        a.unlock = Ask("unlock");
        a.notes = holderNotes_;
        holderNotes_.clear();
        EndHolder();
        return a;
    };
    const Answers perWrite = run(true);
    const Answers held = run(false);
    EXPECT_EQ(perWrite.direct, held.direct);
    EXPECT_NE("direct 0", held.direct);
    EXPECT_EQ(perWrite.queue, held.queue);
    EXPECT_EQ(perWrite.unlock, held.unlock);
    EXPECT_EQ(perWrite.notes, held.notes);
    EXPECT_FALSE(held.notes.empty());
}

// Beside a host whose writes never pause, queued (its queue never runs
// dry) or direct, another program's direct writes into the channel the host
// writes all get in: the host hands its files over, rather than the other
// program meeting a gap by chance.
class CApiHeldFilesFloodTest : public CApiHeldFilesTest, public testing::WithParamInterface<const char*> {};

TEST_P(CApiHeldFilesFloodTest, AnotherProgramsDirectWritesGetInBesideAHostThatNeverPauses)
{
    StartHolder(false);
    ASSERT_EQ("lock 0", Ask("lock"));
    ASSERT_EQ("direct 0", Ask("direct 0 0 10"));
    ASSERT_EQ("flood 0", Ask(std::string("flood 0 1000000 ") + GetParam()));
    RealClock real(clock_);
    VRDBInstance other = Open();
    constexpr uint32_t kWrites = 100;
    for (uint32_t i = 0; i < kWrites; ++i)
        ASSERT_EQ(0u, AddDirect(other, 0, 10 + i, 1)) << "write " << i << ErrorLog();
    const std::string stopped = Ask("stop");
    EXPECT_EQ(" 0", stopped.substr(stopped.rfind(' '))) << stopped;
    EXPECT_EQ("unlock 0", Ask("unlock"));
    EndHolder();
    EXPECT_TRUE(holderNotes_.empty()) << testing::PrintToString(holderNotes_);
    const std::vector<float> values = ReadFloats(other, HolderPoint(), HolderChannel(0));
    ASSERT_GE(values.size(), 10u + kWrites);
    EXPECT_EQ(Sequence(0, 10 + kWrites), std::vector<float>(values.begin(), values.begin() + 10 + kWrites));
    EXPECT_EQ(0u, IVRDBMDestroyInstance(other));
}

INSTANTIATE_TEST_SUITE_P(Ways, CApiHeldFilesFloodTest, testing::Values("queue", "direct"));

// The host's queued batches after another program removed the point go
// to no file: they are reported failed, also while its files are kept open
// between batches. The working thread is held up by a reader of a second
// point's channel meanwhile, so that the removal comes while it has items
// queued; it comes once the thread stored the batch before.
TEST_F(CApiHeldFilesTest, BatchesQueuedAfterTheirPointWasRemovedAreReportedFailed)
{
    StartHolder(false);
    ASSERT_EQ("lock 0", Ask("lock"));
    ASSERT_EQ("direct 0", Ask("direct 0 0 10 1"));
    const std::string second = FolderPath(1) + "/" + GUIDToString(HolderPoint(1)) + "/" +
                               HolderChannel(0).GetFileNamePart() + ".Dat";
    CVarnisFile reader;
    {
        RealClock real(clock_); // until the idle host gave the file up
        ASSERT_TRUE(reader.Open(second, CFile::modeRead)) << second;
    }
    // Both at once: the thread takes them together, writes the first and
    // then waits for the second point's file.
    holder_->WriteLine("queue 0 0 10\nqueue 0 10 10 1");
    ASSERT_EQ("queue 0", Ask(""));
    ASSERT_EQ("queue 0", Ask(""));
    VRDBInstance other = Open();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const CPQUTCTimeStamp from = CPQUTCTimeStamp::MinTS(), to = CPQUTCTimeStamp::MaxTS();
            const GUID point = HolderPoint();
            const SChannelID channel = HolderChannel(0);
            CVarnisSample* read = nullptr;
            uint32_t count = 0;
            if (IVRDBRRefresh(other) != 0 || IVRDBRGetSamples(other, &point, &channel, &from, &to, &read, &count) != 0)
                return false;
            delete[] read;
            return count > 0;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(0u, IVRDBMRemoveMeasuringPoint(other, HolderPoint()));
    EXPECT_EQ(0u, IVRDBMDestroyInstance(other));
    ASSERT_EQ("queue 0", Ask("queue 0 10 10"));
    reader.Close();
    // Reported with the batch; the unlock has nothing left to report.
    EXPECT_EQ("unlock 0", Ask("unlock"));
    EXPECT_NE(std::find(holderNotes_.begin(), holderNotes_.end(), "note 6 1"), holderNotes_.end())
        << testing::PrintToString(holderNotes_);
    EndHolder();
    VRDBInstance reread = Open();
    EXPECT_EQ(Sequence(0, 20), ReadFloats(reread, HolderPoint(1), HolderChannel(0)));
    EXPECT_EQ(0u, IVRDBMDestroyInstance(reread));
}

} // namespace
