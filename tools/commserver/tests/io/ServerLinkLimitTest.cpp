// The communication server's limits on links as a process: callers from one
// remote address beyond its share are told and closed, callers that send
// nothing are closed after the handshake time, silent links after the idle
// time-out, a full server makes way for a new caller, and a well-behaved
// client is served all along.
#include "common/ServerProcess.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/PeerAllowList.h"
#include "Comm/RPCPacket.h"
#include "common/RedirPeer.h"
#include "commserver/Server.h"
#include "platform/sys/Event.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

using namespace cstest;
using commserver::CommServer;
using comm::kStatusRunning;
using testsupport::Eventually;

namespace {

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

// Whether `got` is the notification that a caller is refused, with `limit`.
void ExpectRefusal(const std::string& got, uint32_t limit)
{
    ASSERT_GE(got.size(), rpc::kHeaderSize + 14) << "a notification came";
    const auto* p = reinterpret_cast<const unsigned char*>(got.data());
    EXPECT_EQ(p[0], RPC_Notification);
    EXPECT_EQ(rpc::GetU16(p + 6), CommServer::kNotifyRefused);
    EXPECT_EQ(rpc::GetU32(p + 8), CommServer::kErrRefused);
    EXPECT_EQ(rpc::GetU32(p + 12), limit) << "the limit";
}

// The server answers that it is alive on the link, and how long that took.
bool Answered(ClientLink& link, long& ms)
{
    const auto start = testsupport::SteadyClock::now();
    const bool ok = link.conn->RedirSrv_ReportAliveState() == 0;
    ms = testsupport::MsSince(start);
    return ok;
}

// The well-behaved client's time-out for a job.
constexpr uint32_t kClientTimeOutMs = 3000;
// Command 5 to the server (is it alive), as the client's command block.
const std::string kAlive("\0\0\5\0\1\0\0\0\0", 9);

// The client's round: a link of its own and one job to the server with the
// client's time-out; the job's result and how long it took.
uint32_t ClientRound(unsigned short port, long& ms)
{
    ClientLink link;
    uint32_t rc = link.Open(port);
    const auto start = testsupport::SteadyClock::now();
    if (rc == 0) {
        CommResTp record;
        rc = link.conn->DoSWDevJob(kAlive.data(), static_cast<uint32_t>(kAlive.size()), record, kClientTimeOutMs,
                                   nullptr, -17, 0, -1);
    }
    ms = testsupport::MsSince(start);
    return rc;
}

// Callers that never send, from the loopback addresses `sources` in turn;
// Refill puts a new one in place of each that the server closed.
class IdleFlood {
public:
    IdleFlood(unsigned short port, std::vector<uint32_t> sources) : port_(port), sources_(std::move(sources)) {}
    ~IdleFlood()
    {
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    IdleFlood(const IdleFlood&) = delete;
    IdleFlood& operator=(const IdleFlood&) = delete;

    // Up to `count` open callers; false when a call fails.
    bool Refill(size_t count)
    {
        fds_.resize(count, -1);
        for (size_t i = 0; i < fds_.size(); ++i) {
            if (fds_[i] >= 0 && !Gone(fds_[i]))
                continue;
            if (fds_[i] >= 0) {
                ::close(fds_[i]);
                ++closed_;
            }
            fds_[i] = ConnectTo(port_, kLoopback, sources_[i % sources_.size()]);
            if (fds_[i] < 0)
                return false;
        }
        return true;
    }
    // Callers that the server closed so far.
    size_t Closed() const { return closed_; }

private:
    // Closed by the server; what it told is read away.
    static bool Gone(int fd)
    {
        char buf[256];
        ssize_t n = 0;
        while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        }
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    unsigned short port_;
    std::vector<uint32_t> sources_;
    std::vector<int> fds_;
    size_t closed_ = 0;
};

struct FloodCase {
    const char* name;
    size_t callers;
    std::vector<uint32_t> sources;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class ServerIdleFlood : public ::testing::TestWithParam<FloodCase> {};

// The address of this machine beside loopback, or none.
std::optional<uint32_t> OtherLocalAddress()
{
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return std::nullopt;
    std::optional<uint32_t> found;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next)
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) &&
            !(i->ifa_flags & IFF_LOOPBACK))
            found = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    ::freeifaddrs(list);
    return found;
}

} // namespace

// Idle callers are held open, each in place of one the server closed, while
// the client comes back every second.
TEST_P(ServerIdleFlood, AWellBehavedClientIsServedWithinItsTimeOutEverySecond)
{
#ifndef NDEBUG
    // An unoptimised, instrumented server takes the flood's callers from its
    // backlog too slowly for a client's time-out: the times are the
    // optimised build's to show.
    GTEST_SKIP() << "timed in the optimised build only";
#endif
    const FloodCase& c = GetParam();
    ServerSetup setup;
    setup.Write("HandshakeTime=1\n");
    auto server = StartListening(setup.configPath);
    ASSERT_TRUE(server);

    IdleFlood flood(setup.port, c.sources);
    ASSERT_TRUE(flood.Refill(c.callers));
    const auto start = testsupport::SteadyClock::now();
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        long ms = 0;
        ASSERT_EQ(ClientRound(setup.port, ms), 0u);
        EXPECT_LT(ms, static_cast<long>(kClientTimeOutMs)) << "answered within the client's time-out";
        // The idle callers stay at full strength until the next round.
        const auto next = start + std::chrono::seconds(round + 1);
        while (testsupport::SteadyClock::now() < next) {
            ASSERT_TRUE(flood.Refill(c.callers));
            // What it logs is read away: a full pipe would stop the server.
            while (!server->ReadLine(20).empty()) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_GT(flood.Closed(), 0u) << "idle callers were closed by the server";
    EXPECT_FALSE(server->WaitFor(0)) << "the server runs on";
}

INSTANTIATE_TEST_SUITE_P(Loopback, ServerIdleFlood,
                         ::testing::Values(FloodCase{"HundredFrom127_0_0_1", 100, {kLoopback}},
                                           FloodCase{"SixtySixFrom127_0_0_2to4", 66,
                                                     {0x7F000002, 0x7F000003, 0x7F000004}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerLinkLimits, HundredIdleCallersFromOneRemoteHostLeaveAWellBehavedClientServed)
{
    const std::optional<uint32_t> remote = OtherLocalAddress();
    if (!remote)
        GTEST_SKIP() << "this machine has no address beside loopback";
    testsupport::TempDir settings;
    testsupport::ScopedEnv machine(sys::kMachineSettingsEnv, settings.Path().c_str());
    const std::string host = sys::IpText(sys::IpAddress::FromV4(*remote));
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, comm::kRedirectorKey);
    ASSERT_TRUE(key && key->SetString(comm::kAllowedPeersValue, "127.0.0.1 " + host));
    ServerSetup setup;
    // Ports enough waiting for calls that the hundred connects go in at once;
    // the callers kept are not closed meanwhile.
    setup.Write("Address=0.0.0.0\nMaxLinksPerPeer=8\nListeners=32\nHandshakeTime=600\n");
    auto server = StartListening(setup.configPath);
    ASSERT_TRUE(server);

    Callers idle;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(idle.Add(ConnectTo(setup.port, *remote, *remote))) << "connect " << i;
    ClientLink link;
    ASSERT_EQ(link.Open(setup.port), 0u);
    long ms = 0;
    EXPECT_TRUE(Answered(link, ms));
    EXPECT_LT(ms, 10000) << "served well within its time-out";

    // Each refused caller is told why before its link is closed; 8 are kept.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return idle.Sweep() >= 92; }, std::chrono::seconds(30)));
    EXPECT_EQ(idle.Sweep(), 92u);
    for (size_t i = 0; i < idle.fds.size(); ++i)
        if (idle.closed[i])
            ExpectRefusal(idle.got[i], 8);
    EXPECT_TRUE(Says(*server, "link from " + host + " refused")) << "and logged";
    EXPECT_TRUE(Answered(link, ms)) << "still served";
}

TEST(ServerLinkLimits, FullServerMakesWayForACallerInPlaceOfTheLinkIdleLongest)
{
    ServerSetup setup;
    // One port waits at a time: the callers are taken in their order.
    setup.Write("MaxLinks=4\nListeners=1\nHandshakeTime=600\n");
    auto server = StartListening(setup.configPath);
    ASSERT_TRUE(server);
    Callers idle;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(idle.Add(ConnectTo(setup.port)));

    long ms = 0;
    ASSERT_EQ(ClientRound(setup.port, ms), 0u);
    EXPECT_LT(ms, static_cast<long>(kClientTimeOutMs));
    EXPECT_TRUE(Says(*server, "link from 127.0.0.1 idle for")) << "logged";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return idle.Sweep() >= 1; }, std::chrono::seconds(10)));
    ASSERT_TRUE(idle.closed[0]) << "the first caller was idle longest";
    ExpectRefusal(idle.got[0], 4);
    EXPECT_EQ(idle.Sweep(), 1u) << "the others stay";
}

TEST(ServerLinkLimits, FullServerWithNoLinkIdleRefusesTheCallerAndServesItsLinks)
{
    ServerSetup setup;
    setup.Write("MaxLinks=2\nListeners=1\nTrustedPeers=127.0.0.1\n");
    auto server = StartListening(setup.configPath);
    ASSERT_TRUE(server);
    // An application that is asked and has not answered yet, and the client
    // that asks it: neither link is idle.
    sys::Event asked{true, false};
    ClientLink app;
    ASSERT_EQ(app.Open(setup.port), 0u);
    ASSERT_EQ(app.conn->ShareApp(-5, 0, &asked), 0u);
    ClientLink client;
    ASSERT_EQ(client.Open(setup.port), 0u);
    long ms = 0;
    ASSERT_TRUE(Answered(client, ms)) << "taken while a port waits for the next call";
    // Asked again while the register packet is still on its way.
    std::unique_ptr<CommResTp> record;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            record = std::make_unique<CommResTp>();
            if (client.conn->StartSWDevJob("ping", 4, *record, 20000, nullptr, -5, 0, -1) != 0)
                return false;
            testsupport::WaitUntil([&] { return asked.IsSet() || record->GetEndResult() != kStatusRunning; },
                                   std::chrono::seconds(10));
            return asked.IsSet();
        },
        std::chrono::seconds(10)));

    Callers late;
    ASSERT_TRUE(late.Add(ConnectTo(setup.port)));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return late.Sweep() == 1; }, std::chrono::seconds(10)));
    ExpectRefusal(late.got[0], 2);
    EXPECT_TRUE(Says(*server, "link from 127.0.0.1 refused: 2 links, none idle")) << "logged";

    // Both links still work.
    uint16_t number = 0;
    std::unique_ptr<CGlbMem> data;
    bool more = false;
    ASSERT_EQ(app.conn->GetRequestToProcess(number, data, more), 0u);
    auto answer = std::make_unique<CGlbMem>();
    answer->AddTail("pong", 4);
    ASSERT_EQ(app.conn->SendReply(number, 0, answer), 0u);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return record->GetEndResult() != kStatusRunning; },
                                       std::chrono::seconds(10)));
    EXPECT_EQ(record->GetEndResult(), 0u);
    const CGlbMem& got = record->m_Data;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.GetPtr()), got.GetSize()), "pong");
}

// Within the handshake time a caller must have sent a whole packet.
TEST(ServerLinkLimits, CallerWithoutAWholePacketIsClosedAfterTheHandshakeTime)
{
    ServerSetup setup;
    setup.Write("HandshakeTime=1\n");
    auto server = StartListening(setup.configPath);
    ASSERT_TRUE(server);
    const auto start = testsupport::SteadyClock::now();
    commtest::PacketPeer silent(ConnectTo(setup.port));
    commtest::PacketPeer half(ConnectTo(setup.port));
    commtest::PacketPeer whole(ConnectTo(setup.port));
    ASSERT_GE(whole.Fd(), 0);
    auto request = commtest::MakePeerRequest(-17, kAlive);
    whole.SendPacket(*request, 1);
    half.SendBytes(commtest::Bytes(request->GetPacket()->GetPtr(), request->GetPacket()->GetPtr() + 5));

    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return commtest::CallClosed(silent.Fd()) && commtest::CallClosed(half.Fd()); },
        std::chrono::seconds(20)));
    EXPECT_GE(testsupport::MsSince(start), 1000) << "not before its time";
    EXPECT_TRUE(Says(*server, "sent no packet within 1 s")) << "logged";
    // The caller that sent one stays and is served.
    whole.SendPacket(*request, 2);
    bool answered = false;
    for (auto packet = whole.Next(20000); packet && !answered; packet = whole.Next(20000))
        answered = commtest::TypeOf(*packet) == RPC_Reply;
    EXPECT_TRUE(answered);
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
