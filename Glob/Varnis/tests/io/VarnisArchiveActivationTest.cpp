// Switching the active sub-archive when it is full, in ring operation round
// to the oldest one, cleared first; the entries in the archive's message
// channel and the project file afterwards.
#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/channel/VarnisChannelConnector.h"
#include "Varnis/records/ArchiveRecords.h"
#include "Varnis/records/ChannelID.h"
#include "common/RecordingArchive.h"

#include <gtest/gtest.h>

namespace {

using varnistest::ArchiveTest;
using varnistest::FolderElement;
using varnistest::MakeMeasuringPointFolder;
using varnistest::ProjectXml;
using varnistest::RecordingArchive;
using varnistest::TestArchive;

constexpr const char* kPoint = "0A1B2C3D-0000-4000-8000-00000000000A";
// The suffix makes the product 64 bits wide; 50 of these units would not fit into 32 bits.
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

std::string Full(int n)
{
    return "Teilarchiv Nr." + std::to_string(n) + " ist voll.";
}
std::string Switched(int n)
{
    return "Umschalten auf Teilarchiv Nr." + std::to_string(n) + ".";
}
std::string Cleared(int n)
{
    return "Daten im Teilarchiv Nr." + std::to_string(n) + " wurden gelöscht.";
}
std::string StillFull(int n)
{
    return "Im Teilarchiv Nr." + std::to_string(n) + " ist kein Speicher mehr verfügbar.";
}
const std::string kNoSwitch = "Umschalten auf ein weiteres Teilarchiv nicht möglich!";

// A sub-archive of mode 1 that holds more than its `maximal` MB allow.
FolderElement FullFolder(int number, bool active)
{
    FolderElement f(number, active);
    f.mode = 1;
    // With 0 MB allowed, the small measuring point that Fill creates is enough to make the
    // sub-archive full.
    f.maximal = 0;
    return f;
}

class ActivationTest : public ArchiveTest {
protected:
    void SetUp() override
    {
        SetVarnisLanguage("de"); // the entries as the German table words them
        // The probe reads the member on each call, so a test can change the free space after
        // SetUp.
        SetAvailableDiskSpaceProbe([this](const std::string&) { return freeBytes; });
    }
    void TearDown() override
    {
        // The probe refers to this fixture and must be gone before the fixture is.
        SetAvailableDiskSpaceProbe(nullptr);
        SetVarnisLanguage("");
    }

    void Open(bool roundTrip, const std::vector<FolderElement>& folders)
    {
        WriteProject(ProjectXml("1", "Plant", roundTrip ? "true" : "false", folders));
        // The project file has to be written first, since Init reads the sub-archives from it.
        ASSERT_EQ(VARNIS_OK, archive.Init(Project()));
    }
    void Fill(int number) { MakeMeasuringPointFolder(FolderPath(number), kPoint); }
    // The numbers of the sub-archives the project file marks active.
    std::vector<int> ActiveInProject() const
    {
        // A second archive reads the project file again, so a switch made only in memory would not
        // be counted.
        TestArchive reread;
        EXPECT_EQ(VARNIS_OK, reread.Init(Project()));
        std::vector<int> active;
        // The count starts at 0 while the tests number their sub-archives from 1, so a number
        // without a folder gives null and is passed over.
        for (size_t n = 0; n < reread.GetNextArchiveFolderNumber(); ++n)
            if (reread.Folder(n) && reread.Folder(n)->IsActive())
                active.push_back(static_cast<int>(n));
        return active;
    }

    // Far above the 100 MB that mode 0 keeps free, so sub-archives of that mode have room unless a
    // test lowers it.
    uint64_t freeBytes = 50 * kGiB;
    RecordingArchive archive;
};

TEST_F(ActivationTest, NothingToDoWhileTheActiveOneHasRoom)
{
    Open(false, {FolderElement(1, true), FolderElement(2)});
    EXPECT_EQ(VARNIS_OK, archive.CheckArchiveActivation());
    EXPECT_TRUE(archive.messages.empty());
    // The check leaves the message channel in the active sub-archive.
    EXPECT_TRUE(PathExists(FolderPath(1) + "/" + GUIDToString(GetNullGUID()) + "/ConfData.Inf"));
}

TEST_F(ActivationTest, NoSubArchiveGives502)
{
    // No project is written here; Init still succeeds and leaves an archive without sub-archives.
    ASSERT_EQ(VARNIS_OK, archive.Init(Project()));
    EXPECT_EQ(VARNIS_NO_ACTIVE_ARCHIVE, archive.CheckArchiveActivation());
    // The message channel lives in a sub-archive, so there is none to return.
    EXPECT_EQ(nullptr, archive.GetArchiveMessageChannel());
}

TEST_F(ActivationTest, FullFirstSwitchesToTheNextAndTheEntriesLandInItsChannel)
{
    Open(false, {FullFolder(1, true), FolderElement(2), FolderElement(3)});
    Fill(1);
    EXPECT_EQ(VARNIS_SWITCHED, archive.CheckArchiveActivation());
    // No entry about clearing appears, because sub-archive 2 was empty when it was chosen.
    EXPECT_EQ((std::vector<std::string>{Full(1), Switched(2)}), archive.messages);
    EXPECT_EQ(std::vector<int>{2}, ActiveInProject());

    TestArchive reread;
    ASSERT_EQ(VARNIS_OK, reread.Init(Project()));
    // The null GUID names the measuring point that holds the archive's own messages.
    CVarnisMeasuringPointConnector* point = reread.GetMeasuringPointConnector(GetNullGUID());
    ASSERT_NE(nullptr, point);
    EXPECT_EQ("Archivstatus", point->GetName());
    CVarnisChannelConnector* messages = point->GetChannelConnector(SChannelID(CT_Messages, PH_None, MVT_Binary));
    ASSERT_NE(nullptr, messages);
    // Both entries, the one about switching to 2 included, are read from the channel of
    // sub-archive 1, the one being left.
    CVarnisChannel* channel = messages->GetChannel(FolderPath(1));
    ASSERT_NE(nullptr, channel);
    std::vector<std::string> texts;
    // The entries may be spread over several blocks, so the texts are gathered in block and record
    // order; the comparison below then checks their sequence too.
    for (long i = 0; i < channel->GetBlockCount(); ++i) {
        EXPECT_EQ(FID_Message, channel->GetFormatId(i));
        std::unique_ptr<SBinary_Text[]> records;
        uint32_t count = 0;
        // GetArray allocates the records and passes their ownership to the pointer; count tells
        // how many there are.
        ASSERT_EQ(0, channel->GetArray(i, records, count));
        for (uint32_t k = 0; k < count; ++k)
            texts.push_back(records[k].GetValue());
    }
    EXPECT_EQ(archive.messages, texts);
}

TEST_F(ActivationTest, LastFullWithoutRingReports500AndStays)
{
    // Sub-archives 1 and 2 are empty, yet they are not used: without ring operation only higher
    // numbers are searched, and there is none after 3.
    Open(false, {FolderElement(1), FolderElement(2), FullFolder(3, true)});
    Fill(3);
    EXPECT_EQ(VARNIS_ARCHIVE_FULL, archive.CheckArchiveActivation());
    EXPECT_EQ((std::vector<std::string>{Full(3), kNoSwitch}), archive.messages);
    EXPECT_TRUE(archive.Folder(3)->IsActive());
    EXPECT_EQ(std::vector<int>{3}, ActiveInProject());
}

TEST_F(ActivationTest, RingClearsTheOldestAndActivatesIt)
{
    Open(true, {FolderElement(1), FolderElement(2), FullFolder(3, true)});
    Fill(1);
    Fill(3);
    EXPECT_EQ(VARNIS_SWITCHED, archive.CheckArchiveActivation());
    // After the last number the search begins again at 1. Its old data is cleared before the
    // switch, and the entries come in the same order.
    EXPECT_EQ((std::vector<std::string>{Full(3), Cleared(1), Switched(1)}), archive.messages);
    EXPECT_FALSE(PathExists(FolderPath(1) + "/" + kPoint));
    // Only the sub-archive taken into use loses its data; the full one keeps its own.
    EXPECT_TRUE(PathExists(FolderPath(3) + "/" + kPoint));
    EXPECT_EQ(std::vector<int>{1}, ActiveInProject());
}

TEST_F(ActivationTest, ForwardSearchClearsDataLeftFromAnEarlierRing)
{
    Open(false, {FullFolder(1, true), FolderElement(2)});
    Fill(1);
    Fill(2);
    EXPECT_EQ(VARNIS_SWITCHED, archive.CheckArchiveActivation());
    // Clearing does not depend on ring operation: data found in the next sub-archive is removed
    // before it becomes active.
    EXPECT_EQ((std::vector<std::string>{Full(1), Cleared(2), Switched(2)}), archive.messages);
}

TEST_F(ActivationTest, SingleFullSubArchiveInRingIsClearedAndActivatedAgain)
{
    FolderElement only(1, true);
    only.mode = 1;
    // One MB, not 0, because a sub-archive that allows nothing would count as full even after
    // clearing. The file of 1,100,000 bytes exceeds 1,048,576.
    only.maximal = 1;
    Open(true, {only});
    Fill(1);
    testsupport::WriteFile(FolderPath(1) + "/" + kPoint + "/00020001.dat", std::string(1100000, 'd'));
    EXPECT_EQ(VARNIS_SWITCHED, archive.CheckArchiveActivation());
    EXPECT_EQ((std::vector<std::string>{Full(1), Cleared(1), Switched(1)}), archive.messages);
    EXPECT_EQ(std::vector<int>{1}, ActiveInProject());
    // Clearing has made room, so a second check finds nothing to do.
    EXPECT_EQ(VARNIS_OK, archive.CheckArchiveActivation());
}

TEST_F(ActivationTest, StillFullAfterClearingGoesOnToTheNextCandidate)
{
    // Mode 0 keeps 100 MB free and the disk has 50 MB: whatever is active is full.
    freeBytes = 50 * 1024 * 1024;
    Open(true, {FolderElement(1, true)});
    Fill(1);
    EXPECT_EQ(VARNIS_ARCHIVE_FULL, archive.CheckArchiveActivation());
    // Clearing cannot help, since the free space comes from the probe and stays at 50 MB. The ring
    // leads back to 1, which is cleared and judged full again; with no other candidate it stays
    // active.
    EXPECT_EQ((std::vector<std::string>{Full(1), Cleared(1), StillFull(1), kNoSwitch}), archive.messages);
    EXPECT_EQ(std::vector<int>{1}, ActiveInProject());
}

TEST_F(ActivationTest, StillFullCandidateIsSkippedAndOnlyTheNewOneStaysActive)
{
    // Sub-archive 2, marked active by hand, is judged as an active one: still
    // full after its clearing; 3 is taken, and only it stays active.
    Open(false, {FullFolder(1, true), FullFolder(2, true), FolderElement(3)});
    Fill(1);
    Fill(2);
    EXPECT_EQ(VARNIS_SWITCHED, archive.CheckArchiveActivation());
    // The search goes on past 2, which allows 0 MB and is still full once emptied. Sub-archive 3
    // holds nothing, so it is switched to without being cleared.
    EXPECT_EQ((std::vector<std::string>{Full(1), Cleared(2), StillFull(2), Switched(3)}), archive.messages);
    // The project file must have lost both old marks, that of 1 and that of the skipped 2.
    EXPECT_EQ(std::vector<int>{3}, ActiveInProject());
}

} // namespace
