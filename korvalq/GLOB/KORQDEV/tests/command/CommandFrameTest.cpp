// The frame of every command over a pty to the simulated device: open once,
// log on with the password padded or cut to 8 characters, log off; a
// refused logon leaves the link open; the password is never logged.
#include "command/CommandLink.h"

#include "Util/Log.h"
#include "testsupport/TempDir.h"

using namespace kortest;
using kordev::ConnectionKind;

namespace {

using CommandFrame = CommandLink;

// "abc" gets five blanks, the empty password eight, and "0123456789" loses its "89".
TEST_F(CommandFrame, LogonPadsOrCutsThePasswordToEightCharacters)
{
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "L00008abc     "}, {"", "L00008        "}, {"0123456789", "L0000801234567"}};
    for (const auto& [password, request] : cases) {
        SCOPED_TRACE(password);
        MakeDevice(ConnectionKind::Serial, password);
        ASSERT_EQ(device->ExecuteCommand(CmdOpen, true, nullptr), 0u);
        // Drops whatever the device has got so far, so the comparison below covers the logon and
        // logoff alone.
        Requests();
        EXPECT_EQ(device->ExecuteCommand(CmdLogon, true, nullptr), 0u);
        EXPECT_EQ(device->ExecuteCommand(CmdLogoff, true, nullptr), 0u);
        EXPECT_EQ(Requests(), (std::vector<std::string>{request, "L10000"}));
    }
}

TEST_F(CommandFrame, TwoCommandsOpenOnceAndLogOnAndOffTwice)
{
    MakeDevice(ConnectionKind::Serial);
    EXPECT_EQ(device->ExecuteCommand(CmdStartRecording, false, nullptr), 0u);
    EXPECT_EQ(device->ExecuteCommand(CmdStopRecording, false, nullptr), 0u);
    EXPECT_EQ(Opened(), 1);
    // Each command has its own logon and logoff around it, while the link is opened once for both.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"L00008abc     ", "M20000", "L10000", "L00008abc     ",
                                                    "M40000", "L10000"}));
    EXPECT_TRUE(SerialCfg()->GetPort()->IsOpen()) << "a command leaves the link open";
}

TEST_F(CommandFrame, ARefusedLogonLeavesTheLinkOpenAndSendsNothingElse)
{
    MakeDevice(ConnectionKind::Serial);
    // Another length, another 6 bytes, refusals of each type.
    const std::vector<std::string> refusals{"a00001x", "a10000", "e00000", "g00000", "x00000"};
    for (const std::string& answer : refusals) {
        SCOPED_TRACE(answer);
        sim.SetAnswer("L00008", answer, true);
        // Every kind of refusal ends in the same result code.
        EXPECT_EQ(device->ExecuteCommand(CmdStartRecording, false, nullptr), 0x4000Fu);
        EXPECT_EQ(Requests(), std::vector<std::string>{"L00008abc     "}) << "no start, no logoff";
        EXPECT_TRUE(SerialCfg()->GetPort()->IsOpen());
    }
    // An accepting answer again, so that the next command can run through on the link left open.
    sim.SetAnswer("L00008", "a00000", true);
    EXPECT_EQ(device->ExecuteCommand(CmdStartRecording, false, nullptr), 0u);
    EXPECT_EQ(Opened(), 1) << "the next command finds the link open and logs on again";
    // Five refused logons and the accepted one make six; the single logoff belongs to the accepted
    // one.
    EXPECT_EQ(sim.Logons(), static_cast<int>(refusals.size()) + 1);
    EXPECT_EQ(sim.Logoffs(), 1);
    EXPECT_FALSE(sim.LoggedOn());
}

TEST_F(CommandFrame, ThePasswordIsNeverLogged)
{
    const std::string log = dir / "log.txt";
    // Switched on before the device exists, so the log covers all of its traffic.
    EnableLogOutput(log.c_str());
    MakeDevice(ConnectionKind::Serial, "geheim12");
    sim.SetAnswer("L00008", "a00001x", true);
    EXPECT_EQ(device->ExecuteCommand(CmdStopRecording, true, nullptr), 0x4000Fu);
    DisableLogOutput();
    // Shows that the password really went over the line; otherwise its absence from the log would
    // prove nothing. The eight stars below stand for its eight characters.
    EXPECT_EQ(sim.LastPassword(), "geheim12");
    const std::string text = testsupport::ReadFile(log);
    EXPECT_NE(text.find("L00008********"), std::string::npos) << text;
    EXPECT_EQ(text.find("geheim12"), std::string::npos) << text;
}

TEST_F(CommandFrame, GetStatusReadsTheStatusForTheCaller)
{
    MakeDevice(ConnectionKind::Serial);
    KorQStatus* status = nullptr;
    ASSERT_EQ(device->GetLastStatus(&status), 0u);
    // The caller owns the status. It is taken over before the next assertion, which could leave
    // the test early.
    std::unique_ptr<KorQStatus> owned(status);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->GetMeasState(), 1) << "not started";
    // Reading the status runs in a frame of its own, closed again before the call returns.
    EXPECT_EQ(sim.Logons(), 1);
    EXPECT_EQ(sim.Logoffs(), 1);
}

} // namespace
