// Where the archive writes: the measuring point and channel of the active
// sub-archive, parameter sets, and the archive's own message channel.
#include "Varnis/FileHelpers.h"
#include "Varnis/PQTimeZoneInformation.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"
#include "Varnis/params/VarnisParameterSet.h"
#include "Varnis/records/ArchiveRecords.h"
#include "Varnis/records/ChannelID.h"
#include "common/RecordingArchive.h"
#include "common/TestMeasuringPoint.h"

#include <gtest/gtest.h>

namespace {

using varnistest::ArchiveTest;
using varnistest::FolderElement;
using varnistest::ProjectXml;
using varnistest::TestArchive;

const GUID kPoint = StringToGUID("0A1B2C3D-0000-4000-8000-00000000000A");

// Sub-archive 2 is the active one here, not the first, so a write that went to the first
// sub-archive by default would show up as a wrong path. The project is on disk before Init because
// Init is what reads the sub-archives from it. SetUp makes no measuring point, so tests start from
// a GUID the archive does not know.
class TargetsTest : public ArchiveTest {
protected:
    void SetUp() override
    {
        WriteProject(ProjectXml("1", "Plant", "false", {FolderElement(1), FolderElement(2, true)}));
        ASSERT_EQ(VARNIS_OK, archive.Init(Project()));
    }
    // A parameter of the set in force now, read from the active sub-archive's file.
    template <class T>
    EVarnisErrors Reread(const GUID& guid, const char* name, T& value)
    {
        // A separate measuring point object loads from the folder of sub-archive 2, so the value
        // comes from the disk and not from what the archive holds in memory. It also fails when
        // the archive wrote to another sub-archive.
        varnistest::TestMeasuringPoint point;
        EXPECT_EQ(VARNIS_OK, point.Init(guid, FolderPath(2)));
        EXPECT_EQ(VARNIS_OK, point.Load());
        const CVarnisParameterSet set = point.GetParameterSet(CPQUTCTimeStamp::GetCurrentUTCTime());
        // When no set is in force the result is VARNIS_FAILED and `value` stays untouched;
        // otherwise the caller gets the result of looking up `name`.
        return set.IsValid() ? set.GetParameter(name, value) : VARNIS_FAILED;
    }

    TestArchive archive;
};

TEST_F(TargetsTest, MessageChannelIsMadeOnceInTheActiveSubArchive)
{
    // German has to be in use before the channel is made, as the stored name checked below is the
    // German text "Archivstatus".
    SetVarnisLanguage("de");
    CVarnisChannel* channel = archive.GetArchiveMessageChannel();
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ(SChannelID(CT_Messages, PH_None, MVT_Binary), channel->GetChannelID());
    const std::string folder = FolderPath(2) + "/" + GUIDToString(GetNullGUID());
    EXPECT_EQ(folder, channel->GetMeasuringPointPath());
    // Asking again gives the same object, and the count of 1 shows that the second call made no
    // further measuring point beside that of the null GUID.
    EXPECT_EQ(channel, archive.GetArchiveMessageChannel());
    EXPECT_EQ(1u, archive.GetMeasuringPointCount());

    std::string name;
    EXPECT_EQ(VARNIS_OK, Reread(GetNullGUID(), "MeasuringPointName", name));
    EXPECT_EQ("Archivstatus", name);

    EXPECT_TRUE(archive.WriteArchiveMessage("one entry"));
    // The block is counted on the pointer fetched before the write, which shows that
    // WriteArchiveMessage uses this same channel object.
    EXPECT_EQ(1, channel->GetBlockCount());
    SetVarnisLanguage("");
}

TEST_F(TargetsTest, ParameterSetOfANewGuidMakesItsMeasuringPoint)
{
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    ASSERT_EQ(VARNIS_OK, set.SetParameter("MeasuringPointName", std::string("Feeder 3")));
    // kPoint has no connector at this point. Saving the set makes the connector and the folder
    // with ConfData.Inf in sub-archive 2, and the connector takes its name from the set's
    // MeasuringPointName.
    EXPECT_EQ(VARNIS_OK, archive.SaveParameterSet(kPoint, CPQUTCTimeStamp::GetCurrentUTCTime(), set));
    EXPECT_NE(nullptr, archive.GetMeasuringPointConnector(kPoint));
    EXPECT_TRUE(PathExists(FolderPath(2) + "/" + GUIDToString(kPoint) + "/ConfData.Inf"));
    EXPECT_EQ("Feeder 3", archive.GetMeasuringPointConnector(kPoint)->GetName());
}

TEST_F(TargetsTest, ProgramInfoIsOneSetOfFiveParameters)
{
    // The four version numbers differ, so two swapped parts would be noticed: 4 must come back as
    // major, 2 as minor, 1234 as build and 7 as revision. Reread looks in a single set, the one in
    // force now, so the name and all four numbers have to be found together there.
    const SProgramInfo program("Recorder", 4, 2, 1234, 7);
    ASSERT_EQ(VARNIS_OK, archive.SetParameter(kPoint, program));
    std::string name;
    EXPECT_EQ(VARNIS_OK, Reread(kPoint, "AppName", name));
    EXPECT_EQ("Recorder", name);
    const std::pair<const char*, uint32_t> versions[] = {
        {"AppVersionMajor", 4}, {"AppVersionMinor", 2}, {"AppVersionBuild", 1234}, {"AppVersionRevision", 7}};
    for (const auto& [key, expected] : versions) {
        uint32_t value = 0;
        EXPECT_EQ(VARNIS_OK, Reread(kPoint, key, value)) << key;
        EXPECT_EQ(expected, value) << key;
    }

    ASSERT_EQ(VARNIS_OK, archive.SetMeasuringPointName(kPoint, "Feeder 3"));
    ASSERT_EQ(VARNIS_OK, archive.SetParameter(kPoint, CPQTimeZoneInformation("Europe/Berlin")));
    std::string zone;
    EXPECT_EQ(VARNIS_OK, Reread(kPoint, "TimeZoneName", zone));
    EXPECT_EQ("Europe/Berlin", zone);
}

TEST_F(TargetsTest, NoActiveSubArchiveGivesNoTarget)
{
    TestArchive empty;
    // Init accepts a project file that does not exist, which leaves a bound archive with no
    // sub-archive. Callers therefore have to check the result of these calls: the archive answers
    // with VARNIS_FAILED, a null channel or false.
    ASSERT_EQ(VARNIS_OK, empty.Init(m_Dir / "Other.PQArch"));
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    EXPECT_EQ(VARNIS_FAILED, empty.SaveParameterSet(kPoint, CPQUTCTimeStamp::GetCurrentUTCTime(), set));
    EXPECT_EQ(nullptr, empty.GetActiveChannel(kPoint, SChannelID(CT_Voltage, PH_L1N, MVT_Mean)));
    EXPECT_EQ(nullptr, empty.CreateChannel(kPoint, SChannelID(CT_Voltage, PH_L1N, MVT_Mean)));
    EXPECT_EQ(nullptr, empty.GetArchiveMessageChannel());
    EXPECT_FALSE(empty.WriteArchiveMessage("lost"));
}

TEST_F(TargetsTest, FirstWriteTargetMakesConnectorFolderAndChannel)
{
    const SChannelID id(CT_Voltage, PH_L1N, MVT_Mean);
    // The order of the calls matters. CreateChannel refuses a GUID without a connector,
    // GetActiveChannel makes what is missing, and after that CreateChannel can add a second
    // channel to the same measuring point.
    EXPECT_EQ(nullptr, archive.CreateChannel(kPoint, id)); // no connector yet
    CVarnisChannel* channel = archive.GetActiveChannel(kPoint, id);
    ASSERT_NE(nullptr, channel);
    EXPECT_EQ(FolderPath(2) + "/" + GUIDToString(kPoint), channel->GetMeasuringPointPath());
    EXPECT_EQ(channel, archive.GetActiveChannel(kPoint, id));
    EXPECT_NE(nullptr, archive.CreateChannel(kPoint, SChannelID(CT_Current, PH_L1N, MVT_Mean)));
}

} // namespace
