// A peer that sends part of an answer from inside OnBytes: the part reaches
// the far end of the pty while OnBytes still runs, behind what was queued
// before it, and the rest of the answer follows once OnBytes returns.
#include "lineserve/LineServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Only a hang takes this long.
constexpr auto kHang = std::chrono::seconds(20);

class PausingPeer : public lineserve::Peer {
public:
    explicit PausingPeer(lineserve::LineServer& server) : server_(server) {}
    void OnBytes(std::string_view bytes, std::string& answer) override
    {
        if (bytes.find('!') == std::string_view::npos)
            return;
        server_.Write("queued;");
        sent_ = server_.SendNow("first;");
        // The far end has the first part before the rest is made.
        const auto deadline = Clock::now() + kHang;
        while (!seen_.load() && Clock::now() < deadline)
            ::usleep(1000);
        answer = "rest";
    }
    std::atomic<bool> seen_{false};
    std::atomic<bool> sent_{false};

private:
    lineserve::LineServer& server_;
};

// What arrives on `fd` until `want` is there or only a hang would wait on.
std::string ReadUntil(int fd, const std::string& want)
{
    std::string got;
    const auto deadline = Clock::now() + kHang;
    while (got.find(want) == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// The peer's server, served on a new pty.
struct Served {
    PausingPeer peer{server};
    lineserve::LineServer server{peer};
};

} // namespace

TEST(LineServerSendNow, APartOfTheAnswerLeavesWhileTheRestIsStillMade)
{
    Served s;
    std::string path;
    ASSERT_EQ(s.server.StartPty(path), 0);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "!", 1), 1);
    EXPECT_EQ(ReadUntil(fd, "first;"), "queued;first;") << "behind what was queued, before OnBytes returns";
    s.peer.seen_ = true;
    EXPECT_EQ(ReadUntil(fd, "rest"), "rest");
    EXPECT_TRUE(s.peer.sent_.load());
    ::close(fd);
    s.server.Stop();
}
