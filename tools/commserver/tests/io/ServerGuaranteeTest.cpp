// What the communication server guarantees, as a process with small limits:
// each kind of well-behaved client runs beside each kind of misbehaving link
// (and beside a mix of them), and every well-behaved job ends 0 within its
// time-out while the flood's links are refused or replaced.
#include "common/LoadRun.h"
#include "common/ServerProcess.h"

#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/DLSocket.h"
#include "Comm/RPCPacket.h"
#include "common/RedirPeer.h"
#include "platform/sys/Event.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace cstest;
using comm::kStatusRunning;

namespace {

constexpr int kMaxLinks = 16;
constexpr int kFloodLinks = kMaxLinks + 4;
// A well-behaved client's time-out for a job.
constexpr uint32_t kJobMs = 4000;
// How long the well-behaved clients run beside the flood.
constexpr auto kRunFor = std::chrono::milliseconds(4000);
constexpr int32_t kAppId = -30;

// The kinds of misbehaving link.
enum class Flood {
    Silent,      // connects and says nothing
    OnePacket,   // sends a notification, then nothing
    OneAnswered, // sends a request that is answered, then nothing
    Churn,       // a request, its answer, closed, and again
    Trickle,     // a request a byte at a time
    ManyAddresses, // silent, from 127.0.0.2 to 127.0.0.5
    Unfinished,    // a large request without its last fragment
};

// Raw links of the flood's kinds, each opened again once the server closed it.
class FloodLinks {
public:
    FloodLinks(unsigned short port, std::vector<Flood> kinds, size_t links)
        : port_(port), kinds_(std::move(kinds)), links_(links), thread_([this](std::stop_token s) { Run(s); })
    {
    }
    // Links opened again: those that the server closed, and a churn's.
    size_t Reopened() const { return reopened_.load(); }
    size_t Open() const { return open_.load(); }

private:
    struct Link {
        Flood kind = Flood::Silent;
        std::unique_ptr<commtest::PacketPeer> peer;
        size_t sent = 0; // bytes of a trickle, fragments of an unfinished request
        testsupport::SteadyClock::time_point next;
        std::unique_ptr<CGlbMem> part; // of a fragment the socket did not take
    };
    // Closed by the server; what it sent is read away. `answered`: a reply came.
    static bool Gone(int fd, bool& answered)
    {
        char buf[512];
        ssize_t n = 0;
        while ((n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            answered = answered || (buf[0] & 0x3F) == RPC_Reply;
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    void OpenLink(Link& link, size_t index)
    {
        link.kind = kinds_[index % kinds_.size()];
        link.sent = 0;
        link.part.reset();
        const uint32_t source = link.kind == Flood::ManyAddresses ? 0x7F000002 + index % 4 : kLoopback;
        const int fd = ConnectTo(port_, kLoopback, source);
        link.peer = fd >= 0 ? std::make_unique<commtest::PacketPeer>(fd) : nullptr;
        if (!link.peer)
            return;
        packetNr_ = static_cast<uint8_t>(packetNr_ % 100 + 1);
        if (link.kind == Flood::OnePacket)
            link.peer->SendPacket(*note_, packetNr_);
        else if (link.kind == Flood::OneAnswered || link.kind == Flood::Churn)
            link.peer->SendPacket(*alive_, packetNr_);
        link.next = testsupport::SteadyClock::now();
    }
    // Sends what the socket takes of the large request, all but its last
    // fragment.
    void SendSomeOfLarge(Link& link)
    {
        for (;;) {
            if (!link.part) {
                bool last = false;
                if (large_->MakeFragment(static_cast<uint32_t>(link.sent), 32762, link.part, last) != 0 || last) {
                    link.part.reset();
                    return;
                }
                ++link.sent;
            }
            const ssize_t n =
                ::send(link.peer->Fd(), link.part->GetPtr(), link.part->GetSize(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0)
                return;
            if (static_cast<unsigned long>(n) < link.part->GetSize()) {
                link.part->DeleteHead(static_cast<unsigned long>(n));
                return;
            }
            link.part.reset();
        }
    }
    void Run(std::stop_token stop)
    {
        large_ = commtest::MakePeerRequest(CRedirConnection::kServerId, kAlive + std::string(4u << 20, 'x'));
        alive_ = commtest::MakePeerRequest(CRedirConnection::kServerId, kAlive);
        note_ = std::make_unique<CRPCRequest>();
        note_->CreatePacket(RPC_Notification, std::string(14, '\0').data(), 14);
        const CGlbMem& whole = *alive_->GetPacket();
        std::vector<Link> links(links_);
        while (!stop.stop_requested()) {
            size_t open = 0;
            const auto now = testsupport::SteadyClock::now();
            for (size_t i = 0; i < links.size(); ++i) {
                Link& link = links[i];
                bool answered = false;
                if (link.peer && (Gone(link.peer->Fd(), answered) || (answered && link.kind == Flood::Churn))) {
                    ++reopened_;
                    link.peer.reset();
                }
                if (!link.peer)
                    OpenLink(link, i);
                if (!link.peer)
                    continue;
                ++open;
                if (link.kind == Flood::Unfinished)
                    SendSomeOfLarge(link);
                if (link.kind == Flood::Trickle && link.sent < whole.GetSize() && now >= link.next) {
                    commtest::WriteAll(link.peer->Fd(), whole.GetPtr() + link.sent, 1);
                    ++link.sent;
                    link.next = now + std::chrono::milliseconds(300);
                }
            }
            open_ = open;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const unsigned short port_;
    const std::vector<Flood> kinds_;
    const size_t links_;
    std::unique_ptr<CRPCRequest> alive_;
    std::unique_ptr<CRPCRequest> large_;
    std::unique_ptr<CRPCRequest> note_;
    uint8_t packetNr_ = 0;
    std::atomic<size_t> reopened_{0};
    std::atomic<size_t> open_{0};
    std::jthread thread_; // last: it uses the above
};

// Project clients that misbehave on links of their own, each opened again
// when it fails: they keep 40 device jobs each under way with long
// time-outs.
class BusyClients {
public:
    BusyClients(unsigned short port, size_t links) : port_(port), links_(links)
    {
        if (links_ > 0)
            thread_ = std::jthread([this](std::stop_token s) { Run(s); });
    }
    // Jobs queued so far.
    size_t Done() const { return done_.load(); }

private:
    struct Link {
        std::vector<std::unique_ptr<CommResTp>> jobs; // outlive the link
        ClientLink link;
        CConnection device; // goes before the link
    };
    void Step(Link& link)
    {
        std::erase_if(link.jobs, [](const auto& r) { return r->GetEndResult() != kStatusRunning; });
        while (link.jobs.size() < 40) {
            link.jobs.push_back(std::make_unique<CommResTp>());
            if (link.device.StartJob("G00000", 6, nullptr, *link.jobs.back(), 600000, nullptr) != 0)
                break;
            ++done_;
        }
    }
    void Run(std::stop_token stop)
    {
        std::vector<std::unique_ptr<Link>> links;
        while (!stop.stop_requested()) {
            links.resize(links_);
            for (auto& link : links) {
                if (!link) {
                    link = std::make_unique<Link>();
                    if (link->link.Open(port_) != 0 || link->device.Init(link->link.conn, 97, 1, 0) != 0) {
                        link.reset();
                        continue;
                    }
                }
                Step(*link);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const unsigned short port_;
    const size_t links_;
    std::atomic<size_t> done_{0};
    std::jthread thread_; // last: it uses the above
};

// A program of its own asking for waits for a call past its share on
// `links` links (commserver_wait_peer).
class WaitHogs {
public:
    WaitHogs(unsigned short port, size_t links)
    {
        if (links == 0)
            return;
        peer_ = std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{
            testsupport::ProgramDir() + "/commserver_wait_peer", "hog", std::to_string(port), std::to_string(links)});
        thread_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested())
                if (peer_->ReadLine(20).starts_with("granted "))
                    ++granted_;
        });
    }
    // Waits granted so far.
    size_t Granted() const { return granted_.load(); }

private:
    std::unique_ptr<testsupport::ChildProcess> peer_;
    std::atomic<size_t> granted_{0};
    std::jthread thread_; // last: it uses the above
};

// What the well-behaved clients saw: each job's end result, and a job that
// hung, by kind.
struct Outcome {
    std::mutex lock;
    std::vector<std::string> faults;
    size_t jobs = 0;

    void Job(const char* kind, uint32_t rc, long ms)
    {
        std::lock_guard guard(lock);
        ++jobs;
        // The result is the guarantee; the client library ends a job whose
        // answer stays away past its time-out and the reply grace, so the
        // time only catches a hang (a sanitizer's build is slower).
        if (rc != 0 || ms > static_cast<long>(kJobMs + CRedirConnection::kReplyGraceMs))
            faults.push_back(std::string(kind) + ": end result " + std::to_string(rc) + " after " +
                             std::to_string(ms) + " ms");
    }
};

// A job of `kind` timed: `run` gives its end result.
void Timed(Outcome& out, const char* kind, const std::function<uint32_t()>& run)
{
    const auto start = testsupport::SteadyClock::now();
    const uint32_t rc = run();
    out.Job(kind, rc, testsupport::MsSince(start));
}

uint32_t Alive(ClientLink& link)
{
    CommResTp record;
    return link.conn->DoSWDevJob(kAlive.data(), static_cast<uint32_t>(kAlive.size()), record, kJobMs, nullptr,
                                 CRedirConnection::kServerId, 0, -1);
}

// A program that only serves: it answers each request with "pong".
class Sharer {
public:
    uint32_t Start(unsigned short port)
    {
        uint32_t rc = link_.Open(port);
        if (rc == 0)
            rc = link_.conn->ShareApp(kAppId, 0, &asked_);
        if (rc == 0)
            thread_ = std::jthread([this](std::stop_token s) { Serve(s); });
        return rc;
    }
    ~Sharer()
    {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
    }

private:
    void Serve(std::stop_token stop)
    {
        while (!stop.stop_requested()) {
            asked_.Wait(20);
            asked_.Reset();
            uint16_t number = 0;
            std::unique_ptr<CGlbMem> data;
            bool more = true;
            while (more && link_.conn->GetRequestToProcess(number, data, more) == 0 && number != 0) {
                auto answer = std::make_unique<CGlbMem>();
                answer->AddTail("pong", 4);
                link_.conn->SendReply(number, 0, answer);
            }
        }
    }

    sys::Event asked_{true, false};
    ClientLink link_;
    std::jthread thread_;
};

// The well-behaved clients, each on a thread of its own until `until`.
class WellBehaved {
public:
    WellBehaved(unsigned short port, Outcome& out) : port_(port), out_(out) {}
    // Those that were there before the flood came.
    void StartOld()
    {
        ASSERT_EQ(sharer_.Start(port_), 0u);
        ASSERT_EQ(gaps_.Open(port_), 0u);
        ASSERT_EQ(Alive(gaps_), 0u);
    }
    void Run(testsupport::SteadyClock::time_point until)
    {
        auto going = [until] { return testsupport::SteadyClock::now() < until; };
        std::vector<std::jthread> threads;
        // A new client: its link and one job, again and again.
        threads.emplace_back([&] {
            while (going()) {
                ClientLink link;
                Timed(out_, "new client", [&] {
                    const uint32_t rc = link.Open(port_);
                    return rc != 0 ? rc : Alive(link);
                });
            }
        });
        // A client with gaps longer than the handshake time between its jobs.
        threads.emplace_back([&] {
            while (going()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                Timed(out_, "client with gaps", [&] { return Alive(gaps_); });
            }
        });
        // A client of the sharer, a new link for each job.
        threads.emplace_back([&] {
            while (going()) {
                ClientLink link;
                Timed(out_, "client of a sharer", [&] {
                    uint32_t rc = link.Open(port_);
                    CommResTp record;
                    if (rc == 0)
                        rc = link.conn->DoSWDevJob("ping", 4, record, kJobMs, nullptr, kAppId, 0, -1);
                    const std::string got(reinterpret_cast<const char*>(record.m_Data.GetPtr()),
                                          record.m_Data.GetSize());
                    return rc == 0 && got != "pong" ? comm::kErrParam : rc;
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        // A client whose link the server closed before its job.
        threads.emplace_back([&] {
            while (going()) {
                ClientLink link;
                if (link.Open(port_) != 0)
                    continue;
                testsupport::WaitUntil([&] { return link.Broken(); }, std::chrono::seconds(3));
                Timed(out_, "relinked client", [&] { return Alive(link); });
            }
        });
        // A client with one job at a time for the shared device.
        threads.emplace_back([&] {
            ClientLink link;
            CConnection device; // goes before the link
            if (link.Open(port_) != 0 || device.Init(link.conn, 97, 1, 0) != 0)
                return;
            while (going()) {
                Timed(out_, "client of a busy device", [&] {
                    CommResTp id;
                    return device.DoJob("G00000", 6, nullptr, id, kJobMs, nullptr);
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        // A program asking for a wait within its share, and revoking it (a
        // wait that the server ended to make way is unknown by then).
        threads.emplace_back([&] {
            ClientLink link;
            if (link.Open(port_) != 0)
                return;
            while (going()) {
                uint32_t handle = 0;
                Timed(out_, "client asking for a wait", [&] {
                    // A port of its own each time: the other program's waits
                    // take ports at random, and one it holds cannot be had.
                    // One taken between the choice and the bind is chosen anew.
                    uint32_t rc = comm::kErrTcpFailed;
                    for (int pick = 0; pick < 2 && rc == comm::kErrTcpFailed; ++pick) {
                        const std::string cfg = "ServiceID=" + std::to_string(FreeTcpPort());
                        rc = link.conn->RedirSrv_WaitForCall("TCP", cfg.c_str(), handle);
                    }
                    if (rc == 0 && (rc = link.conn->RedirSrv_RevokeWait(handle, 0)) == comm::kErrParam)
                        rc = 0;
                    return rc;
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
    }

private:
    unsigned short port_;
    Outcome& out_;
    Sharer sharer_;
    ClientLink gaps_;
};

struct Row {
    const char* name;
    std::vector<Flood> flood; // none: no raw links
    size_t waitHogs = 0; // links of another program asking for waits past its share
    size_t queuing = 0; // links keeping jobs queued at the device
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class ServerGuarantee : public ::testing::TestWithParam<Row> {};

} // namespace

TEST_P(ServerGuarantee, EveryWellBehavedJobEndsZeroWithinItsTimeOutBesideTheFlood)
{
    const Row& row = GetParam();
    // A device that takes 20 ms for each job.
    DeviceFarm farm(1);
    farm.devices[0]->SetDelay(20);
    ServerSetup setup;
    setup.Write("MaxLinks=" + std::to_string(kMaxLinks) +
                    "\nListeners=2\nHandshakeTime=1\nTrustedPeers=127.0.0.1\nUnfinishedMB=8\n",
                farm.Sections());
    auto server = StartListening(setup);
    ASSERT_TRUE(server);
    // What the server logs is read away.
    const std::jthread reader = ReadingAway(*server);
    Outcome out;
    WellBehaved clients(setup.port, out);
    ASSERT_NO_FATAL_FAILURE(clients.StartOld());
    BusyClients queuing(setup.port, row.queuing);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return queuing.Done() >= row.queuing * 40; }, std::chrono::seconds(30)))
        << "the jobs are queued";
    WaitHogs hogs(setup.port, row.waitHogs);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return row.waitHogs == 0 || hogs.Granted() >= kMaxLinks / 4; },
                                       std::chrono::seconds(30)))
        << "the waits take their program's share";
    FloodLinks flood(setup.port, row.flood, row.flood.empty() ? 0 : kFloodLinks);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return row.flood.empty() || flood.Reopened() > 0; },
                                       std::chrono::seconds(30)))
        << "the flood fills the server";

    clients.Run(testsupport::SteadyClock::now() + kRunFor);
    EXPECT_GT(out.jobs, 0u);
    EXPECT_EQ(out.faults, std::vector<std::string>{});
    if (!row.flood.empty())
        EXPECT_GT(flood.Reopened(), static_cast<size_t>(kFloodLinks - kMaxLinks)) << "flood links refused or replaced";
    EXPECT_FALSE(server->WaitFor(0)) << "the server runs on";
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, ServerGuarantee,
    ::testing::Values(Row{"Silent", {Flood::Silent}}, Row{"OnePacket", {Flood::OnePacket}},
                      Row{"OneAnswered", {Flood::OneAnswered}}, Row{"Churn", {Flood::Churn}},
                      Row{"Trickle", {Flood::Trickle}}, Row{"ManyAddresses", {Flood::ManyAddresses}}, Row{"Unfinished", {Flood::Unfinished}},
                      Row{"WaitsPastTheirShare", {}, 5}, Row{"ManyJobsQueued", {}, 0, 14},
                      Row{"Mix",
                          {Flood::Silent, Flood::OnePacket, Flood::OneAnswered, Flood::Churn, Flood::Trickle,
                           Flood::ManyAddresses, Flood::Unfinished},
                          5, 4}),
    [](const auto& info) { return std::string(info.param.name); });
