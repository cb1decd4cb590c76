/*
 * Tests how the archive lists choose and order their sub-archives, keep one measuring-point object
 * per GUID and root path, and take and release read locks across sub-archives. A small subclass
 * fills the protected folder array directly, so a test can place sub-archives under chosen numbers
 * and leave gaps without a project file. The lock tests then check both sides of each lock: the
 * handle vector, indexed by sub-archive number, and the lock files on disk under the fixture's
 * temporary directory. Whatever handles a call leaves in the vector are passed to the matching
 * release.
 */
#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisException.h"
#include "Varnis/archive/VarnisArchiveLists.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"
#include "common/CrashHarness.h"
#include "common/SleepRecorder.h"
#include "common/TestArchiveHost.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using testsupport::TempDir;
using varnistest::SleepRecorder;
using varnistest::TestArchiveHost;

// The lists of an archive "<tmp>/Plant.PQArch" whose sub-archives the test
// places by number in ".\PQArchNN".
class TestLists : public CVarnisArchiveLists {
public:
    explicit TestLists(const TempDir& dir) : host_(dir / "Plant.PQArch") {}

    // The default path pads the number to two digits: 3 gives ".\PQArch03" and 12 gives
    // ".\PQArch12". A number already in use has its folder object replaced, which ends references
    // returned for it earlier.
    CVarnisArchiveFolder& Add(int number, bool active = false, std::string path = {})
    {
        if (path.empty())
            path = ".\\PQArch" + std::string(number < 10 ? "0" : "") + std::to_string(number);
        // A folder's index is its number, so adding 3 to an empty list makes four places and
        // leaves 0 to 2 null. These nulls are the holes the tests rely on.
        if (m_arrArchiveFolders.size() <= static_cast<size_t>(number))
            m_arrArchiveFolders.resize(static_cast<size_t>(number) + 1);
        m_arrArchiveFolders[static_cast<size_t>(number)] =
            std::make_unique<CVarnisArchiveFolder>(&host_, path, number);
        m_arrArchiveFolders[static_cast<size_t>(number)]->SetActive(active);
        return *m_arrArchiveFolders[static_cast<size_t>(number)];
    }
    // Cuts the array to `number` places, so that folder and all with higher numbers go. With
    // folders 1 and 2, Drop(2) leaves places 0 and 1.
    void Drop(int number) { m_arrArchiveFolders.resize(static_cast<size_t>(number)); }
    void SetRoundTrip(bool on) { m_bRoundTripArchive = on; }
    // Each returned pointer is dereferenced without a check, so this relies on the returned array
    // holding no null for a hole.
    std::vector<int> Order()
    {
        std::vector<int> numbers;
        for (const auto* folder : GetArrayOfArchiveFolders())
            numbers.push_back(folder->GetNumber());
        return numbers;
    }

private:
    TestArchiveHost host_;
};

class VarnisArchiveListsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(StartVarnis()); }

    // The name is built with a fixed "0", so this finds the folder for numbers 1 to 9 only.
    std::vector<std::string> ReadLockFiles(int number) const
    {
        std::vector<std::string> names;
        FindFiles(dir_ / ("PQArch0" + std::to_string(number)), names, "*.Read", false);
        return names;
    }

    // Declaration order matters: lists_ is built from dir_, and scoped_ from clock_. Destruction
    // runs in reverse, so the directory outlasts the lists that point into it.
    TempDir dir_;
    TestLists lists_{dir_};
    SleepRecorder clock_;
    sys::ScopedClock scoped_{clock_};
};

} // namespace

TEST_F(VarnisArchiveListsTest, RoundTripReadsFromTheOldestToTheActiveSubArchive)
{
    // With 2 active, reading starts just after it at 3, goes on to 4, wraps to 1 and ends with 2.
    // Without round trip the active flag has no effect on the order.
    for (int n = 1; n <= 4; ++n)
        lists_.Add(n, n == 2);
    lists_.SetRoundTrip(true);
    EXPECT_EQ(lists_.Order(), (std::vector<int>{3, 4, 1, 2}));
    lists_.SetRoundTrip(false);
    EXPECT_EQ(lists_.Order(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(VarnisArchiveListsTest, RoundTripOrderSkipsHolesAndEndsWithTheActiveOne)
{
    const struct {
        std::vector<int> numbers;
        int active;
        std::vector<int> order;
    } cases[] = {
        {{1, 2, 3, 4}, 4, {1, 2, 3, 4}},
        {{1, 2, 3, 4}, 1, {2, 3, 4, 1}},
        {{1, 3, 6}, 3, {6, 1, 3}},
        {{2, 5}, 0, {5, 2}}, // none active: the first is made active
    };
    // Each case gets its own lists, so no folder of an earlier case remains. For numbers 1, 3, 6
    // with 3 active, the next one present is 6, then it wraps to 1 and ends with 3.
    for (const auto& c : cases) {
        TestLists lists(dir_);
        for (int n : c.numbers)
            lists.Add(n, n == c.active);
        lists.SetRoundTrip(true);
        EXPECT_EQ(lists.Order(), c.order) << c.active;
    }
}

TEST_F(VarnisArchiveListsTest, WithoutAnActiveSubArchiveTheFirstBecomesActiveInMemory)
{
    EXPECT_EQ(lists_.GetActiveArchiveFolder(), nullptr);
    EXPECT_TRUE(lists_.Order().empty());
    lists_.SetRoundTrip(true);
    EXPECT_TRUE(lists_.Order().empty());
    // Both references stay valid while the array grows, because the folders are separate heap
    // objects and only the pointers to them move.
    auto& one = lists_.Add(1);
    auto& two = lists_.Add(2);
    // The lookup changes state: finding no active folder, it marks the first one. The IsActive
    // checks therefore have to follow it.
    EXPECT_EQ(lists_.GetActiveArchiveFolder(), &one);
    EXPECT_TRUE(one.IsActive());
    EXPECT_FALSE(two.IsActive());
    // The first active one in number order wins, also when several are.
    two.SetActive(true);
    EXPECT_EQ(lists_.GetActiveArchiveFolder(), &one);
}

TEST_F(VarnisArchiveListsTest, OnlyHolesGiveNoActiveSubArchive)
{
    // Place counts trace as 3 after Add(2), 2 after the drop, 4 after Add(3) and 3 after the last
    // drop, with nothing but nulls left.
    lists_.Add(2);
    lists_.Drop(2);
    lists_.Add(3).SetActive(false);
    lists_.Drop(3); // the array keeps three empty places
    EXPECT_EQ(lists_.GetActiveArchiveFolder(), nullptr);
}

TEST_F(VarnisArchiveListsTest, OneMeasuringPointObjectPerGuidAndRootPath)
{
    const GUID guid = StringToGUID("6B29FC40-CA47-1067-B31D-00DD010662DA");
    CVarnisMeasuringPoint* first = lists_.CreateMeasuringPoint(guid, dir_ / "PQArch01");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(lists_.CreateMeasuringPoint(guid, dir_ / "PQArch01"), first);
    // The same GUID under another root path is a separate object, so the GUID alone is not the
    // key.
    CVarnisMeasuringPoint* other = lists_.CreateMeasuringPoint(guid, dir_ / "PQArch02");
    EXPECT_NE(other, first);
    EXPECT_EQ(other->GetRootPath(), dir_ / "PQArch02");
    lists_.DeleteMeasuringPoint(first);
    lists_.DeleteMeasuringPoint(first); // no longer listed: nothing
    // Removing the object for PQArch01 must leave the one for PQArch02 listed, so the same pointer
    // comes back.
    EXPECT_NE(lists_.CreateMeasuringPoint(guid, dir_ / "PQArch02"), nullptr);
    EXPECT_EQ(lists_.CreateMeasuringPoint(guid, dir_ / "PQArch02"), other);
}

TEST_F(VarnisArchiveListsTest, ReadLocksWithoutSubArchivesAreNone)
{
    // The vector starts with a made-up handle to show that taking locks empties it first, even
    // when there is nothing to lock.
    std::vector<void*> handles{reinterpret_cast<void*>(1)};
    EXPECT_EQ(lists_.CreateReadLock(handles), VARNIS_OK);
    EXPECT_TRUE(handles.empty());
    lists_.RemoveReadLock(handles);
}

TEST_F(VarnisArchiveListsTest, ReadLockInEverySubArchiveByNumber)
{
    lists_.Add(1);
    lists_.Add(3);
    std::vector<void*> handles;
    ASSERT_EQ(lists_.CreateReadLock(handles), VARNIS_OK);
    // The handle vector has the layout of the folder array: numbers 1 and 3 need four places, and
    // the holes 0 and 2 hold null.
    ASSERT_EQ(handles.size(), 4u);
    EXPECT_EQ(handles[0], nullptr);
    EXPECT_NE(handles[1], nullptr);
    EXPECT_EQ(handles[2], nullptr);
    EXPECT_NE(handles[3], nullptr);
    EXPECT_EQ(ReadLockFiles(1).size(), 1u);
    EXPECT_EQ(ReadLockFiles(3).size(), 1u);
    lists_.RemoveReadLock(handles);
    EXPECT_TRUE(handles.empty());
    EXPECT_TRUE(ReadLockFiles(1).empty());
    EXPECT_TRUE(ReadLockFiles(3).empty());
}

TEST_F(VarnisArchiveListsTest, LockNotMadeGives503AndKeepsWhatWasTaken)
{
    lists_.Add(1);
    lists_.Add(2);
    // A plain file takes the folder's path, so no lock file can be made inside it.
    testsupport::WriteFile(dir_ / "PQArch02", "a file where the folder should be");
    lists_.Add(3);
    std::vector<void*> handles;
    EXPECT_EQ(lists_.CreateReadLock(handles), VARNIS_LOCKED);
    ASSERT_EQ(handles.size(), 4u);
    EXPECT_NE(handles[1], nullptr);
    EXPECT_EQ(handles[2], nullptr);
    // Sub-archive 3 has no fault of its own; its null handle shows that locking ended at 2.
    EXPECT_EQ(handles[3], nullptr);
    EXPECT_EQ(ReadLockFiles(1).size(), 1u);
    // After VARNIS_LOCKED the caller still owns the lock on sub-archive 1 and has to release it
    // through the same vector.
    lists_.RemoveReadLock(handles);
    EXPECT_TRUE(ReadLockFiles(1).empty());
}

// One that does not resolve here counts as empty: nothing to lock there.
TEST_F(VarnisArchiveListsTest, AnUnreachableSubArchiveTakesNoLockAndStopsNone)
{
    lists_.Add(1);
    lists_.Add(2, false, "D:\\Arch\\X");
    lists_.Add(3);
    std::vector<void*> handles;
    EXPECT_EQ(lists_.CreateReadLock(handles), VARNIS_OK);
    ASSERT_EQ(handles.size(), 4u);
    EXPECT_NE(handles[1], nullptr);
    EXPECT_EQ(handles[2], nullptr);
    EXPECT_NE(handles[3], nullptr);
    lists_.RemoveReadLock(handles);
    EXPECT_TRUE(ReadLockFiles(1).empty());
    EXPECT_TRUE(ReadLockFiles(3).empty());
}

TEST_F(VarnisArchiveListsTest, TimeOutInOneSubArchiveReleasesTheOthersAndPassesOn)
{
    lists_.Add(1);
    lists_.Add(2);
    // The folder has to exist before the child process starts, since the child holds a file inside
    // it.
    CreateFolderPath(dir_ / "PQArch02/");
    testsupport::ChildProcess holder(std::vector<std::string>{varnistest::PeerPath("varnis_peer"), "hold",
                                                              dir_ / "PQArch02/Delete.Lock", "w"});
    // Waiting for "held" makes sure the other process has its lock before this one tries;
    // otherwise the outcome would depend on timing.
    ASSERT_EQ(holder.ReadLine(), "held");
    std::vector<void*> handles;
    // Unlike a VARNIS_LOCKED result, an exception leaves the caller nothing to release: the
    // handles are emptied and the lock already taken in sub-archive 1 is gone.
    EXPECT_THROW(lists_.CreateReadLock(handles), CVarnisException);
    EXPECT_TRUE(handles.empty());
    EXPECT_TRUE(ReadLockFiles(1).empty());
    EXPECT_TRUE(ReadLockFiles(2).empty());
}

TEST_F(VarnisArchiveListsTest, ReadLockOfASubArchiveGoneWithARefreshIsReleasedToo)
{
    lists_.Add(1);
    lists_.Add(2);
    std::vector<void*> handles;
    ASSERT_EQ(lists_.CreateReadLock(handles), VARNIS_OK);
    lists_.Drop(2); // a refresh dropped sub-archive 2 meanwhile
    // handles still has an entry for number 2 while the folder array now ends at 1, so the release
    // must cover the whole vector and not just the folders still listed.
    lists_.RemoveReadLock(handles);
    EXPECT_TRUE(handles.empty());
    EXPECT_TRUE(ReadLockFiles(1).empty());
    EXPECT_TRUE(ReadLockFiles(2).empty()); // not left held until the process ends
}
