/*
 * Checks how a measuring point finds the latest end time among the channel files in its folder.
 * Each test writes its files through CVarnisChannel and closes the channel before asking for the
 * time. The question goes to a TestMeasuringPoint set up on the same GUID and directory, which
 * takes a starting time by reference and may only move it forward.
 */
#include "Varnis/FileHelpers.h"
#include "common/ChannelFixture.h"
#include "common/TestMeasuringPoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using varnistest::At;
using varnistest::EventId;
using varnistest::MeanId;
using varnistest::TestMeasuringPoint;

class MeasuringPointChannelsTest : public varnistest::ChannelTest {
protected:
    // Writes one block of ten equal values; the tests here look only at its end time. A failed
    // ASSERT leaves just this helper, so the calling test runs on.
    void WriteFloats(const SChannelID& id, const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end)
    {
        CVarnisChannel c;
        Create(c, id);
        const std::vector<float> values(10, 1.5f);
        ASSERT_EQ(c.WriteBeginSampleFloat(start, end, 10), 0);
        ASSERT_EQ(c.WriteSampleData(values.data(), 10), 0);
        c.Close();
    }
    void WriteEvents(const SChannelID& id, const CPQUTCTimeStamp& start, const CPQUTCTimeStamp& end)
    {
        CVarnisChannel c;
        Create(c, id);
        SEvent event(start, 0.0f, 1.0f);
        ASSERT_EQ(c.WriteBeginSampleEvent(start, end), 0);
        ASSERT_EQ(c.WriteSampleData(&event, 1), 0);
        c.Close();
    }
    // Takes the starting time by value because GetLastTimeStampFromChannels changes its argument
    // in place; the copy becomes the result.
    CPQUTCTimeStamp LastEnd(CPQUTCTimeStamp from)
    {
        TestMeasuringPoint mp;
        EXPECT_EQ(mp.Init(m_Guid, m_Dir.Path()), VARNIS_OK);
        mp.GetLastTimeStampFromChannels(from);
        return from;
    }
};

TEST_F(MeasuringPointChannelsTest, LatestEndOfTheChannelsInTheFolderRaisesTheTime)
{
    WriteFloats(MeanId(), At(10, 0, 0), At(10, 0, 10));
    // The event lies at 9:00 but its block ends after 11:30, so the expected time can come only
    // from the block's end, not from the event.
    WriteEvents(EventId(), At(9, 0, 0), At(11, 30, 0, 250));
    const SChannelID other(CT_Current, PH_L2N, MVT_Mean);
    WriteFloats(other, At(8, 0, 0), At(8, 0, 10));
    EXPECT_EQ(LastEnd(CPQUTCTimeStamp::CreateUTCTimeStamp1970()), At(11, 30, 0, 250));
    // A later time stays.
    EXPECT_EQ(LastEnd(At(12, 0, 0)), At(12, 0, 0));
}

// A later batch that carries earlier events leaves its block last in the file.
TEST_F(MeasuringPointChannelsTest, TheLatestEndOfAnyBlockCountsNotTheLastBlocks)
{
    CVarnisChannel c;
    Create(c, EventId());
    for (const CPQUTCTimeStamp& at : {At(11, 0, 0), At(9, 0, 0)}) {
        const SEvent event(at, 0.0f, 1.0f);
        ASSERT_EQ(c.WriteBeginSampleEvent(at, at), 0);
        ASSERT_EQ(c.WriteSampleData(&event, 1), 0);
    }
    ASSERT_EQ(c.Close(), 0);
    // Two separate blocks are needed here: the ends are 11:00, then 9:00, so looking at the last
    // block alone would give 9:00.
    ASSERT_EQ(c.GetBlockCount(), 2);
    EXPECT_EQ(LastEnd(CPQUTCTimeStamp::CreateUTCTimeStamp1970()), At(11, 0, 0));
}

TEST_F(MeasuringPointChannelsTest, FilesThatNameNoChannelAndEmptyChannelsChangeNothing)
{
    TestMeasuringPoint mp;
    ASSERT_EQ(mp.Init(m_Guid, m_Dir.Path()), VARNIS_OK);
    const std::string folder = m_Dir.Path() + "/" + GUIDToString(m_Guid);
    testsupport::WriteFile(folder + "/notes.sam", "not a channel");
    testsupport::WriteFile(folder + "/123.Sam", "too short a name");
    CVarnisChannel empty;
    Create(empty, MeanId()); // a samples file without blocks
    empty.Close();
    CPQUTCTimeStamp t = CPQUTCTimeStamp::CreateUTCTimeStamp1999();
    mp.GetLastTimeStampFromChannels(t);
    EXPECT_EQ(t, CPQUTCTimeStamp::CreateUTCTimeStamp1999());
    // No channel files were made for the names that were not channel ids.
    std::vector<std::string> files;
    // Both lists are sorted before comparing, so the order in which files are found does not
    // matter.
    FindFiles(folder, files, "*", false);
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = {folder + "/notes.sam", folder + "/123.Sam", Base(MeanId()) + ".Sam",
                                         Base(MeanId()) + ".Dat"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
}

} // namespace
