// The serial connection configurations over a pty to the simulated device:
// the port from the manager, open, a command, close, the status window.
#include "CfgLink.h"

#include "KorQDev/config/SerialConnectionCfg.h"
#include "KorQDev/connection/KorQDevConnection.h"

#include "Comm/Port.h"
#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/status/StatusWnd.h"
#include "Util/ErrText.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// A serial configuration whose connection refuses to be bound.
using UnboundCfg = kortest::UnboundCfg<kordev::CSerialLinkCfg<kordev::ConnectionKind::Serial>>;

// One simulated device with address 1 sits behind a pty. SetUp stores the pty's path and Make puts
// it into each configuration it hands out, so a test gets a working line without naming a port
// itself.
class SerialCfgLink : public kortest::CfgLinkTest {
protected:
    void SetUp() override
    {
        // The pty comes first because it fills the path that Make uses. If it can't be started,
        // the fatal assertion keeps the test body from running.
        ASSERT_EQ(sim.StartPty(path), 0);
        CfgLinkTest::SetUp();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the base is taken down while the pty is still there.
        CfgLinkTest::TearDown();
        sim.Stop();
    }

    template <class T>
    T* Make(int address)
    {
        // This template hides the one of the base, so the call has to be qualified. Without it
        // Make would call itself without end.
        T* typed = CfgLinkTest::Make<T>(address);
        typed->SetPortName(path);
        return typed;
    }

    // The simulator keeps using the device, so the device is declared first and destroyed last.
    devsim::Device device{1};
    devsim::Simulator sim{device};
    std::string path;
};

TEST_F(SerialCfgLink, OpenSetTimeClose)
{
    auto* cfg = Make<CSerialConnectionCfg>(1);
    CKorQDevConnection* conn = cfg->GetConnection(false);
    ASSERT_NE(conn, nullptr);
    // GetConnection alone already claims the port in the manager. Open comes later and has its own
    // result.
    EXPECT_EQ(manager.GetUseCount(*cfg->PortString()), 1u);
    ASSERT_EQ(cfg->Open(false), 0u);
    EXPECT_TRUE(cfg->GetPort()->IsOpen());
    const CPQUTCTimeStamp when = CPQUTCTimeStamp::CreateUTCTimeStamp(2001, 2, 3, 4, 5, 6, 0);
    EXPECT_EQ(conn->SetDeviceTime(when), 0u);
    // The time is sent day first: 3 February 2001, 04:05:06 ends the request as 03022001 and
    // 040506.
    EXPECT_EQ(device.Received(), (std::vector<std::string>{"G00000", "K0001403022001040506"}))
        << "the line's first job opens with the resync";
    ASSERT_EQ(cfg->Close(false), 0u);
    EXPECT_FALSE(cfg->GetPort()->IsOpen());
    const std::string description = path + " / 1";
    // The description is the port name and the address joined by " / ". The two lines are parted
    // by CRLF, with none after the last.
    EXPECT_EQ(StatusText(), "Verbindung zum Gerät " + description + " aufgebaut.\r\nVerbindung zum Gerät " +
                                description + " abgebaut.");
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(SerialCfgLink, AStoredByIdNameOpensTheDeviceBehindIt)
{
    // As /dev/serial/by-id names a USB adapter: a link to the terminal.
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "serial/by-id");
    const std::string byId = dir / "serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3V2F-if00-port0";
    std::filesystem::create_symlink(path, byId);
    auto* cfg = Make<CSerialConnectionCfg>(1);
    // Replaces the pty path that Make has set, before the connection and its port are asked for.
    cfg->SetPortName(byId);
    CKorQDevConnection* conn = cfg->GetConnection(false);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(cfg->Open(false), 0u);
    const CPQUTCTimeStamp when = CPQUTCTimeStamp::CreateUTCTimeStamp(2001, 2, 3, 4, 5, 6, 0);
    EXPECT_EQ(conn->SetDeviceTime(when), 0u);
    EXPECT_EQ(device.Received(), (std::vector<std::string>{"G00000", "K0001403022001040506"}))
        << "the line's first job opens with the resync";
    ASSERT_EQ(cfg->Close(false), 0u);
    // The status lines show the name as stored, not the terminal the link resolves to.
    EXPECT_EQ(StatusText(), "Verbindung zum Gerät " + byId + " / 1 aufgebaut.\r\nVerbindung zum Gerät " + byId +
                                " / 1 abgebaut.");
}

TEST_F(SerialCfgLink, TwoDevicesOnOneLineOpenAndCloseThePortOnce)
{
    auto* first = Make<CSerialConnectionCfg>(1);
    // Only address 1 is simulated. Opening for address 2 succeeds all the same, so Open needs no
    // answer from the device.
    auto* second = Make<CSerialConnectionCfg>(2);
    ASSERT_NE(first->GetConnection(true), nullptr);
    ASSERT_NE(second->GetConnection(true), nullptr);
    // Both configurations have the same port settings and differ only in the address, so the
    // manager must give them the same port object.
    ASSERT_EQ(first->GetPort(), second->GetPort());
    ASSERT_EQ(first->Open(true), 0u);
    ASSERT_EQ(second->Open(true), 0u); // finds it open
    // The first close may only give up its own use of the port. The port itself closes with the
    // second one.
    ASSERT_EQ(first->Close(true), 0u);
    EXPECT_TRUE(second->GetPort()->IsOpen()) << "the second device still uses it";
    ASSERT_EQ(second->Close(true), 0u);
    EXPECT_FALSE(second->GetPort()->IsOpen());
}

TEST_F(SerialCfgLink, FixedSerialReachesAnyAddressAt9600)
{
    auto* cfg = Make<CFixedSerialConnectionCfg>(7);
    // This rate must have no effect: the port string checked below still says 9600.
    cfg->SetBaudRate(19200);
    CKorQDevConnection* conn = cfg->GetConnection(false);
    ASSERT_NE(conn, nullptr);
    EXPECT_NE(cfg->PortString()->find("Baudrate = 9600"), std::string::npos);
    ASSERT_EQ(cfg->Open(false), 0u);
    const CPQUTCTimeStamp when = CPQUTCTimeStamp::CreateUTCTimeStamp(2001, 2, 3, 4, 5, 6, 0);
    EXPECT_EQ(conn->SetDeviceTime(when), 0u) << "the device (address 1) answers the link's any address, not 7";
    ASSERT_EQ(cfg->Close(false), 0u);
    EXPECT_EQ(StatusText(), "") << "no status lines";
}

TEST_F(SerialCfgLink, OpenAndCloseWithoutAPortGiveNoPort)
{
    // The port names are set, but GetConnection isn't called, so neither configuration has a port.
    // Open doesn't fetch one by itself.
    auto* serial = Make<CSerialConnectionCfg>(1);
    auto* fixed = Make<CFixedSerialConnectionCfg>(1);
    // A braced list is evaluated from left to right, so each configuration is opened before it is
    // closed.
    for (auto rc : {serial->Open(false), serial->Close(false), fixed->Open(false), fixed->Close(false)})
        EXPECT_EQ(rc, kordev::kErrNoPort);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(SerialCfgLink, APortThatIsNotThereFailsToOpen)
{
    auto* cfg = Make<CSerialConnectionCfg>(1);
    cfg->SetPortName(path + "-gone");
    // The connection and its port can be had although the terminal doesn't exist. The error shows
    // only at Open.
    ASSERT_NE(cfg->GetConnection(true), nullptr);
    const uint32_t rc = cfg->Open(true);
    EXPECT_NE(rc, 0u);
    // The silent flag holds back the message box, not the line in the status window.
    EXPECT_NE(StatusText().find("Fehler beim Öffnen der Verbindung zum Gerät " + path + "-gone / 1."),
              std::string::npos);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(SerialCfgLink, ThreadsGetAndReleaseOnePort)
{
    const std::string name = "PortID = \"" + path + "\", Baudrate = 9600, OutputCopiedToInput = 0";
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                CPort* port = manager.GetPort(name, CKorQDevConnectionmanager::PortSerial, true);
                EXPECT_NE(port, nullptr);
                // Other threads may hold the same port at this moment, so the count lies between 1
                // and 4 and can't be checked for exactly 1.
                EXPECT_GE(manager.GetUseCount(name), 1u);
                manager.ReleasePort(name);
            }
        });
    for (std::thread& t : threads)
        t.join();
    // Four threads with 50 rounds make 200 gets and 200 releases. A lost update in either
    // direction would leave a count other than 0.
    EXPECT_EQ(manager.GetUseCount(name), 0u);
}

TEST_F(SerialCfgLink, AFailingInitLeavesNoConnectionAndGivesThePortBack)
{
    // This configuration holds the port throughout, so the count has a base of 1. A use kept by
    // the failing configuration would show as 2, one released too often as 0.
    auto* other = Make<CSerialConnectionCfg>(2);
    ASSERT_NE(other->GetConnection(true), nullptr);
    const std::string name = *other->PortString();
    for (bool silent : {true, false}) {
        UnboundCfg cfg;
        cfg.SetPortName(path);
        EXPECT_EQ(cfg.GetConnection(silent), nullptr);
        EXPECT_EQ(cfg.GetPort(), nullptr);
        EXPECT_EQ(manager.GetUseCount(name), 1u);
        // After the failed GetConnection there is no port left to open. This call must not add a
        // message box either, as the count below shows.
        EXPECT_EQ(cfg.Open(silent), kordev::kErrNoPort);
    }
    ASSERT_EQ(messages.Messages().size(), 1u) << "a box only when not silent";
    EXPECT_EQ(messages.Messages()[0].text, GetErrText(kortest::RefusingConnection::kRefusal));
}

} // namespace
