// Deleting a sub-archive's data under its delete lock, with another process
// holding that lock or killed while it held it, and stored paths made
// relative to the project file.
#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisException.h"
#include "common/CrashHarness.h"
#include "common/RecordingArchive.h"
#include "common/SleepRecorder.h"
#include "common/TestArchiveFolder.h"
#include "common/TestArchiveHost.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::ChildProcess;
using testsupport::TempDir;
using varnistest::Entries;
using varnistest::MakeMeasuringPointFolder;
using varnistest::SleepRecorder;
using varnistest::TestArchiveFolder;

// The two names differ in their last digit only. They serve both as folder names and, through
// StringToGUID, as the measuring points to remove.
constexpr const char* kFirst = "0A1B2C3D-0000-4000-8000-00000000000A";
constexpr const char* kSecond = "0A1B2C3D-0000-4000-8000-00000000000B";

// Each test works on its own temporary sub-archive. The waits of folder_ go to clock_, which
// records the pauses, so a test can check how long a call waited without spending that time.
class VarnisArchiveFolderClearTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StartVarnis()); }

    // Returns only after the other process has reported "held", so the lock is in place before the
    // test goes on. The caller owns the process and has to keep the pointer for as long as the
    // lock is to be held by a living process.
    std::unique_ptr<ChildProcess> DeleteLockHolder()
    {
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{varnistest::PeerPath("varnis_peer"), "lock", dir_.Path(), "delete"});
        EXPECT_EQ(child->ReadLine(), "held");
        return child;
    }
    std::string DeleteLock() const { return dir_ / "Delete.Lock"; }

    // The order of the members matters: folder_ takes its path from dir_, and scoped_ refers to
    // clock_. Destruction runs backwards, so scoped_ goes before the recorder it refers to.
    TempDir dir_;
    TestArchiveFolder folder_{dir_.Path()};
    SleepRecorder clock_;
    sys::ScopedClock scoped_{clock_};
};

TEST_F(VarnisArchiveFolderClearTest, ClearRemovesDataFoldersAndKeepsForeignFiles)
{
    const std::string first = MakeMeasuringPointFolder(dir_.Path(), kFirst);
    const std::string second = MakeMeasuringPointFolder(dir_.Path(), kSecond, "notes.txt");
    testsupport::WriteFile(dir_ / "readme.txt", "beside the points");
    ASSERT_FALSE(folder_.IsEmpty());
    EXPECT_TRUE(folder_.Clear());
    EXPECT_FALSE(PathExists(first));
    // The folder outlives its data because it still holds a file that is not the archive's.
    EXPECT_EQ(std::vector<std::string>{second + "/notes.txt"}, Entries(second));
    EXPECT_TRUE(PathExists(dir_ / "readme.txt"));
    EXPECT_FALSE(PathExists(DeleteLock()));
    // Empty means without archive data: the second folder and both text files are still there.
    EXPECT_TRUE(folder_.IsEmpty());
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(VarnisArchiveFolderClearTest, StaleDeleteLockIsRemovedAndTheDataAreStillCleared)
{
    const std::string first = MakeMeasuringPointFolder(dir_.Path(), kFirst);
    DeleteLockHolder()->Kill();
    ASSERT_TRUE(PathExists(DeleteLock()));
    EXPECT_TRUE(folder_.Clear());
    EXPECT_FALSE(PathExists(first));
    EXPECT_FALSE(PathExists(DeleteLock()));
    // A dead owner's lock costs no pause at all, unlike a living one's in the next test.
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(VarnisArchiveFolderClearTest, ClearWaitsForALivingClearerAndReturnsWithTheDataGone)
{
    const std::string first = MakeMeasuringPointFolder(dir_.Path(), kFirst);
    auto holder = DeleteLockHolder();
    // Runs inside the pauses of Clear. Reading "released" before returning from the third pause
    // makes sure that the lock is gone at the next look, so the count of exactly three is not a
    // matter of timing.
    clock_.onSleep = [&](size_t n) {
        if (n == 3) {
            holder->WriteLine("go");
            EXPECT_EQ(holder->ReadLine(), "released");
        }
    };
    EXPECT_TRUE(folder_.Clear());
    EXPECT_EQ(3u, clock_.sleeps.size());
    EXPECT_FALSE(PathExists(first));
    EXPECT_FALSE(PathExists(DeleteLock()));
}

TEST_F(VarnisArchiveFolderClearTest, AClearerThatStaysMakesClearTimeOut)
{
    const std::string first = MakeMeasuringPointFolder(dir_.Path(), kFirst);
    auto holder = DeleteLockHolder();
    try {
        folder_.Clear();
        ADD_FAILURE() << "no exception";
    } catch (const CVarnisException& e) {
        EXPECT_NE(e.m_strText.find("Clear timeout1"), std::string::npos) << e.m_strText;
    }
    // The limit is 300 s of recorded pauses. Giving up must leave the data as they were, which the
    // next check shows by the configuration file.
    EXPECT_GT(clock_.TotalMs(), 300000u);
    EXPECT_TRUE(PathExists(first + "/ConfData.Inf"));
    holder->WriteLine("go");
}

TEST_F(VarnisArchiveFolderClearTest, UnreachableFolderIsNotCleared)
{
    varnistest::TestArchiveHost host(dir_ / "Plant.PQArch");
    CVarnisArchiveFolder elsewhere(&host, "Z:\\Data\\PQArch01", 1);
    // A folder that cannot be reached is reported by the return value, not by an exception as in
    // the timeout above.
    EXPECT_FALSE(elsewhere.Clear());
    EXPECT_EQ(VARNIS_LOCKED, elsewhere.RemoveMeasuringPoint(StringToGUID(kFirst)));
}

TEST_F(VarnisArchiveFolderClearTest, RemoveMeasuringPointDeletesOrMovesAsideTheFolder)
{
    const std::string first = MakeMeasuringPointFolder(dir_.Path(), kFirst);
    const std::string second = MakeMeasuringPointFolder(dir_.Path(), kSecond, "notes.txt");
    EXPECT_EQ(VARNIS_OK, folder_.RemoveMeasuringPoint(StringToGUID(kFirst)));
    EXPECT_FALSE(PathExists(first));
    EXPECT_TRUE(PathExists(second + "/ConfData.Inf"));

    // The foreign file keeps this folder from being deleted, so it is renamed with "_DELETED" and
    // keeps just that file. The measuring point is gone under its own name, and the result is
    // still VARNIS_OK.
    EXPECT_EQ(VARNIS_OK, folder_.RemoveMeasuringPoint(StringToGUID(kSecond)));
    EXPECT_FALSE(PathExists(second));
    EXPECT_EQ(std::vector<std::string>{second + "_DELETED/notes.txt"}, Entries(second + "_DELETED"));
    EXPECT_FALSE(PathExists(DeleteLock()));
}

TEST_F(VarnisArchiveFolderClearTest, RemoveMeasuringPointWaitsForAKilledClearersLock)
{
    const std::string first = MakeMeasuringPointFolder(dir_.Path(), kFirst);
    DeleteLockHolder()->Kill();
    // The lock file left behind must not make the removal fail, and it is gone afterwards too.
    EXPECT_EQ(VARNIS_OK, folder_.RemoveMeasuringPoint(StringToGUID(kFirst)));
    EXPECT_FALSE(PathExists(first));
    EXPECT_FALSE(PathExists(DeleteLock()));
}

TEST(VarnisArchiveFolderRelativeTest, PathsInTheProjectDirectoryBecomeRelative)
{
    // Only whole path components count: "/data/Plant2" begins with the text "/data/Plant" but lies
    // beside it and stays absolute, as does the parent "/data". The project directory itself
    // becomes ".", and a path that is already relative is not changed again.
    struct Case {
        const char* stored;
        const char* expected;
    } cases[] = {
        {"/data/Plant/PQArch02", ".\\PQArch02"},
        {"/DATA/plant/PQArch02", ".\\PQArch02"}, // case ignored
        {"\\data\\Plant\\PQArch02", ".\\PQArch02"},
        {"/data/Plant/a/b", ".\\a\\b"},
        {"/data/Plant", "."},
        {"/data/Plant2/PQArch02", "/data/Plant2/PQArch02"},
        {"/data", "/data"},
        {".\\PQArch01", ".\\PQArch01"},
        {"Z:\\Data\\PQArch01", "Z:\\Data\\PQArch01"},
    };
    varnistest::TestArchiveHost host("/data/Plant/Plant.PQArch");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        CVarnisArchiveFolder folder(&host, c.stored, 1);
        folder.TryToMakeRelative(host.projectPath);
        EXPECT_EQ(c.expected, folder.GetStoredPath());
    }
}

} // namespace
