// Lock files: finding a holder without taking the lock, the lock ending with
// the process that holds it, removing a lock file nobody holds, and the
// per-user runtime directory.
#include "platform/sys/LockFile.h"
#include "platform/sys/RuntimeDir.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::Eventually;
using testsupport::ScopedEnv;

namespace {

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

} // namespace

TEST(LockFile, ProbeFindsAHolderWithoutTakingOrMakingTheLock)
{
    // The lock is probed in four states: before any lock file exists, while a lock is held, after
    // its release, and before a new holder takes it.
    testsupport::TempDir dir;
    std::string path = dir / "server";
    EXPECT_FALSE(sys::LockFile::IsHeld(path));
    EXPECT_FALSE(Exists(sys::LockFile::PathFor(path))) << "the probe makes no lock file";
    {
        // The inner block is the lock's lifetime: leaving it destroys the holder, and that is the
        // release the later checks rely on.
        sys::LockFile lock(path);
        ASSERT_TRUE(lock.Held());
        EXPECT_TRUE(sys::LockFile::IsHeld(path));
        EXPECT_TRUE(sys::LockFile::IsHeld(path)) << "probing twice changes nothing";
    }
    // Release drops the lock but leaves its file in place, so the file's presence says nothing
    // about a holder; only IsHeld does.
    EXPECT_TRUE(Exists(sys::LockFile::PathFor(path)));
    EXPECT_FALSE(sys::LockFile::IsHeld(path));
    sys::LockFile again(path);
    EXPECT_TRUE(again.Held()) << "a probe leaves nothing behind that keeps the lock";
}

TEST(LockFile, LockEndsWithTheProcessThatHoldsIt)
{
    testsupport::TempDir dir;
    std::string path = dir / "server";
    testsupport::ChildProcess holder({testsupport::ProgramDir() + "/lock_peer", path, "0", "60000"});
    // The child needs time to start and take the lock. Killing it earlier would let the last check
    // pass without a lock ever having been held.
    ASSERT_TRUE(Eventually([&] { return sys::LockFile::IsHeld(path); }));
    ::kill(holder.Pid(), SIGKILL);
    // SIGKILL runs no cleanup in the child, so the release has to come from the system closing its
    // descriptors. That happens a little after kill returns, hence the polling.
    EXPECT_TRUE(Eventually([&] { return !sys::LockFile::IsHeld(path); }));
}

TEST(LockFile, TimedTryGivesUpOnAHolderAndWaitsOutAProbe)
{
    testsupport::TempDir dir;
    std::string path = dir / "server";
    {
        sys::LockFile holder(path);
        ASSERT_TRUE(holder.Held());
        auto start = testsupport::SteadyClock::now();
        // The second argument is the longest wait in milliseconds. The holder stays alive for the
        // whole block, so this try has to run out.
        sys::LockFile second(path, 200);
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(second.Error(), EWOULDBLOCK);
        // Only the lower bound is checked: a busy machine may take longer than 200 ms, but less
        // would mean the try gave up early.
        EXPECT_GE(testsupport::MsSince(start), 200);
    }
    sys::LockFile free(path, 0);
    EXPECT_TRUE(free.Held()) << "a free lock is taken at the first try";
    EXPECT_EQ(free.Error(), 0);
}

TEST(LockFile, TimedTryTakesALockReleasedMeanwhile)
{
    testsupport::TempDir dir;
    std::string path = dir / "server";
    testsupport::ChildProcess holder({testsupport::ProgramDir() + "/lock_peer", path, "0", "60000"});
    ASSERT_TRUE(Eventually([&] { return sys::LockFile::IsHeld(path); }));
    // The holder goes about 100 ms after this thread starts, while the constructor below may wait
    // up to 5000 ms, so success comes from the release and not from a lock that was free at the
    // start.
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        holder.Kill();
    });
    sys::LockFile taken(path, 5000);
    // Joined before any check, since the thread uses the local holder and a std::thread destroyed
    // while joinable ends the program.
    killer.join();
    EXPECT_TRUE(taken.Held());
}

TEST(RuntimeDir, IsTheSessionDirectoryWhenSet)
{
    testsupport::TempDir dir;
    // The variable carries a trailing slash and the expected answer has none, so the result is the
    // trimmed path and not a plain copy.
    ScopedEnv xdg("XDG_RUNTIME_DIR", (dir.Path() + "/").c_str());
    std::string got;
    EXPECT_EQ(sys::RuntimeDir(got), 0);
    EXPECT_EQ(got, dir.Path());
}

TEST(RuntimeDir, FallsBackToAPrivateDirectoryOfTheUser)
{
    testsupport::TempDir dir;
    ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", dir.Path().c_str());
    std::string got;
    ASSERT_EQ(sys::RuntimeDir(got), 0);
    // The name ends in the effective user id, so users who share one TMPDIR get separate
    // directories: user 1000 gets zel-runtime-1000.
    EXPECT_EQ(got, dir.Path() + "/zel-runtime-" + std::to_string(::geteuid()));
    struct stat st {};
    // lstat does not follow links, so a link to a directory would fail the S_ISDIR check below.
    ASSERT_EQ(::lstat(got.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string second;
    EXPECT_EQ(sys::RuntimeDir(second), 0);
    EXPECT_EQ(second, got) << "found again";
}

TEST(RuntimeDir, RefusesAFallbackThatOthersCanReachOrThatIsALink)
{
    testsupport::TempDir dir;
    ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
    ScopedEnv tmp("TMPDIR", dir.Path().c_str());
    std::string planted = dir.Path() + "/zel-runtime-" + std::to_string(::geteuid());
    ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
    // chmod sets the mode exactly, whereas the mode given to mkdir is first cut by the umask.
    ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
    // Filled beforehand, so the empty string checked below shows that a refusal clears the output.
    std::string got = "x";
    EXPECT_EQ(sys::RuntimeDir(got), EPERM);
    EXPECT_EQ(got, "");

    // The name must be free before the link can take it. The link's target has mode 0700, so its
    // permissions give no reason to refuse and only the link itself is left.
    ASSERT_EQ(::rmdir(planted.c_str()), 0);
    std::string elsewhere = dir / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), planted.c_str()), 0);
    EXPECT_EQ(sys::RuntimeDir(got), EPERM);
}

TEST(LockFile, TimedLockGivesUpWhileAnotherHoldsItAndTakesItAfter)
{
    testsupport::TempDir dir;
    std::string path = dir / "card";
    {
        sys::LockFile first(path, 0);
        ASSERT_TRUE(first.Held());
        auto start = std::chrono::steady_clock::now();
        // Both locks belong to this process, so the conflict is between two LockFile objects and
        // not just between processes.
        sys::LockFile second(path, 50);
        EXPECT_FALSE(second.Held()) << "a second holder in the same process waits like another process";
        EXPECT_EQ(second.Error(), EWOULDBLOCK);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    }
    sys::LockFile third(path, 50);
    EXPECT_TRUE(third.Held());
}

namespace {

// States the lock file can be in before the removal: never made, left behind by a release, held in
// this process, held by a live child, or left behind by a killed child.
enum class Holder { None, Released, Thread, Process, KilledProcess };

// The removed field is the expected result of RemoveUnheld, which is also true when there was no
// file to remove.
struct RemoveCase {
    const char* name;
    Holder holder;
    bool removed;
};

class LockFileRemoval : public testing::TestWithParam<RemoveCase> {};

} // namespace

TEST_P(LockFileRemoval, GoesOnlyWhenNobodyHoldsTheLock)
{
    const RemoveCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string path = dir / "doc.kqd";
    const std::string lockPath = sys::LockFile::PathFor(path);
    // Declared outside the switch so that a holder made in one of its cases lives until the end of
    // the test.
    std::optional<sys::LockFile> own;
    std::optional<testsupport::ChildProcess> peer;
    switch (c.holder) {
    case Holder::None: break;
    // The temporary is destroyed at the end of this statement, so the lock is taken and released
    // at once and only its file remains.
    case Holder::Released: sys::LockFile(path).Held(); break;
    case Holder::Thread: own.emplace(path); break;
    case Holder::Process:
    case Holder::KilledProcess:
        peer.emplace(std::vector<std::string>{testsupport::ProgramDir() + "/lock_peer", path, "0", "60000"});
        ASSERT_TRUE(Eventually([&] { return sys::LockFile::IsHeld(path); }));
        if (c.holder == Holder::KilledProcess) {
            peer->Kill();
            ASSERT_TRUE(Eventually([&] { return !sys::LockFile::IsHeld(path); }));
        }
        break;
    }
    EXPECT_EQ(sys::LockFile::RemoveUnheld(path), c.removed);
    // A file is left only if one was made and not removed: for "thread" that gives true, for
    // "none" and "released" false.
    EXPECT_EQ(Exists(lockPath), c.holder != Holder::None && !c.removed);
    if (c.holder == Holder::Thread || c.holder == Holder::Process) {
        EXPECT_TRUE(sys::LockFile::IsHeld(path)) << "the holder keeps its lock";
    }
}

INSTANTIATE_TEST_SUITE_P(Holders, LockFileRemoval,
                         testing::Values(RemoveCase{"none", Holder::None, true},
                                         RemoveCase{"released", Holder::Released, true},
                                         RemoveCase{"thread", Holder::Thread, false},
                                         RemoveCase{"process", Holder::Process, false},
                                         RemoveCase{"killed", Holder::KilledProcess, true}),
                         [](const testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

// Holders in several threads, both forms of taking, while the lock file is
// removed again and again: never two holders at once.
TEST(LockFile, RemovingTheLockFileNeverLetsTwoHoldersIn)
{
    testsupport::TempDir dir;
    const std::string path = dir / "doc.kqd";
    // The inside counter is the number of threads between taking and releasing; it may never pass
    // one.
    std::atomic<int> inside{0}, overlaps{0}, taken{0};
    std::atomic<bool> stop{false};
    auto hold = [&](bool timed) {
        for (int i = 0; i < 300; ++i) {
            std::optional<sys::LockFile> lock;
            if (timed)
                lock.emplace(path, 5000);
            else
                lock.emplace(path);
            // A failed take is skipped here but not forgotten: it leaves the total below the 1200
            // expected at the end.
            if (!lock->Held())
                continue;
            ++taken;
            // fetch_add returns the value before the addition, so anything but 0 means another
            // thread was already inside.
            if (inside.fetch_add(1) != 0)
                ++overlaps;
            std::this_thread::yield();
            // Counted down while the lock is still held, as it is released only at the end of the
            // round. Otherwise the next holder could see a stale 1 and report a false overlap.
            inside.fetch_sub(1);
        }
    };
    std::thread remover([&] {
        while (!stop.load())
            sys::LockFile::RemoveUnheld(path);
    });
    std::vector<std::thread> holders;
    // Threads 1 and 3 use the timed form, threads 0 and 2 the one without a limit.
    for (int t = 0; t < 4; ++t)
        holders.emplace_back(hold, t % 2 == 1);
    for (std::thread& t : holders)
        t.join();
    // Set only after all holders are done, so that removals keep running against every take.
    stop = true;
    remover.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(taken.load(), 4 * 300);
    EXPECT_TRUE(sys::LockFile::RemoveUnheld(path));
    EXPECT_FALSE(Exists(sys::LockFile::PathFor(path)));
}
