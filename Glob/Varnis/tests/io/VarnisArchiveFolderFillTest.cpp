/*
 * Checks how a sub-archive judges its room: what it counts as used, when it is empty, how much
 * space remains and when it is full. The tests lay out files of chosen sizes below a temporary
 * project, while a probe reports freeBytes_ as the free space of the drive, so that limits can be
 * met to the megabyte. Fullness depends on the active flag, the mode and its setting, the number
 * of measuring points and the drive. The last two tests take the probe away and ask the real file
 * system.
 */
#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/archive/VarnisArchiveFolder.h"
#include "common/TestArchiveHost.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Folder = CVarnisArchiveFolder;
using testsupport::TempDir;
using testsupport::WriteFile;
using varnistest::TestArchiveHost;

constexpr uint64_t kMB = 1024 * 1024;
// Files count only below a folder named by a GUID, so the test data need a well-formed one.
const std::string kPoint = "6B29FC40-CA47-1067-B31D-00DD010662DA";

// CreateFolderPath gets the path of the file and makes the folders above it, which WriteFile
// needs.
void Put(const std::string& path, const std::string& content)
{
    CreateFolderPath(path);
    WriteFile(path, content);
}

// A file of `size` bytes that takes no room (the counts look at the size only).
void SparseFile(const std::string& path, uint64_t size)
{
    CreateFolderPath(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    // Sets the length without writing data, so a file of 41 MB costs neither time nor disk space.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// A project "<tmp>/Plant.PQArch" with the sub-archive ".\PQArch01" and a
// drive whose free space the test sets.
class VarnisArchiveFolderFillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        // The application object is shared between tests, so TearDown puts the old value back. The
        // 5 set here is what the reserve in the remaining mode is worked out from.
        savedPerDevice_ = GetVarnisApp().m_nMinimumArchiveSizePerDevice;
        GetVarnisApp().m_nMinimumArchiveSizePerDevice = 5;
        // The probe captures this fixture and must be taken out in TearDown, before the fixture is
        // gone.
        SetAvailableDiskSpaceProbe([this](const std::string& path) {
            lastProbe_ = path;
            return freeBytes_;
        });
    }
    void TearDown() override
    {
        SetAvailableDiskSpaceProbe({});
        GetVarnisApp().m_nMinimumArchiveSizePerDevice = savedPerDevice_;
    }
    // The counts start at 9 so that an expected 0 proves that the call has written it.
    struct Used {
        uint32_t folders = 9, files = 9;
        uint64_t bytes = 9;
        bool operator==(const Used&) const = default;
    };
    Used UsedResources() const
    {
        Used used;
        CVarnisArchiveFolderVisitor().CalculateUsedResources(folder_, used.folders, used.files, used.bytes);
        return used;
    }
    std::string PointFile(const std::string& name) const { return dir_ / ("PQArch01/" + kPoint + "/" + name); }

    // folder_ keeps a pointer to host_, and host_ is built from dir_, so they are declared in this
    // order.
    TempDir dir_;
    TestArchiveHost host_{dir_ / "Plant.PQArch"};
    Folder folder_{&host_, ".\\PQArch01", 1};
    uint64_t freeBytes_ = 0;
    std::string lastProbe_;
    int savedPerDevice_ = 0;
};

} // namespace

TEST_F(VarnisArchiveFolderFillTest, UsedResourcesCountWholeBlocksPlusOne)
{
    Put(PointFile("Chan1.Sam"), "x");
    SparseFile(PointFile("Chan1.Dat"), 4096);
    Put(PointFile("ConfData.Inf"), std::string(100, 'c'));
    Put(PointFile("notes.txt"), "not counted");
    Put(dir_ / "PQArch01/loose.Sam", "outside any measuring point");
    // Each size counts as size / 4096 + 1 blocks: 1 byte gives 1, 4096 bytes give 2 and 100 bytes
    // give 1, together 4 x 4096 = 16384. The text file and the loose sample file add nothing.
    EXPECT_EQ(UsedResources(), (Used{1, 3, 16384}));
}

TEST_F(VarnisArchiveFolderFillTest, UsedResourcesOfAMissingFolderAreNone)
{
    EXPECT_EQ(UsedResources(), (Used{0, 0, 0}));
}

TEST_F(VarnisArchiveFolderFillTest, EmptyUnlessAMeasuringPointHoldsSamplesOrItsConfiguration)
{
    EXPECT_TRUE(folder_.IsEmpty()); // no folder at all
    // None of these three makes the sub-archive hold data: a data file without its ".Sam", a lock
    // file, and a sample file in a folder not named by a GUID.
    SparseFile(PointFile("Chan1.dat"), 10);
    Put(dir_ / "PQArch01/Delete.Lock", "");
    Put(dir_ / "PQArch01/not-a-guid/a.sam", "x");
    EXPECT_TRUE(folder_.IsEmpty());
    EXPECT_FALSE(folder_.IsFull()); // inactive and empty: free for use
    // The extension is matched whatever its case.
    Put(PointFile("Chan1.SAM"), "x");
    EXPECT_FALSE(folder_.IsEmpty());
    EXPECT_TRUE(folder_.IsFull()); // inactive with data: closed
    ::unlink(PointFile("Chan1.SAM").c_str());
    // The sample file is gone again, so the configuration alone has to count here.
    Put(PointFile("ConfData.Inf"), "x");
    EXPECT_FALSE(folder_.IsEmpty());
}

TEST_F(VarnisArchiveFolderFillTest, RemainingModeKeepsTheFreeSpaceAndAReservePerMeasuringPoint)
{
    folder_.SetActive(true);
    const struct {
        uint64_t freeMB;
        size_t points;
        uint32_t remainingSetting;
        uint32_t remaining;
        bool full;
    } cases[] = {
        {150, 0, 100, 50, false},
        {100, 0, 100, 0, true},
        {99, 0, 100, 0, true},
        {25, 10, 0, 25, true},  // the reserve: 10 points x 5 MB / 2
        {26, 10, 0, 26, false},
        {26, 11, 0, 26, true},  // 27 MB reserve, rounded down
        {0, 0, 0, 0, true},     // no free space known
    };
    for (const auto& c : cases) {
        // The extra half megabyte shows the rounding down: 150.5 MB free less the setting of 100
        // leaves 50. With 99 MB the result stops at 0 instead of wrapping round. The reserve
        // affects IsFull only: 25 MB free with 10 points still reports 25 remaining, yet is full.
        freeBytes_ = c.freeMB * kMB + kMB / 2;
        host_.points = c.points;
        folder_.SetMode(Folder::PQARCHIVE_MODE_REMAINING, c.remainingSetting);
        EXPECT_EQ(folder_.GetRemainingDiskSpaceInMB(), c.remaining) << c.freeMB << " MB free";
        EXPECT_EQ(folder_.IsFull(), c.full) << c.freeMB << " MB free, " << c.points << " points";
    }
    // The stored ".\PQArch01" reaches the probe resolved against the project's directory.
    EXPECT_EQ(lastProbe_, dir_ / "PQArch01");
}

TEST_F(VarnisArchiveFolderFillTest, MaximalModeCountsWhatTheSubArchiveHolds)
{
    folder_.SetActive(true);
    folder_.SetMode(Folder::PQARCHIVE_MODE_MAXIMAL, 40);
    freeBytes_ = 1000 * kMB;
    SparseFile(PointFile("Chan1.Dat"), 41 * kMB);
    EXPECT_EQ(folder_.GetRemainingDiskSpaceInMB(), 0u);
    EXPECT_TRUE(folder_.IsFull());
    // The same file shrinks to 39 MB, which leaves 1 of the 40 allowed.
    SparseFile(PointFile("Chan1.Dat"), 39 * kMB);
    EXPECT_EQ(folder_.GetRemainingDiskSpaceInMB(), 1u);
    EXPECT_FALSE(folder_.IsFull());
    freeBytes_ = 0; // the drive check holds in this mode too
    EXPECT_TRUE(folder_.IsFull());
}

TEST_F(VarnisArchiveFolderFillTest, AnUnknownModeIsNeverFullAndHasNoRoom)
{
    folder_.SetActive(true);
    // Set directly to a value that is neither of the two modes tested above. Having no room does
    // not mean full here, even with no free space on the drive.
    folder_.m_eMode = static_cast<Folder::PQARCHIVE_MODE>(5);
    freeBytes_ = 0;
    EXPECT_EQ(folder_.GetRemainingDiskSpaceInMB(), 0u);
    EXPECT_FALSE(folder_.IsFull());
}

TEST_F(VarnisArchiveFolderFillTest, AnUnreachableSubArchiveIsEmptyWithNoRoomAndSaysSo)
{
    SetAvailableDiskSpaceProbe({});
    Folder drive(&host_, "D:\\Arch\\X", 2);
    drive.SetActive(true);
    EXPECT_TRUE(drive.IsEmpty());
    EXPECT_EQ(drive.GetFreeDiskSpace(), 0u);
    EXPECT_TRUE(drive.IsFull());
    void* handle = nullptr;
    // Success with a null handle, so callers cannot take a null handle for a failure.
    EXPECT_TRUE(drive.CreateReadLock(handle)); // nothing there to guard
    EXPECT_EQ(handle, nullptr);
    // The Windows path must not turn into a folder of that name in the working directory.
    EXPECT_FALSE(PathExists("D:"));
}

TEST_F(VarnisArchiveFolderFillTest, FreeSpaceOfAFolderNotMadeYetIsThatOfTheFolderAbove)
{
    SetAvailableDiskSpaceProbe({});
    // freeBytes_ is 0, so a positive answer can only come from the real drive. Asking must not
    // create the folder.
    EXPECT_GT(folder_.GetFreeDiskSpace(), 0u);
    EXPECT_FALSE(PathExists(dir_ / "PQArch01"));
}
