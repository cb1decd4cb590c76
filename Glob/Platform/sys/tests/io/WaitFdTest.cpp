/*
 * Waits on pipe descriptors, with and without events beside them, and checks which index WaitAny
 * returns. Events are numbered first and descriptors follow, so with one event the first
 * descriptor is 1. The events here mostly stay unset, which leaves the pipes to decide the result.
 */
#include "platform/sys/Event.h"
#include "platform/sys/Wait.h"

#include "testsupport/ThreadState.h"
#include "testsupport/Timing.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A pipe closed by its destructor.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() { CloseRead(), CloseWrite(); }
    int Read() const { return fds[0]; }
    int Write() const { return fds[1]; }
    void CloseRead() { Close(fds[0]); }
    void CloseWrite() { Close(fds[1]); }
    static void Close(int& fd)
    {
        if (fd >= 0)
            close(fd);
        // The -1 makes a second close do nothing, so a test may close one end early and leave the
        // rest to the destructor.
        fd = -1;
    }
};

TEST(WaitAnyFd, PipeTurningReadableWakesTheWait)
{
    Pipe p;
    sys::Event stop(true);
    pid_t waiter = gettid();
    bool blocked = false;
    std::thread writer([&] {
        // The byte comes once the wait sleeps.
        blocked = testsupport::Eventually([&] { return testsupport::IsSleeping(waiter); });
        EXPECT_EQ(write(p.Write(), "x", 1), 1);
    });
    // The descriptor's index follows the events.
    EXPECT_EQ(sys::WaitAny({&stop}, {{p.Read(), sys::kFdReadable}}, 10000), 1u);
    // Joined before `blocked` is read, since the writer thread sets it.
    writer.join();
    EXPECT_TRUE(blocked) << "the wait was asleep when the byte came";
}

TEST(WaitAnyFd, ReadinessAndOrder)
{
    Pipe idle, ready;
    ASSERT_EQ(write(ready.Write(), "x", 1), 1);
    sys::Event ev(true);

    EXPECT_EQ(sys::WaitAny({&ev}, {{idle.Read(), sys::kFdReadable}}, 0), sys::kWaitTimeout);
    // The event is 0, the idle pipe 1 and the ready pipe 2.
    EXPECT_EQ(sys::WaitAny({&ev}, {{idle.Read(), sys::kFdReadable}, {ready.Read(), sys::kFdReadable}}, 0),
              2u);
    EXPECT_EQ(sys::WaitAny({}, {{idle.Write(), sys::kFdWritable}}, 0), 0u) << "an empty pipe is writable";
    ev.Set();
    EXPECT_EQ(sys::WaitAny({&ev}, {{ready.Read(), sys::kFdReadable}}, 0), 0u) << "events come first";
}

TEST(WaitAnyFd, HangUpCountsAsReady)
{
    Pipe p;
    // With its only write end closed, the pipe can never deliver a byte, yet the wait must end.
    p.CloseWrite();
    EXPECT_EQ(sys::WaitAny({}, {{p.Read(), sys::kFdReadable}}, 1000), 0u);
}

TEST(WaitAnyFd, InvalidDescriptorFails)
{
    sys::Event ev(true); // made first so that it cannot reuse the closed number
    int closedFd;
    {
        Pipe p;
        // The pipe's destructor closes this number at the end of the block, so the wait gets a
        // descriptor that is no longer open.
        closedFd = p.Read();
    }
    EXPECT_EQ(sys::WaitAny({&ev}, {{closedFd, sys::kFdReadable}}, 100), sys::kWaitFailed);
}

} // namespace
