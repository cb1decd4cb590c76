// The communication server's limits on links as a process: callers from one
// remote address beyond its share are told and closed, callers that send
// nothing are closed after the handshake time, silent links after the idle
// time-out, a full server makes way for a new caller (not in place of a
// client it has served while others are there to go), a client whose link
// the server closed is served on a new one, and a well-behaved client is
// served all along.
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
#include <poll.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <optional>
#include <ostream>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace cstest;
using commserver::CommServer;
using comm::kErrLineBroken;
using comm::kStatusRunning;
using testsupport::Eventually;

namespace {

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
constexpr uint32_t kClientTimeOutMs = kAliveTimeOutMs;

// The client's round: a link of its own and one job to the server with the
// client's time-out; the job's result and how long it took.
uint32_t ClientRound(unsigned short port, long& ms)
{
    ClientLink link;
    uint32_t rc = link.Open(port);
    const auto start = testsupport::SteadyClock::now();
    if (rc == 0) {
        rc = AliveJob(link);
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
    auto server = StartListening(setup);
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
    auto server = StartListening(setup);
    ASSERT_TRUE(server);

    Callers idle;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(idle.Add(ConnectTo(setup.port, *remote, *remote))) << "connect " << i;
    ClientLink link;
    ASSERT_EQ(link.Open(setup.port), 0u);
    EXPECT_EQ(AliveJob(link), 0u) << "served";

    // Each refused caller is told why before its link is closed; 8 are kept.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return idle.Sweep() >= 92; }, std::chrono::seconds(30)));
    EXPECT_EQ(idle.Sweep(), 92u);
    for (size_t i = 0; i < idle.fds.size(); ++i)
        if (idle.closed[i])
            ExpectRefusal(idle.got[i], 8);
    EXPECT_TRUE(Says(*server, "link from " + host + " refused")) << "and logged";
    EXPECT_EQ(AliveJob(link), 0u) << "still served";
}

TEST(ServerLinkLimits, FullServerMakesWayForACallerInPlaceOfTheLinkIdleLongest)
{
    ServerSetup setup;
    // One port waits at a time: the callers are taken in their order.
    setup.Write("MaxLinks=4\nListeners=1\nHandshakeTime=600\n");
    auto server = StartListening(setup);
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

namespace {

// A raw link that has had one request answered.
bool AnsweredOnce(commtest::PacketPeer& peer)
{
    auto request = commtest::MakePeerRequest(CRedirConnection::kServerId, kAlive);
    peer.SendPacket(*request, 1);
    for (auto packet = peer.Next(10000); packet; packet = peer.Next(10000))
        if (commtest::TypeOf(*packet) == RPC_Reply)
            return true;
    return false;
}

} // namespace

// Links served once and idle since, a caller that has just come (and has
// its handshake time to send), a program that shares itself and only
// serves: a later caller is taken in place of one of the idle served links.
TEST(ServerLinkLimits, FullServerMakesWayWithAServedIdleLinkNotANewCallerOrASharer)
{
    ServerSetup setup;
    setup.Write("MaxLinks=5\nListeners=1\nHandshakeTime=600\nTrustedPeers=127.0.0.1\n");
    auto server = StartListening(setup);
    ASSERT_TRUE(server);
    sys::Event asked{true, false};
    ClientLink sharer;
    ASSERT_EQ(sharer.Open(setup.port), 0u);
    ASSERT_EQ(sharer.conn->ShareApp(-30, 0, &asked), 0u);
    // The share has reached the server once a client's request reaches the program.
    ClientLink client;
    ASSERT_EQ(client.Open(setup.port), 0u);
    CommResTp asking;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            asking.SetEndResult(0);
            return client.conn->StartSWDevJob("ping", 4, asking, 5000, nullptr, -30, 0, -1) == 0 &&
                   testsupport::WaitUntil([&] { return asked.IsSet() || asking.GetEndResult() != kStatusRunning; },
                                          std::chrono::seconds(10)) &&
                   asked.IsSet();
        },
        std::chrono::seconds(10)));
    uint16_t number = 0;
    std::unique_ptr<CGlbMem> data;
    bool more = false;
    ASSERT_EQ(sharer.conn->GetRequestToProcess(number, data, more), 0u);
    auto pong = std::make_unique<CGlbMem>();
    pong->AddTail("pong", 4);
    ASSERT_EQ(sharer.conn->SendReply(number, 0, pong), 0u);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return asking.GetEndResult() == 0; }, std::chrono::seconds(10)));

    std::vector<std::unique_ptr<commtest::PacketPeer>> served;
    for (int i = 0; i < 2; ++i) {
        served.push_back(std::make_unique<commtest::PacketPeer>(ConnectTo(setup.port)));
        ASSERT_TRUE(AnsweredOnce(*served.back())) << i;
    }
    Callers fresh;
    ASSERT_TRUE(fresh.Add(ConnectTo(setup.port)));
    Callers late;
    ASSERT_TRUE(late.Add(ConnectTo(setup.port)));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            return std::any_of(served.begin(), served.end(),
                               [](const auto& p) { return commtest::CallClosed(p->Fd()); }) ||
                   fresh.Sweep() > 0 || sharer.Broken() || client.Broken();
        },
        std::chrono::seconds(20)))
        << "a link made way";
    EXPECT_EQ(fresh.Sweep(), 0u) << "not the caller that has just come";
    EXPECT_FALSE(sharer.Broken()) << "not the sharer";
    EXPECT_EQ(late.Sweep(), 0u) << "the later caller is taken";
}

TEST(ServerLinkLimits, FullServerWithNoLinkIdleRefusesTheCallerAndServesItsLinks)
{
    ServerSetup setup;
    setup.Write("MaxLinks=2\nListeners=1\nTrustedPeers=127.0.0.1\n");
    auto server = StartListening(setup);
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
    auto server = StartListening(setup);
    ASSERT_TRUE(server);
    // The whole packet is on its way as the caller connects (before the
    // server takes the call), so no pause of this test comes in between.
    auto request = commtest::MakePeerRequest(-17, kAlive);
    commtest::PacketPeer whole(ConnectTo(setup.port));
    ASSERT_GE(whole.Fd(), 0);
    whole.SendPacket(*request, 1);
    const auto start = testsupport::SteadyClock::now();
    commtest::PacketPeer silent(ConnectTo(setup.port));
    commtest::PacketPeer half(ConnectTo(setup.port));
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
    auto server = StartListening(setup);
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

namespace {

// A local program's links that each send one packet and then stay silent;
// each one that the server closes is opened again at once.
class SilentChurn {
public:
    SilentChurn(unsigned short port, size_t links, std::unique_ptr<CRPCRequest> packet)
        : port_(port), links_(links), packet_(std::move(packet)), thread_([this](std::stop_token stop) { Run(stop); })
    {
    }
    // Links open now, and those that the server closed, each opened again.
    size_t Open() const { return open_.load(); }
    size_t Reopened() const { return reopened_.load(); }

private:
    // Closed by the server; what it sent is read away.
    static bool Gone(int fd)
    {
        char buf[512];
        ssize_t n = 0;
        while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        }
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    void Run(std::stop_token stop)
    {
        std::vector<std::unique_ptr<commtest::PacketPeer>> links(links_);
        uint8_t packetNr = 0;
        while (!stop.stop_requested()) {
            std::vector<pollfd> fds;
            for (auto& link : links) {
                if (link && !Gone(link->Fd())) {
                    fds.push_back({link->Fd(), POLLIN, 0});
                    continue;
                }
                if (link)
                    ++reopened_;
                link.reset();
                const int fd = ConnectTo(port_);
                if (fd < 0)
                    continue;
                link = std::make_unique<commtest::PacketPeer>(fd);
                packetNr = static_cast<uint8_t>(packetNr % 100 + 1);
                link->SendPacket(*packet_, packetNr);
            }
            open_ = fds.size();
            // Until the server sends or closes on one of them.
            ::poll(fds.data(), fds.size(), 10);
        }
    }

    const unsigned short port_;
    const size_t links_;
    const std::unique_ptr<CRPCRequest> packet_;
    std::atomic<size_t> open_{0};
    std::atomic<size_t> reopened_{0};
    std::jthread thread_; // last: it uses the above
};

// The local port of a client's link: another one after a new link.
unsigned short LocalPortOf(ClientLink& link)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    const auto fd = static_cast<int>(link.port->ConvertToHndl());
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

// Reads the server's output away until `until` (a pipe that fills stops
// nothing, but its lines would be lost to later looks).
void ReadAwayUntil(testsupport::ChildProcess& server, testsupport::SteadyClock::time_point until)
{
    while (testsupport::SteadyClock::now() < until)
        server.ReadLine(20);
}

struct ChurnCase {
    const char* name;
    bool answered;     // the churn's packet is a request the server answers
    bool clientStays;  // so the server keeps the client's link
};

void PrintTo(const ChurnCase& c, std::ostream* os) { *os << c.name; }

class ServerChurn : public ::testing::TestWithParam<ChurnCase> {};

} // namespace

// The client's gaps are longer than the handshake time and than a round of
// the churn through the server's links: the link silent longest is the
// client's. A churn whose links had no request answered makes way before a
// client that had: each job is served on the client's one link. A churn
// whose links look like the client's may take its link (also a new one
// before its first request): the next job goes on a new link, and a job sent
// as the server closes the link ends with 0x10016, the one after it served.
TEST_P(ServerChurn, AClientWithGapsLongerThanTheHandshakeTimeIsServedEachTime)
{
    const ChurnCase& c = GetParam();
    ServerSetup setup;
    setup.Write("HandshakeTime=1\n");
    auto server = StartListening(setup);
    ASSERT_TRUE(server);
    std::unique_ptr<CRPCRequest> packet;
    if (c.answered) {
        packet = commtest::MakePeerRequest(CRedirConnection::kServerId, kAlive);
    } else {
        packet = std::make_unique<CRPCRequest>();
        ASSERT_EQ(packet->CreatePacket(RPC_Notification, std::string(14, '\0').data(), 14), 0u);
    }
    // As many links as the server holds: with the client's one more, the
    // server makes way for the churn all along.
    SilentChurn churn(setup.port, 64, std::move(packet));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return churn.Open() == 64; }, std::chrono::seconds(60)));

    ClientLink client;
    ASSERT_EQ(client.Open(setup.port), 0u);
    const unsigned short first = LocalPortOf(client);
    constexpr auto kGap = std::chrono::milliseconds(2500);
    std::vector<uint32_t> ended;
    for (int job = 0; job < 4 || ended.back() != 0; ++job) {
        SCOPED_TRACE("job " + std::to_string(job));
        if (job > 0) {
            const size_t reopened = churn.Reopened();
            ReadAwayUntil(*server, testsupport::SteadyClock::now() + kGap);
            // A churn that takes the client's link has all the links it wants
            // until the client's next job.
            if (c.clientStays)
                EXPECT_GT(churn.Reopened(), reopened) << "the server made way for the churn meanwhile";
        }
        ended.push_back(AliveJob(client));
        if (c.clientStays || ended.back() != kErrLineBroken) {
            ASSERT_EQ(ended.back(), 0u);
        } else {
            ASSERT_TRUE(job == 0 || ended[ended.size() - 2] == 0) << "two jobs in a row without a link";
        }
    }
    EXPECT_GT(churn.Reopened(), 0u) << "the server made way for the churn";
    if (c.clientStays)
        EXPECT_EQ(LocalPortOf(client), first) << "the client kept its link";
    EXPECT_FALSE(server->WaitFor(0)) << "the server runs on";
}

INSTANTIATE_TEST_SUITE_P(Loopback, ServerChurn,
                         ::testing::Values(ChurnCase{"LinksWithNoRequestAnswered", false, true},
                                           ChurnCase{"LinksWithARequestAnswered", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

struct ClosedCase {
    const char* name;
    const char* serverKeys;
    bool jobFirst;     // the client's first job before the server closes its link
    int clientsAfter;  // clients that come after it with a job each
    const char* logged;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ServerClosedLink : public ::testing::TestWithParam<ClosedCase> {};

} // namespace

TEST_P(ServerClosedLink, TheClientsNextJobIsServedOnANewLink)
{
    const ClosedCase& c = GetParam();
    ServerSetup setup;
    setup.Write(c.serverKeys);
    auto server = StartListening(setup);
    ASSERT_TRUE(server);
    ClientLink client;
    ASSERT_EQ(client.Open(setup.port), 0u);
    if (c.jobFirst)
        ASSERT_EQ(AliveJob(client), 0u);
    std::vector<std::unique_ptr<ClientLink>> after;
    for (int i = 0; i < c.clientsAfter; ++i) {
        after.push_back(std::make_unique<ClientLink>());
        ASSERT_EQ(after.back()->Open(setup.port), 0u);
        ASSERT_EQ(AliveJob(*after.back()), 0u) << i;
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.Broken(); }, std::chrono::seconds(30)))
        << "the server closed the client's link";
    EXPECT_TRUE(Says(*server, c.logged));

    EXPECT_EQ(AliveJob(client), 0u);
    EXPECT_FALSE(client.Broken());
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, ServerClosedLink,
    ::testing::Values(
        // Two clients after it on a full server: the second one is taken in
        // place of the client, silent longest of those served.
        ClosedCase{"Replaced", "MaxLinks=2\nListeners=1\n", true, 2, "closed for a call from"},
        // Its link opened, the client says nothing for longer.
        ClosedCase{"SilentPastTheHandshakeTime", "HandshakeTime=1\n", false, 0, "sent no packet within 1 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// A large first request takes the client a while to make: made as the
// handshake time ends, it is served on the link or on a new one. (A link the
// server closes is served 10 s at most: the request is not so large that a
// loaded machine sends it for longer.)
TEST(ServerLinkLimits, ALargeFirstRequestMadeAsTheHandshakeTimeEndsIsServed)
{
    ServerSetup setup;
    setup.Write("HandshakeTime=1\n");
    auto server = StartListening(setup);
    ASSERT_TRUE(server);
    const std::jthread reader = ReadingAway(*server);
    // Command 5 with 16 MiB of parameters.
    const uint32_t size = 16u << 20;
    std::string block("\0\0\5\0", 4);
    for (int i = 0; i < 4; ++i)
        block.push_back(static_cast<char>(size >> (8 * i)));
    block.append(size, 'x');
    for (int ms : {0, 600, 800, 900, 1000, 1200}) {
        SCOPED_TRACE(ms);
        ClientLink link;
        ASSERT_EQ(link.Open(setup.port), 0u);
        // The job starts this long after the link was made.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        CommResTp record;
        EXPECT_EQ(link.conn->DoSWDevJob(block.data(), static_cast<uint32_t>(block.size()), record, 20000, nullptr,
                                        CRedirConnection::kServerId, 0, -1),
                  0u);
    }
}

namespace {

// The resident memory of process `pid`, in KiB (0 when unknown).
long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// ThreadSanitizer shadows the memory a program touches: the server's resident
// size grows by a multiple of what it holds.
#if defined(__SANITIZE_THREAD__)
constexpr long kResidentPerHeld = 2;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr long kResidentPerHeld = 2;
#else
constexpr long kResidentPerHeld = 1;
#endif
#else
constexpr long kResidentPerHeld = 1;
#endif

// Sends every fragment of `request` but the last on a link of its own;
// ends when sent or when the server closed the link (true then).
bool SendAllButTheLast(unsigned short port, const CRPCRequest& request)
{
    const int fd = ConnectTo(port);
    if (fd < 0)
        return false;
    bool closed = false;
    bool last = false;
    for (uint32_t i = 0; !last && !closed; ++i) {
        std::unique_ptr<CGlbMem> fragment;
        if (request.MakeFragment(i, 32762, fragment, last) != 0 || last)
            break;
        for (unsigned long sent = 0; sent < fragment->GetSize() && !closed;) {
            const ssize_t n = ::send(fd, fragment->GetPtr() + sent, fragment->GetSize() - sent, MSG_NOSIGNAL);
            closed = n <= 0;
            sent += n > 0 ? static_cast<unsigned long>(n) : 0;
        }
    }
    if (!closed)
        closed = testsupport::WaitUntil([fd] { return commtest::CallClosed(fd); }, std::chrono::seconds(5));
    ::close(fd);
    return closed;
}

} // namespace

// Links that each send a large request without its last fragment hold no
// more in all than the bound: the one holding most is closed, and a client
// beside them is served.
TEST(ServerLinkLimits, UnfinishedLargeRequestsHoldNoMoreThanTheBound)
{
    ServerSetup setup;
    setup.Write("UnfinishedMB=16\nHandshakeTime=600\n");
    // Under AddressSanitizer freed blocks wait in its quarantine before they
    // go back: the server's resident size would count them.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const testsupport::ScopedEnv noQuarantine(
        "ASAN_OPTIONS", (std::string(asan ? asan : "") + ":quarantine_size_mb=0").c_str());
    auto server = StartListening(setup);
    ASSERT_TRUE(server);
    const std::jthread reader = ReadingAway(*server);
    ClientLink client;
    ASSERT_EQ(client.Open(setup.port), 0u);
    ASSERT_EQ(AliveJob(client), 0u);
    const long before = ResidentKiB(server->Pid());
    ASSERT_GT(before, 0);

    auto request = commtest::MakePeerRequest(CRedirConnection::kServerId, kAlive + std::string(40u << 20, 'x'));
    constexpr int kLinks = 8;
    std::atomic<int> running{kLinks};
    std::atomic<int> closed{0};
    std::vector<std::jthread> senders;
    for (int i = 0; i < kLinks; ++i)
        senders.emplace_back([&] {
            closed += SendAllButTheLast(setup.port, *request) ? 1 : 0;
            --running;
        });
    long most = before;
    while (running.load() > 0) {
        most = std::max(most, ResidentKiB(server->Pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    senders.clear();
    EXPECT_EQ(closed.load(), kLinks) << "each closed on reaching the bound";
    // 8 x 40 MiB unbounded; the bound, the room grown for more, a copy as it
    // grows and slack.
    EXPECT_LT(most - before, kResidentPerHeld * 64L * 1024) << "KiB more than before";
    EXPECT_EQ(AliveJob(client), 0u) << "the client beside is served";
}
