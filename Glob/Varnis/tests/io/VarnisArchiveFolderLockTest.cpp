// Read and delete locks of a sub-archive between processes: the other
// process is varnis_peer, holding a lock or killed while it held one. The
// waits run on a recording clock whose wall time starts now (or where a test
// puts it), so 300 s pass in milliseconds.
#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisException.h"
#include "common/CrashHarness.h"
#include "common/ProfileFiles.h"
#include "common/SleepRecorder.h"
#include "common/TestArchiveFolder.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;
using varnistest::SleepRecorder;
using varnistest::TestArchiveFolder;

constexpr const char* kCategory = "KillOldLockFiles";

class VarnisArchiveFolderLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        varnistest::SwitchErrorLog(kCategory, 1);
        clock_.start = std::chrono::system_clock::now();
    }
    void TearDown() override { varnistest::SwitchErrorLog(kCategory, 0); }

    // A second process that holds the sub-archive's "read" or "delete" lock.
    std::unique_ptr<ChildProcess> Holder(const char* kind)
    {
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{varnistest::PeerPath("varnis_peer"), "lock", dir_.Path(), kind});
        EXPECT_EQ(child->ReadLine(), "held");
        return child;
    }
    // The process ends without releasing: its lock file stays behind.
    static void Kill(ChildProcess& holder) { holder.Kill(); }
    std::vector<std::string> ReadLockFiles() const
    {
        std::vector<std::string> names;
        FindFiles(dir_.Path(), names, "*.Read", false);
        return names;
    }
    // The process's log: other tests' entries name folders of their own.
    static std::string Log() { return ReadFile(GetVarnisApp().ErrorLogPath()); }
    std::string DeleteLock() const { return dir_ / "Delete.Lock"; }

    TempDir dir_;
    TestArchiveFolder folder_{dir_.Path()};
    SleepRecorder clock_;
    sys::ScopedClock scoped_{clock_};
};

// Expects `f` to throw CVarnisException with `action` for the folder.
template <class F>
void ExpectTimeout(F&& f, const std::string& folder, const std::string& action)
{
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const CVarnisException& e) {
        EXPECT_NE(e.m_strText.find("'" + folder + "'"), std::string::npos) << e.m_strText;
        EXPECT_NE(e.m_strText.find(action), std::string::npos) << e.m_strText;
    }
}

} // namespace

TEST_F(VarnisArchiveFolderLockTest, ReaderGetsItsLockAndReleasesIt)
{
    void* handle = nullptr;
    ASSERT_TRUE(folder_.CreateReadLock(handle));
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(folder_.IsReadLock());
    EXPECT_TRUE(folder_.HasReadLock()); // its own counts too
    EXPECT_TRUE(PathExists(folder_.GetReadLockFileName()));
    EXPECT_TRUE(clock_.sleeps.empty());
    EXPECT_TRUE(folder_.RemoveReadLock(handle));
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(folder_.HasReadLock());
    EXPECT_TRUE(folder_.RemoveReadLock(handle)); // a null handle: nothing
}

TEST_F(VarnisArchiveFolderLockTest, SecondReadLockOfOneObjectIsTrueWithANullHandle)
{
    void* first = nullptr;
    void* second = reinterpret_cast<void*>(1);
    ASSERT_TRUE(folder_.CreateReadLock(first));
    ASSERT_TRUE(folder_.CreateReadLock(second));
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    folder_.RemoveReadLock(second);
    EXPECT_TRUE(folder_.IsReadLock()); // the null handle released nothing
    folder_.RemoveReadLock(first);
    EXPECT_FALSE(folder_.IsReadLock()); // the first holder's release ends it for both
}

TEST_F(VarnisArchiveFolderLockTest, ReadLockMakesAMissingFolderAndTheDeleteLockDoesNot)
{
    TestArchiveFolder deep(dir_ / "a/b");
    void* handle = nullptr;
    EXPECT_FALSE(deep.CreateDeleteLock(handle)); // only the folder above is made
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(PathExists(dir_ / "a"));
    EXPECT_FALSE(PathExists(dir_ / "a/b"));
    ASSERT_TRUE(deep.CreateReadLock(handle));
    EXPECT_TRUE(PathExists(deep.GetReadLockFileName()));
    deep.RemoveReadLock(handle);
}

TEST_F(VarnisArchiveFolderLockTest, DeleteLockOfALivingProcessMakesTheReaderTimeOut)
{
    auto holder = Holder("delete");
    clock_.start += std::chrono::minutes(10); // held for ten minutes by now
    void* handle = nullptr;
    ExpectTimeout([&] { folder_.CreateReadLock(handle); }, dir_.Path(), "CreateReadLock timeout");
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(ReadLockFiles().empty());
    EXPECT_TRUE(PathExists(DeleteLock())); // alive: never removed, however old
    // 602 pauses of 500 ms: the first time more than 300 whole seconds passed.
    EXPECT_EQ(clock_.sleeps.size(), 602u);
    EXPECT_EQ(clock_.sleeps.front(), 500u);
    // Once the file is older than 300 s every round says it could not go.
    EXPECT_NE(Log().find("KillOldLockFiles failed for '" + DeleteLock() + "'"), std::string::npos);
    EXPECT_EQ(Log().find("KillOldLockFiles suceeded for '" + dir_.Path()), std::string::npos);
}

TEST_F(VarnisArchiveFolderLockTest, OldLockOfALivingProcessIsNeverDeleted)
{
    auto holder = Holder("delete");
    clock_.start += std::chrono::hours(1); // the file looks an hour old
    clock_.onSleep = [&](size_t n) {
        if (n == 3) { // the holder leaves after three rounds
            holder->WriteLine("go");
            EXPECT_EQ(holder->ReadLine(), "released");
        }
    };
    void* handle = nullptr;
    ASSERT_TRUE(folder_.CreateReadLock(handle));
    EXPECT_EQ(clock_.sleeps.size(), 3u); // not one round shorter
    EXPECT_NE(Log().find("KillOldLockFiles failed for '" + DeleteLock() + "'"), std::string::npos);
    EXPECT_EQ(Log().find("KillOldLockFiles suceeded for '" + dir_.Path()), std::string::npos);
    folder_.RemoveReadLock(handle);
}

TEST_F(VarnisArchiveFolderLockTest, DeleteLockOfAKilledProcessGoesInTheFirstRound)
{
    auto holder = Holder("delete");
    Kill(*holder);
    ASSERT_TRUE(PathExists(DeleteLock()));
    void* handle = nullptr;
    ASSERT_TRUE(folder_.CreateReadLock(handle));
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(clock_.sleeps, std::vector<uint32_t>{500});
    EXPECT_FALSE(PathExists(DeleteLock()));
    EXPECT_NE(Log().find("KillOldLockFiles suceeded for '" + DeleteLock() + "'"), std::string::npos);
    folder_.RemoveReadLock(handle);
}

TEST_F(VarnisArchiveFolderLockTest, ReadLockOfALivingProcessMakesTheClearerTimeOut)
{
    auto holder = Holder("read");
    ASSERT_EQ(ReadLockFiles().size(), 1u);
    void* handle = nullptr;
    ExpectTimeout([&] { folder_.CreateDeleteLock(handle); }, dir_.Path(), "CreateDeleteLock timeout");
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(PathExists(DeleteLock())); // its own delete lock went before the throw
    EXPECT_EQ(ReadLockFiles().size(), 1u);
    EXPECT_EQ(clock_.sleeps.size(), 602u);
    holder->WriteLine("go");
    EXPECT_EQ(holder->ReadLine(), "released");
    EXPECT_TRUE(ReadLockFiles().empty());
}

TEST_F(VarnisArchiveFolderLockTest, ClearerWaitsForALivingReaderHoldingItsDeleteLock)
{
    auto reader = Holder("read");
    clock_.onSleep = [&](size_t n) {
        if (n == 2) {
            EXPECT_TRUE(PathExists(DeleteLock())); // no new reader starts meanwhile
            reader->WriteLine("go");
            EXPECT_EQ(reader->ReadLine(), "released");
        }
    };
    void* handle = nullptr;
    ASSERT_TRUE(folder_.CreateDeleteLock(handle));
    EXPECT_EQ(clock_.sleeps.size(), 2u);
    EXPECT_TRUE(folder_.HasDeleteLock());
    void* second = nullptr;
    EXPECT_FALSE(folder_.CreateDeleteLock(second)); // held: false at once
    EXPECT_EQ(clock_.sleeps.size(), 2u);
    folder_.RemoveDeleteLock(handle);
    EXPECT_FALSE(PathExists(DeleteLock()));
    Holder("read"); // a reader of another process gets in again
}

TEST_F(VarnisArchiveFolderLockTest, ReadLockOfAKilledProcessGoesInTheFirstRound)
{
    auto holder = Holder("read");
    Kill(*holder);
    void* handle = nullptr;
    ASSERT_TRUE(folder_.CreateDeleteLock(handle));
    EXPECT_EQ(clock_.sleeps, std::vector<uint32_t>{500});
    EXPECT_TRUE(ReadLockFiles().empty());
    folder_.RemoveDeleteLock(handle);
    EXPECT_FALSE(PathExists(DeleteLock()));
}

TEST_F(VarnisArchiveFolderLockTest, LockFileFromTheFutureCountsAsOld)
{
    auto holder = Holder("delete");
    clock_.start -= std::chrono::hours(1); // the file's times lie ahead of "now"
    folder_.KillOldLockFiles(DeleteLock());
    EXPECT_TRUE(PathExists(DeleteLock()));
    EXPECT_NE(Log().find("KillOldLockFiles failed for '" + DeleteLock() + "'"), std::string::npos);
}

TEST_F(VarnisArchiveFolderLockTest, LockFilesOfKilledWritersNeverBlockTheNextRun)
{
    varnistest::CrashPlan plan;
    plan.kills = 20;
    varnistest::RunCrashRounds(
        plan,
        [&](int) {
            return std::vector<std::string>{varnistest::PeerPath("varnis_peer"), "cycle", dir_.Path()};
        },
        [&](const varnistest::CrashRound& r) {
            clock_.sleeps.clear();
            void* handle = nullptr;
            ASSERT_TRUE(folder_.CreateReadLock(handle)) << "round " << r.round << " seed " << r.seed;
            folder_.RemoveReadLock(handle);
            ASSERT_TRUE(folder_.CreateDeleteLock(handle)) << "round " << r.round << " seed " << r.seed;
            folder_.RemoveDeleteLock(handle);
            EXPECT_LE(clock_.sleeps.size(), 1u) << "round " << r.round << " seed " << r.seed;
            EXPECT_TRUE(ReadLockFiles().empty());
            EXPECT_FALSE(PathExists(DeleteLock()));
        });
}

namespace {

// Real time with short pauses, safe to use from several threads.
class QuickPauseClock final : public sys::Clock {
public:
    uint32_t TickCount() override
    {
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    void Sleep(uint32_t) override { std::this_thread::sleep_for(std::chrono::microseconds(50)); }
    std::chrono::system_clock::time_point Now() override { return std::chrono::system_clock::now(); }
};

} // namespace

// A reader and a clearer starting together: whichever order their looks and
// locks take, the clearer never goes on while the reader holds its lock.
TEST(VarnisArchiveFolderLockRace, ClearerNeverGoesOnWhileAReaderHoldsItsLock)
{
    ASSERT_TRUE(StartVarnis());
    QuickPauseClock clock;
    sys::ScopedClock scoped(clock);
    TempDir dir;
    TestArchiveFolder readerSide(dir.Path()), clearerSide(dir.Path());
    std::atomic<int> reading{0}, clearing{0}, overlaps{0};
    constexpr int kRounds = 400;
    std::thread reader([&] {
        for (int i = 0; i < kRounds; ++i) {
            void* handle = nullptr;
            if (!readerSide.CreateReadLock(handle))
                continue;
            reading = 1;
            std::this_thread::yield();
            if (clearing)
                ++overlaps;
            reading = 0;
            readerSide.RemoveReadLock(handle);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        void* handle = nullptr;
        if (!clearerSide.CreateDeleteLock(handle))
            continue;
        clearing = 1;
        std::this_thread::yield();
        if (reading)
            ++overlaps;
        clearing = 0;
        clearerSide.RemoveDeleteLock(handle);
    }
    reader.join();
    EXPECT_EQ(overlaps, 0);
}
