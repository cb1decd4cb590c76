// KORVAL Q devices behind the communication server (software device -26):
// every redirector command runs through the server program on a simulated
// device and leaves it as the same command over a direct serial link
// leaves a second one.
#include "common/ServerProcess.h"

#include "KorQDev/command/ReDirCommCmdInterface.h"
#include "kortest/ChoosingLinkManager.h"
#include "KorQDev/config/ReDirConnectionCfg.h"
#include "KorQDev/config/ReDirDeviceList.h"
#include "KorQDev/config/SerialConnectionCfg.h"
#include "KorQDev/device/KorDevice.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Comm/RedirConnection.h"
#include "Tamro32/cfg/MemoryPageControls.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"

#include <gtest/gtest.h>

using namespace cstest;

namespace {

// Makes TCP ports on the test server's port; the rest as the library does.
using Manager = kortest::ChoosingLinkManager;

// The length comes from the buffer's size, so the text needs no terminating zero and keeps any
// zero bytes inside it.
std::string TextOf(const CGlbMem& m) { return {reinterpret_cast<const char*>(m.GetPtr()), m.GetSize()}; }

// Replaces the content: the buffer is emptied before the text is appended, so an empty text simply
// clears it.
void SetText(CGlbMem& m, const std::string& text)
{
    m.Recycle();
    m.AddTail(static_cast<unsigned long>(text.size()), text.data());
}

// Two simulated devices on pseudo terminals. One is reached from redirDevice through the server
// process, the other from directDevice over its own serial link. Tests send commands through these
// and then look at the device models.
class SWDeviceTest : public testing::Test {
protected:
    // A failed assertion here returns at once and skips the test body, but TearDown still runs. It
    // therefore has to cope with devices and a process that were never made.
    void SetUp() override
    {
        CKorQDevConnectionmanager::SetInstance(&manager);
        tamro::SetMessageSeam(&messages);
        ASSERT_EQ(behindSim.StartPty(behindPath), 0);
        ASSERT_EQ(directSim.StartPty(directPath), 0);
        const std::string kqd = setup.dir / "meter.kqd";
        // The path is known only once the simulator has started its terminal. The server opens
        // this one; the test's own serial link uses directPath.
        testsupport::WriteFile(kqd, "[KorPCConnection]\nConnection=CSerialConnectionCfg\nPortName=" + behindPath +
                                        "\nAddress=1\nBaudRate=9600\n");
        // The number 7 is what ties the client to this section: the redirector configuration and
        // the job blocks below use it too. The device list gives the section's name without its
        // "KorQ " prefix.
        setup.Write("", "[KorQ Meter A]\nFile=" + kqd + "\nDeviceID=7\n");
        process = StartListening(setup);
        ASSERT_NE(process, nullptr);
        manager.serverPort = setup.port;

        redirDevice = std::make_unique<KorDevice>();
        auto* redir = manager.Add<CReDirConnectionCfg>();
        redir->SetIPAddress("127.0.0.1");
        redir->SetDeviceID(7);
        // There is one choice for the whole manager, so it must be set right before the
        // ConfigureConnection it is meant for. The device keeps its configuration when the choice
        // later moves to the serial one.
        manager.chosen = redir;
        redirDevice->ConfigureConnection(0, 0);

        directDevice = std::make_unique<KorDevice>();
        auto* serial = manager.Add<CSerialConnectionCfg>();
        serial->SetPortName(directPath);
        serial->SetAddress(1);
        manager.chosen = serial;
        directDevice->ConfigureConnection(0, 0);
    }
    void TearDown() override
    {
        // The devices go first, while the manager, the server and the simulators they are linked
        // to still exist. The manager is a member of the fixture, so its global pointer is cleared
        // before it is destroyed.
        redirDevice.reset();
        directDevice.reset();
        process.reset();
        tamro::SetMessageSeam(nullptr);
        CKorQDevConnectionmanager::SetInstance(nullptr);
        behindSim.Stop();
        directSim.Stop();
    }

    // The command on both devices; the same data for both.
    void Both(CommCmdTp command, const std::string& text = {}, bool withData = false)
    {
        // Each device gets a buffer of its own, as a command may write into it; a shared one could
        // hand the first device's output to the second.
        CGlbMem behindData, directData;
        SetText(behindData, text);
        SetText(directData, text);
        EXPECT_EQ(redirDevice->ExecuteCommand(command, true, withData ? &behindData : nullptr), 0u) << command;
        EXPECT_EQ(directDevice->ExecuteCommand(command, true, withData ? &directData : nullptr), 0u) << command;
        ExpectSameState(command);
    }
    void ExpectSameState(CommCmdTp command)
    {
        devsim::DeviceModel& a = behind.Model();
        devsim::DeviceModel& b = direct.Model();
        EXPECT_EQ(a.Recording(), b.Recording()) << command;
        // Start and stop "now" read each device's own clock.
        if (command == CmdStartRecordingAt || command == CmdRecordInterval) {
            EXPECT_EQ(a.RecordingStart(), b.RecordingStart()) << command;
            EXPECT_EQ(a.RecordingEnd(), b.RecordingEnd()) << command;
        }
        // Compared after every command, not just CmdSendTime, so a command that set the clock on
        // one path only would show as well.
        EXPECT_EQ(a.LastClockSet(), b.LastClockSet()) << command;
        EXPECT_EQ(a.File(1), b.File(1)) << command;
        EXPECT_EQ(behind.LoggedOn(), direct.LoggedOn()) << command;
    }

    ServerSetup setup;
    Manager manager;
    tamro::RecordingMessageSeam messages;
    // Declared before the simulators built on them, so they are destroyed after them.
    devsim::Device behind{1}, direct{1};
    devsim::Simulator behindSim{behind}, directSim{direct};
    std::string behindPath, directPath;
    std::unique_ptr<testsupport::ChildProcess> process;
    std::unique_ptr<KorDevice> redirDevice, directDevice;
};

TEST_F(SWDeviceTest, CommandsLeaveTheDeviceAsTheDirectLinkDoes)
{
    // The commands build on each other: each starts from the state the previous one left, so their
    // order is part of the test.
    Both(CmdSendTime, "TimeToSet:2024:03:01:12:00:00", true);
    Both(CmdStartRecording);
    Both(CmdStopRecording);
    Both(CmdStartRecordingAt, "TimeToStart:2030:1:2:3:4:0", true);
    Both(CmdStopRecordingAndClear);
    // The two entries follow each other without a separator. They span two hours, 03:04 to 05:04,
    // and lie after the 2024 time sent above.
    Both(CmdRecordInterval, "TimeToStartIntervall:2030:01:02:03:04:00TimeToStopIntervall:2030:01:02:05:04:00", true);
    Both(CmdStopRecording);
    Both(CmdSendParameters, "[Allgemein]\r\nName=Behind\r\n", true);
    // Equal files would also result if neither device had stored anything, so the text itself is
    // looked for.
    EXPECT_NE(behind.Model().File(1).find("Name=Behind"), std::string::npos);
}

// The client logs on around the start; the server does not log on again.
TEST_F(SWDeviceTest, StartRecordingCostsTheDeviceNoMoreTelegramsThanADirectLink)
{
    for (int round = 0; round < 2; ++round) {
        // The request counters run on over the rounds, so each round compares differences. The
        // logons below are compared as totals.
        const uint64_t behindBefore = behind.Requests(), directBefore = direct.Requests();
        Both(CmdStartRecording);
        EXPECT_EQ(behind.Requests() - behindBefore, direct.Requests() - directBefore) << round;
        EXPECT_EQ(behind.Logons(), direct.Logons()) << round;
        Both(CmdStopRecording);
    }
}

// The answer to a client that went while its job ran finds no link; the
// next client is served.
TEST_F(SWDeviceTest, ClientThatGoesMidJobLeavesTheDeviceServed)
{
    auto* cfg = static_cast<CReDirConnectionCfg*>(redirDevice->GetConnectionCfg());
    ASSERT_EQ(redirDevice->ExecuteCommand(CmdOpen, true, nullptr), 0u);
    CRedirConnection* conn = cfg->GetRedirConnection();
    ASSERT_NE(conn, nullptr);
    // The blocks go straight to the connection because ExecuteCommand would not return while the
    // job is still running.
    const std::string open = CReDirCommCmdInterface::JobBlock(7, CmdOpen, nullptr);
    CommResTp opened;
    ASSERT_EQ(conn->DoSWDevJob(open.data(), static_cast<uint32_t>(open.size()), opened,
                               CReDirCommCmdInterface::kJobTimeoutMs, nullptr, CReDirConnectionCfg::kSWDevId, 0, -1),
              0u);
    // Read before the job starts; the first request beyond this count shows that the job has
    // reached the device.
    const uint64_t before = behind.Requests();
    // Holds the answer back for a second, which leaves time to drop the link while the job is
    // under way.
    behind.SetDelay(1000, 1);
    const std::string block = CReDirCommCmdInterface::JobBlock(7, CmdLogon, nullptr);
    CommResTp record;
    ASSERT_EQ(conn->StartSWDevJob(block.data(), static_cast<uint32_t>(block.size()), record,
                                  CReDirCommCmdInterface::kJobTimeoutMs, nullptr, CReDirConnectionCfg::kSWDevId, 0, -1),
              0u);
    ASSERT_TRUE(testsupport::Eventually([&] { return behind.Requests() > before; })) << "the device has the job";
    conn->StopDataTransfer();
    EXPECT_EQ(cfg->Close(true), 0u);
    // The job writes its result into this local record, so the test waits until it is no longer
    // running.
    EXPECT_TRUE(testsupport::Eventually([&] { return record.GetEndResult() != comm::kStatusRunning; }));

    // The link was closed above, so this command has to open a new one.
    EXPECT_EQ(redirDevice->ExecuteCommand(CmdStartRecording, true, nullptr), 0u);
    EXPECT_EQ(behind.Model().Recording(), devsim::RecordingType::Infinite);
    EXPECT_FALSE(process->WaitFor(0)) << "the server runs on";
}

TEST_F(SWDeviceTest, ReadsReturnTheDevicesData)
{
    behind.Model().SetFile(1, "[Allgemein]\r\nName=Geladen\r\n");
    CGlbMem data;
    EXPECT_EQ(redirDevice->ExecuteCommand(CmdLoadParameters, true, &data), 0u);
    EXPECT_EQ(TextOf(data), "[Allgemein]\r\nName=Geladen\r\n");

    // Clears the text of the previous read, so that the next check sees only the new answer.
    SetText(data, "");
    EXPECT_EQ(redirDevice->ExecuteCommand(CmdReadIdentification, true, &data), 0u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(TextOf(data).rfind("g000", 0), 0u) << TextOf(data);

    SetText(data, "");
    EXPECT_EQ(redirDevice->ExecuteCommand(CmdShowDeviceStatus, true, &data), 0u);
    EXPECT_EQ(TextOf(data), behind.Model().StatusText());
    EXPECT_FALSE(behind.LoggedOn());
}

TEST_F(SWDeviceTest, DeviceListInterruptResumeAndClose)
{
    auto& cmd = static_cast<CReDirCommCmdInterface&>(*redirDevice->GetCommCmdInterface());
    EXPECT_EQ(redirDevice->ExecuteCommand(CmdInterruptServerTransfer, true, nullptr), 0u);
    EXPECT_EQ(redirDevice->ExecuteCommand(CmdResumeServerTransfer, true, nullptr), 0u);

    auto* cfg = static_cast<CReDirConnectionCfg*>(redirDevice->GetConnectionCfg());
    CRedirConnection* conn = cfg->GetRedirConnection();
    ASSERT_NE(conn, nullptr);
    const std::string request = kordev::DeviceListRequest();
    CommResTp record;
    // The list is asked of software device 0, not kSWDevId, and the request names no device
    // number.
    ASSERT_EQ(conn->DoSWDevJob(request.data(), static_cast<uint32_t>(request.size()), record,
                               kordev::kDeviceListTimeoutMs, nullptr, 0, 0, -1),
              0u);
    const auto entries = kordev::ParseDeviceList(record.m_Data.GetPtr(), record.m_Data.GetSize());
    // Comparing whole vectors also checks that there is exactly one entry.
    EXPECT_EQ(entries, (std::vector<kordev::RedirDeviceEntry>{{7, "Meter A"}}));

    EXPECT_EQ(cmd.Close(true), 0u);
    EXPECT_FALSE(cfg->GetPort()->IsOpen());
    // An unknown device: the server's answer says so.
    cfg->SetDeviceID(8);
    // The setup has only device 7, so 8 matches no section. The command must reopen the closed
    // link to get this result.
    EXPECT_EQ(redirDevice->ExecuteCommand(CmdStartRecording, true, nullptr), 0x1000Eu);
}

// The server answers once the device took the restart; the device's reboot
// wait (125 s) follows at the server, past the client's job time-out.
TEST_F(SWDeviceTest, RestartIsAnsweredBeforeTheDevicesRebootWait)
{
    behind.Model().SetRestartMs(300);
    EXPECT_EQ(redirDevice->ExecuteCommand(CmdRestartDevice, true, nullptr), 0u);
    // Exactly one: the restart is neither lost nor sent twice on its way through the server.
    EXPECT_EQ(behind.Model().Restarts(), 1u);
    EXPECT_FALSE(behind.LoggedOn());
}

TEST_F(SWDeviceTest, ARefusedRestartIsTheAnswersResult)
{
    behind.SetAnswer("R00000", devsim::kBusyObject);
    // The device's refusal has to come back through the server as a result of its own, not as
    // success. The model must show no restart, and the device must not stay logged on.
    EXPECT_EQ(redirDevice->ExecuteCommand(CmdRestartDevice, true, nullptr), 0x1000Au);
    EXPECT_EQ(behind.Model().Restarts(), 0u);
    EXPECT_FALSE(behind.LoggedOn());
}

} // namespace
