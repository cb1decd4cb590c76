// Clock and recording commands over a pty to the simulated device: the time
// texts of a host, the times of the dialogs, the next-second wait on the
// injected clock, the zone of the PC.
#include "command/CommandLink.h"

#include "common/ScopedZone.h"

#include "KorQDev/command/TimeAsk.h"

#include "Tamro32/Log.h"
#include "platform/sys/Clock.h"

#include <chrono>
#include <thread>

using namespace kortest;
using kordev::ConnectionKind;
using kordev::LocalTimeFields;
using std::chrono::system_clock;

namespace {

// Builds the expected times independently of the PC's zone: timegm reads the fields as UTC, where
// mktime would apply the local zone that some tests change. The year counts from 1900 and the
// month from 0, so July 2031 goes in as 131 and 6.
system_clock::time_point Utc(int y, int mo, int d, int h, int mi, int s)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return system_clock::from_time_t(timegm(&tm));
}

class TimeCommands : public CommandLink {
protected:
    void SetUp() override
    {
        CommandLink::SetUp();
        MakeDevice(ConnectionKind::Serial);
        // Empties the list of requests, so that each test sees only those of its own commands.
        Requests();
    }
    // Plays the host: the text goes in through the buffer and the command runs unattended.
    uint32_t Run(int id, const std::string& text)
    {
        CGlbMem buffer;
        SetText(buffer, text);
        return device->ExecuteCommand(id, true, &buffer);
    }
    kordev::FakeTimeAsk ask;
    // Declared after ask because it is bound to it: members are built in this order and destroyed
    // in reverse, so the installed object never outlives its target.
    kordev::ScopedTimeAsk installed{ask};
};

TEST_F(TimeCommands, AHostsTimeTextSetsTheClockAndIsLogged)
{
    const std::string log = dir / "tamro.log";
    tamro::EnableLogOutput(log.c_str());
    EXPECT_EQ(Run(CmdSendTime, "TimeToSet:2031:07:04:23:59:30"), 0u);
    // Ends the output before the file is read below.
    tamro::DisableLogOutput();
    EXPECT_EQ(sim.Model().LastClockSet(), Utc(2031, 7, 4, 23, 59, 30));
    EXPECT_NE(testsupport::ReadFile(log).find("TimeToSet:2031:07:04:23:59:30\r\n"), std::string::npos);
    // The clock message carries day, month, year and then the time in 14 digits: 04 07 2031 23 59
    // 30.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"L00008abc     ", "K0001404072031235930", "L10000"}));
}

TEST_F(TimeCommands, BadTimeTextsGive0x40002AfterLogonAndLogoff)
{
    const char* bad[] = {
        " TimeToSet:2031:07:04:23:59:30", // not at the start
        "TimeToSet:2031:07:04:23:59",     // five numbers
        "TimeToSet:2031:02:29:12:00:00",  // no such day
        "TimeToSet:2031:13:01:12:00:00",  // month 13
        "TimeToSet:2031:07:04:24:00:00",  // hour 24
        "TimeToSet:2031:07:04:23:60:00",  // minute 60
        "TimeToSet:1969:12:31:23:59:59",  // before 1970
        "TimeToSet:2031:x7:04:23:59:30",  // not a number
        "TimeToSet:2031:-7:04:23:59:30",  // a sign
        "TimeToStart:2031:07:04:23:59:30", // another key
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Run(CmdSendTime, text), 0x40002u);
        // The text is judged only after the logon, so a bad one still costs a logon and a logoff,
        // but no clock message goes out between them.
        EXPECT_EQ(Requests(), (std::vector<std::string>{"L00008abc     ", "L10000"}));
    }
    // Has to come before the good text below, which does set the clock.
    EXPECT_FALSE(sim.Model().LastClockSet());
    EXPECT_EQ(Run(CmdSendTime, "TimeToSet:2000:02:29:00:00:00"), 0u) << "a leap day";
}

TEST_F(TimeCommands, UnattendedWithoutBufferDoesNothing)
{
    // No buffer means no text to act on. The result is 0, not an error, and the port is not even
    // opened.
    for (int id : {CmdSendTime, CmdStartRecordingAt, CmdRecordInterval})
        EXPECT_EQ(device->ExecuteCommand(id, true, nullptr), 0u) << id;
    EXPECT_EQ(Opened(), 0);
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(ask.Asked(0) + ask.Asked(1) + ask.Asked(2), 0);
}

TEST_F(TimeCommands, ManualTimeIsSentAsUtc)
{
    // Etc/GMT-1 is one hour ahead of UTC despite its sign, so 14:30 in the dialog must reach the
    // device as 13:30.
    ScopedZoneAndLocale zone("Etc/GMT-1", "C");
    ask.SendTime = {kordev::SendTimeChoice::ManualTime, {2024, 5, 10, 14, 30, 0}};
    EXPECT_EQ(device->ExecuteCommand(CmdSendTime, false, nullptr), 0u);
    EXPECT_EQ(sim.Model().LastClockSet(), Utc(2024, 5, 10, 13, 30, 0));
}

TEST_F(TimeCommands, ClosingTheSendTimeDialogSendsNothing)
{
    ask.SendTime = {kordev::SendTimeChoice::Close, {}};
    // Closing this dialog counts as success, whereas the cancelled start dialogs further down
    // return 0x40010.
    EXPECT_EQ(device->ExecuteCommand(CmdSendTime, false, nullptr), 0u);
    EXPECT_EQ(ask.Asked(0), 1);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"L00008abc     ", "L10000"}));
}

// The wall clock stands still until the command's own thread sleeps on it;
// ticks and sleeping stay real for the port.
class SteppedClock final : public sys::Clock {
public:
    explicit SteppedClock(system_clock::time_point now) : m_Now(now) {}
    uint32_t TickCount() override { return m_Real.TickCount(); }
    void Sleep(uint32_t ms) override
    {
        // Only the thread that built the clock moves the time. Sleeps of other threads would
        // otherwise advance it by amounts that depend on scheduling, and the exact comparison in
        // the test would fail.
        if (std::this_thread::get_id() == m_Owner)
            m_Now = m_Now.load() + std::chrono::milliseconds(ms);
        m_Real.Sleep(ms);
    }
    system_clock::time_point Now() override { return m_Now.load(); }

private:
    sys::SystemClock m_Real;
    // Atomic because other threads may read the time while the owner changes it. Only the owner
    // writes, so the separate load and store lose no update.
    std::atomic<system_clock::time_point> m_Now;
    std::thread::id m_Owner = std::this_thread::get_id();
};

// Notes the clock when the dialog ends.
class NotingAsk : public kordev::TimeAsk {
public:
    kordev::SendTimeAnswer AskSendTime() override
    {
        asked = sys::GetClock().Now();
        return {kordev::SendTimeChoice::PcTime, {}};
    }
    // The test using this class sends only the time, so both start dialogs simply answer as
    // cancelled.
    std::optional<LocalTimeFields> AskStartTime() override { return std::nullopt; }
    std::optional<std::pair<LocalTimeFields, LocalTimeFields>> AskStartEndTime() override { return std::nullopt; }
    system_clock::time_point asked;
};

TEST_F(TimeCommands, ThePcTimeIsTheFirstReadingOfANewSecond)
{
    // 700 ms into a second: if the dialog ends at 11:59:59.700, the command must wait 300 ms and
    // send 12:00:00.
    const system_clock::time_point start = Utc(2030, 1, 1, 11, 59, 59) + std::chrono::milliseconds(700);
    SteppedClock clock(start);
    sys::ScopedClock installedClock(clock);
    NotingAsk noting;
    // Replaces the fixture's ask until the end of this test.
    kordev::ScopedTimeAsk pc(noting);
    EXPECT_EQ(device->ExecuteCommand(CmdSendTime, false, nullptr), 0u);
    // Measured from the end of the dialog and not from start, because sleeps of the command before
    // the dialog move the clock too.
    const auto asked = std::chrono::floor<std::chrono::seconds>(noting.asked);
    EXPECT_EQ(sim.Model().LastClockSet(), asked + std::chrono::seconds(1));
    EXPECT_EQ(sys::GetClock().Now() - noting.asked,
              std::chrono::seconds(1) - (noting.asked - asked)) << "waited exactly to the next second";
}

TEST_F(TimeCommands, StartAtATimeTakesTheLocalTime)
{
    ScopedZoneAndLocale zone("Etc/GMT-1", "C");
    // The host's text is local time: 10:00 one hour ahead of UTC is stored as 09:00.
    EXPECT_EQ(Run(CmdStartRecordingAt, "TimeToStart:2031:07:04:10:00:00"), 0u);
    EXPECT_EQ(sim.Model().RecordingStart(), Utc(2031, 7, 4, 9, 0, 0));
    EXPECT_EQ(sim.Model().Recording(), devsim::RecordingType::StartAtTime);
}

TEST_F(TimeCommands, StartDialogCancelledOrRefused)
{
    // An empty answer stands for a cancelled dialog. It comes after the logon, so logon and logoff
    // are still sent.
    ask.Start.reset();
    EXPECT_EQ(device->ExecuteCommand(CmdStartRecordingAt, false, nullptr), 0x40010u);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"L00008abc     ", "L10000"}));
    ask.Start = LocalTimeFields{2031, 7, 4, 10, 0, 0};
    EXPECT_EQ(device->ExecuteCommand(CmdStartRecordingAt, false, nullptr), 0u);
    // The first start is still pending on the device, so the second one fails there and not in the
    // dialog.
    EXPECT_EQ(device->ExecuteCommand(CmdStartRecordingAt, false, nullptr), 0x1000Au)
        << "the device refuses a second start";
}

TEST_F(TimeCommands, IntervalSendsItsDurationInMinutes)
{
    ScopedZoneAndLocale zone("Etc/GMT-1", "C");
    ask.StartEnd = {{2031, 7, 4, 10, 0, 0}, {2031, 7, 4, 12, 30, 0}};
    EXPECT_EQ(device->ExecuteCommand(CmdRecordInterval, false, nullptr), 0u);
    // After the header come 14 digits of start in UTC, 09:00:00 on 4 July 2031, and five digits of
    // minutes: 10:00 to 12:30 is 150.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"L00008abc     ", "M600190407203109000000150", "L10000"}));
    EXPECT_EQ(sim.Model().RecordingMinutes(), 150u);
    EXPECT_EQ(sim.Model().RecordingStart(), Utc(2031, 7, 4, 9, 0, 0));
    EXPECT_EQ(device->ExecuteCommand(CmdRecordInterval, false, nullptr), 0x1000Au) << "refused while waiting";

    ask.StartEnd.reset();
    EXPECT_EQ(device->ExecuteCommand(CmdRecordInterval, false, nullptr), 0x40010u);
}

TEST_F(TimeCommands, IntervalTextsOfAHost)
{
    const std::string start = "TimeToStartIntervall:2031:07:04:10:00:00";
    // Two kinds of failure: 2 when both times can be read but the end is not after the start,
    // 0x40002 when the text itself does not fit, which includes the two keys in the wrong order.
    const std::pair<std::string, uint32_t> cases[] = {
        {start + "TimeToStopIntervall:2031:07:04:10:00:00", 2},       // end = start
        {start + "TimeToStopIntervall:2031:07:04:09:59:00", 2},       // end before start
        {start, 0x40002},                                             // no end
        {start + "TimeToStopIntervall:2031:02:30:10:00:00", 0x40002}, // no such day
        {"TimeToStopIntervall:2031:07:04:12:00:00" + start, 0x40002}, // end first
    };
    for (const auto& [text, result] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Run(CmdRecordInterval, text), result);
        EXPECT_EQ(Requests(), (std::vector<std::string>{"L00008abc     ", "L10000"})) << "nothing sent";
    }
    // The two parts follow each other without a separator. One minute is the smallest step above
    // the rejected case of equal times.
    EXPECT_EQ(Run(CmdRecordInterval, start + "TimeToStopIntervall:2031:07:04:10:01:00"), 0u);
    EXPECT_EQ(sim.Model().RecordingMinutes(), 1u);
}

TEST_F(TimeCommands, StopAndStopAndClear)
{
    // An assertion, since the stop below means nothing without a running recording.
    ASSERT_EQ(device->ExecuteCommand(CmdStartRecording, true, nullptr), 0u);
    EXPECT_EQ(device->ExecuteCommand(CmdStopRecording, true, nullptr), 0u);
    EXPECT_EQ(sim.Model().State(), devsim::MeasState::Stopped);
    // Clearing is accepted although the recording has already stopped.
    EXPECT_EQ(device->ExecuteCommand(CmdStopRecordingAndClear, true, nullptr), 0u);
    const auto sent = Requests();
    // The last request is the logoff, so the command's own message is the one before it.
    EXPECT_EQ(sent[sent.size() - 2], "M50000");
}

} // namespace
