// The distortion recordings' keys of section "EventRecording" of the device
// parameter file: writing, reading and the time keys.
#include "common/DistTestTree.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/common/TimeBase.h"

#include <gtest/gtest.h>

using namespace kortest;
using namespace kordev;

namespace {

// The tests write one recording's settings to the parameter file and compare its keys, or read
// prepared keys and compare the stored values. A shared tree supplies the network settings and the
// recordings, which are addressed by index. The network has to be set first, because it decides
// which rows are written, what they are called and how thresholds are converted.
constexpr const char* kParams = "EventRecording";

class DistortionParamsTest : public ::testing::Test {
protected:
    // Each call writes the recording anew, so the keys show the settings as they are at that
    // moment.
    std::vector<std::string> Keys(int index) { return RecTree::Keys(tree.Write(index), kParams); }
    DistTree tree;
};

} // namespace

TEST_F(DistortionParamsTest, VoltageDefaultsAt230Volts)
{
    tree.Net().NominalVoltage = 230;
    tree.Net().NetMode = kNetFourWire;
    tree.Net().Frequency = 1;
    // Thresholds are stored in percent of the nominal voltage and written in volts: 110 % of 230 V
    // is 253, 104 % is 239.2 and 1 % is 2.3. The hysteresis of 2 % gives 4.6.
    EXPECT_EQ(Keys(16), (std::vector<std::string>{"U=L1,L2,L3", "UTHL1=253,239.2,220.8,207,2.3", "UHYL1=4.6",
                                                  "UTHL2=253,239.2,220.8,207,2.3", "UHYL2=4.6",
                                                  "UTHL3=253,239.2,220.8,207,2.3", "UHYL3=4.6", "UTime=1"}));
    const std::string path = tree.Write(16);
    auto& s = tree.Stored(16);
    // The stored values are wiped and the time base changed, so that what is checked afterwards
    // must come from the file.
    s.TriggerValue = {};
    s.TriggerHysteresis = {};
    s.Timebase = 20;
    tree.Rec(16).ReadASCIIParams(path);
    const double percent[] = {110, 104, 96, 90, 1};
    for (int j = 0; j < 5; ++j)
        EXPECT_NEAR(s.TriggerValue[2][j], percent[j], 1e-12) << j;
    EXPECT_EQ(s.TriggerValue[2][0], 110);
    EXPECT_NEAR(s.TriggerHysteresis[2], 2.0, 1e-12);
    EXPECT_EQ(s.Timebase, 1u);
}

TEST_F(DistortionParamsTest, UnbalanceTimeInSeconds)
{
    tree.Net().NetMode = kNetFourWire;
    auto& s = tree.Stored(23);
    s.RecordingMode = {1, 0, 0, 0};
    s.TriggerValue[0] = {2, 0, 6, 0, 10};
    // Zeros are left out of the list, so 2, 0, 6, 0, 10 becomes "2,6,10".
    EXPECT_EQ(Keys(23), (std::vector<std::string>{"SYMU=ON", "SYMUTHON=2,6,10", "SYMUTime=1"}));
    s.RecordingMode = {0, 1, 0, 0};
    EXPECT_EQ(Keys(23), (std::vector<std::string>{"SYMI=ON", "SYMITHON=2,4,6,8,10", "SYMITime=1"}));
    // Single-phase: nothing; reading still switches the row on.
    tree.Net().NetMode = kNetSinglePhase;
    s.RecordingMode = {1, 1, 0, 0};
    EXPECT_TRUE(Keys(23).empty());
    tree.Rec(23).ReadASCIIParams(tree.Params("SYMU=ON\r\nSYMUTHON=3,5\r\nSYMUTime=60\r\n"));
    // "SYMI" is missing from the text, which switches the second row off, but its thresholds stay
    // as they were.
    EXPECT_EQ(s.RecordingMode, (std::array<int, 4>{1, 0, 0, 0}));
    EXPECT_EQ(s.TriggerValue[0], (std::array<double, 5>{3, 5, 0, 0, 0}));
    EXPECT_EQ(s.TriggerValue[1], (std::array<double, 5>{2, 4, 6, 8, 10}));
    // The 60 is taken as seconds and stored as the code of that time base.
    EXPECT_EQ(s.Timebase, 22u);
}

TEST_F(DistortionParamsTest, EveryRowOffWritesNothing)
{
    tree.Net().NetMode = kNetFourWire;
    for (int index : kDistortionIndices) {
        // With no row on, the time key is left out too.
        tree.Stored(index).RecordingMode = {};
        EXPECT_TRUE(Keys(index).empty()) << index;
    }
}

TEST_F(DistortionParamsTest, ZeroThresholdsLeftOutAndShortListsLeaveZeros)
{
    tree.Net().NetMode = kNetFourWire;
    auto& s = tree.Stored(17);
    s.RecordingMode = {1, 1, 0, 0};
    s.TriggerValue[0] = {0, 12, 0, 0, 0};
    s.TriggerValue[1] = {};
    // A row that is on but has only zeros still gets its key, with nothing after the '='.
    EXPECT_EQ(Keys(17), (std::vector<std::string>{"I=L1,L2", "ITHL1=12", "ITHL2=", "ITime=1"}));
    // All five places are filled first, so the zeros after 7.5 and 8 show that a short list clears
    // the rest.
    s.TriggerValue[2] = {1, 2, 3, 4, 5};
    tree.Rec(17).ReadASCIIParams(tree.Params("I=L3\r\nITHL3=7.5,8\r\n"));
    EXPECT_EQ(s.RecordingMode, (std::array<int, 4>{0, 0, 1, 0}));
    EXPECT_EQ(s.TriggerValue[2], (std::array<double, 5>{7.5, 8, 0, 0, 0}));
}

TEST_F(DistortionParamsTest, PowerInAThreeWireNetworkWritesTheSumOnly)
{
    tree.Net().NetMode = kNetThreeWire;
    auto& s = tree.Stored(19);
    s.RecordingMode = {1, 1, 1, 1};
    // All four rows are on, but only the fourth is written. Negative thresholds keep their sign.
    s.TriggerValue[3] = {5000, -5000, 0, 0, 0};
    EXPECT_EQ(Keys(19), (std::vector<std::string>{"P=SUM", "PTHSUM=5000,-5000", "PTime=1"}));
}

TEST_F(DistortionParamsTest, CurrentRowNamesByNetwork)
{
    auto& s = tree.Stored(17);
    s.RecordingMode = {1, 1, 1, 1};
    tree.Net().NetMode = kNetFourWire;
    EXPECT_EQ(DistTree::Read(tree.Write(17), kParams, "I"), "L1,L2,L3,SUM");
    tree.Net().NetMode = kNetThreeWire;
    EXPECT_EQ(DistTree::Read(tree.Write(17), kParams, "I"), "L1,L2,L3,SUM");
    // The stored rows stay on; the network alone reduces what is written to "L1".
    tree.Net().NetMode = kNetSinglePhase;
    EXPECT_EQ(DistTree::Read(tree.Write(17), kParams, "I"), "L1");
    tree.Stored(18).RecordingMode = {1, 0, 0, 0};
    EXPECT_EQ(DistTree::Read(tree.Write(18), kParams, "f"), "ON");
    EXPECT_EQ(DistTree::Read(tree.Write(18), kParams, "fTHON"), "50.5,49.5");
    EXPECT_EQ(DistTree::Read(tree.Write(18), kParams, "fTime"), "10");
}

TEST_F(DistortionParamsTest, ReadingRowTokens)
{
    tree.Net().NetMode = kNetThreeWire;
    auto& s = tree.Stored(16);
    tree.Rec(16).ReadASCIIParams(tree.Params("U=L12,L31\r\nUTHL12=253\r\n"));
    // In names of two digits the first one gives the row: L12 is row 1 and L31 row 3.
    EXPECT_EQ(s.RecordingMode, (std::array<int, 4>{1, 0, 1, 0}));
    // Short, empty and unknown tokens name no row.
    const struct {
        const char* rows;
        std::array<int, 4> modes;
    } cases[] = {
        {"L", {0, 0, 0, 0}},   {",,L2", {0, 1, 0, 0}}, {"X", {0, 0, 0, 0}},     {"L5,L0", {0, 0, 0, 0}},
        {"SUM", {0, 0, 0, 1}}, {"ON", {1, 0, 0, 0}},   {"L1,SUM", {1, 0, 0, 1}},
    };
    // Each reading sets all four rows, so no case depends on the one before. "SUM" is the fourth
    // row and "ON" the first; digits beyond the rows are ignored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        tree.Rec(17).ReadASCIIParams(tree.Params(std::string("I=") + c.rows + "\r\n"));
        EXPECT_EQ(tree.Stored(17).RecordingMode, c.modes);
    }
}

TEST_F(DistortionParamsTest, LongVoltageTimeBasesAreNotCutTo16Bits)
{
    tree.Net().NetMode = kNetFourWire;
    // Find each table row's half periods and check what goes out.
    for (int frequency : {1, 2}) {
        tree.Net().Frequency = frequency;
        for (const TimeBaseEntry& row : TimeBaseTable(frequency)) {
            if (row.Code == 30 || row.Code == 31)
                continue;
            SCOPED_TRACE(std::to_string(frequency) + " " + row.Text);
            tree.Stored(16).Timebase = row.Code;
            const std::string written = DistTree::Read(tree.Write(16), kParams, "UTime");
            // A number above 65535 does not fit the key, so the key is left out and not written
            // with its upper bits missing.
            if (row.HalfPeriods > 0xFFFF)
                EXPECT_EQ(written, "<none>");
            else
                EXPECT_EQ(written, std::to_string(row.HalfPeriods));
        }
    }
    tree.Net().Frequency = 1;
    tree.Stored(17).RecordingMode = {1, 0, 0, 0};
    // Fifteen minutes at 50 Hz are 90000 half periods; cut to 16 bits they would be 24464, the
    // number read further down.
    const TimeBaseEntry* fifteen = FindTimeBaseByMilliseconds(1, 15 * 60 * 1000);
    ASSERT_NE(fifteen, nullptr);
    tree.Stored(17).Timebase = fifteen->Code;
    EXPECT_EQ(DistTree::Read(tree.Write(17), kParams, "ITime"), "<none>");
    // 24464 names no row: the stored code stays.
    tree.Stored(16).Timebase = 1;
    tree.Rec(16).ReadASCIIParams(tree.Params("U=L1\r\nUTime=24464\r\n"));
    EXPECT_EQ(tree.Stored(16).Timebase, 1u);
}

TEST_F(DistortionParamsTest, HarmonicTriggers)
{
    tree.Net().NetMode = kNetFourWire;
    auto& u = tree.Harmonic(24);
    tree.Stored(24).RecordingMode = {1, 0, 0, 0};
    // A new recording selects no order: no "HUSet", no threshold key.
    EXPECT_EQ(Keys(24), (std::vector<std::string>{"HU=L1", "HUTime=1"}));
    // Index k stands for order k + 1, so 2 and 4 select the orders 3 and 5.
    u.HarmonicSelection[2] = u.HarmonicSelection[4] = 1;
    EXPECT_EQ(Keys(24), (std::vector<std::string>{"HU=L1", "HUTime=1", "HUSet=3,5", "HUTH3=5,10", "HUTH5=6,12"}));

    auto& i = tree.Harmonic(25);
    tree.Stored(25).RecordingMode = {1, 0, 0, 0};
    i.HarmonicSelection[6] = 1;
    // The zero is dropped, leaving "2"; order 9 has no threshold and gets an empty key.
    i.HarmonicValue[6] = {0, 2};
    i.HarmonicSelection[8] = 1;
    EXPECT_EQ(Keys(25), (std::vector<std::string>{"HI=L1", "HITime=1", "HISet=7,9", "HITH7=2", "HITH9="}));

    i.HarmonicUnitFactor[1] = {1000, 1000};
    // The 0 ends the list of orders, so 5 is not selected.
    tree.Rec(25).ReadASCIIParams(tree.Params("HI=L1,L2\r\nHISet=2,0,5\r\nHITH2=1500\r\nHITH5=9\r\n"));
    EXPECT_EQ(tree.Stored(25).RecordingMode, (std::array<int, 4>{1, 1, 0, 0}));
    for (int k = 0; k < kDistOrders; ++k)
        EXPECT_EQ(i.HarmonicSelection[k], k == 1 ? 1 : 0) << k;
    EXPECT_EQ(i.HarmonicValue[1], (std::array<double, 2>{1500, 0}));
    // Order 7 had a threshold of 2 before. Reading clears the values of orders that are not in the
    // list.
    EXPECT_EQ(i.HarmonicValue[6], (std::array<double, 2>{0, 0}));
    // The unit factor survives the reading and is not applied to the 1500.
    EXPECT_EQ(i.HarmonicUnitFactor[1], (std::array<double, 2>{1000, 1000}));
    // Orders outside 1 to 40 are skipped.
    tree.Rec(25).ReadASCIIParams(tree.Params("HI=L1\r\nHISet=41,-1,40\r\nHITH40=1,2,3\r\n"));
    // 41 and -1 are passed over without ending the list, unlike 0. Of the three thresholds only
    // the first two have a place.
    EXPECT_EQ(i.HarmonicSelection[39], 1);
    EXPECT_EQ(i.HarmonicValue[39], (std::array<double, 2>{1, 2}));
}
