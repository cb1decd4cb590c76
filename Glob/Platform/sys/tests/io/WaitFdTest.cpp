#include "platform/sys/Event.h"
#include "platform/sys/Wait.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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
        fd = -1;
    }
};

TEST(WaitAnyFd, PipeTurningReadableWakesTheWait)
{
    Pipe p;
    sys::Event stop(true);
    std::thread writer([&] {
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(write(p.Write(), "x", 1), 1);
    });
    auto start = std::chrono::steady_clock::now();
    // The descriptor's index follows the events.
    EXPECT_EQ(sys::WaitAny({&stop}, {{p.Read(), sys::kFdReadable}}, 5000), 1u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
    writer.join();
}

TEST(WaitAnyFd, ReadinessAndOrder)
{
    Pipe idle, ready;
    ASSERT_EQ(write(ready.Write(), "x", 1), 1);
    sys::Event ev(true);

    EXPECT_EQ(sys::WaitAny({&ev}, {{idle.Read(), sys::kFdReadable}}, 0), sys::kWaitTimeout);
    EXPECT_EQ(sys::WaitAny({&ev}, {{idle.Read(), sys::kFdReadable}, {ready.Read(), sys::kFdReadable}}, 0),
              2u);
    EXPECT_EQ(sys::WaitAny({}, {{idle.Write(), sys::kFdWritable}}, 0), 0u) << "an empty pipe is writable";
    ev.Set();
    EXPECT_EQ(sys::WaitAny({&ev}, {{ready.Read(), sys::kFdReadable}}, 0), 0u) << "events come first";
}

TEST(WaitAnyFd, HangUpCountsAsReady)
{
    Pipe p;
    p.CloseWrite();
    EXPECT_EQ(sys::WaitAny({}, {{p.Read(), sys::kFdReadable}}, 1000), 0u);
}

TEST(WaitAnyFd, InvalidDescriptorFails)
{
    sys::Event ev(true); // made first so that it cannot reuse the closed number
    int closedFd;
    {
        Pipe p;
        closedFd = p.Read();
    }
    EXPECT_EQ(sys::WaitAny({&ev}, {{closedFd, sys::kFdReadable}}, 100), sys::kWaitFailed);
}

} // namespace
