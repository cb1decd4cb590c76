// Blocking writes and non-blocking reads of a port on real descriptors.
#include "Comm/CommResults.h"
#include "common/TestPort.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace comm;

namespace {

// Runs the port's descriptor calls against real pipes, a socket pair and a pty, without a device
// behind them. A test makes its descriptors, lets the port read or write, and checks the returned
// code, for reads also the byte count. A quiet line has to read as success with 0 bytes, whereas a
// far end that is gone has to give kErrLineBroken. Pipe opens both ends non-blocking and closes
// them when it leaves scope.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fd, O_NONBLOCK), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
};

} // namespace

TEST(PortFdIo, BlockingWriteAndNonBlockingRead)
{
    commtest::TestPort port;
    Pipe p;
    char buf[16];
    // Starts at a count that no read here yields, so the check for 0 shows that the call sets it
    // even when nothing is there.
    uint32_t got = 9;
    EXPECT_EQ(port.ReadFileNonBlocking(p.fd[0], buf, sizeof buf, got), 0u);
    EXPECT_EQ(got, 0u) << "nothing there: done with no bytes";
    EXPECT_EQ(port.WriteFileBlocking(p.fd[1], "hello", 5, 1000), 0u);
    EXPECT_EQ(port.ReadFileNonBlocking(p.fd[0], buf, sizeof buf, got), 0u);
    EXPECT_EQ(std::string(buf, got), "hello");

    // A pipe that stays full: the write times out, the I/O is cancelled.
    std::string big(1 << 20, 'x');
    // 1 << 20 is 1048576 bytes, far above the 65536 a Linux pipe holds by default, and nobody
    // drains it, so the limit of 50 runs out.
    EXPECT_EQ(port.WriteFileBlocking(p.fd[1], big.data(), static_cast<uint32_t>(big.size()), 50), kErrWriteFailed);
    EXPECT_EQ(port.CancelIO(intptr_t{-1}), 0);
    EXPECT_EQ(port.CancelIO(p.fd[0]), 1);
}

TEST(PortFdIo, ReadOnABlockingDescriptorDoesNotBlock)
{
    commtest::TestPort port;
    int fd[2];
    ASSERT_EQ(pipe(fd), 0);
    char buf[4];
    uint32_t got = 9;
    // pipe() leaves the descriptor in blocking mode and the write end is open, so a plain read()
    // would hang here.
    EXPECT_EQ(port.ReadFileNonBlocking(fd[0], buf, sizeof buf, got), 0u);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(write(fd[1], "ab", 2), 2);
    EXPECT_EQ(port.ReadFileNonBlocking(fd[0], buf, sizeof buf, got), 0u);
    EXPECT_EQ(got, 2u);
    close(fd[0]);
    close(fd[1]);
    EXPECT_EQ(port.WriteFileBlocking(fd[1], "x", 1, 10), kErrWriteFailed) << "closed descriptor";
}

TEST(PortFdIo, WriteToASocketWhosePeerIsGoneFailsWithoutSignal)
{
    commtest::TestPort port;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[1]);
    // SIGPIPE would end the whole test program here.
    EXPECT_EQ(port.WriteFileBlocking(sv[0], "x", 1, 100), kErrWriteFailed);
    close(sv[0]);
}

TEST(PortFdIo, EndOfFileAndHardErrorsAreErrorsNotEmptyReads)
{
    // Each case gives the descriptor to read and makes its far end go; the
    // bytes sent before come first where the descriptor keeps them.
    struct Case {
        const char* what;
        std::function<int(int& reader, int& writer)> setUp; // 0 when set up
        bool keepsBytes;
    } cases[] = {
        {"pipe at end of file", [](int& r, int& w) { int fd[2]; int rc = pipe2(fd, O_NONBLOCK); r = fd[0]; w = fd[1]; return rc; }, true},
        {"socket whose peer closed", [](int& r, int& w) { int sv[2]; int rc = socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv); r = sv[0]; w = sv[1]; return rc; }, true},
        {"pty master whose slave closed (EIO)", [](int& r, int& w) { return openpty(&r, &w, nullptr, nullptr, nullptr); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        commtest::TestPort port;
        int reader = -1;
        int writer = -1;
        ASSERT_EQ(c.setUp(reader, writer), 0);
        char buf[16];
        uint32_t got = 9;
        EXPECT_EQ(port.ReadFileNonBlocking(reader, buf, sizeof buf, got), 0u);
        EXPECT_EQ(got, 0u) << "nothing there yet";
        ASSERT_EQ(write(writer, "ab", 2), 2);
        // Data and end of file are now both pending: the read has to hand out "ab" before it
        // reports the broken line.
        close(writer);
        if (c.keepsBytes) {
            EXPECT_EQ(port.ReadFileNonBlocking(reader, buf, sizeof buf, got), 0u);
            EXPECT_EQ(std::string(buf, got), "ab");
        }
        // The second round shows that the error lasts and does not turn into an empty success.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(port.ReadFileNonBlocking(reader, buf, sizeof buf, got), kErrLineBroken);
            EXPECT_EQ(got, 0u);
        }
        close(reader);
        EXPECT_EQ(port.ReadFileNonBlocking(reader, buf, sizeof buf, got), kErrLineBroken) << "closed descriptor";
    }
}
