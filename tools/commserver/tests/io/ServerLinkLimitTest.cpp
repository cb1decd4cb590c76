// The communication server's limits on links as a process: callers from one
// address beyond its share are told and closed, silent links are closed
// after the idle time-out, and a well-behaved client is served all along.
#include "common/ServerProcess.h"

#include "Comm/RPCPacket.h"
#include "commserver/Server.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

using namespace cstest;
using commserver::CommServer;
using testsupport::Eventually;

namespace {

// Another loopback address: a second host as far as the server can tell.
constexpr uint32_t kOtherHost = 0x7F000002;

// Raw callers and what each got until the server closed it.
struct Callers {
    std::vector<int> fds;
    std::vector<std::string> got;
    std::vector<bool> closed;

    ~Callers()
    {
        for (int fd : fds)
            ::close(fd);
    }
    bool Add(int fd)
    {
        if (fd < 0)
            return false;
        fds.push_back(fd);
        got.emplace_back();
        closed.push_back(false);
        return true;
    }
    // Takes what has come without waiting; the number closed by the server.
    size_t Sweep()
    {
        for (size_t i = 0; i < fds.size(); ++i) {
            char buf[256];
            ssize_t n = 0;
            while (!closed[i] && (n = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT)) > 0)
                got[i].append(buf, static_cast<size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                closed[i] = true;
        }
        return static_cast<size_t>(std::count(closed.begin(), closed.end(), true));
    }
};

// The server answers that it is alive on the link, and how long that took.
bool Answered(ClientLink& link, long& ms)
{
    const auto start = testsupport::SteadyClock::now();
    const bool ok = link.conn->RedirSrv_ReportAliveState() == 0;
    ms = testsupport::MsSince(start);
    return ok;
}

} // namespace

TEST(ServerLinkLimits, HundredIdleCallersFromOneHostLeaveAWellBehavedClientServed)
{
    ServerSetup setup;
    // Ports enough waiting for calls that the hundred connects go in at once.
    setup.Write("MaxLinksPerPeer=8\nListeners=32\n");
    auto server = StartListening(setup.configPath);
    ASSERT_TRUE(server);

    Callers idle;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(idle.Add(ConnectTo(setup.port, kLoopback, kOtherHost))) << "connect " << i;
    ClientLink link;
    ASSERT_EQ(link.Open(setup.port), 0u);
    long ms = 0;
    EXPECT_TRUE(Answered(link, ms));
    EXPECT_LT(ms, 10000) << "served well within its time-out";

    // Each refused caller is told why before its link is closed; 8 are kept.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return idle.Sweep() >= 92; }, std::chrono::seconds(30)));
    EXPECT_EQ(idle.Sweep(), 92u);
    for (size_t i = 0; i < idle.fds.size(); ++i) {
        if (!idle.closed[i])
            continue;
        const std::string& got = idle.got[i];
        ASSERT_GE(got.size(), rpc::kHeaderSize + 14) << "a notification came";
        const auto* p = reinterpret_cast<const unsigned char*>(got.data());
        EXPECT_EQ(p[0], RPC_Notification);
        EXPECT_EQ(rpc::GetU16(p + 6), CommServer::kNotifyRefused);
        EXPECT_EQ(rpc::GetU32(p + 8), CommServer::kErrRefused);
        EXPECT_EQ(rpc::GetU32(p + 12), 8u) << "the limit";
    }
    EXPECT_TRUE(Says(*server, "link from 127.0.0.2 refused")) << "and logged";
    EXPECT_TRUE(Answered(link, ms)) << "still served";
}

TEST(ServerLinkLimits, SilentLinkIsClosedAfterTheIdleTimeOutABusyOneIsNot)
{
    ServerSetup setup;
    setup.Write("IdleTimeout=1\n");
    auto server = StartListening(setup.configPath);
    ASSERT_TRUE(server);
    const auto start = testsupport::SteadyClock::now();
    const int caller = ConnectTo(setup.port);
    ClientLink busy;
    ASSERT_EQ(busy.Open(setup.port), 0u);

    // The busy client keeps asking until the silent caller has gone.
    Callers silent;
    ASSERT_TRUE(silent.Add(caller));
    long ms = 0;
    while (silent.Sweep() == 0 && testsupport::MsSince(start) < 20000)
        ASSERT_TRUE(Answered(busy, ms));
    EXPECT_EQ(silent.Sweep(), 1u) << "the silent caller went";
    EXPECT_GE(testsupport::MsSince(start), 1000) << "not before its time";
    EXPECT_TRUE(Answered(busy, ms)) << "the busy one stays";
    EXPECT_TRUE(Says(*server, "silent for")) << "and logged";
}
