// Lines to an output: a pipe that nobody reads drops them without holding
// the writer up, and the count goes out once there is room; a file takes
// them all.
#include "commserver/LineOutput.h"

#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

using commserver::LineOutput;

namespace {

// Fills the pipe whose write end is `fd`; the end is blocking again after.
void Fill(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

// What the pipe's read end `fd` holds now.
std::string Drain(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    ::fcntl(fd, F_SETFL, flags);
    return got;
}

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

} // namespace

TEST(LineOutput, AFullPipeDropsLinesAtOnceAndTheirCountGoesOutOnceThereIsRoom)
{
    Pipe pipe;
    Fill(pipe.fds[1]);
    LineOutput out(pipe.fds[1]);
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        EXPECT_FALSE(out.Write("one"));
        EXPECT_FALSE(out.Write("two"));
        returned = true;
    });
    const bool inTime = testsupport::WaitUntil([&] { return returned.load(); }, std::chrono::seconds(20));
    if (!inTime)
        Drain(pipe.fds[0]); // lets a writer that waits go, before failing
    writer.join();
    ASSERT_TRUE(inTime) << "a full output holds the writer up";
    EXPECT_EQ(out.Dropped(), 2u);

    EXPECT_EQ(Drain(pipe.fds[0]).find_first_not_of('x'), std::string::npos) << "nothing of the lines went out";
    EXPECT_TRUE(out.Write("three"));
    EXPECT_EQ(Drain(pipe.fds[0]), "commserver: lines dropped while the output was full: 2\nthree\n");
    EXPECT_EQ(out.Dropped(), 0u);
}

TEST(LineOutput, AFileTakesEveryLine)
{
    testsupport::TempDir dir;
    const std::string path = dir / "out.log";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        LineOutput out(fd);
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(out.Write("line " + std::to_string(i)));
    }
    ::close(fd);
    const std::string text = testsupport::ReadFile(path);
    EXPECT_EQ(text.rfind("line 999\n"), text.size() - 9);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1000);
}
