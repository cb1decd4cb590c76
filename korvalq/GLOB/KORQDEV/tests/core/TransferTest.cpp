// Scheduling the automatic data transfer on a fake clock.
#include "common/DeviceKit.h"
#include "common/FakeComm.h"

#include "KorQDev/device/KorDevice.h"

#include "Tamro32/cfg/XCfgManager.h"

#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

using kordev::ConnectionKind;

namespace {

// Each TransferData call stands for one round of the scheduler: the device decides whether a
// transfer, a time synchronisation, both or neither is due and passes that to its connection
// configuration. The fake configuration records the decision as a pair and returns a preset
// result, which in turn decides whether the due times move on. Tests advance the fake clock
// between calls and compare the recorded pairs. The last tests follow the receivers and the
// connection through opening, closing and the end of the device.
constexpr auto kStart = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

class TransferTest : public ::testing::Test {
protected:
    // The tick count starts just below a 32-bit wrap.
    sys::FakeClock clock{0xFFFF0000u, kStart};
    // Has to be in place before the device is built, because the device takes its default start
    // time from the clock. That makes a first transfer due at once unless StartAt moves it.
    sys::ScopedClock scope{clock};
    kortest::ScopedFakeComm comm;
    XCfgManager manager;
    KorDevice device{&manager};

    // Returns the configuration just made. It belongs to the device's connection, so the reference
    // holds only until the next change of connection.
    kortest::FakeCfg& UseKind(ConnectionKind kind)
    {
        comm.manager.chooseNext = true;
        comm.manager.next = kind;
        device.ConfigureConnection(0, 1);
        return *static_cast<kortest::FakeCfg*>(device.GetConnectionCfg());
    }
    // The start of the transfer `seconds` after the clock's start.
    void StartAt(uint32_t seconds)
    {
        SDataTransferInfo info;
        // Read first so that the interval and the ring buffer size survive when only the start is
        // replaced.
        device.GetDataTransferInfo(info);
        // Repeats the seconds of kStart; the two numbers must change together, or the offsets no
        // longer count from the clock's start.
        info.Start = CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(1'800'000'000u + seconds, 0);
        device.SetDataTransferInfo(info);
    }
    void Call() { device.TransferData(nullptr, GUID{}); }
    // Each pair is transfer first, synchronisation second: {false, true} is a synchronisation
    // alone.
    static std::vector<std::pair<bool, bool>> Made(const kortest::FakeCfg& cfg)
    {
        std::vector<std::pair<bool, bool>> calls;
        for (const auto& t : cfg.transfers)
            calls.emplace_back(t.transfer, t.sync);
        return calls;
    }
};

using Calls = std::vector<std::pair<bool, bool>>;

} // namespace

TEST_F(TransferTest, FirstTransferOnceTheStartHasPassedThenAfterTheInterval)
{
    auto& cfg = UseKind(ConnectionKind::Modem);
    StartAt(10);
    Call(); // before the start
    EXPECT_TRUE(cfg.transfers.empty());
    clock.Advance(10'000);
    Call(); // due: never transferred
    EXPECT_EQ(Made(cfg), (Calls{{true, false}}));
    // The tick count started 65 536 ms below the wrap and has used 10 000 of them. Another 60 000
    // makes 70 000, so the interval ends 4 464 ms after the wrap, and the elapsed time must still
    // come out as 60 000.
    clock.Advance(59'999);
    Call();
    EXPECT_EQ(cfg.transfers.size(), 1u);
    clock.Advance(1); // 60 s, across the 32-bit wrap of the tick count
    Call();
    EXPECT_EQ(Made(cfg), (Calls{{true, false}, {true, false}}));
}

TEST_F(TransferTest, FailingOrCancelledTransferKeepsBothDueTimes)
{
    auto& cfg = UseKind(ConnectionKind::Serial);
    device.SetTimeSync(true, 1, false);
    // Any result other than 0 counts as not done. The clock stands still in this loop, so each
    // call tries both again only because the due times were kept.
    for (uint32_t result : {0x10018u, 0x10039u, 1u}) {
        cfg.transferResult = result;
        Call();
        EXPECT_EQ(cfg.transfers.back().transfer, true);
        EXPECT_EQ(cfg.transfers.back().sync, true);
    }
    cfg.transferResult = 0;
    Call();
    EXPECT_EQ(cfg.transfers.size(), 4u);
    Call(); // both done now
    EXPECT_EQ(cfg.transfers.size(), 4u);
    // Satisfies both intervals at once, the default 60 s of the transfer and the one minute of the
    // synchronisation.
    clock.Advance(60'000);
    Call();
    EXPECT_EQ(cfg.transfers.size(), 5u);
}

TEST_F(TransferTest, ProfibusIsDueOnEveryCall)
{
    auto& cfg = UseKind(ConnectionKind::Profibus);
    // The start is an hour ahead and the clock does not move, so neither start nor interval can
    // explain the two transfers.
    StartAt(3600);
    Call();
    Call();
    EXPECT_EQ(Made(cfg), (Calls{{true, false}, {true, false}}));
}

TEST_F(TransferTest, SyncWithNoConnectionOnlyWithATransfer)
{
    auto& cfg = UseKind(ConnectionKind::Modem);
    SDataTransferInfo info;
    device.GetDataTransferInfo(info);
    // 600 s against a synchronisation every 2 minutes, so the synchronisation falls due well
    // before the next transfer.
    info.Interval = CPQMSecTimeSpan(600, 0);
    device.SetDataTransferInfo(info);
    device.SetTimeSync(true, 2, true);
    Call();
    EXPECT_EQ(Made(cfg), (Calls{{true, true}}));
    clock.Advance(120'000); // a sync is due, a transfer is not
    Call();
    EXPECT_EQ(cfg.transfers.size(), 1u);
    device.SetTimeSync(true, 2, false); // a connection of its own is allowed
    Call();
    EXPECT_EQ(Made(cfg), (Calls{{true, true}, {false, true}}));
    // 120 s + 480 s = 600 s, so the transfer is due again. The last synchronisation was 480 s ago,
    // so it is due too and both go in one call.
    clock.Advance(480'000);
    Call();
    EXPECT_EQ(Made(cfg), (Calls{{true, true}, {false, true}, {true, true}}));
}

TEST_F(TransferTest, OutOfBandSyncIsUsedUpEvenWhenTheTransferFails)
{
    auto& cfg = UseKind(ConnectionKind::Modem);
    // The regular synchronisation is off and may not open a connection of its own, so the lone
    // {false, true} below can only come from the out-of-band request.
    device.SetTimeSync(false, 1440, true);
    cfg.transferResult = 0x10018;
    StartAt(3600); // no transfer due
    device.SetOOBTimeSync();
    Call();
    EXPECT_EQ(Made(cfg), (Calls{{false, true}}));
    Call(); // used up
    EXPECT_EQ(cfg.transfers.size(), 1u);
}

TEST_F(TransferTest, WithoutTransferNothingIsSubscribed)
{
    auto& cfg = UseKind(ConnectionKind::Modem);
    StartAt(3600);
    Call();
    EXPECT_EQ(cfg.Connection(), nullptr);
}

TEST_F(TransferTest, OneReceiverPerConnection)
{
    auto& cfg = UseKind(ConnectionKind::Modem);
    device.CreateSubscribers();
    // The second call, like the transfer after it, finds the connection already subscribed and
    // must not add another receiver.
    device.CreateSubscribers();
    Call();
    ASSERT_NE(cfg.Connection(), nullptr);
    EXPECT_EQ(cfg.GetDevice(), &device);
    // One update per report: a second receiver would find an empty buffer
    // but still make every channel report twice.
    kortest::EnableAll(device);
    TvChannelList* list = device.GetActiveChannelList();
    ASSERT_FALSE(list->empty());
    kortest::ReportCounter count(list->front()->GetUpdSnd());
    cfg.Connection()->Report();
    EXPECT_EQ(count.n, 1);
}

TEST_F(TransferTest, ProfibusStartsItsAutomaticModeOnce)
{
    auto& cfg = UseKind(ConnectionKind::Profibus);
    // More than 16 bits can hold: the automatic mode keeps 70005 - 65536 = 4469.
    device.SetTimeSync(true, 70005, false);
    Call();
    CKorQPBAutoMode* mode = cfg.GetAMO();
    ASSERT_NE(mode, nullptr);
    CAutoMode* active = nullptr;
    cfg.Connection()->GetAutoModeObject(active);
    EXPECT_EQ(active, mode);
    EXPECT_EQ(mode->GetTimeSyncInterval(), uint16_t(70005));
    Call();
    EXPECT_EQ(cfg.GetAMO(), mode);
}

TEST_F(TransferTest, CancelAndConnectionCallsReachTheConfiguration)
{
    auto& cfg = UseKind(ConnectionKind::Modem);
    device.CancelDataTransfer();
    EXPECT_TRUE(cfg.cancelled);
    device.OpenConnection();
    EXPECT_NE(cfg.Connection(), nullptr);
    device.CloseConnection();
    EXPECT_EQ(cfg.Connection(), nullptr);
    device.TransferData(nullptr, GUID{});
    EXPECT_FALSE(cfg.cancelled); // cleared before the transfer
}

// A connection that outlives its device no longer reaches it.
TEST(DeviceReceivers, ConnectionOutlivingTheDeviceNoLongerReportsToIt)
{
    kortest::ScopedFakeComm comm;
    XCfgManager manager;
    // Declared outside the block so that the connection outlives the device.
    std::unique_ptr<kortest::FakeDevConnection> kept;
    {
        KorDevice device(&manager);
        comm.manager.chooseNext = true;
        comm.manager.next = ConnectionKind::Modem;
        device.ConfigureConnection(0, 0);
        device.CreateSubscribers();
        // Takes ownership from the configuration, which would otherwise destroy the connection
        // together with the device.
        kept = static_cast<kortest::FakeCfg*>(device.GetConnectionCfg())->TakeConnection();
        ASSERT_NE(kept, nullptr);
        kept->Queue(400, 0, 1.0f);
        EXPECT_EQ(kept->Report(), VARNIS_OK);
    }
    kept->Queue(400, 0, 1.0f);
    EXPECT_EQ(kept->Report(), VARNIS_OK); // clean under ASan: no receiver is left
}
