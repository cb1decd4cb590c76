// The channels of the continuous and work recordings: device quantity ids,
// archive channel ids, flag bytes, ranges, extra texts and averaging times,
// with a channel maker that records each call.
#include "common/RecTestTree.h"

#include "KorQDev/rec/DeviceIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kortest;
using namespace kordev;

namespace {

// Each test gets a fresh RecTree, so settings never leak between tests. A test writes network data
// and stored settings, then `tree.Channels(index)` returns the recorded maker calls; Ids and Texts
// turn them into strings, whose order counts too.
class RecordingChannelsTest : public ::testing::Test {
protected:
    static std::vector<std::string> Ids(const std::vector<MadeChannel>& made) { return ChannelIds(made); }
    static std::vector<std::string> Texts(const std::vector<MadeChannel>& made) { return ChannelTexts(made); }
    RecTree tree;
};

} // namespace

// Identity is compared by address, hence the reference: a copy would have an address of its own.
// The equal counts show equally many entries, not equal entries.
TEST(DeviceIdsTest, OwnConverterWithTheFrameworkTable)
{
    auto& own = DeviceIdConverter();
    EXPECT_EQ(&own, &DeviceIdConverter());
    EXPECT_NE(&own, tamro::CPQIdConverterQ::GetInstance());
    EXPECT_EQ(own.GetCount(), tamro::CPQIdConverterQ::GetInstance()->GetCount());
    EXPECT_EQ(own.GetCount(), 4326u);
}

// The four arguments land in bit 0, bits 1 to 5, bit 6 and bit 7. In the second call 3 becomes 1,
// 0x21 loses its sixth bit and becomes 1, 2 becomes 0 and 3 becomes 1, giving 0x83.
TEST(DeviceIdsTest, FlagByteFieldsAreCutToTheirWidth)
{
    EXPECT_EQ(MakeFlagByte(1, 4, 1, 1), 0x01 | 4 << 1 | 0x40 | 0x80);
    EXPECT_EQ(MakeFlagByte(3, 0x21, 2, 3), 0x01 | 1 << 1 | 0x80);
    EXPECT_EQ(MakeFlagByte(0, 3, 0, 0), 6);
}

TEST(DeviceIdsTest, ActivePowerOnFourWireFollowsThePowerMode)
{
    // Both calls use quantity 403 and network type 4; only the third flag argument differs. It
    // swaps the first part of the channel id, 23 against 5.
    const auto on = ConvertDeviceId(403, 0, MakeFlagByte(0, 4, 1, 0));
    EXPECT_EQ(on.GetChannelID().GetDWORD(), ChannelId(23, 9, 3));
    EXPECT_EQ(on.GetPowerMode(), 1);
    const auto off = ConvertDeviceId(403, 0, MakeFlagByte(0, 4, 0, 0));
    EXPECT_EQ(off.GetChannelID().GetDWORD(), ChannelId(5, 9, 3));
    EXPECT_EQ(off.GetNetworkType(), 4);
    // The frequency with the power-mode bit is no channel.
    EXPECT_EQ(ConvertDeviceId(402, 0, MakeFlagByte(0, 4, 1, 0)).GetChannelID(), SChannelID());
}

TEST_F(RecordingChannelsTest, NoMakerNoChannel)
{
    tree.Rec(1).AddChannels(&tree.list, nullptr);
    tree.work->AddChannels(&tree.list, nullptr);
    EXPECT_TRUE(tree.list.empty());
}

TEST_F(RecordingChannelsTest, FourWireVoltage)
{
    tree.Net().NetMode = kNetFourWire;
    // One mode per row: 0 makes nothing, 1 the row's own channel, 2 adds two more. The plain
    // channels come first; row 2 then adds numbers 3+1 = 4 and 6+1 = 7 under the same text.
    tree.Stored(1).RecordingMode = {1, 2, 1, 0};
    tree.Stored(1).Timebase = 26;
    const auto made = tree.Channels(1);
    EXPECT_EQ(Ids(made), (std::vector<std::string>{"400/0", "400/1", "400/2", "400/4", "400/7"}));
    EXPECT_EQ(Texts(made), (std::vector<std::string>{"L1-N", "L2-N", "L3-N", "L2-N", "L2-N"}));
    ASSERT_EQ(tree.list.size(), 5u);
    for (const auto& m : made) {
        EXPECT_EQ(m.resourceId, 6011);
        EXPECT_EQ(m.networkType, 4);
        EXPECT_EQ(m.channel->GetAverageTime(), 600000);
        EXPECT_NE(m.channelId, SChannelID().GetDWORD());
    }
}

TEST_F(RecordingChannelsTest, HarmonicVoltageOrdersAndExtremes)
{
    tree.Net().NetMode = kNetFourWire;
    auto& s = tree.Stored(12);
    s.RecordingMode = {2, 0, 0, 0};
    s.Harmonics.fill(0);
    // Entry k stands for order k + 1, so these select 1, 3 and 5. With mode 2 each order n adds
    // the pair n + 40 and n + 80: order 3 gives 43 and 83.
    s.Harmonics[0] = s.Harmonics[2] = s.Harmonics[4] = 1;
    s.Harmonics[6] = 2; // only exactly 1 selects
    const auto made = tree.Channels(12);
    EXPECT_EQ(Ids(made), (std::vector<std::string>{"500/1", "500/3", "500/5", "500/41", "500/81", "500/43", "500/83",
                                                   "500/45", "500/85"}));
    EXPECT_EQ(Texts(made), (std::vector<std::string>{"1 L1", "3 L1", "5 L1", "41 L1", "81 L1", "43 L1", "83 L1",
                                                     "45 L1", "85 L1"}));
    EXPECT_EQ(made[0].min, 0.01);
    EXPECT_EQ(made[0].max, 10);
}

TEST_F(RecordingChannelsTest, SymmetryOnSinglePhaseStillMakesItsChannels)
{
    tree.Net().NetMode = kNetSinglePhase;
    // The rows use two quantities, 410 and 411, so the extra channels of row 1 follow directly at
    // 410/1 and 410/2. The page hides both rows for these settings, yet the stored modes still
    // take effect.
    tree.Stored(9).RecordingMode = {2, 1, 0, 0};
    const auto made = tree.Channels(9);
    EXPECT_EQ(Ids(made), (std::vector<std::string>{"410/0", "411/0", "410/1", "410/2"}));
    EXPECT_EQ(Texts(made), (std::vector<std::string>{"U", "I", "U", "U"}));
}

TEST_F(RecordingChannelsTest, NetworkTypeZero)
{
    tree.Net().NetMode = 0;
    // All rows and orders are switched on, so an empty result below can only come from the network
    // type.
    for (int index : kContinuousIndices) {
        auto& s = tree.Stored(index);
        s.RecordingMode = {1, 1, 1, 1};
        s.Harmonics.fill(1);
    }
    for (int index : {1, 10, 11, 12, 14})
        EXPECT_TRUE(tree.Channels(index).empty()) << index;
    // Mode 1 gives one channel per row or order: three rows times 40 orders make the 120 of index
    // 13.
    const struct {
        int index;
        size_t count;
    } cases[] = {{3, 3}, {13, 120}, {5, 4}, {8, 4}, {4, 1}, {9, 2}};
    for (const auto& c : cases) {
        const auto made = tree.Channels(c.index);
        EXPECT_EQ(made.size(), c.count) << c.index;
        for (const auto& m : made)
            EXPECT_EQ(m.networkType, 0);
    }
}

TEST_F(RecordingChannelsTest, PowerModeBitOnlyOnPowerChannels)
{
    tree.Net().NetMode = kNetFourWire;
    tree.SetPowerMode(1);
    for (int index : kContinuousIndices) {
        tree.Stored(index).RecordingMode = {2, 2, 2, 2};
        tree.Stored(index).Harmonics.fill(1);
        const auto made = tree.Channels(index);
        // Without this check an index that makes no channel would pass the loop below untested.
        EXPECT_FALSE(made.empty()) << index;
        for (const auto& m : made)
            EXPECT_EQ(m.powerMode, index >= 5 && index <= 8 ? 1 : 0) << index;
    }
    tree.SetPowerMode(0);
    for (const auto& m : tree.Channels(5))
        EXPECT_EQ(m.powerMode, 0);
}

TEST_F(RecordingChannelsTest, FlickerModeBitOnlyOnFlickerChannels)
{
    tree.Net().NetMode = kNetFourWire;
    tree.SetFlickerMode(1);
    tree.Stored(10).RecordingMode = {1, 0, 0, 0};
    const auto shortTerm = tree.Channels(10);
    ASSERT_EQ(Ids(shortTerm), (std::vector<std::string>{"420/0"}));
    EXPECT_EQ(shortTerm[0].flickerMode, 1);
    // Index 11 shares quantity 420 with index 10; its three rows take numbers 3 to 5, clear of the
    // 420/0 above.
    EXPECT_EQ(Ids(tree.Channels(11)), (std::vector<std::string>{"420/3", "420/4", "420/5"}));
    for (const auto& m : tree.Channels(1))
        EXPECT_EQ(m.flickerMode, 0);
}

TEST_F(RecordingChannelsTest, PowerOnThreeWireOnlyTheSum)
{
    tree.Net().NetMode = kNetThreeWire;
    // All four rows are on, but three-wire leaves only the fourth, number 3. Its extra channels
    // are 3+4 = 7 and 3+8 = 11: power steps by four where voltage steps by three.
    tree.Stored(8).RecordingMode = {2, 2, 2, 2};
    const auto made = tree.Channels(8);
    EXPECT_EQ(Ids(made), (std::vector<std::string>{"406/3", "406/7", "406/11"}));
    EXPECT_EQ(made[0].powerFactor, 1);
    EXPECT_EQ(made[0].min, -0.8);
    EXPECT_EQ(Texts(made)[0], "SUM");
}

TEST_F(RecordingChannelsTest, FrequencyRangeAroundTheNominal)
{
    // Code 2 means a nominal 60 Hz, and the channel's range reaches 0.1 Hz to either side.
    tree.Net().Frequency = 2;
    tree.Stored(4).RecordingMode = {2, 0, 0, 0};
    const auto made = tree.Channels(4);
    ASSERT_EQ(Ids(made), (std::vector<std::string>{"402/0", "402/1", "402/2"}));
    EXPECT_DOUBLE_EQ(made[0].min, 59.9);
    EXPECT_DOUBLE_EQ(made[0].max, 60.1);
    EXPECT_EQ(made[0].channel->GetExtraQuantity(), "");
    EXPECT_EQ(made[0].channel->GetAverageTime(), 10000);
}

TEST_F(RecordingChannelsTest, CodeWithoutRowGivesAveragingTimeZero)
{
    tree.Stored(1).Timebase = 65535;
    for (const auto& m : tree.Channels(1))
        EXPECT_EQ(m.channel->GetAverageTime(), 0);
}

TEST_F(RecordingChannelsTest, Ranges)
{
    auto& net = tree.Net();
    const auto range = [&](int index) {
        std::string key;
        double min = 0, max = 0;
        tree.Rec(index).GetRange(key, min, max);
        return std::make_tuple(key, min, max);
    };
    net.NetMode = kNetFourWire;
    net.ConvU = 1;
    net.ConvVoltagePrimary = 20000;
    net.ConvVoltageSecondary = 100;
    net.ConvI = 1;
    net.ConvCurrentPrimary = 100;
    net.ConvCurrentSecondary = 5;
    // The ratios are 20000/100 = 200 and 100/5 = 20. They scale the limits without transformers:
    // 280 * 200 = 56000, 6 * 20 = 120, and for power, which takes both, 1000 * 200 * 20 = 4000000.
    EXPECT_EQ(range(1), std::make_tuple(std::string("U"), 0.0, 56000.0));
    EXPECT_EQ(range(3), std::make_tuple(std::string("I"), 0.0, 120.0));
    EXPECT_EQ(range(5), std::make_tuple(std::string("P"), -4000000.0, 4000000.0));
    EXPECT_EQ(range(7), std::make_tuple(std::string("S"), 0.0, 4000000.0));
    EXPECT_EQ(range(13), std::make_tuple(std::string("HI"), 0.001, 20.0));
    EXPECT_EQ(range(4), std::make_tuple(std::string("f"), 0.0, 2000.0));
    EXPECT_EQ(range(14), std::make_tuple(std::string("THDU"), 0.0, 10.0));

    net.NetMode = kNetThreeWire;
    net.ConvU = 0;
    // Three-wire does not scale plainly: ratio 100 gives 16000 below, not 100 times this 480.
    EXPECT_EQ(std::get<2>(range(1)), 480.0);
    net.ConvU = 1;
    net.ConvVoltagePrimary = 10000;
    net.ConvVoltageSecondary = 100;
    EXPECT_EQ(std::get<2>(range(1)), 16000.0); // 16165.9 to its leading digits
}

TEST_F(RecordingChannelsTest, TransformerSecondaryZeroCountsAsNone)
{
    auto& net = tree.Net();
    net.NetMode = kNetFourWire;
    net.ConvU = 1;
    // No ratio can be formed with a secondary of 0. It must count as 1, which leaves the plain
    // limits 280, 6, 1000 and 1.
    net.ConvVoltageSecondary = 0;
    net.ConvI = 1;
    net.ConvCurrentSecondary = 0;
    std::string key;
    double min = 0, max = 0;
    tree.Rec(1).GetRange(key, min, max);
    EXPECT_EQ(max, 280.0);
    tree.Rec(3).GetRange(key, min, max);
    EXPECT_EQ(max, 6.0);
    tree.Rec(5).GetRange(key, min, max);
    EXPECT_EQ(min, -1000.0);
    EXPECT_EQ(max, 1000.0);
    tree.Rec(13).GetRange(key, min, max);
    EXPECT_EQ(max, 1.0);
}

TEST_F(RecordingChannelsTest, WorkChannels)
{
    tree.Net().NetMode = kNetFourWire;
    EXPECT_TRUE(tree.Channels(15).empty());
    // Five options take the place of rows. Positions 0, 3 and 4 are on and give 6018 + 0, + 3 and
    // + 4. Mode 2 adds no further channels here.
    tree.work->Storage()->RecordingMode = {1, 0, 0, 2, 1};
    tree.SetPowerMode(1);
    const auto made = tree.Channels(15);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].resourceId, 6018);
    EXPECT_EQ(made[1].resourceId, 6021);
    EXPECT_EQ(made[2].resourceId, 6022);
    for (const auto& m : made) {
        EXPECT_EQ(m.min, 0);
        EXPECT_EQ(m.max, double(std::numeric_limits<float>::max()));
        EXPECT_EQ(m.powerMode, 1);
        EXPECT_EQ(m.channel->GetAverageTime(), 900000);
        EXPECT_EQ(m.channel->GetExtraQuantity(), "");
        EXPECT_NE(m.channelId, SChannelID().GetDWORD());
    }
}
