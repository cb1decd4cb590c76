// Writing into the archive: the write lock within one process and between
// processes (archive_peer holds it or is killed holding it).
// The opening retries run on a recording clock, so they take no time.
#include "Varnis/VarnisApp.h"
#include "common/ArchiveFixture.h"
#include "common/CrashHarness.h"
#include "common/SleepRecorder.h"

#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using testsupport::ChildProcess;
using varnistest::ArchiveTest;
using varnistest::FolderElement;
using varnistest::ProjectXml;

constexpr uint32_t kHostMessage = 0x8001;

class RecordingWindow final : public IVarnisHostWindow {
public:
    bool Post(uint32_t message, uintptr_t result, intptr_t code) override
    {
        EXPECT_EQ(kHostMessage, message);
        posts.emplace_back(result, code);
        return true;
    }
    std::vector<std::pair<uintptr_t, intptr_t>> posts;
};

class VarnisArchiveWriteTest : public ArchiveTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        WriteFolders({FolderElement(1, true)});
    }
    void WriteFolders(const std::vector<FolderElement>& folders, const std::string& roundTrip = "")
    {
        for (const FolderElement& f : folders)
            ::mkdir(FolderPath(f.number).c_str(), 0777);
        WriteProject(ProjectXml("1", "Plant", roundTrip.empty() ? "false" : roundTrip, folders));
    }
    std::unique_ptr<ChildProcess> Holder()
    {
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{varnistest::PeerPath("archive_peer"), "lock", Project()});
        EXPECT_EQ("held", child->ReadLine());
        return child;
    }

    varnistest::SleepRecorder clock_;
    sys::ScopedClock scoped_{clock_};
    RecordingWindow window_;
};

TEST_F(VarnisArchiveWriteTest, ASecondLockOnTheSameObjectIsRefusedAtOnce)
{
    CVarnisArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    EXPECT_FALSE(a.IsLockedForWriting());
    ASSERT_EQ(VARNIS_OK, a.LockForWriting(&window_, kHostMessage, 0));
    EXPECT_TRUE(a.IsLockedForWriting());
    EXPECT_EQ(VARNIS_LOCKED, a.LockForWriting(&window_, kHostMessage, 0));
    EXPECT_TRUE(clock_.sleeps.empty());
    EXPECT_EQ(VARNIS_OK, a.RemoveLockForWriting());
    EXPECT_FALSE(a.IsLockedForWriting());
    EXPECT_EQ(VARNIS_OK, a.LockForWriting(&window_, kHostMessage, 0));
}

TEST_F(VarnisArchiveWriteTest, ReleasingAnUnheldLockForgetsTheHostWindow)
{
    CVarnisArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    a.SetHostWindow(&window_, kHostMessage);
    EXPECT_EQ(VARNIS_NOT_LOCKED, a.RemoveLockForWriting());
    EXPECT_EQ(VARNIS_INVALID, a.PostMessage(VARNIS_ARCHIVE_FULL, VARNIS_MSG_NONE));
    EXPECT_TRUE(window_.posts.empty());
}

TEST_F(VarnisArchiveWriteTest, ASecondObjectOfTheProcessWaitsOutTheRetries)
{
    CVarnisArchive first;
    CVarnisArchive second;
    ASSERT_EQ(VARNIS_OK, first.Init(Project()));
    ASSERT_EQ(VARNIS_OK, second.Init(Project()));
    ASSERT_EQ(VARNIS_OK, first.LockForWriting(nullptr, 0, 0));
    EXPECT_EQ(VARNIS_LOCKED, second.LockForWriting(nullptr, 0, 0));
    EXPECT_FALSE(second.IsLockedForWriting());
    EXPECT_GE(clock_.TotalMs(), 120000u);
    EXPECT_EQ(VARNIS_OK, first.RemoveLockForWriting());
    EXPECT_EQ(VARNIS_OK, second.LockForWriting(nullptr, 0, 0));
}

TEST_F(VarnisArchiveWriteTest, AnotherProcessHoldsTheLockUntilItIsKilled)
{
    auto holder = Holder();
    CVarnisArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    EXPECT_EQ(VARNIS_LOCKED, a.LockForWriting(nullptr, 0, 0));
    EXPECT_GE(clock_.TotalMs(), 120000u);
    holder->Kill();
    clock_.sleeps.clear();
    EXPECT_EQ(VARNIS_OK, a.LockForWriting(nullptr, 0, 0));
    EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(VarnisArchiveWriteTest, TheLockGoesWhenTheHolderReleasesIt)
{
    auto holder = Holder();
    holder->WriteLine("");
    EXPECT_EQ("released", holder->ReadLine());
    CVarnisArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    EXPECT_EQ(VARNIS_OK, a.LockForWriting(nullptr, 0, 0));
    EXPECT_TRUE(clock_.sleeps.empty());
}

} // namespace
