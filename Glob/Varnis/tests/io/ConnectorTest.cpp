// Measuring-point and channel connectors over the sub-archives of a real
// archive in a temporary folder.
#include "Varnis/FileHelpers.h"
#include "Varnis/channel/VarnisChannelConnector.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"
#include "Varnis/samples/VarnisSample.h"
#include "common/ArchiveFixture.h"
#include "common/ChannelFixture.h"

#include <gtest/gtest.h>

namespace {

using varnistest::ArchiveTest;
using varnistest::At;
using varnistest::FolderElement;
using varnistest::MeanId;
using varnistest::ProjectXml;
using varnistest::TestArchive;

// Fixture for tests over three sub-archives of one measuring point. The tests write their data to
// disk first and call Open afterwards, so the connector is made over channels that already exist.
class ConnectorTest : public ArchiveTest {
protected:
    // An archive of sub-archives 1..3, the given one active.
    void Open(int active, bool roundTrip = true)
    {
        // One entry per sub-archive, with the flag true for the one whose number equals `active`.
        std::vector<FolderElement> folders;
        for (int n = 1; n <= 3; ++n)
            folders.push_back({n, n == active});
        WriteProject(ProjectXml("1", "Werk", roundTrip ? "true" : "false", folders));
        // All three folders are made, with or without data. The closing slash matters, as
        // CreateFolderPath takes what follows the last slash for a file name and does not make it.
        for (int n = 1; n <= 3; ++n)
            CreateFolderPath(FolderPath(n) + "/");
        ASSERT_EQ(VARNIS_OK, m_Archive.Init(Project()));
    }
    // Ten 60 s means from `start` (values first..first + 9) into sub-archive `number`.
    void WriteMeans(int number, const CPQUTCTimeStamp& start, float first, const SChannelID& id = MeanId())
    {
        // The channel is addressed by folder, GUID and id without the archive object, which is why
        // this works before Open.
        CVarnisChannel c;
        ASSERT_EQ(0, c.Init(FolderPath(number), m_Guid, id, "", 0, 0, 0, 0));
        ASSERT_EQ(0, c.Open());
        float v[10];
        for (int i = 0; i < 10; ++i)
            v[i] = first + float(i);
        // Ten values 60 s apart cover ten minutes: a start of 10:00 gives a block that ends at
        // 10:10. The time ranges expected in the tests rest on this.
        ASSERT_EQ(0, CVarnisSample(start, CPQMSecTimeSpan(60, 0), 10, v).Save(c));
        ASSERT_EQ(0, c.Close());
    }
    // Looks the connector up by GUID on each call, so a test sees whatever the archive holds for
    // the measuring point at that moment.
    CVarnisMeasuringPointConnector& Connector()
    {
        CVarnisMeasuringPointConnector* c = m_Archive.GetMeasuringPointConnector(m_Guid);
        EXPECT_NE(nullptr, c);
        return *c;
    }
    // The first values of the samples of from..to.
    std::vector<float> Firsts(const CPQUTCTimeStamp& from, const CPQUTCTimeStamp& to)
    {
        // One value is taken per sample, so the length of the result also tells how many samples
        // the range gave, and its order tells the order in which they came.
        CVarnisSampleArray samples;
        EXPECT_EQ(VARNIS_OK, Connector().GetSamplesForTimeRange(MeanId(), from, to, samples));
        std::vector<float> firsts;
        for (long i = 0; i < samples.GetSize(); ++i)
            firsts.push_back(samples[i]->GetFLOATArray()[0]);
        return firsts;
    }

    TestArchive m_Archive;
    // Names the measuring point's folder as well as the connector, so WriteMeans and Connector
    // have to use the same one. The test framework builds a new fixture for each test, which gives
    // each its own GUID.
    GUID m_Guid = CreateGUID();
};

// After the wrap the folder numbers no longer follow time: sub-archive 2 holds 10:00, 3 holds
// 11:00 and 1 gets 12:00. Queries must go by the time of the data, not by the number of the
// folder.
TEST_F(ConnectorTest, AfterARingWrapARangeInTheOldestSubArchiveReturnsItsSamples)
{
    // Written in 2, then 3, where the connector was made; then the ring
    // wrapped to 1, where the newest data go.
    WriteMeans(2, At(10, 0, 0), 200);
    WriteMeans(3, At(11, 0, 0), 300);
    Open(3);
    // One channel id makes one channel connector, however many sub-archives hold data for it.
    // Using the connector here also makes sure that it exists before the active folder moves.
    ASSERT_EQ(1u, Connector().GetArrayChannels().size());
    m_Archive.Folder(3)->SetActive(false);
    m_Archive.Folder(1)->SetActive(true);
    // Asked for only after the flags have moved, so the connector has to notice the new active
    // folder, where this measuring point has no data yet.
    CVarnisChannel* active = Connector().GetActiveChannel(MeanId());
    ASSERT_NE(nullptr, active);
    EXPECT_EQ(FolderPath(1) + "/" + GUIDToString(m_Guid), active->GetMeasuringPointPath());
    ASSERT_EQ(0, active->Open());
    float v[10] = {100, 101, 102, 103, 104, 105, 106, 107, 108, 109};
    // Saved through the connector's own channel object, so the queries below must find the new
    // block without a Refresh.
    ASSERT_EQ(0, CVarnisSample(At(12, 0, 0), CPQMSecTimeSpan(60, 0), 10, v).Save(*active));
    ASSERT_EQ(0, active->Close());

    // The range covers the first five of the block's ten minutes and starts with the block, so its
    // first value is still 200.
    EXPECT_EQ((std::vector<float>{200}), Firsts(At(10, 0, 0), At(10, 5, 0)));
    EXPECT_EQ((std::vector<float>{300}), Firsts(At(11, 0, 0), At(11, 5, 0)));
    // The samples come in the order of time, from sub-archives 2, 3 and 1.
    EXPECT_EQ((std::vector<float>{200, 300, 100}), Firsts(At(9, 0, 0), At(13, 0, 0)));
    CPQUTCTimeStamp start = CPQUTCTimeStamp::InvalidTS(), end = start;
    EXPECT_EQ(VARNIS_OK, Connector().GetTimeRange(MeanId(), start, end));
    EXPECT_EQ(At(10, 0, 0), start);
    // The newest block starts at 12:00 and lasts ten times 60 s.
    EXPECT_EQ(At(12, 10, 0), end);
}

// Having no data in a range is a success with no samples. An unknown channel id gives the same for
// samples, but is a failure for GetTimeRange and IsEmpty.
TEST_F(ConnectorTest, ARangeBeforeTheFirstChannelReturnsNothing)
{
    WriteMeans(1, At(10, 0, 0), 0);
    WriteMeans(2, At(11, 0, 0), 10);
    Open(2, false);
    CVarnisSampleArray samples;
    EXPECT_EQ(VARNIS_OK, Connector().GetSamplesForTimeRange(MeanId(), At(8, 0, 0), At(9, 0, 0), samples));
    EXPECT_EQ(0, samples.GetSize());
    // A channel id the measuring point does not have.
    const SChannelID other(CT_Current, PH_L2N, MVT_Mean);
    EXPECT_EQ(VARNIS_OK, Connector().GetSamplesForTimeRange(other, At(8, 0, 0), At(12, 0, 0), samples));
    EXPECT_EQ(0, samples.GetSize());
    CPQUTCTimeStamp start = CPQUTCTimeStamp::InvalidTS(), end = start;
    EXPECT_EQ(VARNIS_FAILED, Connector().GetTimeRange(other, start, end));
    int empty = -1;
    EXPECT_EQ(VARNIS_FAILED, Connector().IsEmpty(other, start, end, empty));
}

// The blocks adjoin, 10:00 to 10:10 in sub-archive 1 and 10:10 to 10:20 in 2. A range of 10:05 to
// 10:15 is cut from both and must show neither a gap nor an overlap at 10:10.
TEST_F(ConnectorTest, ARangeAcrossSubArchivesContinuesWhereTheLastSampleEnded)
{
    WriteMeans(1, At(10, 0, 0), 0);
    WriteMeans(2, At(10, 10, 0), 10);
    Open(2, false);
    CVarnisSampleArray samples;
    EXPECT_EQ(VARNIS_OK, Connector().GetSamplesForTimeRange(MeanId(), At(10, 5, 0), At(10, 15, 0), samples));
    // The parts are not joined: each sub-archive gives a sample of its own, 10:05 to 10:10 and
    // 10:10 to 10:15.
    ASSERT_EQ(2, samples.GetSize());
    EXPECT_EQ(At(10, 5, 0), samples[0]->GetStartTime());
    EXPECT_EQ(At(10, 10, 0), samples[1]->GetStartTime());
    EXPECT_EQ(At(10, 15, 0), samples[1]->GetEndTime());
    // The start value is neither of the two answers, so the 1 and the 0 checked below must come
    // from IsEmpty.
    int empty = -1;
    // The data end at 10:20, so 10:30 to 11:00 is empty, while 10:12 to 11:00 still overlaps the
    // last block by eight minutes.
    EXPECT_EQ(VARNIS_OK, Connector().IsEmpty(At(10, 30, 0), At(11, 0, 0), empty));
    EXPECT_EQ(1, empty);
    EXPECT_EQ(VARNIS_OK, Connector().IsEmpty(At(10, 12, 0), At(11, 0, 0), empty));
    EXPECT_EQ(0, empty);
}

// A folder is matched by its whole name, without regard to letter case or a closing slash, and
// each spelling must lead to the same channel object.
TEST_F(ConnectorTest, GetChannelFindsTheFoldersChannelWhateverTheLetterCase)
{
    WriteMeans(1, At(10, 0, 0), 0);
    WriteMeans(2, At(11, 0, 0), 10);
    Open(2, false);
    CVarnisChannelConnector* c = Connector().GetChannelConnector(MeanId());
    ASSERT_NE(nullptr, c);
    CVarnisChannel* first = c->GetChannel(FolderPath(1));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, c->GetChannel(m_Dir / "pqarch01"));
    EXPECT_EQ(first, c->GetChannel(FolderPath(1) + "/"));
    EXPECT_NE(first, c->GetChannel(FolderPath(2)));
    EXPECT_EQ(nullptr, c->GetChannel(m_Dir / "PQArch0")); // a prefix of the name is another folder
}

TEST_F(ConnectorTest, ANewChannelIdIsCreatedInTheActiveFolder)
{
    WriteMeans(1, At(10, 0, 0), 0);
    Open(2, false);
    const SChannelID id(CT_Frequency, PH_Undefined, MVT_Mean);
    // No sub-archive has a channel of this id, so the connector has to make one in the active
    // folder instead of returning null.
    CVarnisChannel* c = Connector().GetActiveChannel(id);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(FolderPath(2) + "/" + GUIDToString(m_Guid), c->GetMeasuringPointPath());
    EXPECT_EQ(FolderPath(2) + "/" + GUIDToString(m_Guid) + "/" + id.GetFileNamePart(), c->GetFileName());
    // Asking again gives the same object, not a second one for the same file.
    EXPECT_EQ(c, Connector().GetActiveChannel(id));
    m_Archive.Folder(2)->SetActive(false);
    m_Archive.Folder(1)->SetActive(true);
    // With folder 1 active the same id leads to a channel there; the one made in folder 2 is not
    // handed out again.
    CVarnisChannel* first = Connector().GetActiveChannel(id);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(FolderPath(1) + "/" + GUIDToString(m_Guid), first->GetMeasuringPointPath());

    std::vector<SChannelID> ids;
    EXPECT_EQ(0, Connector().GetArrayChannelsIDs(ids));
    // The mean values' id found on disk and the new one. The new id counts once, though it now has
    // channels in two folders.
    EXPECT_EQ(2u, ids.size());
}

TEST_F(ConnectorTest, NameTimeRangeAndRefreshOfAMeasuringPointInTwoFolders)
{
    WriteMeans(1, At(10, 0, 0), 0);
    WriteMeans(2, At(11, 0, 0), 10);
    Open(2, false);
    CVarnisMeasuringPointConnector& mp = Connector();
    // No parameter set gives a name yet, so the GUID stands in for it.
    EXPECT_EQ(GUIDToString(m_Guid), mp.GetName());
    CPQUTCTimeStamp start = CPQUTCTimeStamp::InvalidTS(), end = start;
    EXPECT_EQ(VARNIS_OK, mp.GetTimeRange(start, end));
    EXPECT_EQ(At(10, 0, 0), start);
    EXPECT_EQ(At(11, 10, 0), end);

    // Parameters from 10:30 on in both folders; the name in the newer one.
    CVarnisMeasuringPoint* older = mp.GetMeasuringPoint(FolderPath(1));
    CVarnisMeasuringPoint* newer = mp.GetMeasuringPoint(FolderPath(2));
    ASSERT_NE(nullptr, newer);
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    set.SetParameter("Version", 1u);
    older->InsertParameterSet(set, At(10, 30, 0));
    // Saved before the name is added to the same set object, so sub-archive 1 gets the version
    // without a name.
    ASSERT_EQ(VARNIS_OK, older->Save());
    set.SetParameter("MeasuringPointName", std::string("Trafo 1"));
    newer->InsertParameterSet(set, At(10, 30, 0));
    ASSERT_EQ(VARNIS_OK, newer->Save());
    EXPECT_EQ("Trafo 1", mp.GetName());
    EXPECT_EQ(2u, mp.GetArrayMeasuringPoints().size());
    // Reset first, because GetTimeRange can succeed without touching its arguments; the values of
    // the call above could otherwise pass for new ones.
    start = end = CPQUTCTimeStamp::InvalidTS();
    EXPECT_EQ(VARNIS_OK, mp.GetTimeRange(start, end));
    EXPECT_EQ(At(10, 30, 0), start); // not before the first parameter set

    // Sub-archive 2 is cleared by another program.
    ASSERT_TRUE(DeleteFolder(FolderPath(2) + "/" + GUIDToString(m_Guid)));
    // Refresh compares the connector with the disk and drops the point whose folder is gone. The
    // connector itself stays, so `mp` can still be used.
    EXPECT_EQ(VARNIS_OK, mp.Refresh());
    ASSERT_EQ(1u, mp.GetArrayMeasuringPoints().size());
    EXPECT_EQ(FolderPath(1), mp.GetArrayMeasuringPoints()[0]->GetRootPath());
    start = end = CPQUTCTimeStamp::InvalidTS();
    EXPECT_EQ(VARNIS_OK, mp.GetTimeRange(start, end));
    // Only the block of 10:00 to 10:10 is left, so the end falls back from 11:10.
    EXPECT_EQ(At(10, 10, 0), end);
}

// The measuring point's folder exists but is empty. The call still succeeds, so a caller can't
// tell from the result alone that a range was found.
TEST_F(ConnectorTest, WithoutChannelsTheTimeRangeIsLeftAsItWas)
{
    CreateFolderPath(FolderPath(1) + "/" + GUIDToString(m_Guid) + "/");
    Open(1, false);
    CPQUTCTimeStamp start = At(9, 0, 0), end = At(10, 0, 0);
    EXPECT_EQ(VARNIS_OK, Connector().GetTimeRange(start, end));
    EXPECT_EQ(At(9, 0, 0), start);
    EXPECT_EQ(At(10, 0, 0), end);
}

TEST_F(ConnectorTest, RemovingASubArchiveDropsItsObjects)
{
    WriteMeans(1, At(10, 0, 0), 0);
    WriteMeans(2, At(11, 0, 0), 10);
    Open(2, false);
    CVarnisMeasuringPointConnector& mp = Connector();
    ASSERT_EQ(2u, mp.GetArrayMeasuringPoints().size());
    ASSERT_EQ(1u, mp.GetArrayChannels().size());
    // `mp` is kept across the removal: the connector loses the point and the channel of folder 1
    // but goes on serving sub-archive 2.
    m_Archive.RemoveArchiveFolderObjects(FolderPath(1));
    EXPECT_EQ(1u, mp.GetArrayMeasuringPoints().size());
    // The range spans both blocks, yet only the one starting with 10 is returned.
    EXPECT_EQ((std::vector<float>{10}), Firsts(At(9, 0, 0), At(12, 0, 0)));
}

TEST_F(ConnectorTest, NormalizeSamplesDividesVoltagesOnlyAndNeedsTheOperatingValue)
{
    const SChannelID current(CT_Current, PH_L1N, MVT_Mean);
    WriteMeans(1, At(10, 0, 0), 100);
    WriteMeans(1, At(10, 0, 0), 100, current);
    Open(1, false);
    CVarnisMeasuringPointConnector& mp = Connector();
    CVarnisSampleArray samples;
    mp.GetSamplesForTimeRange(MeanId(), At(10, 0, 0), At(11, 0, 0), samples);
    ASSERT_EQ(1, samples.GetSize());
    // The failed call must leave the samples as they are: the same array is normalised again below
    // and has to give 100 / 50 = 2.
    EXPECT_EQ(VARNIS_INVALID, mp.GetChannelConnector(MeanId())->NormalizeSamples(samples)); // no operating value

    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    set.SetParameter(MeanId(), "OperatingValue", 50.0);
    CVarnisMeasuringPoint* point = mp.GetMeasuringPoint(FolderPath(1));
    // Valid from 9:00 on, so it applies to the samples that start at 10:00.
    point->InsertParameterSet(set, At(9, 0, 0));
    EXPECT_EQ(VARNIS_OK, mp.GetChannelConnector(MeanId())->NormalizeSamples(samples));
    EXPECT_FLOAT_EQ(2.0f, samples[0]->GetFLOATArray()[0]);

    CVarnisSampleArray currents;
    mp.GetSamplesForTimeRange(current, At(10, 0, 0), At(11, 0, 0), currents);
    ASSERT_EQ(1, currents.GetSize());
    // No operating value was set for this id, and the call succeeds all the same because nothing
    // has to be divided.
    EXPECT_EQ(VARNIS_OK, mp.GetChannelConnector(current)->NormalizeSamples(currents));
    EXPECT_FLOAT_EQ(100.0f, currents[0]->GetFLOATArray()[0]); // a current channel stays as it is
}

TEST_F(ConnectorTest, ReportsNameTheConnectorAndItsChannels)
{
    WriteMeans(1, At(10, 0, 0), 0);
    Open(1, false);
    std::vector<std::string> lines;
    CVarnisChannelConnectorVisitor().VisitAndDumpContent(*Connector().GetChannelConnector(MeanId()), lines);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(std::string(85, '-'), lines[0]);
    EXPECT_EQ("CVarnisChannelConnector", lines[1]);
    EXPECT_EQ("ChannelID             : " + MeanId().GetFileNamePart(), lines[2]);
    EXPECT_EQ("Channel Parameter", lines[8]);
    std::vector<CVarnisChannel*> channels;
    CVarnisChannelConnectorVisitor().VisitAndCollectChannels(*Connector().GetChannelConnector(MeanId()), channels);
    EXPECT_EQ(3u, channels.size()); // one per sub-archive folder

    // The overview and the full report begin with the same lines, so one set of checks serves
    // both.
    for (bool overview : {true, false}) {
        lines.clear();
        if (overview)
            CVarnisMeasuringPointConnectorVisitor().VisitAndDumpOverview(Connector(), lines);
        else
            CVarnisMeasuringPointConnectorVisitor().VisitAndDumpContent(Connector(), lines);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ("CVarnisMeasuringPointConnector", lines[1]);
        EXPECT_EQ("GUID                  : " + GUIDToString(m_Guid), lines[2]);
        EXPECT_EQ(std::string(85, '-'), lines[3]); // the first measuring point's report
    }
}

} // namespace
