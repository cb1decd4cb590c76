// The configuration check's findings on real sub-archive folders: a full
// archive, a folder that cannot be written, and a sub-archive whose size
// rule assumes more space than its drive has free (from an injected probe).
// Findings are collected instead of shown; opening retries take no time.
#include "Varnis/FileHelpers.h"
#include "Varnis/PQMessageBox.h"
#include "Varnis/VarnisApp.h"
#include "common/RecordingArchive.h"
#include "common/SleepRecorder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using varnistest::ArchiveTest;
using varnistest::FolderElement;
using varnistest::MakeMeasuringPointFolder;
using varnistest::ProjectXml;

constexpr uint64_t kMB = 1024 * 1024;
constexpr const char* kPoint = "0A1B2C3D-0000-4000-8000-00000000000A";

class CheckTest : public ArchiveTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        SetVarnisLanguage("de");
        SetAvailableDiskSpaceProbe([this](const std::string&) { return freeBytes; });
        CPQMessageBox::RerouteMessageBoxToLogArray(&shown);
    }
    void TearDown() override
    {
        CPQMessageBox::RerouteMessageBoxToLogArray(nullptr);
        SetAvailableDiskSpaceProbe(nullptr);
        SetVarnisLanguage("");
    }

    void Open(const std::vector<FolderElement>& folders, bool roundTrip = false)
    {
        for (const FolderElement& f : folders)
            if (f.path.empty())
                ::mkdir(FolderPath(f.number).c_str(), 0777);
        WriteProject(ProjectXml("1", "Plant", roundTrip ? "true" : "false", folders));
        ASSERT_EQ(VARNIS_OK, archive.Init(Project()));
    }
    // A measuring point in the sub-archive whose data file takes `megaBytes`
    // (sparse: no room on the disk).
    void Hold(int number, uint64_t megaBytes)
    {
        const std::string point = MakeMeasuringPointFolder(FolderPath(number), kPoint);
        ASSERT_EQ(0, ::truncate((point + "/00010001.dat").c_str(), static_cast<off_t>(megaBytes * kMB)));
    }

    uint64_t freeBytes = 3000 * kMB;
    std::vector<std::string> shown;
    varnistest::RecordingArchive archive;
    varnistest::SleepRecorder clock_;
    sys::ScopedClock scoped_{clock_};
};

// The active sub-archive is the last one and full, and ring operation is
// off (the one before it is not searched): the activation check records 64
// and 66, then the check shows 74.
TEST_F(CheckTest, FullArchiveWithoutAFurtherUsableSubArchiveShows74)
{
    FolderElement full(2, true);
    full.mode = 1;
    full.maximal = 0;
    Open({FolderElement(1), full});
    Hold(2, 0);
    EXPECT_EQ(0, archive.CheckConfiguration());
    const std::vector<std::string> text74 = {
        "Das Archiv ist voll.\nFügen sie weitere Teilarchive hinzu oder schalten Sie den 'Ringspeicher-Archiv' "
        "Modus ein."};
    EXPECT_EQ(text74, shown);
    const std::vector<std::string> entries = {"Teilarchiv Nr.2 ist voll.",
                                              "Umschalten auf ein weiteres Teilarchiv nicht möglich!"};
    EXPECT_EQ(entries, archive.messages);
}

// Sub-archive 2 lies below a plain file, so no test file can be made there:
// 76 with its number and stored path; sub-archive 3 is not tested any more
// (its old test file stays), the test file of sub-archive 1 is gone.
TEST_F(CheckTest, FolderThatCannotBeWrittenShows76AndEndsTheCheck)
{
    testsupport::WriteFile(m_Dir / "blocker", "a file, not a folder\n");
    FolderElement blocked(2);
    blocked.path = m_Dir / "blocker/PQArch02";
    ::mkdir(FolderPath(3).c_str(), 0777);
    const std::string stale = "/CheckConfiguration.AccessTest";
    ::mkdir(FolderPath(1).c_str(), 0777);
    testsupport::WriteFile(FolderPath(1) + stale, "left from a killed check\n");
    testsupport::WriteFile(FolderPath(3) + stale, "left from a killed check\n");
    Open({FolderElement(1, true), blocked, FolderElement(3)});

    EXPECT_EQ(0, archive.CheckConfiguration());
    const std::vector<std::string> text76 = {
        "Kein Zugriff auf das Teilarchiv Nr.2 \nVerzeichnisname: '" + blocked.path +
        "'.\nPrüfen Sie bitte die Netzwerkverbindungen und ob sie über Schreib- und Leserechte verfügen."};
    EXPECT_EQ(text76, shown);
    EXPECT_FALSE(PathExists(FolderPath(1) + stale));
    EXPECT_TRUE(PathExists(FolderPath(3) + stale));
}

// Text 95: a sub-archive that is not full may still take more MB than its
// drive has free (3000 MB). Mode 1 may take its size less what it holds;
// mode 0 takes what lies above its reserve on the same drive, which never
// exceeds the free space.
struct SpaceCase {
    const char* name;
    int number;     // 1: the active sub-archive; 2: an inactive one
    int mode;
    unsigned megaBytes; // the size (mode 1) or the reserve (mode 0)
    bool holds1000;     // holds 1000 MB of data
    const char* shown;  // empty: the check passes
};

class SpaceCheckTest : public CheckTest, public testing::WithParamInterface<SpaceCase> {};

TEST_P(SpaceCheckTest, RemainingSpaceAgainstFreeSpace)
{
    const SpaceCase& c = GetParam();
    FolderElement tested(c.number, c.number == 1);
    tested.mode = c.mode;
    tested.remaining = c.megaBytes;
    tested.maximal = c.megaBytes;
    std::vector<FolderElement> folders = {tested};
    if (c.number == 2)
        folders.insert(folders.begin(), FolderElement(1, true));
    Open(folders);
    if (c.holds1000)
        Hold(c.number, 1000);

    const bool passes = *c.shown == '\0';
    EXPECT_EQ(passes ? 1 : 0, archive.CheckConfiguration());
    if (passes)
        EXPECT_TRUE(shown.empty()) << shown.front();
    else
        EXPECT_EQ(std::vector<std::string>{c.shown}, shown);
}

INSTANTIATE_TEST_SUITE_P(
    Check, SpaceCheckTest,
    testing::Values(
        SpaceCase{"Mode1Holds1000Of5000", 1, 1, 5000, true,
                  "Der Festplattenspeicher für Teilarchiv Nr.1 ist zu klein."},
        SpaceCase{"Mode1RemainingEqualsFree", 1, 1, 4000, true, ""},
        SpaceCase{"Mode0Reserve100", 1, 0, 100, true, ""},
        SpaceCase{"Mode0NoReserve", 1, 0, 0, false, ""},
        SpaceCase{"InactiveEmptyMode1", 2, 1, 5000, false,
                  "Der Festplattenspeicher für Teilarchiv Nr.2 ist zu klein."},
        SpaceCase{"InactiveHoldingDataIsFullAndSkipped", 2, 1, 5000, true, ""}),
    [](const testing::TestParamInfo<SpaceCase>& info) { return std::string(info.param.name); });

} // namespace
