// A worker thread reports received values while the main thread makes the
// channels anew: the update never meets a freed list.
#include "common/DeviceKit.h"
#include "common/FakeComm.h"

#include "KorQDev/device/KorDevice.h"

#include "Tamro32/cfg/XCfgManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using kordev::ConnectionKind;

TEST(DeviceConcurrency, ReportsWhileTheChannelsAreMadeAnew)
{
    kortest::ScopedFakeComm comm;
    XCfgManager manager;
    KorDevice device(&manager);
    comm.manager.chooseNext = true;
    comm.manager.next = ConnectionKind::Modem;
    device.ConfigureConnection(0, 0);
    kortest::SetNetwork(device, 4);
    kortest::SetModes(device, 1, 1);
    device.CreateSubscribers();
    auto* connection = static_cast<kortest::FakeCfg*>(device.GetConnectionCfg())->Connection();
    ASSERT_NE(connection, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<long> reports{0};
    std::thread worker([&] {
        while (!stop.load()) {
            connection->Queue(420, 0, 1.0f);
            connection->Queue(403, 0, 2.0f);
            connection->Queue(9999, 1, 3.0f);
            connection->Report();
            ++reports;
        }
    });
    // Until the worker has run at least once, and 1,000 rounds.
    for (int round = 0; round < 1000 || reports.load() == 0; ++round) {
        device.Configure("", 0);
        if (round % 3 == 0)
            device.GetChannelList();
        device.DeleteChannelList();
        device.GetChnCount();
    }
    stop = true;
    worker.join();
    EXPECT_GT(reports.load(), 0);
    // The list first: it makes the channels anew, and the count follows it.
    const long listed = long(device.GetActiveChannelList()->size());
    EXPECT_EQ(device.GetChnCount(), listed);
}
