// Received values through a fake connection into the device's channels,
// the channel-id index and the channel groups.
#include "common/DeviceKit.h"
#include "common/FakeComm.h"

#include "KorQDev/device/KorDevice.h"
#include "device/DeviceInternals.h"

#include "Tamro32/cfg/XCfgManager.h"

#include <gtest/gtest.h>

#include <set>

using kordev::ConnectionKind;

namespace {

// Values are queued on a fake connection and then delivered, either by its Report() or by calling
// the device's UpdateReceivedValues directly. The group number and a flag byte made from firmware
// version, network type and modes give a channel id; the index finds the channel, and the value
// goes into the buffer attached to it. Network type and modes decide which channels exist, so
// tests set them first, and only then attach buffers and look channels up. The remaining tests
// cover the index itself, the life of the channel list and its groups.
SChannelID Id(int type, int phase, int valueType)
{
    return SChannelID(ECharacteristicType(type), EPhase(phase), EMeasurementValueType(valueType));
}

// The members are initialised in declaration order before the constructor body runs: the fake
// first, so that the device is built on it. The buffers come last and therefore go before the
// device whose channels they are attached to.
class ReceivedValuesTest : public ::testing::Test {
protected:
    ReceivedValuesTest()
    {
        comm.manager.chooseNext = true;
        comm.manager.next = ConnectionKind::Modem;
        device.ConfigureConnection(0, 0);
        device.CreateSubscribers();
        // Must follow CreateSubscribers: the configuration has no connection until something
        // subscribes to it or opens it.
        connection = static_cast<kortest::FakeCfg*>(device.GetConnectionCfg())->Connection();
        kortest::EnableAll(device);
    }

    kortest::ScopedFakeComm comm;
    XCfgManager manager;
    KorDevice device{&manager};
    kortest::FakeDevConnection* connection = nullptr;
    kortest::ChannelBuffers buffers;
};

} // namespace

TEST(ReceivedValueFlags, ByGroupFirmwareAndModes)
{
    // Network type 4 contributes 0x08 to each row. Power mode adds 0x40 for groups such as 403,
    // 406 and 440 but not for 407, flicker mode adds 0x80 for 420 but not for 1420, and groups
    // from 1000 up add 0x01 when the firmware is below 2.2. So 1403 with firmware 2.1 in power
    // mode gives 0x08 + 0x40 + 0x01 = 0x49, and with 2.2 only 0x48.
    struct Case {
        uint16_t group;
        float firmware;
        int power, flicker;
        uint8_t flags; // with network type 4
    } cases[] = {
        {403, 10.0f, 1, 1, 0x48}, {406, 10.0f, 1, 0, 0x48}, {407, 10.0f, 1, 0, 0x08}, {440, 10.0f, 1, 0, 0x48},
        {442, 10.0f, 0, 0, 0x08}, {420, 10.0f, 1, 1, 0x88}, {420, 10.0f, 0, 0, 0x08}, {1420, 2.1f, 0, 1, 0x09},
        {1420, 10.0f, 1, 1, 0x08}, {1403, 2.1f, 1, 0, 0x49}, {1403, 2.2f, 1, 0, 0x48}, {400, 2.1f, 0, 0, 0x08},
        {1000, 2.19f, 0, 0, 0x09}, {999, 1.0f, 0, 0, 0x08}};
    for (const Case& c : cases) {
        kordev::RecordingEnv env;
        env.net.NetMode = 4;
        env.powerMode = c.power;
        env.flickerMode = c.flicker;
        EXPECT_EQ(kordev::ReceivedValueFlags(c.group, c.firmware, env), c.flags) << c.group << " " << c.firmware;
    }
}

TEST_F(ReceivedValuesTest, PowerValueReachesItsChannelInPowerMode)
{
    kortest::SetNetwork(device, 4);
    const SChannelID id = Id(23, 9, 3);
    ASSERT_TRUE(kortest::ChannelsOf(device, id).empty()); // without power mode
    kortest::SetModes(device, 1, 0);
    buffers.AttachAll(device);
    const auto target = kortest::ChannelsOf(device, id);
    ASSERT_FALSE(target.empty());
    // Group 403 takes the power bit, so its value belongs to the channel that exists in power mode
    // only.
    connection->Queue(403, 0, 12.5f, 10, 1500);
    EXPECT_EQ(connection->Report(), VARNIS_OK);
    EXPECT_EQ(buffers.CountOf(target.front()), 1u);
    tamro::TvValue last;
    target.front()->GetLastValue(last);
    EXPECT_FLOAT_EQ(last.GetValue(), 12.5f);
}

TEST_F(ReceivedValuesTest, EventValueTakesTheVariantBitBelowFirmware22)
{
    kortest::SetNetwork(device, 3);
    buffers.AttachAll(device);
    // The two ids differ only in the value type, 6 against 8. The same group 1400 reaches the
    // first with firmware 2.1, where the variant bit is set, and the second with 2.2.
    const auto mean = kortest::ChannelsOf(device, Id(1, 5, 6));
    const auto extreme = kortest::ChannelsOf(device, Id(1, 5, 8));
    ASSERT_FALSE(mean.empty());
    ASSERT_FALSE(extreme.empty());
    device.SetFirmwareVersion(2.1f);
    connection->Queue(1400, 0, 3.0f);
    connection->Report();
    EXPECT_EQ(buffers.CountOf(mean.front()), 1u);
    EXPECT_EQ(buffers.CountOf(extreme.front()), 0u);
    device.SetFirmwareVersion(2.2f);
    connection->Queue(1400, 0, 4.0f);
    connection->Report();
    // The counts add up over both reports: this 1 is still the value from the first one.
    EXPECT_EQ(buffers.CountOf(mean.front()), 1u);
    EXPECT_EQ(buffers.CountOf(extreme.front()), 1u);
}

TEST_F(ReceivedValuesTest, FlickerBitOnlyInFlickerMode)
{
    kortest::SetNetwork(device, 4);
    for (int mode : {0, 1}) {
        kortest::SetModes(device, 0, mode);
        // Fresh buffers for each mode, attached after the mode is set, so they cover the channels
        // of that mode and count from zero.
        kortest::ChannelBuffers attached;
        attached.AttachAll(device);
        // The expected id comes from the group conversion itself, with network type 4 and the
        // flicker mode as the last argument.
        const SChannelID id =
            kordev::ConvertDeviceId(420, 0, kordev::MakeFlagByte(0, 4, 0, mode)).GetChannelID();
        const auto target = kortest::ChannelsOf(device, id);
        ASSERT_FALSE(target.empty()) << mode;
        EXPECT_EQ(target.front()->GetChannelIDNetworkType().GetFlickerMode(), mode);
        connection->Queue(420, 0, 1.0f);
        connection->Report();
        EXPECT_EQ(attached.CountOf(target.front()), 1u) << mode;
    }
}

TEST_F(ReceivedValuesTest, WithoutBuffersTheResultIsSix)
{
    kortest::SetNetwork(device, 4);
    kortest::SetModes(device, 0, 1);
    // Makes sure the channel exists, so that the failure below comes from the missing buffer. A
    // value without a channel would be dropped with VARNIS_OK.
    ASSERT_FALSE(kortest::ChannelsOf(device, SChannelID(0x03010014)).empty());
    connection->Queue(420, 0, 1.0f);
    EXPECT_EQ(device.UpdateReceivedValues(), VARNIS_FAILED);
}

TEST_F(ReceivedValuesTest, ValueWithoutChannelIsDropped)
{
    buffers.AttachAll(device);
    connection->Queue(9999, 7, 1.0f);
    EXPECT_EQ(device.UpdateReceivedValues(), VARNIS_OK);
    for (tamro::TvChannel* channel : *device.GetActiveChannelList())
        EXPECT_EQ(buffers.CountOf(channel), 0u);
}

TEST_F(ReceivedValuesTest, NoBufferHandedOverGivesZeroAndNoReports)
{
    // The counter sits on whichever channel is first in the list, without regard to group 403,
    // because an update makes all the channels report.
    kortest::ReportCounter count(device.GetActiveChannelList()->front()->GetUpdSnd());
    connection->handsOver = false;
    connection->Queue(403, 0, 1.0f);
    EXPECT_EQ(device.UpdateReceivedValues(), VARNIS_OK);
    EXPECT_EQ(count.n, 0);
    // Nothing is queued again; handing the buffer over is the only change, so the one report is
    // due to it.
    connection->handsOver = true;
    device.UpdateReceivedValues();
    EXPECT_EQ(count.n, 1); // every channel reports, with or without a value
}

TEST_F(ReceivedValuesTest, WithoutListCountAndFinishedGiveZero)
{
    device.DeleteChannelList();
    EXPECT_EQ(device.GetChnCount(), 0);
    EXPECT_EQ(device.UpdateReceivedValuesFinished(), VARNIS_OK);
    EXPECT_EQ(device.GetChnCount(), 0);
    // Asking for the list builds it again, whereas GetChnCount and UpdateReceivedValuesFinished
    // above leave it missing and answer with zero.
    EXPECT_GT(long(device.GetActiveChannelList()->size()), 0);
    EXPECT_EQ(device.GetChnCount(), long(device.GetActiveChannelList()->size()));
}

// The device hands each value to the channel the index finds.
TEST(ActiveChannels, OnlyTheFirstOfTwoChannelsWithOneIdIsFound)
{
    kordev::ActiveChannels channels;
    tamro::SChannelIDNetworkType id(Id(1, 9, 3), 0);
    for (int n = 0; n < 2; ++n)
        channels.Owned().push_back(
            fnCreateChannel(new tamro::TvQuantity(6000, 0), tamro::TvRange(0, 1), id));
    // Closes the filling: the channels are all added through Owned() before Finish() and looked up
    // only after it.
    channels.Finish();
    EXPECT_EQ(channels.Find(Id(1, 9, 3).GetDWORD()), channels.View()[0]);
    EXPECT_EQ(channels.FindLinear(Id(1, 9, 3).GetDWORD()), channels.View()[0]);
    // An id that differs only in the phase must give null, not the nearest entry.
    EXPECT_EQ(channels.Find(Id(1, 10, 3).GetDWORD()), nullptr);
}

TEST_F(ReceivedValuesTest, IndexGivesTheLinearScansResult)
{
    kortest::SetNetwork(device, 4);
    kordev::ActiveChannels channels;
    // Copies the ids of the device's real list, so the index is tried on the set it has to serve,
    // including ids that occur more than once.
    for (tamro::TvChannel* channel : *device.GetActiveChannelList())
        channels.Owned().push_back(fnCreateChannel(new tamro::TvQuantity(6000, 0), tamro::TvRange(0, 1),
                                                   const_cast<tamro::SChannelIDNetworkType&>(
                                                       channel->GetChannelIDNetworkType())));
    channels.Finish();
    ASSERT_GT(channels.Size(), 500u);
    for (tamro::TvChannel* channel : channels.View()) {
        const uint32_t id = channel->GetChannelIDNetworkType().GetChannelID().GetDWORD();
        // The linear scan is the reference. Where an id occurs twice, both ways must settle on the
        // same channel.
        EXPECT_EQ(channels.Find(id), channels.FindLinear(id));
    }
    EXPECT_EQ(channels.Find(0xFFFFFFFF), nullptr);
}

TEST_F(ReceivedValuesTest, ChannelGroupsAreKeptUntilTheChannelsGo)
{
    kordev::ChannelGroupMap* groups = device.GetChannelList();
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(device.GetChannelList(), groups);
    // Each grouped channel must be in the active list, and the group sizes must add up to the
    // list's size, so that no channel is left without a group.
    size_t members = 0;
    std::set<tamro::TvChannel*> listed(device.GetActiveChannelList()->begin(), device.GetActiveChannelList()->end());
    for (const auto& [key, group] : *groups) {
        EXPECT_LT(key, 0x100);
        for (tamro::TvChannel* channel : group->GetChannels())
            EXPECT_TRUE(listed.count(channel));
        members += group->GetChannels().size();
    }
    EXPECT_EQ(members, listed.size());

    // After Configure: groups of the new channels only.
    kortest::SetNetwork(device, 1);
    device.Configure("", 0);
    // The map has to be fetched again, since the groups go with their channels. The pointers in
    // listed are out of date too; only its size is used from here on.
    groups = device.GetChannelList();
    std::set<tamro::TvChannel*> now(device.GetActiveChannelList()->begin(), device.GetActiveChannelList()->end());
    members = 0;
    for (const auto& [key, group] : *groups) {
        for (tamro::TvChannel* channel : group->GetChannels())
            EXPECT_TRUE(now.count(channel));
        members += group->GetChannels().size();
    }
    EXPECT_EQ(members, now.size());
    // The two network types give lists of different length, which shows that the list was really
    // rebuilt.
    EXPECT_NE(now.size(), listed.size());
}
