// The fake modem on its pty, driven as a program drives a modem.
#include "devsim/Device.h"
#include "devsim/Telegram.h"
#include "fakemodem/Modem.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/ThreadState.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using fakemodem::DialResult;
using fakemodem::Modem;

namespace {

using SteadyClock = std::chrono::steady_clock;

class FakeModemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(modem_.StartPty(path_), 0); }
    void TearDown() override
    {
        // Closes the line while the modem still runs; Stop then ends the thread and releases the
        // pty.
        CloseLine();
        modem_.Stop();
    }

    void OpenLine()
    {
        // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd_, 0);
        termios t{};
        ::tcgetattr(fd_, &t);
        // Without raw mode the terminal would echo and translate CR and LF by itself, and the
        // exact texts compared below would not match.
        cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);
        // What the last holder left unread is not this holder's.
        ::tcflush(fd_, TCIOFLUSH);
    }
    void CloseLine()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    void Send(const std::string& text) { ASSERT_EQ(::write(fd_, text.data(), text.size()), ssize_t(text.size())); }
    // Reads until the received text ends with `end`, or 5 s passed, or the
    // line fails.
    std::string ReadUntil(const std::string& end)
    {
        std::string got;
        auto deadline = SteadyClock::now() + std::chrono::seconds(5);
        // The size is checked first, since the subtraction would wrap around on a shorter text. On
        // a timeout the partial text is returned, so the caller's comparison shows what did
        // arrive.
        while (got.size() < end.size() || got.compare(got.size() - end.size(), end.size(), end) != 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[256];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    // Must stay ahead of modem_, which takes a reference to it and is destroyed first.
    devsim::Device device_;
    Modem modem_{device_};
    std::string path_;
    int fd_ = -1;
};

TEST_F(FakeModemTest, AnswersCommandsAndEchoesUntilToldNotTo)
{
    OpenLine();
    Send("ATZ\r");
    EXPECT_EQ(ReadUntil("OK\r\n"), "ATZ\r\r\nOK\r\n");
    Send("ATE0 V1 S0=0 &C1 +FCLASS=0\r");
    // The line that switches the echo off is still echoed, because the modem echoes before it
    // executes.
    EXPECT_EQ(ReadUntil("OK\r\n"), "ATE0 V1 S0=0 &C1 +FCLASS=0\r\r\nOK\r\n");
    Send("ATV0\r");
    // V0 already applies to its own result: a numeric "0\r" and no echo.
    EXPECT_EQ(ReadUntil("0\r"), "0\r");
    Send("ATV1;\r");
    // V1 takes effect before the semicolon is refused, so the error comes in words again.
    EXPECT_EQ(ReadUntil("ERROR\r\n"), "\r\nERROR\r\n");
    EXPECT_EQ(modem_.Commands(),
              (std::vector<std::string>{"ATZ", "ATE0 V1 S0=0 &C1 +FCLASS=0", "ATV0", "ATV1;"}));
}

TEST_F(FakeModemTest, DialConnectsAndServesTheDevice)
{
    OpenLine();
    modem_.SetConnectSpeed(19200);
    // Everything behind the D is the dial string, so T and W are not taken as commands.
    Send("ATE0DT0W12345\r");
    EXPECT_EQ(ReadUntil("19200\r\n"), "ATE0DT0W12345\r\r\nCONNECT 19200\r\n");
    EXPECT_TRUE(modem_.WaitForConnect(5000));
    std::string answer = devsim::BuildTelegram(1, devsim::IdentificationObject(1));
    Send(devsim::BuildTelegram(1, "G00000"));
    EXPECT_EQ(ReadUntil(answer), answer);
    EXPECT_EQ(device_.Answers(), 1u);
}

struct DialCase {
    const char* name;
    DialResult result;
    const char* verbose;
    const char* numeric;
};

class FakeModemDialTest : public FakeModemTest, public ::testing::WithParamInterface<DialCase> {};

TEST_P(FakeModemDialTest, AnswersTheDialAsTold)
{
    OpenLine();
    modem_.SetDialResult(GetParam().result);
    // With the echo off, what is read after the dial is the result alone.
    Send("ATE0\r");
    ReadUntil("OK\r\n");
    Send("ATDT555\r");
    EXPECT_EQ(ReadUntil(std::string(GetParam().verbose) + "\r\n"), "\r\n" + std::string(GetParam().verbose) + "\r\n");
    EXPECT_FALSE(modem_.Connected());
    // V0 and the dial share a line: the format is switched first, so the failure comes back as a
    // number, such as "7\r" for Busy.
    Send("ATV0DT555\r");
    EXPECT_EQ(ReadUntil(std::string(GetParam().numeric) + "\r"), std::string(GetParam().numeric) + "\r");
}

INSTANTIATE_TEST_SUITE_P(Results, FakeModemDialTest,
                         ::testing::Values(DialCase{"Busy", DialResult::Busy, "BUSY", "7"},
                                           DialCase{"NoCarrier", DialResult::NoCarrier, "NO CARRIER", "3"},
                                           DialCase{"NoDialtone", DialResult::NoDialtone, "NO DIALTONE", "6"},
                                           DialCase{"NoAnswer", DialResult::NoAnswer, "NO ANSWER", "8"},
                                           DialCase{"Error", DialResult::Error, "ERROR", "4"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeModemTest, SilentDialIsAbortedByAByte)
{
    OpenLine();
    modem_.SetDialResult(DialResult::Silent);
    Send("ATE0DT1\r");
    // The byte must come in a read of its own. Sent together with the command it could be dropped
    // with the rest of that read and would not abort the dial.
    ASSERT_TRUE(modem_.WaitForCommand("ATE0DT1", 5000));
    Send("x");
    EXPECT_EQ(ReadUntil("NO CARRIER\r\n"), "ATE0DT1\r\r\nNO CARRIER\r\n");
}

TEST_F(FakeModemTest, SilentModemAnswersNothing)
{
    OpenLine();
    modem_.SetSilent(true);
    Send("ATZ\r");
    ASSERT_TRUE(modem_.WaitForCommand("ATZ", 5000));
    // Safe for the ATZ above, as the modem reads the silent flag in the same locked step that
    // lists the command. The text expected next therefore starts with the echo of "AT".
    modem_.SetSilent(false);
    Send("AT\r");
    EXPECT_EQ(ReadUntil("OK\r\n"), "AT\r\r\nOK\r\n");
}

TEST_F(FakeModemTest, RingIsAnsweredWithATA)
{
    EXPECT_FALSE(modem_.Ring()); // nobody holds the line
    OpenLine();
    Send("ATE0\r");
    ReadUntil("OK\r\n");
    ASSERT_TRUE(modem_.Ring());
    EXPECT_EQ(ReadUntil("RING\r\n"), "\r\nRING\r\n");
    Send("ATA\r");
    EXPECT_EQ(ReadUntil("9600\r\n"), "\r\nCONNECT 9600\r\n");
    // Needs no wait, because the modem marks the call connected before it writes CONNECT.
    EXPECT_TRUE(modem_.Connected());
    EXPECT_FALSE(modem_.Ring()); // a call is on
}

TEST_F(FakeModemTest, ATAWithoutRingIsNoCarrier)
{
    OpenLine();
    // E0 runs first and A then fails for want of a ring, while the echo of the line is already
    // out.
    Send("ATE0A\r");
    EXPECT_EQ(ReadUntil("NO CARRIER\r\n"), "ATE0A\r\r\nNO CARRIER\r\n");
}

TEST_F(FakeModemTest, CarrierDropAndEscapeReturnToCommandMode)
{
    OpenLine();
    Send("ATE0D1\r");
    ReadUntil("9600\r\n");
    ASSERT_TRUE(modem_.WaitForConnect(5000));
    Send("+++");
    EXPECT_EQ(ReadUntil("OK\r\n"), "\r\nOK\r\n");
    // A held call does not count as connected, though ATO can still resume it.
    EXPECT_FALSE(modem_.Connected());
    Send("ATO\r");
    EXPECT_EQ(ReadUntil("9600\r\n"), "\r\nCONNECT 9600\r\n");
    ASSERT_TRUE(modem_.DropCarrier());
    EXPECT_EQ(ReadUntil("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    // The flag is cleared before NO CARRIER is written, so having read that text is enough.
    EXPECT_FALSE(modem_.Connected());
    EXPECT_FALSE(modem_.DropCarrier());
    Send("AT\r");
    EXPECT_EQ(ReadUntil("OK\r\n"), "\r\nOK\r\n");
}

TEST_F(FakeModemTest, ClosingTheLineIsAHangUpAndEndsWaits)
{
    OpenLine();
    // A silent dial stays pending, so the wait below cannot end by connecting.
    modem_.SetDialResult(DialResult::Silent);
    Send("ATD1\r");
    ASSERT_TRUE(modem_.WaitForCommand("ATD1", 5000));
    std::atomic<pid_t> waiterId{0};
    // Starts as true, so that the false checked later must come from the wait itself.
    std::atomic<bool> connected{true};
    std::thread waiter([&] {
        waiterId = testsupport::ThisThreadId();
        connected = modem_.WaitForConnect(60000);
    });
    // The line goes while the wait is on.
    ASSERT_TRUE(testsupport::Eventually([&] {
        return waiterId.load() != 0 && testsupport::SleepingIn(waiterId.load()) == SYS_futex;
    }));
    auto start = SteadyClock::now();
    CloseLine();
    waiter.join();
    EXPECT_FALSE(connected.load());
    // Well below the 60 s the wait was given, which shows that the close ended it and not the
    // timeout.
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(modem_.WaitForHangUps(1, 5000));
    EXPECT_EQ(modem_.HangUps(), 1u);
    // The next holder finds the modem in command mode.
    OpenLine();
    Send("AT\r");
    // The echo is still on, and the dial left pending by the last holder neither swallows nor
    // answers the new command.
    EXPECT_EQ(ReadUntil("OK\r\n"), "AT\r\r\nOK\r\n");
}

TEST_F(FakeModemTest, StopEndsWaits)
{
    std::atomic<pid_t> waiterId{0};
    std::atomic<bool> seen{true};
    std::thread waiter([&] {
        waiterId = testsupport::ThisThreadId();
        seen = modem_.WaitForCommand("ATZ", 60000);
    });
    // Stop is called only once the waiter sleeps, so that it has to wake a wait in progress and
    // not merely be noticed on entry.
    ASSERT_TRUE(testsupport::Eventually([&] {
        return waiterId.load() != 0 && testsupport::SleepingIn(waiterId.load()) == SYS_futex;
    }));
    auto start = SteadyClock::now();
    // TearDown calls Stop a second time, which then finds no thread to join.
    modem_.Stop();
    waiter.join();
    EXPECT_FALSE(seen.load());
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(30));
}

TEST(FakeModemProgram, ServesAPtyAndListsWhatItHeard)
{
    testsupport::ChildProcess child({testsupport::ProgramDir() + "/fakemodem", "--result", "busy"});
    std::string line = child.ReadLine(5000);
    ASSERT_EQ(line.rfind("PTY /dev/", 0), 0u) << line;
    // Drops the four characters of "PTY " to leave the path.
    int fd = ::open(line.substr(4).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ::tcgetattr(fd, &t);
    cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    std::string dial = "ATE0DT1\r";
    ASSERT_EQ(::write(fd, dial.data(), dial.size()), ssize_t(dial.size()));
    std::string got;
    // The echo and the result may arrive in several reads, so they are gathered until the result
    // is complete.
    while (got.find("BUSY\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 5000), 0) << got;
        char buf[64];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "ATE0DT1\r\r\nBUSY\r\n");
    ::close(fd);
    ::kill(child.Pid(), SIGTERM);
    // Only a hang takes this long, sanitizers and load included.
    EXPECT_EQ(child.ReadLine(60000), "command ATE0DT1");
    // Only the start is compared, so the test does not depend on the counts behind it.
    EXPECT_EQ(child.ReadLine(60000).rfind("hang-ups ", 0), 0u);
    // A status of 0 shows that the program took SIGTERM through sigwait and ran to its end instead
    // of being killed by it.
    EXPECT_EQ(child.Wait(), 0);
}

} // namespace
