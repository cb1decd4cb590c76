// The work recording on real files: its section of the device
// configuration file, its keys of the device parameter file after the
// continuous recordings' and its print lines.
#include "common/RecTestTree.h"

#include "KorQDev/KorQDev.h"

#include <gtest/gtest.h>

using namespace kortest;
using namespace kordev;

namespace {

// Stored gives a reference to the live storage, so a test can set codes and switches directly
// without going through a file. Params supplies the section header, so the cases list just their
// keys.
class WorkRecordingTest : public ::testing::Test {
protected:
    KorCfgWorkRecordingDataStorage& Stored() { return *tree.work->Storage(); }
    std::string Params(const std::string& text) { return tree.File("in", "[ContinuousRecording]\r\n" + text); }
    RecTree tree;
};

} // namespace

TEST_F(WorkRecordingTest, NewRecordingWritesNothingAndPrintsAllOff)
{
    XCfgManager manager;
    KorWorkRecording fresh(&manager);
    EXPECT_EQ(fresh.GetName(), "KorWorkRecording");
    EXPECT_EQ(fresh.GetIndex(), 0);
    // The time base is a code and not a duration: 27 is printed as 15 min below and written as 900
    // seconds in the parameter file.
    EXPECT_EQ(Stored().Timebase, 27);
    const std::string path = tree.File("par");
    tree.work->MakeASCIIParams(path);
    EXPECT_TRUE(RecTree::Keys(path, "ContinuousRecording").empty());
    EXPECT_TRUE(tree.Channels(15).empty());
    EXPECT_EQ(RecTree::Print(*tree.work),
              (std::vector<std::string>{"  Arbeit", "    Mittelungszeit\t:\t15 min", "    Wirkarbeit Bezug\t:\tAus",
                                        "    Wirkarbeit Abgabe\t:\tAus", "    Blindarbeit induktiv\t:\tAus",
                                        "    Blindarbeit kapazitiv\t:\tAus", "    Scheinarbeit\t:\tAus"}));
}

TEST_F(WorkRecordingTest, KeysFollowTheContinuousOnes)
{
    tree.Net().NetMode = kNetFourWire;
    // The switches stand in the order EPI, EPE, EQI, EQC, ES. The first and last are on, so two
    // kinds are written, each followed by its own time key.
    Stored().RecordingMode = {1, 0, 0, 0, 1};
    const std::string path = tree.File("par");
    // The continuous recordings write to the same section first, so the work keys end up as its
    // last four.
    for (int index : kContinuousIndices)
        tree.Rec(index).MakeASCIIParams(path);
    tree.work->MakeASCIIParams(path);
    const auto keys = RecTree::Keys(path, "ContinuousRecording");
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
              (std::vector<std::string>{"EPI=SUM", "EPITime=900", "ES=SUM", "ESTime=900"}));
    EXPECT_EQ(keys.front(), "U=L1,L2,L3");
}

TEST_F(WorkRecordingTest, SwitchOfTwoMakesAChannelButNoKey)
{
    // A 2 is enough for a channel, but the key is written only for a 1. The printout shows the
    // bare number where 0 and 1 give Aus and Ein.
    Stored().RecordingMode = {0, 2, 0, 0, 0};
    const std::string path = tree.File("par");
    tree.work->MakeASCIIParams(path);
    EXPECT_TRUE(RecTree::Keys(path, "ContinuousRecording").empty());
    EXPECT_EQ(tree.Channels(15).size(), 1u);
    EXPECT_EQ(RecTree::Print(*tree.work)[3], "    Wirkarbeit Abgabe\t:\t2");
}

TEST_F(WorkRecordingTest, ReadingKindsAndTheirTime)
{
    const struct {
        const char* text;
        int32_t before, after;
        std::array<int, 5> modes;
    } cases[] = {
        {"EPE=SUM\r\nEPETime=7200\r\n", 27, 31, {0, 1, 0, 0, 0}},
        {"EPITime=60\r\n", 27, 27, {0, 0, 0, 0, 0}},
        {"EPI=x\r\nEPITime=60\r\nES=SUM\r\n", 27, 27, {1, 0, 0, 0, 1}},
        {"EPI=SUM\r\nEPITime=60\r\nEQC=SUM\r\nEQCTime=300\r\n", 27, 24, {1, 0, 0, 1, 0}},
        {"EQI=SUM\r\nEQITime=7\r\n", 26, 26, {0, 0, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Stored().Timebase = c.before;
        // All switches start on, so the cases also show that a kind missing from the file is
        // turned off. The mere presence of a key turns it on, even with the value x. A time that
        // matches no code, such as 7, keeps the earlier time base; 26 is used there to tell
        // keeping from the default 27.
        Stored().RecordingMode = {1, 1, 1, 1, 1};
        tree.work->ReadASCIIParams(Params(c.text));
        EXPECT_EQ(Stored().Timebase, c.after);
        EXPECT_EQ(Stored().RecordingMode, c.modes);
    }
}

TEST_F(WorkRecordingTest, CodeWithoutRowPrintsNoTimeAndWritesNoTime)
{
    Stored().Timebase = -1;
    Stored().RecordingMode = {1, 0, 0, 0, 0};
    const std::string path = tree.File("par");
    tree.work->MakeASCIIParams(path);
    // The code -1 has no duration, so EPITime is left out while EPI is still written. The printout
    // drops its time line too, which moves the first kind from index 2 to 1.
    EXPECT_EQ(RecTree::Keys(path, "ContinuousRecording"), (std::vector<std::string>{"EPI=SUM"}));
    EXPECT_EQ(RecTree::Print(*tree.work)[1], "    Wirkarbeit Bezug\t:\tEin");
    for (const auto& m : tree.Channels(15))
        EXPECT_EQ(m.channel->GetAverageTime(), 0);
}

TEST_F(WorkRecordingTest, ConfigurationFileSection)
{
    Stored().Timebase = 29;
    Stored().RecordingMode = {1, 0, 1, 0, 1};
    const std::string path = tree.File("kqd");
    ASSERT_EQ(tree.work->Export(path), 1);
    EXPECT_EQ(RecTree::Keys(path, "KorWorkRecordingArbeit"),
              (std::vector<std::string>{"Timebase=29", "RecordingMode=1,0,1,0,1"}));
    // The missing Timebase gives the default 27 and not the 29 set before. Of the seven switches
    // the first five are used and the rest ignored.
    tree.work->Import(tree.File("short", "[KorWorkRecordingArbeit]\r\nRecordingMode=1,1,0,0,0,1,1\r\n"));
    EXPECT_EQ(Stored().Timebase, 27);
    EXPECT_EQ(Stored().RecordingMode, (std::array<int, 5>{1, 1, 0, 0, 0}));
    tree.work->Import(path);
    EXPECT_EQ(Stored().Timebase, 29);
    EXPECT_EQ(Stored().RecordingMode, (std::array<int, 5>{1, 0, 1, 0, 1}));
    // File creates a regular file named dir, so no directory can exist below it; the failed write
    // makes Export return 0.
    EXPECT_EQ(tree.work->Export(tree.File("dir") + "/missing/x.kqd"), 0);
}
