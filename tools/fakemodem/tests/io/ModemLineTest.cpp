// The communication library's modem lines against the fake modem on a pty.
#include "Comm/TAPIApp.h"
#include "Util/UtilLib.h"
#include "devsim/Device.h"
#include "devsim/Telegram.h"
#include "fakemodem/Modem.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Event.h"
#include "platform/sys/FdIo.h"
#include "platform/sys/SerialLine.h"
#include "platform/sys/Settings.h"
#include "platform/sys/Wait.h"
#include "testsupport/Env.h"
#include "testsupport/ModemSettings.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using fakemodem::DialResult;
using testsupport::AddModem;

namespace {

using SteadyClock = std::chrono::steady_clock;
// Bounds the polling loops below in real time, so a line that never reaches the awaited state
// fails a check instead of hanging the run.
constexpr auto kDeadline = std::chrono::seconds(5);

// Gives each test one modem on a pty, written as settings entry 1 and therefore device 0 of the
// app. The modem keeps working with device_, so device_ is declared before modem_ and destroyed
// after it.
class ModemLineTest : public ::testing::Test {
protected:
    // As a member it is constructed before SetUp runs, so what it saves is the value from before
    // the setenv there.
    testsupport::ScopedEnv savedEnv_{sys::kMachineSettingsEnv}; // put back after the test
    void SetUp() override
    {
        ::setenv(sys::kMachineSettingsEnv, dir_.Path().c_str(), 1);
        // The pty has to be started before the entry is written, because path_ is only filled here
        // and the entry names it as the device.
        ASSERT_EQ(modem_.StartPty(path_), 0);
        AddModem(1, {{"Name", "FakeModem"}, {"Device", path_}, {"Init", "ATZ E0"}});
    }
    void TearDown() override
    {
        // The app goes first, while its modem still runs. In the other order a line still open
        // would see its modem vanish, which is a case with an end result of its own (0xC0071).
        app_.reset();
        modem_.Stop();
    }

    // Waits on the line's event until `done` holds for its state and end
    // result, or the deadline passed.
    bool WaitLine(HLINE line, const std::function<bool(int, uint32_t)>& done)
    {
        // Stays null when GetLineEvent hands out no event; the loop then falls back to polling
        // every millisecond.
        std::shared_ptr<sys::Event> event;
        app_->GetLineEvent(line, event);
        auto deadline = SteadyClock::now() + kDeadline;
        for (;;) {
            int state = -1;
            uint32_t result = 0;
            // The state is read before the first wait, so a condition that already holds returns
            // at once and a change made before this call is not missed.
            app_->GetLineState(line, state, result);
            if (done(state, result))
                return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0)
                return false;
            // Waking proves nothing by itself: the loop reads the state again after each wait. The
            // remaining time caps the wait, so the deadline holds even if the event is never set.
            if (event)
                event->Wait(static_cast<uint32_t>(left.count()));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool WaitConnected(HLINE line)
    {
        return WaitLine(line, [](int state, uint32_t) { return state == TLS_Connected; });
    }
    // Dials "12345" and waits until both ends are connected.
    HLINE DialConnected()
    {
        // The checks here are EXPECT because ASSERT needs a function returning void. A failure
        // therefore does not stop the test, and callers look at HasFailure() before they use the
        // handle.
        HLINE line = 0;
        EXPECT_EQ(app_->MakeCall(line, 0, "12345"), 0u);
        EXPECT_TRUE(WaitConnected(line));
        EXPECT_TRUE(modem_.WaitForConnect(5000));
        return line;
    }
    uint32_t WaitEndResult(HLINE line)
    {
        // The predicate stores each result it sees, so the last one read is returned; 0 means that
        // the deadline passed without an end result.
        uint32_t end = 0;
        WaitLine(line, [&](int, uint32_t result) { return (end = result) != 0; });
        return end;
    }

    testsupport::TempDir dir_;
    devsim::Device device_;
    fakemodem::Modem modem_{device_};
    std::string path_;
    std::unique_ptr<CTAPIApp> app_ = std::make_unique<CTAPIApp>();
};

// A port configuration, and what finding its line gives.
struct ConfigCase {
    const char* cfg;
    // 0 when the line is found, otherwise the error of whichever step failed: taking the name from
    // the configuration or looking it up.
    uint32_t code;
};

class ModemLineConfigTest : public ModemLineTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ModemLineConfigTest, FindsTheLineOfAConfiguration)
{
    std::string name;
    uint32_t rc = CTAPIApp::LineNameOfConfig(GetParam().cfg, name);
    int device = -1;
    // The lookup is skipped when no name was found, so device keeps its -1. A failed lookup has to
    // leave -1 as well, which the last check covers for both cases.
    if (rc == 0)
        rc = app_->FindLine(name.c_str(), device);
    EXPECT_EQ(rc, GetParam().code) << GetParam().cfg;
    EXPECT_EQ(device, rc == 0 ? 0 : -1);
}

// The keyword matches in any of the spellings given and quotes around the name are dropped, but
// the name itself is case-sensitive: "fakemodem" does not find "FakeModem". A missing keyword, an
// empty name and an unknown name share the code 0xC0004.
INSTANTIATE_TEST_SUITE_P(Table, ModemLineConfigTest,
                         ::testing::Values(ConfigCase{"Linename = FakeModem", 0}, ConfigCase{"LINENAME=FakeModem", 0},
                                           ConfigCase{"lineName = \"FakeModem\"", 0},
                                           ConfigCase{"PortID = COM1", 0xC0004}, ConfigCase{"Linename = ", 0xC0004},
                                           ConfigCase{"Linename = Other", 0xC0004},
                                           ConfigCase{"Linename = fakemodem", 0xC0004}),
                         [](const auto& info) { return "Config" + std::to_string(info.index); });

// Entries are numbered from 1 and devices from 0, and the list ends at the first missing number.
// With entries 1, 2, 3 and 5 the count is 3, and entry 5 cannot be found. Entries lacking a name
// or device still count, but asking for their name gives an error.
TEST_F(ModemLineTest, ListsTheModemsOfTheSettings)
{
    AddModem(2, {{"Name", "Nameless device"}});
    AddModem(3, {{"Device", "COM7"}});
    AddModem(5, {{"Name", "After a gap"}, {"Device", "COM1"}});
    ASSERT_EQ(app_->GetNumDevs(), 3u);
    std::string name;
    EXPECT_EQ(app_->GetDeviceName(0, name), 0u);
    EXPECT_EQ(name, "FakeModem");
    EXPECT_EQ(app_->GetDeviceName(1, name), 0xC0003u); // no device
    EXPECT_EQ(app_->GetDeviceName(2, name), 0xC006Bu); // no name
    EXPECT_EQ(app_->GetDeviceName(3, name), 0xC0002u); // the count
    // The string held "FakeModem" after the first call, so the failing calls must have cleared it.
    EXPECT_EQ(name, "");
    int index = -1;
    EXPECT_FALSE(app_->FindDevice("After a gap", index));
}

TEST_F(ModemLineTest, ASecondInitGivesTheFirstFailure)
{
    // No descriptor can be made: the event thread cannot start. (The types
    // met on the way are made once before, so that the sanitizers know them
    // before they lack a descriptor to check them with; the failure's log
    // line would start the utility library.)
    ZelUtilStartup();
    {
        sys::Event known;
        std::system_error error(EMFILE, std::generic_category(), "known");
        (void)error.what();
    }
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // dup returns the lowest free descriptor number, so everything below it is in use. If 0 to 8
    // are open it gives 9, and a limit of 9 then allows only the numbers 0 to 8: nothing new can
    // be opened.
    int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    // Copying the old limits keeps the hard limit as it was, which is what allows the soft limit
    // to be raised again afterwards.
    rlimit none = old;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    // Only Init runs under the lowered limit. It is restored before the checks, since reporting a
    // failure or reaching the modem may need descriptors.
    uint32_t first = app_->Init();
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(first, comm::kErrStopEvent);
    // Descriptors are available again by now, so a fresh attempt could succeed; the equal code
    // shows that the first outcome is kept. MakeCall below reports the same code and sends the
    // modem nothing.
    EXPECT_EQ(app_->Init(), first);
    EXPECT_EQ(app_->GetNumDevs(), 0u);
    HLINE line = 0;
    EXPECT_EQ(app_->MakeCall(line, 0, "12345"), first);
    EXPECT_TRUE(modem_.Commands().empty());
}

// Either the flag in a modem's entry or "isdn" within the name is enough. The last name belongs to
// no entry, so the name alone decides there.
TEST_F(ModemLineTest, ISDNByFlagOrName)
{
    AddModem(2, {{"Name", "Adapter"}, {"Device", "COM2"}, {"ISDN", "1"}});
    EXPECT_FALSE(app_->ConnectedToISDN("FakeModem"));
    EXPECT_TRUE(app_->ConnectedToISDN("Adapter"));
    EXPECT_TRUE(app_->ConnectedToISDN("My isdn line"));
}

TEST_F(ModemLineTest, DialConnectsAndCarriesTelegrams)
{
    HLINE line = 0;
    ASSERT_EQ(app_->MakeCall(line, 0, "12345"), 0u);
    EXPECT_NE(line, 0u);
    ASSERT_TRUE(WaitConnected(line));
    // The entry's init string goes out first, then ATDT with the number appended; the exact list
    // also rules out stray commands.
    EXPECT_EQ(modem_.Commands(), (std::vector<std::string>{"ATZ E0", "ATDT12345"}));
    intptr_t handle = -1;
    ASSERT_EQ(app_->GetCommHandle(line, handle), 0u);
    ASSERT_GE(handle, 0);

    // The connected line is the device's.
    int fd = static_cast<int>(handle);
    std::string request = devsim::BuildTelegram(1, "G00000");
    size_t written = 0;
    ASSERT_EQ(sys::WriteNow(fd, request.data(), request.size(), written), 0);
    ASSERT_EQ(written, request.size());
    std::string expected = devsim::BuildTelegram(1, devsim::IdentificationObject(1));
    std::string got;
    auto deadline = SteadyClock::now() + kDeadline;
    // The answer may arrive in pieces, so reading goes on until the expected length is there. Each
    // wait is cut to 100 ms so that the deadline is looked at again.
    while (got.size() < expected.size() && SteadyClock::now() < deadline) {
        sys::WaitAny({}, {sys::WaitFd{fd, sys::kFdReadable}}, 100);
        char buf[256];
        size_t n = 0;
        ASSERT_EQ(sys::ReadNow(fd, buf, sizeof buf, n), 0);
        got.append(buf, n);
    }
    EXPECT_EQ(got, expected);
    int state = -1;
    // Starts at 1 so that the check below proves the call wrote 0 and did not merely leave the
    // variable alone.
    uint32_t result = 1;
    app_->GetLineState(line, state, result);
    EXPECT_EQ(result, 0u);
}

TEST_F(ModemLineTest, ACarrierLostWhileConnectedEndsTheLine)
{
    HLINE line = DialConnected();
    ASSERT_FALSE(HasFailure());
    intptr_t handle = -1;
    ASSERT_EQ(app_->GetCommHandle(line, handle), 0u);
    int fd = static_cast<int>(handle);
    // Data that only looks like it does not.
    std::string data = "\x02NO CARRIER\r\n\x03";
    // The words stand behind \x02 here, whereas the modem's own message starts with \r\n. The end
    // result has to stay 0 after this call.
    EXPECT_EQ(app_->CheckReceivedData(line, data.data(), data.size()), 0u);
    int state = -1;
    uint32_t result = 0;
    app_->GetLineState(line, state, result);
    EXPECT_EQ(result, 0u);
    ASSERT_TRUE(modem_.DropCarrier());
    // The port reads the modem's text, byte by byte at worst.
    std::string got;
    auto deadline = SteadyClock::now() + kDeadline;
    while (got.find("NO CARRIER\r\n") == std::string::npos && SteadyClock::now() < deadline) {
        sys::WaitAny({}, {sys::WaitFd{fd, sys::kFdReadable}}, 100);
        char c = 0;
        size_t n = 0;
        ASSERT_EQ(sys::ReadNow(fd, &c, 1, n), 0);
        got.append(&c, n);
        // A call passes one byte at most, so the 14 bytes of "\r\nNO CARRIER\r\n" have to be
        // recognised across calls, with the progress kept in the app between them.
        EXPECT_EQ(app_->CheckReceivedData(line, &c, n), 0u);
    }
    EXPECT_EQ(got, "\r\nNO CARRIER\r\n");
    app_->GetLineState(line, state, result);
    // The loss shows in the end result only: the state stays TLS_Connected until the line is
    // closed, so a caller that looks at the state alone would miss it.
    EXPECT_EQ(result, 0xC00CDu);
    EXPECT_EQ(state, TLS_Connected);
    EXPECT_EQ(app_->CheckReceivedData(line + 1, "x", 1), 0xC0001u);
}

struct FailCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* name;
    DialResult answer;
    uint32_t code;
};

class ModemLineFailTest : public ModemLineTest, public ::testing::WithParamInterface<FailCase> {};

// A failed dial still leaves a line behind. The caller has to close it, which hangs up the modem,
// sets the state to idle and resets the handle to 0.
TEST_P(ModemLineFailTest, TheModemsAnswerIsTheEndResult)
{
    modem_.SetDialResult(GetParam().answer);
    HLINE line = 0;
    ASSERT_EQ(app_->MakeCall(line, 0, "12345"), 0u);
    EXPECT_EQ(WaitEndResult(line), GetParam().code);
    int state = -1;
    EXPECT_EQ(app_->CloseLine(line, state, true), 0u);
    EXPECT_EQ(state, TLS_Idle);
    EXPECT_EQ(line, 0u);
    EXPECT_TRUE(modem_.WaitForHangUps(1, 5000));
}

// NoCarrier while dialling gives 0xC00CE, unlike the 0xC00CD of a carrier lost once connected.
// NoAnswer has the same code as an expired dial timeout.
INSTANTIATE_TEST_SUITE_P(Table, ModemLineFailTest,
                         ::testing::Values(FailCase{"Busy", DialResult::Busy, 0xC0009},
                                           FailCase{"NoDialtone", DialResult::NoDialtone, 0xC00CC},
                                           FailCase{"NoAnswer", DialResult::NoAnswer, 0xC00CA},
                                           FailCase{"NoCarrier", DialResult::NoCarrier, 0xC00CE},
                                           FailCase{"Error", DialResult::Error, 0xC0065}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModemLineTest, ADialThatNeverConnectsEndsAfterTheDialTimeout)
{
    // Adds to entry 1, whose device and init string stay in use. The value is in seconds: 90 means
    // 90000 ms on the clock below.
    AddModem(1, {{"DialTimeout", "90"}});
    sys::FakeClock clock(1000);
    // Installed before the call is made, so the dial's start is taken from the fake clock and real
    // time plays no part in the timeout.
    sys::ScopedClock installed(clock);
    modem_.SetDialResult(DialResult::Silent);
    HLINE line = 0;
    ASSERT_EQ(app_->MakeCall(line, 0, "12345"), 0u);
    ASSERT_TRUE(modem_.WaitForCommand("ATDT12345", 5000));
    std::shared_ptr<sys::Event> event;
    ASSERT_EQ(app_->GetLineEvent(line, event), 0u);
    int state = -1;
    uint32_t result = 0;
    // The call began at 1000, so this moves the clock to 90999, one millisecond short of the
    // timeout; the next step reaches 91000 and must end the dial.
    clock.Advance(89999);
    app_->GetLineState(line, state, result);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(state, TLS_Opening);
    clock.Advance(1);
    // Nothing waits between the advance and this call, so reading the state must itself notice
    // that the time is up. The event has to be set by then too, as the zero wait below shows.
    app_->GetLineState(line, state, result);
    EXPECT_EQ(result, 0xC00CAu);
    EXPECT_TRUE(event->Wait(0));
    EXPECT_EQ(app_->CloseLine(line, state, true), 0u);
    EXPECT_TRUE(modem_.WaitForHangUps(1, 5000));
}

TEST_F(ModemLineTest, AWaitingLineHasNoDialTimeout)
{
    sys::FakeClock clock(1000);
    sys::ScopedClock installed(clock);
    HLINE line = 0;
    // A null number means waiting for a call instead of dialling. An empty string is not the same:
    // it is refused.
    ASSERT_EQ(app_->MakeCall(line, 0, nullptr), 0u);
    ASSERT_TRUE(modem_.WaitForCommand("ATZ E0", 5000));
    // Ten times the default is far beyond the point where a dialling line would have ended.
    clock.Advance(CTAPIApp::kDefaultDialTimeoutMs * 10);
    int state = -1;
    uint32_t result = 0;
    app_->GetLineState(line, state, result);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(state, TLS_WaitingForCall);
}

TEST_F(ModemLineTest, AWaitingLineAnswersARing)
{
    HLINE line = 0;
    ASSERT_EQ(app_->MakeCall(line, 0, nullptr), 0u);
    int state = -1;
    uint32_t result = 0;
    app_->GetLineState(line, state, result);
    EXPECT_EQ(state, TLS_WaitingForCall);
    ASSERT_TRUE(modem_.WaitForCommand("ATZ E0", 5000));
    // It rings until the line answers.
    auto deadline = SteadyClock::now() + kDeadline;
    bool answered = false;
    while (!answered && SteadyClock::now() < deadline) {
        modem_.Ring();
        // The 50 ms wait also spaces the rings, which gives about 100 of them at most before the
        // deadline.
        answered = modem_.WaitForCommand("ATA", 50);
    }
    ASSERT_TRUE(answered);
    ASSERT_TRUE(WaitConnected(line));
    EXPECT_TRUE(modem_.Connected());
}

TEST_F(ModemLineTest, DropHangsUp)
{
    HLINE line = DialConnected();
    ASSERT_FALSE(HasFailure());
    int state = -1;
    // Closing resets line to 0 as well, which lets the same variable be passed to MakeCall again
    // below; a handle that is not 0 would be refused.
    EXPECT_EQ(app_->CloseLine(line, state, true), 0u);
    EXPECT_EQ(state, TLS_Idle);
    EXPECT_TRUE(modem_.WaitForHangUps(1, 5000));
    EXPECT_FALSE(modem_.Connected());
    EXPECT_EQ(app_->LineCount(), 0u);
    // A line that is gone: 0, and the handle is reset.
    HLINE gone = 12345;
    EXPECT_EQ(app_->CloseLine(gone, state, true), 0u);
    EXPECT_EQ(gone, 0u);
    // The device is free for the next call.
    ASSERT_EQ(app_->MakeCall(line, 0, "7"), 0u);
    EXPECT_TRUE(WaitConnected(line));
}

class ModemLineRefusedTest : public ModemLineTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ModemLineRefusedTest, ANumberThatIsNotDialledIsRefused)
{
    HLINE line = 0;
    EXPECT_EQ(app_->MakeCall(line, 0, GetParam().c_str()), 0xC0001u);
    EXPECT_EQ(line, 0u);
    EXPECT_EQ(app_->LineCount(), 0u);
    // The modem saw nothing before the next call's init string.
    ASSERT_EQ(app_->MakeCall(line, 0, "1"), 0u);
    ASSERT_TRUE(WaitConnected(line));
    // The list holds the second call's two commands and nothing else, so the refused number was
    // turned down before the device was used, and there was nothing to hang up.
    EXPECT_EQ(modem_.Commands(), (std::vector<std::string>{"ATZ E0", "ATDT1"}));
    EXPECT_EQ(modem_.HangUps(), 0u);
}

// A carriage return ends a modem command, so "123\rATZ" would run a second one. The other entries
// hold a semicolon or letters, are empty, or are too long at 499 digits.
INSTANTIATE_TEST_SUITE_P(Table, ModemLineRefusedTest,
                         ::testing::Values("12;34", "12\r34", "ATH", "123\rATZ", "1234;H", "12a", std::string(),
                                           std::string(498 + 1, '5')),
                         [](const auto& info) { return "Number" + std::to_string(info.index); });

TEST_F(ModemLineTest, AModemThatGoesAwayRemovesItsLine)
{
    HLINE line = DialConnected();
    ASSERT_FALSE(HasFailure());
    std::shared_ptr<sys::Event> event;
    ASSERT_EQ(app_->GetLineEvent(line, event), 0u);
    // Readers of the line while the event thread removes it.
    std::atomic<bool> done{false};
    // Counts the reader's rounds so that the test can tell that it still runs after the line is
    // gone.
    std::atomic<uint64_t> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            reads.fetch_add(1, std::memory_order_relaxed);
            int state = 0;
            uint32_t result = 0;
            intptr_t handle = -1;
            std::shared_ptr<sys::Event> again;
            app_->GetLineState(line, state, result);
            app_->GetCommHandle(line, handle);
            app_->GetLineEvent(line, again);
        }
    });
    modem_.Stop();
    // The outcome is kept and checked only after the join: leaving the test early would destroy a
    // thread that is still joinable, which terminates the program.
    bool gone = WaitLine(line, [](int, uint32_t result) { return result == 0xC0071; });
    // The readers go on after the removal too.
    uint64_t before = reads.load(std::memory_order_relaxed);
    EXPECT_TRUE(testsupport::Eventually([&] { return reads.load(std::memory_order_relaxed) > before + 1000; }));
    done = true;
    reader.join();
    EXPECT_TRUE(gone);
    EXPECT_EQ(app_->LineCount(), 0u);
    // The event the port holds outlives the line.
    EXPECT_TRUE(event->Set());
    EXPECT_TRUE(event->Wait(0));
    intptr_t handle = 0;
    EXPECT_EQ(app_->GetCommHandle(line, handle), 0xC0001u);
    // The variable started at 0, which is a valid descriptor number, so the failing call must have
    // overwritten it with -1.
    EXPECT_EQ(handle, -1);
}

TEST_F(ModemLineTest, ALineThatCannotBeOpenedFailsTheCall)
{
    AddModem(2, {{"Name", "Gone"}, {"Device", dir_ / "no-such-device"}});
    HLINE line = 0;
    EXPECT_EQ(app_->MakeCall(line, 1, "1"), 0xC006Bu); // LINEERR_NODEVICE
    EXPECT_EQ(app_->MakeCall(line, 2, "1"), 0xC006Cu); // LINEERR_BADDEVICEID
    // Keeps the pty's port open from outside the app, so the call finds the device in use.
    sys::TermiosLine holder;
    ASSERT_EQ(holder.Open(path_), 0);
    EXPECT_EQ(app_->MakeCall(line, 0, "1"), 0xC006Fu); // LINEERR_RESOURCEUNAVAIL
    EXPECT_EQ(line, 0u);
    EXPECT_EQ(app_->LineCount(), 0u);
    HLINE taken = 5;
    EXPECT_EQ(app_->MakeCall(taken, 0, "1"), 0xC0001u); // a handle that is not 0
}

TEST_F(ModemLineTest, TheEventThreadStopsInTime)
{
    HLINE line = 0;
    ASSERT_EQ(app_->MakeCall(line, 0, nullptr), 0u);
    ASSERT_TRUE(app_->EventThreadRunning());
    auto start = SteadyClock::now();
    EXPECT_TRUE(app_->StopEventThread());
    // Staying below the wait limit shows that the thread ended on request, even with a line
    // waiting for a call, and that the stop did not just run out of time.
    EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(CTAPIApp::kStopWaitMs));
    EXPECT_FALSE(app_->EventThreadRunning());
}

} // namespace
