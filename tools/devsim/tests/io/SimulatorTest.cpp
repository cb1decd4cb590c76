// The simulator on a pty, on TCP and as a program.
#include "devsim/Device.h"
#include "devsim/Simulator.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/ThreadState.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

using namespace devsim;

namespace {

// Reads until `count` bytes came or `ms` passed.
std::string ReadFor(int fd, size_t count, int ms = 2000)
{
    // A telegram may arrive in several pieces, so they are collected until enough bytes are there.
    std::string got;
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        // The time-out starts again for each piece: `ms` limits the wait for the next bytes, not
        // the whole call. On a time-out the caller gets what came so far.
        if (poll(&p, 1, ms) <= 0)
            break;
        char buf[256];
        // One read can take more than is still wanted, so the result may be longer than `count`.
        // Surplus bytes then make the callers' comparisons fail.
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

int OpenRaw(const std::string& path)
{
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(fd, &t);
    // Without raw mode the terminal layer would echo, hold input back until a line end and treat
    // control characters specially, which breaks binary telegrams.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Whether thread `tid` waits in poll.
bool WaitsInPoll(pid_t tid)
{
    long nr = testsupport::SleepingIn(tid);
    // The C library's poll can enter the kernel through either call.
    return nr == SYS_poll || nr == SYS_ppoll;
}

// The simulator's thread once it waits for input: the one other thread in poll.
pid_t IdleSimulatorThread()
{
    pid_t found = 0;
    testsupport::Eventually([&] {
        // Eventually runs this more than once, so a result from an earlier round must not remain.
        found = 0;
        for (pid_t tid : testsupport::OtherThreadIds()) {
            if (WaitsInPoll(tid))
                found = found ? -1 : tid;
        }
        return found > 0;
    });
    return found > 0 ? found : 0;
}

} // namespace

TEST(DevSimServer, AnswersOnAPty)
{
    Device dev(1);
    Simulator sim(dev);
    std::string path;
    ASSERT_EQ(sim.StartPty(path), 0);
    int fd = OpenRaw(path);
    ASSERT_GE(fd, 0);
    // The bytes in front of the telegram must be skipped by the simulator.
    std::string request = "noise" + BuildTelegram(1, "G00000");
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string want = BuildTelegram(1, IdentificationObject(1));
    EXPECT_EQ(ReadFor(fd, want.size()), want);

    // Another address, and then a split telegram.
    std::string other = BuildTelegram(2, "L10000");
    ASSERT_EQ(write(fd, other.data(), other.size()), static_cast<ssize_t>(other.size()));
    std::string logoff = BuildTelegram(1, "L10000");
    // The first part arrives alone: the simulator wakes for it and waits again.
    pid_t worker = IdleSimulatorThread();
    ASSERT_NE(worker, 0);
    // Read only once the thread is idle. Otherwise its wake for the telegram to address 2 could
    // pass for the wake that the first part causes.
    long slept = testsupport::TimesSlept(worker);
    ASSERT_EQ(write(fd, logoff.data(), 5), 5);
    // A higher sleep count together with waiting in poll shows that the thread took the five bytes
    // and came back for more. Without this wait both writes could arrive in one read, and the
    // split would not be tested.
    EXPECT_TRUE(testsupport::Eventually(
        [&] { return testsupport::TimesSlept(worker) > slept && WaitsInPoll(worker); }))
        << "the first part was not taken";
    ASSERT_EQ(write(fd, logoff.data() + 5, logoff.size() - 5), static_cast<ssize_t>(logoff.size() - 5));
    EXPECT_EQ(ReadFor(fd, 13), BuildTelegram(1, kAckObject));
    close(fd);

    // The line can be opened again.
    fd = OpenRaw(path);
    ASSERT_EQ(write(fd, logoff.data(), logoff.size()), static_cast<ssize_t>(logoff.size()));
    EXPECT_EQ(ReadFor(fd, 13), BuildTelegram(1, kAckObject));
    close(fd);
    sim.Stop();
    // The three are the identification, the split logoff and the logoff after reopening.
    EXPECT_EQ(dev.Requests(), 3u) << "the other address is not counted";
}

TEST(DevSimServer, AnswersOnLoopbackTcp)
{
    Device dev(3);
    Simulator sim(dev);
    uint16_t port = 0;
    // Port 0 lets the system choose a free port, whose number comes back in `port`.
    ASSERT_EQ(sim.StartTcp(0, port), 0);
    ASSERT_NE(port, 0);
    // The second round shows that a new client is served after the first one has closed.
    for (int round = 0; round < 2; ++round) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::string logon = BuildTelegram(3, "L00008geheim  ");
        ASSERT_EQ(write(fd, logon.data(), logon.size()), static_cast<ssize_t>(logon.size()));
        EXPECT_EQ(ReadFor(fd, 13), BuildTelegram(3, kAckObject)) << "client " << round;
        close(fd);
    }
}

TEST(DevSimServer, ProgramPrintsThePtyItServes)
{
    testsupport::ChildProcess child({testsupport::ProgramDir() + "/devsim", "--address", "5"});
    std::string line = child.ReadLine(5000);
    ASSERT_EQ(line.rfind("PTY /dev/", 0), 0u) << line;
    // Drops the four characters of "PTY " and keeps the path.
    std::string path = line.substr(4);
    int fd = OpenRaw(path);
    ASSERT_GE(fd, 0);
    std::string logoff = BuildTelegram(5, "L10000");
    ASSERT_EQ(write(fd, logoff.data(), logoff.size()), static_cast<ssize_t>(logoff.size()));
    EXPECT_EQ(ReadFor(fd, 13), BuildTelegram(5, kAckObject));
    close(fd);
}
