// Identification (14), device status (20), restart (21) and the oldest
// measured value's time (22) over a pty to the simulated device: what a host
// gets, what the user's dialogs are asked to show, failures, the restart's
// wait on the injected clock.
#include "command/CommandLink.h"

#include "common/ScopedZone.h"

#include "Comm/CommResults.h"
#include "KorQDev/command/CommandProgress.h"
#include "KorQDev/command/StatusDialogs.h"

#include "Tamro32/status/StatusWnd.h"
#include "kortest/RestartWaitClock.h"

#include <numeric>
#include <utility>

using namespace kortest;
using kordev::ConnectionKind;

namespace {

// The first six characters are a header: a letter, a digit and the length of the rest in four
// digits. Here 0062 counts 18 characters of order number, 18 of serial number, "001V01.02.03", 12
// of calibration and "50".
const std::string kAnswer = "g00062ABC1234-5DE67-8FG0000000000000012345001V01.02.0301022003103050";

// Notes the device of each call without opening a window, so a test can check both how often and
// for which device a dialog was asked for. The two redirected variants note nothing.
class CountingDialogs : public kordev::StatusDialogs {
public:
    void ShowIdentification(KorDevice& device) override { identification.push_back(&device); }
    void ShowDeviceState(KorDevice& device) override { state.push_back(&device); }
    void ShowIdentificationRedir(KorDevice&, CReDirCommCmdInterface&) override {}
    void ShowDeviceStateRedir(KorDevice&, CReDirCommCmdInterface&) override {}
    std::vector<KorDevice*> identification, state;
};

// A window's range and positions, and which kind of window was made.
class WaitWindows : public kordev::CommandProgressMaker {
public:
    // Writes into its maker rather than itself, because the command owns the window through the
    // unique_ptr and may destroy it before the test looks.
    class Window : public kordev::TransferProgress {
    public:
        explicit Window(WaitWindows& maker) : m_Maker(maker) {}
        void SetRange(int lower, int upper) override { m_Maker.range = {lower, upper}; }
        void SetPos(int pos) override
        {
            m_Maker.positions.push_back(pos);
            // -1 means that no clock is attached, which no real count of waits can be. The three
            // lists grow together, so index n speaks of the same move in each.
            m_Maker.waitsAtPos.push_back(m_Maker.clock ? m_Maker.clock->waits.load() : -1);
            m_Maker.receivedAtPos.push_back(m_Maker.sim ? m_Maker.sim->Received().size() : 0);
        }
        bool IsCanceled() const override { return false; }

    private:
        WaitWindows& m_Maker;
    };
    std::unique_ptr<kordev::TransferProgress> Make(unsigned title, unsigned text) override
    {
        made.push_back({title, text, true});
        return std::make_unique<Window>(*this);
    }
    std::unique_ptr<kordev::TransferProgress> MakeWithoutCancel(unsigned title, unsigned text) override
    {
        // The flag records which of the two factory methods the command chose; the window behaves
        // the same either way.
        made.push_back({title, text, false});
        return std::make_unique<Window>(*this);
    }
    struct Made {
        unsigned title, text;
        bool cancel;
        // Lets EXPECT_EQ compare whole vectors of Made.
        bool operator==(const Made&) const = default;
    };
    std::vector<Made> made;
    // Stays at -1 if SetRange is never called, so a missing call fails the comparison with {0,
    // 250}.
    std::pair<int, int> range{-1, -1};
    std::vector<int> positions;
    std::vector<int> waitsAtPos;
    std::vector<size_t> receivedAtPos;
    // Both pointers are optional and not owned. A test sets them before the command runs if it
    // wants the waits and the received requests noted at each move.
    kortest::RestartWaitClock* clock = nullptr;
    const devsim::Device* sim = nullptr;
};

class StatusCommands : public CommandLink {
protected:
    void SetUp() override
    {
        CommandLink::SetUp();
        MakeDevice(ConnectionKind::Serial);
        kordev::SetStatusDialogs(&dialogs);
        kordev::SetCommandProgressMaker(&windows);
        // Called for its side effect: it empties the list of requests, so that the first
        // Requests() of a test shows only what its own command sent.
        Requests();
    }
    void TearDown() override
    {
        // Both globals point to members of this fixture, so they are cleared before those members
        // are destroyed.
        kordev::SetCommandProgressMaker(nullptr);
        kordev::SetStatusDialogs(nullptr);
        CommandLink::TearDown();
    }
    // The 16 bytes of command 22 as eight fields.
    static std::vector<int> Fields(const CGlbMem& buffer)
    {
        std::vector<int> fields;
        const auto* bytes = static_cast<const unsigned char*>(buffer.GetPtr());
        // Low byte first: D4 07 gives 212 + 7 * 256 = 2004. Comparing i + 1 with the size keeps an
        // empty buffer out of the loop and drops an odd last byte.
        for (size_t i = 0; i + 1 < buffer.GetSize(); i += 2)
            fields.push_back(bytes[i] | bytes[i + 1] << 8);
        return fields;
    }
    uint32_t ReadStatusWith(const std::string& oldest, CGlbMem& buffer)
    {
        // The value goes in verbatim, so an empty string leaves the key in place with nothing
        // after its equals sign.
        sim.Model().OverrideFile(devsim::kStatus, "[DeviceStatus]\r\nMeasState=Running\r\nOldestMeasValue=" +
                                                      oldest + "\r\n");
        return device->ExecuteCommand(CmdReadStatus, true, &buffer);
    }
    // An acknowledge that is not "a00000".
    void RefuseLogon() { sim.SetAnswer("L00008", "e00000", true); }
    static int Closed()
    {
        // The window belongs to a global instance and may still hold lines of earlier commands, so
        // a test compares the count before and after instead of expecting a fixed number.
        const std::string text = TvStatusDialog::Instance()->Window()->GetText();
        int n = 0;
        for (size_t at = text.find("abgebaut"); at != std::string::npos; at = text.find("abgebaut", at + 1))
            ++n;
        return n;
    }
    bool PortOpen()
    {
        // Stays null when there is no connection or the connection has no port; both then count as
        // not open.
        CPort* port = nullptr;
        if (CKorQDevConnection* conn = device->GetConnection(false))
            conn->GetInfo(port);
        return port && port->IsOpen();
    }

    CountingDialogs dialogs;
    WaitWindows windows;
};

// Year, month, weekday, day, hour, minute and two more fields: midnight on 1 January 2000, a
// Saturday, which is 6 when Sunday is 0.
const std::vector<int> kDefaultRecord = {2000, 1, 6, 1, 0, 0, 0, 0};

} // namespace

// ---- 14

TEST_F(StatusCommands, AHostGetsTheIdentificationAppended)
{
    sim.SetAnswer("G00000", kAnswer);
    CGlbMem buffer;
    // Text already in the buffer shows whether the command appends or overwrites.
    SetText(buffer, "vorher:");
    EXPECT_EQ(device->ExecuteCommand(CmdReadIdentification, true, &buffer), 0u);
    EXPECT_EQ(TextOf(buffer), "vorher:" + kAnswer);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"L00008abc     ", "G00000", "L10000"}));
    EXPECT_TRUE(dialogs.identification.empty());
}

TEST_F(StatusCommands, TheIdentificationFieldsAreDevsims)
{
    devsim::Identification fields;
    fields.order = "ABC1234-5DE67-8FG0";
    fields.serial = "000000000000012345";
    fields.calibration = "010220031030";
    // Only three fields are set here; "001V01.02.03" and the closing "50" of the expected text
    // come from the simulator's side.
    sim.SetIdentification(fields);
    CGlbMem buffer;
    EXPECT_EQ(device->ExecuteCommand(CmdReadIdentification, true, &buffer), 0u);
    EXPECT_EQ(TextOf(buffer), kAnswer);
}

TEST_F(StatusCommands, AFailedIdentificationReadIsReturnedAndLeavesTheBuffer)
{
    // Busy to the read, not to the first job's resync.
    FirstJobDone();
    // Taken after the first job, whose own logoff must not count towards the one expected below.
    const int logoffs = sim.Logoffs();
    sim.SetAnswer("G00000", devsim::kBusyObject);
    CGlbMem buffer;
    SetText(buffer, "vorher");
    EXPECT_NE(device->ExecuteCommand(CmdReadIdentification, true, &buffer), 0u);
    EXPECT_EQ(TextOf(buffer), "vorher");
    EXPECT_EQ(sim.Logoffs(), logoffs + 1) << "logged off all the same";
}

TEST_F(StatusCommands, AnotherObjectsAnswerIsTheIdentificationText)
{
    // Whatever object the device answers with is the text the host gets,
    // refusals and acknowledges too.
    const std::string longer = "g00063" + kAnswer.substr(6) + "0";
    // The header of "longer" stays true: 0063 for the 62 characters and one more. Each answer
    // reaches the host with its header, and the result is 0 even for the ones that look like
    // refusals.
    for (const std::string& answer : {std::string("g00010ABCDEFGHIJ"), std::string("g00000"),
                                      std::string("D00000"), longer, std::string(devsim::kAckObject),
                                      std::string("e00003abc"), std::string("x00000")}) {
        sim.SetTypeAnswer('G', answer);
        CGlbMem buffer;
        SetText(buffer, "vorher:");
        EXPECT_EQ(device->ExecuteCommand(CmdReadIdentification, true, &buffer), 0u) << answer;
        EXPECT_EQ(TextOf(buffer), "vorher:" + answer);
    }
    // An ordinary read after the odd answers shows that none of them left the link or the session
    // in a bad state.
    sim.RemoveTypeAnswer('G');
    sim.SetAnswer("G00000", kAnswer);
    CGlbMem buffer;
    EXPECT_EQ(device->ExecuteCommand(CmdReadIdentification, true, &buffer), 0u) << "the logon after them succeeds";
    EXPECT_EQ(TextOf(buffer), kAnswer);
}

TEST_F(StatusCommands, ALateLogonAnswerShiftsNothing)
{
    sim.SetAnswer("G00000", kAnswer);
    // The logon's answer late, not the first job's resync's.
    FirstJobDone();
    const int logons = sim.Logons();
    // Later than the logon's 2000 ms and twice the idle time, with room for
    // a loaded machine.
    sim.SetDelay(2600, 1);
    // Only the first round meets the delay. The next two would show it if the late answer were
    // taken for the reply to a later request. Three commands and one repeat make the four logons.
    for (int i = 0; i < 3; ++i) {
        CGlbMem buffer;
        ASSERT_EQ(device->ExecuteCommand(CmdReadIdentification, true, &buffer), 0u) << i;
        EXPECT_EQ(TextOf(buffer), kAnswer) << i;
    }
    EXPECT_EQ(sim.Logons() - logons, 4) << "the late logon was sent twice";
}

TEST_F(StatusCommands, TheUserSeesTheIdentificationDialog)
{
    // On the user's path the command sends no read of its own: between logon and logoff it only
    // asks for the dialog.
    EXPECT_EQ(device->ExecuteCommand(CmdReadIdentification, false, nullptr), 0u);
    EXPECT_EQ(dialogs.identification, std::vector<KorDevice*>{device.get()});
    EXPECT_EQ(Requests(), (std::vector<std::string>{"L00008abc     ", "L10000"}));
    EXPECT_EQ(device->ExecuteCommand(CmdReadIdentification, true, nullptr), 0u) << "a host without buffer";
    EXPECT_EQ(dialogs.identification.size(), 1u);
}

TEST_F(StatusCommands, ARefusedLogonShowsNoDialog)
{
    // The dialog comes after the logon in both commands, so a refusal ends them before it and both
    // return the same code.
    RefuseLogon();
    EXPECT_EQ(device->ExecuteCommand(CmdReadIdentification, false, nullptr), 0x4000Fu);
    EXPECT_EQ(device->ExecuteCommand(CmdShowDeviceStatus, false, nullptr), 0x4000Fu);
    EXPECT_TRUE(dialogs.identification.empty());
    EXPECT_TRUE(dialogs.state.empty());
}

// ---- 20

TEST_F(StatusCommands, AHostGetsTheStatusFileAppended)
{
    const std::string file = "[DeviceStatus]\r\nMeasRecordingType=Interval\r\nMeasState=Waiting\r\n";
    sim.Model().OverrideFile(devsim::kStatus, file);
    CGlbMem buffer;
    SetText(buffer, "vorher:");
    EXPECT_EQ(device->ExecuteCommand(CmdShowDeviceStatus, true, &buffer), 0u);
    EXPECT_EQ(TextOf(buffer), "vorher:" + file);
    EXPECT_TRUE(windows.made.empty()) << "no progress window for a host";
    EXPECT_TRUE(dialogs.state.empty());
}

// A failed read must not leave part of a file with the host: the buffer keeps its old text, and
// the session still ends with its one logoff.
TEST_F(StatusCommands, AFailedStatusReadIsReturnedToTheHost)
{
    devsim::Faults faults;
    faults.otherKind = true;
    sim.Model().SetFaults(faults);
    CGlbMem buffer;
    SetText(buffer, "vorher");
    EXPECT_NE(device->ExecuteCommand(CmdShowDeviceStatus, true, &buffer), 0u) << "not 0";
    EXPECT_EQ(TextOf(buffer), "vorher");
    EXPECT_EQ(sim.Logoffs(), 1);
}

TEST_F(StatusCommands, TheUserSeesTheDeviceStateDialog)
{
    EXPECT_EQ(device->ExecuteCommand(CmdShowDeviceStatus, false, nullptr), 0u);
    EXPECT_EQ(dialogs.state, std::vector<KorDevice*>{device.get()});
    EXPECT_EQ(Requests(), (std::vector<std::string>{"L00008abc     ", "L10000"}));
}

// ---- 22

TEST_F(StatusCommands, AnEmptyOldestValueGivesMinusOneAndTheDefaultRecord)
{
    CGlbMem buffer;
    SetText(buffer, "vorher");
    // 0xFFFFFFFF is -1 in the unsigned return type. Unlike commands 14 and 20 this one replaces
    // the buffer: "vorher" is gone and exactly 16 bytes remain.
    EXPECT_EQ(ReadStatusWith("", buffer), 0xFFFFFFFFu);
    EXPECT_EQ(buffer.GetSize(), 16u);
    EXPECT_EQ(Fields(buffer), kDefaultRecord);
    EXPECT_EQ(sim.Logoffs(), 1);
}

TEST_F(StatusCommands, AValueThatDoesNotParseGivesMinusOne)
{
    // A fixed zone and locale keep the parsing independent of the machine that runs the test.
    kortest::ScopedZoneAndLocale zone("Etc/GMT-1", "C");
    CGlbMem buffer;
    EXPECT_EQ(ReadStatusWith("irgendwann", buffer), 0xFFFFFFFFu);
    EXPECT_EQ(Fields(buffer), kDefaultRecord) << "no made-up date";
}

TEST_F(StatusCommands, TheOldestValueInThePcsLocalTime)
{
    // Zone names of this form count the other way round: Etc/GMT-1 is one hour ahead of UTC. The
    // file's time is taken as UTC, so 23:30 on 31 December becomes 00:30 on 1 January.
    kortest::ScopedZoneAndLocale zone("Etc/GMT-1", "C");
    CGlbMem buffer;
    EXPECT_EQ(ReadStatusWith("2003-12-31 23:30:00", buffer), 0u);
    // 31 December 2003 was a Wednesday (3); the record holds the next year's first minutes.
    EXPECT_EQ(Fields(buffer), (std::vector<int>{2004, 1, 3, 1, 0, 30, 0, 0}));
    const std::vector<std::string> requests = Requests();
    // Leaves open how many requests the file takes but wants at least one between logon and
    // logoff. It also guards front() and back() against an empty list.
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests.front(), "L00008abc     ");
    EXPECT_EQ(requests.back(), "L10000");
}

TEST_F(StatusCommands, ReadStatusFailures)
{
    CGlbMem buffer;
    SetText(buffer, "vorher");
    RefuseLogon();
    EXPECT_EQ(device->ExecuteCommand(CmdReadStatus, true, &buffer), 0x4000Fu);
    // The default record is in the buffer although the logon failed, so a host that ignores the
    // result finds a valid date and not its old text.
    EXPECT_EQ(Fields(buffer), kDefaultRecord);
    // Drops the refused attempt, so that the check below sees only the call without a buffer.
    Requests();
    EXPECT_EQ(device->ExecuteCommand(CmdReadStatus, true, nullptr), 0xFFFFFFFFu);
    EXPECT_TRUE(Requests().empty()) << "no buffer: nothing happens";
}

// ---- 21

TEST_F(StatusCommands, AHostsRestartWaits125SecondsInSilenceAndClosesTheLink)
{
    kortest::ScopedRestartWaits restart;
    auto& clock = restart.clock;
    // With the device ready at once, a command that polled it during the wait would get replies,
    // and its polls would show up among the requests.
    sim.Model().SetRestartMs(0); // back at once, and answering
    const int closed = Closed();
    EXPECT_EQ(device->ExecuteCommand(CmdRestartDevice, true, nullptr), 0u);
    EXPECT_EQ(clock.waits.load(), 250);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"L00008abc     ", "R00000", "L10000"}))
        << "nothing but the logoff after the restart";
    EXPECT_EQ(sim.Model().Restarts(), 1u);
    EXPECT_TRUE(windows.made.empty());
    EXPECT_EQ(Closed(), closed + 1);
    EXPECT_FALSE(PortOpen());
}

TEST_F(StatusCommands, ARefusedRestartStillWaitsTheWholeTime)
{
    kortest::ScopedRestartWaits restart;
    auto& clock = restart.clock;
    // Busy to every try gives the link's code; a refusal is an answer, whose
    // content the restart does not look at.
    const std::pair<const char*, uint32_t> refusals[] = {{devsim::kBusyObject, comm::kErrDeviceBusy},
                                                         {"x00000", 0}};
    for (const auto& [refusal, code] : refusals) {
        sim.SetTypeAnswer('R', refusal);
        // The clock counts on across commands, so each refusal starts again from zero.
        clock.waits = 0;
        EXPECT_EQ(device->ExecuteCommand(CmdRestartDevice, true, nullptr), code) << refusal;
        EXPECT_EQ(clock.waits.load(), 250) << refusal;
        // The link's tries of the restart, then the logoff.
        const std::vector<std::string> requests = Requests();
        // Needed before the iterator and size arithmetic below, which takes off the first and the
        // last request; at least one restart must lie between them.
        ASSERT_GE(requests.size(), 3u) << refusal;
        EXPECT_EQ(requests.front(), "L00008abc     ") << refusal;
        // The number of tries is the link's affair: five requests, for example, must be logon,
        // three times "R00000", logoff.
        EXPECT_EQ(std::vector(requests.begin() + 1, requests.end() - 1),
                  std::vector<std::string>(requests.size() - 2, "R00000"))
            << refusal;
        EXPECT_EQ(requests.back(), "L10000") << refusal;
        EXPECT_FALSE(PortOpen()) << refusal;
    }
    // The set answers take the place of the device's own handling, so the model never restarts.
    EXPECT_EQ(sim.Model().Restarts(), 0u);
}

TEST_F(StatusCommands, TheUsersRestartWindowMovesAfterEachWaitAndNothingIsSent)
{
    kortest::ScopedRestartWaits restart;
    auto& clock = restart.clock;
    // Both must be set before the command, or the window notes -1 waits and 0 requests.
    windows.clock = &clock;
    windows.sim = &sim;
    sim.Model().SetRestartMs(300);
    EXPECT_EQ(device->ExecuteCommand(CmdRestartDevice, false, nullptr), 0u);
    // One window only, made without a cancel button, since the wait is not meant to be broken off.
    EXPECT_EQ(windows.made, (std::vector<WaitWindows::Made>{{19002, 19003, false}}));
    EXPECT_EQ(windows.range, (std::pair{0, 250}));
    ASSERT_EQ(clock.waits.load(), 250);
    ASSERT_EQ(windows.positions.size(), 250u);
    // Position n follows wait n + 1: the bar shows 0 after the first wait and 249 after the last,
    // so it never reaches the upper end of its range.
    for (size_t n = 0; n < 250; ++n) {
        EXPECT_EQ(windows.positions[n], static_cast<int>(n));
        EXPECT_EQ(windows.waitsAtPos[n], static_cast<int>(n + 1)) << "the bar moves after each wait";
    }
    const std::vector<std::string> received = sim.Received();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received.back(), "L10000");
    EXPECT_EQ(received[received.size() - 2], "R00000");
    // Every move saw the final number of requests, so the logoff had already gone out before the
    // first wait ended. The parentheses matter: braces would make a list of two elements.
    EXPECT_EQ(windows.receivedAtPos, std::vector<size_t>(250, received.size())) << "the device hears nothing";
}

TEST_F(StatusCommands, ARefusedLogonSkipsTheRestartButClosesTheLink)
{
    kortest::ScopedRestartWaits restart;
    auto& clock = restart.clock;
    RefuseLogon();
    // The wait belongs to a restart that was sent. Without a logon there is none, hence no window
    // and no waits, yet the port is closed as after a real restart.
    EXPECT_EQ(device->ExecuteCommand(CmdRestartDevice, false, nullptr), 0x4000Fu);
    EXPECT_EQ(clock.waits.load(), 0);
    EXPECT_TRUE(windows.made.empty());
    EXPECT_EQ(sim.Model().Restarts(), 0u);
    EXPECT_FALSE(PortOpen());
}

TEST(RestartWait, TwoHundredFiftyHalfSecondsWithTheBarBehind)
{
    sys::FakeClock clock;
    sys::ScopedClock installed(clock);
    WaitWindows window;
    // Used directly, without a device or fixture. No clock or simulator is attached to the maker,
    // so only range and positions mean something here.
    WaitWindows::Window bar(window);
    kordev::WaitForRestart(&bar);
    // 250 waits of 500 ms make 125000 ms.
    EXPECT_EQ(clock.SleptMs(), 125000u);
    EXPECT_EQ(window.range, (std::pair{0, 250}));
    std::vector<int> positions(250);
    std::iota(positions.begin(), positions.end(), 0);
    EXPECT_EQ(window.positions, positions);
    // The window is optional. The clock adds up, so the second run brings the total to twice
    // 125000.
    kordev::WaitForRestart(nullptr);
    EXPECT_EQ(clock.SleptMs(), 250000u) << "without a window the same";
}
