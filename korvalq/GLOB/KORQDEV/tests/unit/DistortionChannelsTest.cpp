// The event channels and the measuring ranges of the distortion recordings.
#include "common/DistTestTree.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kortest;
using namespace kordev;

namespace {

// Works on a whole configuration tree: tests change the network and the stored recording modes,
// then ask a recording, picked by its index, for its channels or its range.
class DistortionChannelsTest : public ::testing::Test {
protected:
    static std::vector<std::string> Ids(const std::vector<MadeChannel>& made) { return ChannelIds(made); }
    static std::vector<std::string> Texts(const std::vector<MadeChannel>& made) { return ChannelTexts(made); }
    // The unit can be left out by callers that check only the limits; GetRange still needs a
    // string to write to.
    void Range(int index, double& min, double& max, std::string* unit = nullptr)
    {
        std::string u;
        tree.Rec(index).GetRange(u, min, max);
        if (unit)
            *unit = u;
    }
    DistTree tree;
};

} // namespace

TEST_F(DistortionChannelsTest, NoMakerNoChannel)
{
    // Without a maker nothing can create channels, so the list stays empty and the call must cope
    // with the null pointer.
    tree.Rec(16).AddChannels(&tree.list, nullptr);
    EXPECT_TRUE(tree.list.empty());
}

TEST_F(DistortionChannelsTest, PowerSumOnThreeWireExtremeThenMean)
{
    tree.Net().NetMode = kNetThreeWire;
    // All four rows are on, but with three wires only the sum applies. A row that is on gives two
    // channels, the extreme value first and then the mean, which is why two come out and not
    // eight.
    tree.Stored(19).RecordingMode = {1, 1, 1, 1};
    const auto made = tree.Channels(19);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].channelId, ChannelId(5, 4, 8));
    EXPECT_EQ(made[1].channelId, ChannelId(5, 4, 6));
    EXPECT_EQ(Texts(made), (std::vector<std::string>{"SUM", "SUM"}));
    EXPECT_EQ(made[0].resourceId, 6013);
    EXPECT_EQ(made[0].networkType, 3);
    EXPECT_EQ(made[0].channel->GetAverageTime(), 1000);
    ASSERT_EQ(tree.list.size(), 2u);
}

TEST_F(DistortionChannelsTest, CurrentFourWireRowsZeroToTwoOnly)
{
    tree.Net().NetMode = kNetFourWire;
    // Row 3 is on as well but adds nothing for a current: three rows with two channels each. In a
    // single-phase network only row 0 is left, although the stored modes are unchanged.
    tree.Stored(17).RecordingMode = {1, 1, 1, 1};
    const auto made = tree.Channels(17);
    EXPECT_EQ(Ids(made), (std::vector<std::string>{"1401/0", "1401/0", "1401/1", "1401/1", "1401/2", "1401/2"}));
    EXPECT_EQ(Texts(made), (std::vector<std::string>{"L1-N", "L1-N", "L2-N", "L2-N", "L3-N", "L3-N"}));
    tree.Net().NetMode = kNetSinglePhase;
    EXPECT_EQ(Ids(tree.Channels(17)), (std::vector<std::string>{"1401/0", "1401/0"}));
}

TEST_F(DistortionChannelsTest, FrequencyUnbalanceAndHarmonics)
{
    tree.Net().NetMode = kNetFourWire;
    // The frequency belongs to no phase, hence one row and empty channel texts.
    tree.Stored(18).RecordingMode = {1, 0, 0, 0};
    auto made = tree.Channels(18);
    EXPECT_EQ(Ids(made), (std::vector<std::string>{"1402/0", "1402/0"}));
    EXPECT_EQ(Texts(made), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(made[0].max, 2000);

    tree.Stored(23).RecordingMode = {1, 1, 0, 0};
    EXPECT_EQ(Ids(tree.Channels(23)), (std::vector<std::string>{"1410/0", "1410/0", "1411/0", "1411/0"}));

    // Row 3 is on but gives no channels for harmonics. Rows 0 and 2 with two orders and two
    // channels each make the eight below.
    tree.Stored(25).RecordingMode = {1, 0, 1, 1};
    auto& h = tree.Harmonic(25);
    // The selection is indexed from 0 and the order counts from 1, so entry 2 is the 3rd harmonic
    // and entry 4 the 5th, as the numbers after the slash show.
    h.HarmonicSelection[2] = 1;
    h.HarmonicSelection[4] = 2; // non-zero selects for the channels
    made = tree.Channels(25);
    EXPECT_EQ(Ids(made), (std::vector<std::string>{"1510/3", "1510/3", "1510/5", "1510/5", "1512/3", "1512/3",
                                                   "1512/5", "1512/5"}));
    EXPECT_EQ(made[0].resourceId, 6027);
}

TEST_F(DistortionChannelsTest, PowerModeBitOnlyForPowers)
{
    tree.Net().NetMode = kNetFourWire;
    // The mode is set for the whole tree but reaches only the channels of a power; the voltage
    // channels at the end still carry 0.
    tree.SetPowerMode(1);
    tree.Stored(19).RecordingMode = {1, 0, 0, 0};
    tree.Stored(22).RecordingMode = {0, 0, 0, 1};
    const auto p = tree.Channels(19);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].powerMode, 1);
    const auto pf = tree.Channels(22);
    ASSERT_EQ(pf.size(), 2u);
    EXPECT_EQ(pf[0].powerFactor, 1);
    EXPECT_EQ(pf[0].min, -1);
    const auto u = tree.Channels(16);
    ASSERT_EQ(u.size(), 6u);
    EXPECT_EQ(u[0].powerMode, 0);
}

TEST_F(DistortionChannelsTest, RangesBySquareRootOfThreeOnFourWire)
{
    double min = 0, max = 0;
    std::string unit;
    // Without transformers the range is 280 for three wires, and four wires multiply it by the
    // square root of 3, about 485.
    tree.Net().ConvU = 0;
    tree.Net().ConvI = 0;
    tree.Net().NetMode = kNetFourWire;
    Range(16, min, max, &unit);
    EXPECT_DOUBLE_EQ(max, 280 * std::sqrt(3.0));
    EXPECT_EQ(unit, "%");
    tree.Net().NetMode = kNetThreeWire;
    Range(16, min, max);
    EXPECT_EQ(max, 280);
    // The ratio is 20000 / 100 = 200, so 280 becomes 56000. With a transformer the four-wire
    // network divides by the square root of 3, about 32332, where it multiplied without one.
    tree.Net().ConvU = 1;
    tree.Net().ConvVoltagePrimary = 20000;
    tree.Net().ConvVoltageSecondary = 100;
    tree.Net().ConvI = 1;
    tree.Net().ConvCurrentPrimary = 100;
    tree.Net().ConvCurrentSecondary = 5;
    Range(16, min, max);
    EXPECT_EQ(max, 56000);
    tree.Net().NetMode = kNetFourWire;
    Range(16, min, max);
    EXPECT_DOUBLE_EQ(max, 56000 / std::sqrt(3.0));
    Range(17, min, max, &unit);
    EXPECT_EQ(max, 120);
    EXPECT_EQ(unit, "A");
    // The range of a power is the product of the voltage and current ranges, about 32332 * 120,
    // and runs from minus to plus that value. Recording 21 starts at 0 instead.
    Range(19, min, max);
    EXPECT_DOUBLE_EQ(max, 56000 / std::sqrt(3.0) * 120);
    EXPECT_DOUBLE_EQ(min, -max);
    Range(21, min, max);
    EXPECT_EQ(min, 0);
    const struct {
        int index;
        double min, max;
    } fixed[] = {{22, -1, 1}, {23, 0, 100}, {24, 0, 100}, {25, 0, 120}, {26, 0, 100}};
    // These ranges depend neither on the transformers nor on the network type set above.
    for (const auto& f : fixed) {
        Range(f.index, min, max);
        EXPECT_EQ(min, f.min) << f.index;
        EXPECT_EQ(max, f.max) << f.index;
    }
    // Code 2 is 60 Hz. The upper limit is 40 times the nominal frequency: 2400 here, against the
    // 2000 seen for the frequency channel at 50 Hz.
    tree.Net().Frequency = 2;
    Range(18, min, max, &unit);
    EXPECT_EQ(max, 2400);
    EXPECT_EQ(unit, "Hz");
}
