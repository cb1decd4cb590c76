// TCP ports on the loopback interface: server and client, refused connects,
// cancelling, a peer that closes, shared listening sockets, sends that
// cannot go at once, raw sends cut by a close, host names looked up without
// the port's locks.
#include "Comm/CommResults.h"
#include "Comm/Overlapped.h"
#include "Comm/SrvSocket.h"
#include "Comm/TCPPort.h"
#include "common/TcpHelpers.h"
#include "platform/sys/FakeResolver.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace comm;
using namespace commtest;
using testsupport::Eventually;

namespace {

// The last argument of InitTCP has the shared listener closed with its last user. The check is an
// EXPECT_, since ASSERT_ cannot be used in a function that returns a value.
std::unique_ptr<CTCPPort> MakePort(unsigned short port, uint32_t local = 0)
{
    auto p = std::make_unique<CTCPPort>();
    EXPECT_EQ(p->InitTCP(port, local, true), 0u);
    return p;
}

// A job's record holds kStatusRunning until the job ends; any other value, 0 or an error, is its
// result.
bool Done(const CommResTp& rec) { return rec.GetEndResult() != kStatusRunning; }

// Joins a thread when the test ends, also on a failed assertion.
struct Joined {
    std::thread thread;
    ~Joined()
    {
        // Some tests join the thread themselves to read its results, and a second join would
        // throw. Destroying a thread that is still joinable would end the whole program.
        if (thread.joinable())
            thread.join();
    }
};

std::string Pattern(size_t size)
{
    std::string s(size, '\0');
    // With i * 7 alone the bytes would repeat after 256. The i / 251 term shifts them: byte 0 is
    // 0, but byte 256 is (1792 + 1) & 0xFF = 1. A block of 256 bytes that is lost, doubled or
    // swapped therefore shows in the comparison.
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// A transfer gives up when no byte has moved for this long (a loaded
// machine may take longer for all of it).
constexpr int64_t kStalledMs = 20000;

// Sends `data` over `port` the way a job does: through the port's record,
// waiting for sends that are pending. The first failure, else 0; a send
// pending for kStalledMs gives kErrReplyTimeout.
uint32_t SendLikeAJob(CTCPPort& port, const std::string& data, std::atomic<int>* pendingSeen = nullptr)
{
    COverlapped* ov = port.GetOv(true);
    size_t sent = 0;
    while (sent < data.size()) {
        // The same record serves all parts of the data, so it is made ready again before the next
        // send.
        ov->Recycle();
        uint32_t written = 0;
        // A send may take less than it was offered. The loop then goes on from `sent` with the
        // rest, so the caller's data goes out in order and without gaps.
        uint32_t rc = ov->Send(data.data() + sent, static_cast<uint32_t>(data.size() - sent), written, -1);
        if (rc == kStatusPending) {
            if (pendingSeen)
                ++*pendingSeen;
            // The clock starts anew with each pending send, so a slow transfer that moves on is
            // not cut off.
            const auto start = testsupport::SteadyClock::now();
            // The loop leaves the final result in rc and the byte count in `written`, so the
            // checks below serve sends that ended at once and those that were pending alike.
            while ((rc = ov->GetResult(written, 0)) == kStatusPending) {
                if (testsupport::MsSince(start) >= kStalledMs)
                    return kErrReplyTimeout;
                port.WaitForPortEv(200, ov);
            }
        }
        if (rc != 0)
            return rc;
        if (written == 0)
            return kErrWriteFailed; // "done, nothing sent" would be a fault
        sent += written;
    }
    return 0;
}

// Receives `count` bytes over `port`, waiting for them while they come.
std::string ReceiveOver(CTCPPort& port, size_t count, uint32_t& rc)
{
    std::string got;
    rc = 0;
    std::vector<char> buf(8192);
    // Restarted whenever bytes arrive: the limit is on silence, not on the whole transfer.
    auto lastByte = testsupport::SteadyClock::now();
    while (got.size() < count && testsupport::MsSince(lastByte) < kStalledMs) {
        uint32_t n = 0;
        // A result of 0 with n = 0 means that nothing has come yet, not that the stream has ended.
        // After a stall the function thus returns too few bytes with rc 0, and callers must
        // compare the data as well as rc.
        rc = port.Rcv(buf.data(), static_cast<uint32_t>(buf.size()), n, -1);
        if (rc != 0)
            break;
        got.append(buf.data(), n);
        if (n == 0)
            port.WaitForPortEv(50);
        else
            lastByte = testsupport::SteadyClock::now();
    }
    return got;
}

// A server port waiting on a free port number and a client port connected
// to it, both open.
struct Pair {
    // Both ports below are built from this number, so it has to stay the first member.
    unsigned short number = FreeTcpPort();
    std::unique_ptr<CTCPPort> server = MakePort(number, kLoopback);
    std::unique_ptr<CTCPPort> client = MakePort(number);
    sys::Event serverEvent{true, false};
    std::atomic<uint32_t> serverStatus{0};
    CommResTp serverRec{&serverEvent, &serverStatus};

    void Connect()
    {
        // The server has to wait before the client opens: Open returns the finished result, and
        // with nobody listening that would be a refusal.
        ASSERT_EQ(server->StartOpenJob(serverRec, ""), 0u);
        EXPECT_EQ(serverStatus.load(), kStatusWaitingForCall);
        EXPECT_EQ(server->GetState(), WaitingForCall);
        ASSERT_EQ(client->Open("127.0.0.1"), 0u);
        EXPECT_EQ(client->GetState(), PortState::Open);
        ASSERT_TRUE(serverEvent.Wait(5000));
        // The event is one sign of the end and the record another; the result is read once the
        // record itself shows that the job is over.
        ASSERT_TRUE(Eventually([&] { return Done(serverRec); }));
        EXPECT_EQ(serverRec.GetEndResult(), 0u);
        EXPECT_EQ(server->GetState(), PortState::Open);
    }
};

} // namespace

TEST(TcpPort, ServerAndClientCarry64KiBAndClose)
{
    Pair pair;
    pair.Connect();
    EXPECT_EQ(pair.client->GetAddrOfPeer(), "127.0.0.1");
    EXPECT_EQ(pair.server->GetAddrOfPeer(), "") << "an accepted call has no address";

    std::string data = Pattern(64 * 1024);
    uint32_t rcvRc = 0;
    std::string got;
    // The reader runs beside the sender, so the transfer does not depend on 64 KiB fitting into
    // the socket buffers. Its results are read after the join, when no other thread touches them.
    std::thread reader([&] { got = ReceiveOver(*pair.server, data.size(), rcvRc); });
    EXPECT_EQ(SendLikeAJob(*pair.client, data), 0u);
    reader.join();
    EXPECT_EQ(rcvRc, 0u);
    // Compared inside EXPECT_TRUE so that a failure prints the length and not 64 KiB of binary
    // data.
    EXPECT_TRUE(got == data) << "received " << got.size() << " bytes";

    EXPECT_EQ(pair.client->Close(), 0u);
    EXPECT_EQ(pair.server->Close(), 0u);
    EXPECT_EQ(pair.client->GetState(), Closed);
    EXPECT_EQ(pair.server->GetState(), Closed);
    // UseCount gives -1 when there is no listener for the number, while 0 stands for a listener
    // that is kept without users.
    EXPECT_EQ(CSrvSocketMap::Get().UseCount(pair.number), -1) << "the listener went with its last user";

    // A closed port opens again.
    Pair again;
    again.Connect();
}

// Both ends on the IPv6 loopback: a client port opened to "::1" or to a
// name that resolves to it reaches a server port bound there, and data goes
// both ways.
TEST(TcpPort, ServerAndClientOnTheIpV6Loopback)
{
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    sys::IpAddress six;
    ASSERT_TRUE(sys::ParseIpAddress("::1", six));
    // The resolver answers from its own table, so "six.test" needs no name service. The numeric
    // "::1" goes through the same client setup.
    auto resolver = std::make_shared<sys::FakeResolver>();
    resolver->AddHost6("six.test", six);
    for (const char* address : {"::1", "six.test"}) {
        SCOPED_TRACE(address);
        const unsigned short number = FreeTcpPort6();
        CTCPPort server;
        ASSERT_EQ(server.InitTCP(number, six, true), 0u);
        sys::Event serverEvent(true, false);
        CommResTp serverRec(&serverEvent);
        ASSERT_EQ(server.StartOpenJob(serverRec, ""), 0u);
        CTCPPort client;
        client.SetResolver(resolver);
        ASSERT_EQ(client.InitTCP(number, 0u, true), 0u);
        ASSERT_EQ(client.Open(address), 0u);
        // This is the text given to Open, so for the second round it is "six.test" and not the
        // address it resolved to.
        EXPECT_EQ(client.GetAddrOfPeer(), address);
        ASSERT_TRUE(Eventually([&] { return Done(serverRec); }));
        ASSERT_EQ(serverRec.GetEndResult(), 0u);

        for (auto [from, to] : {std::pair{&client, &server}, std::pair{&server, &client}}) {
            const std::string data = Pattern(20000);
            uint32_t rc = 0;
            std::string got;
            // Before C++20 a lambda cannot capture a structured binding by name; `to = to` makes
            // an ordinary copy of the pointer.
            std::thread reader([&, to = to] { got = ReceiveOver(*to, data.size(), rc); });
            EXPECT_EQ(SendLikeAJob(*from, data), 0u);
            reader.join();
            EXPECT_EQ(rc, 0u);
            EXPECT_TRUE(got == data) << "received " << got.size() << " bytes";
        }
        EXPECT_EQ(client.Close(), 0u);
        EXPECT_EQ(server.Close(), 0u);
    }
}

TEST(TcpPort, ConnectToAClosedPortIsRefused)
{
    // The number was free a moment ago and no port waits on it, so the connect meets no listener.
    auto port = MakePort(FreeTcpPort());
    EXPECT_EQ(port->Open("127.0.0.1"), kErrTcpRefused);
    EXPECT_EQ(port->GetState(), Closed);
    // The top-level name "invalid" is reserved and never resolves. The same port is used again on
    // purpose: a failed open must leave it Closed and able to try once more.
    EXPECT_EQ(port->Open("no-such-host.invalid"), kErrTcpHostNotFound);
    EXPECT_EQ(port->GetState(), Closed);
}

TEST(TcpPort, CancellingAWaitingPortEndsItsOpenJob)
{
    unsigned short number = FreeTcpPort();
    auto port = MakePort(number, kLoopback);
    sys::Event ev(true, false);
    CommResTp rec(&ev);
    ASSERT_EQ(port->StartOpenJob(rec, ""), 0u);
    EXPECT_EQ(CSrvSocketMap::Get().UseCount(number), 1);
    // The open job is ended here through an empty job handle.
    EXPECT_EQ(port->CancelJob(JobHndlTp()), 0u);
    ASSERT_TRUE(Eventually([&] { return Done(rec); }));
    EXPECT_EQ(rec.GetEndResult(), kErrCancelled);
    EXPECT_EQ(port->GetState(), Closed);
    // Cancelling must also give back the use of the listener. It was the only one, so the socket
    // closes and the connect below is refused.
    EXPECT_EQ(CSrvSocketMap::Get().UseCount(number), -1);
    EXPECT_EQ(ConnectTo(number), -1) << "nobody listens any more";
}

TEST(TcpPort, PeerClosingWithUnreadBytes)
{
    // Read in one piece, and in pieces smaller than what is waiting.
    for (uint32_t piece : {4096u, 30u}) {
        RawListener peer;
        auto port = MakePort(peer.Port());
        ASSERT_EQ(port->Open("127.0.0.1"), 0u);
        int fd = peer.Accept();
        ASSERT_GE(fd, 0);
        std::string data = Pattern(100);
        ASSERT_EQ(::write(fd, data.data(), data.size()), 100);
        ::close(fd);
        // The port sees the close before anything is read: once the end of
        // the stream has come, a wait takes the read and close events unless
        // the port's thread has taken them already.
        pollfd p{static_cast<int>(port->ConvertToHndl()), POLLRDHUP, 0};
        // POLLRDHUP reports that the peer has closed its side even while bytes are unread. Without
        // this wait the reads could run before the close arrived, and the case would not be
        // tested.
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the peer's close never came";
        port->WaitForPortEv(0);
        std::string got;
        std::vector<char> buf(piece);
        uint32_t rc = 0;
        while (got.size() < 100) {
            uint32_t n = 0;
            rc = port->Rcv(buf.data(), piece, n, -1);
            // The known close must not show as an error before the last of the 100 bytes has been
            // handed out.
            ASSERT_EQ(rc, 0u) << "after " << got.size() << " bytes";
            got.append(buf.data(), n);
            if (n == 0)
                port->WaitForPortEv(20);
        }
        EXPECT_EQ(got, data);
        uint32_t n = 0;
        // With the data used up, the next read reports the broken line, and so does a send.
        EXPECT_EQ(port->Rcv(buf.data(), piece, n, -1), kErrLineBroken);
        EXPECT_EQ(n, 0u);
        uint32_t sent = 0;
        EXPECT_EQ(port->Send("x", 1, sent, nullptr, -1), kErrLineBroken);
        EXPECT_EQ(port->GetState(), PortState::Open) << "a broken line stays open until closed";
        EXPECT_EQ(port->Close(), 0u);
    }
}

TEST(TcpPort, SendRefusedAfterThePeersCloseBreaksTheLine)
{
    RawListener peer;
    auto port = MakePort(peer.Port());
    ASSERT_EQ(port->Open("127.0.0.1"), 0u);
    int fd = peer.Accept();
    ASSERT_GE(fd, 0);
    // The peer sends and stops sending; what it sent stays unread here,
    // and it still takes what comes (no reset breaks the line).
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    uint32_t rc = 0;
    // The peer's shutdown ends its own sending, so early sends may still succeed. They are
    // repeated until the port has noticed the end of the stream and refuses one.
    ASSERT_TRUE(Eventually([&] {
        uint32_t sent = 0;
        rc = port->Send("x", 1, sent, nullptr, -1);
        if (rc == 0)
            port->WaitForPortEv(20);
        return rc != 0;
    }));
    EXPECT_EQ(rc, kErrLineBroken);
    uint32_t code = 0;
    // The failure is kept on the port and not just returned to the sender that met it; `code`
    // receives the same error.
    EXPECT_TRUE(port->LineBroken(code)) << "every user of the port is told";
    EXPECT_EQ(code, kErrLineBroken);
    ::close(fd);
}

TEST(TcpPort, WaitingPortsShareOneListener)
{
    unsigned short number = FreeTcpPort();
    auto a = MakePort(number, kLoopback);
    auto b = MakePort(number, kLoopback);
    sys::Event evA(true, false);
    sys::Event evB(true, false);
    CommResTp recA(&evA);
    CommResTp recB(&evB);
    // Both ports listen on the same address and number. The second one joins the socket of the
    // first instead of binding again, hence the count of 2.
    ASSERT_EQ(a->StartOpenJob(recA, ""), 0u);
    ASSERT_EQ(b->StartOpenJob(recB, ""), 0u);
    EXPECT_EQ(CSrvSocketMap::Get().UseCount(number), 2);

    int first = ConnectTo(number);
    ASSERT_GE(first, 0);
    // Which of the two gets the first call is not fixed, so the test accepts either and checks the
    // count: 2 - 1 = 1.
    ASSERT_TRUE(Eventually([&] { return Done(recA) || Done(recB); }));
    EXPECT_EQ(CSrvSocketMap::Get().UseCount(number), 1) << "one waiting port took the call";
    int second = ConnectTo(number);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(Eventually([&] { return Done(recA) && Done(recB); }));
    EXPECT_EQ(recA.GetEndResult(), 0u);
    EXPECT_EQ(recB.GetEndResult(), 0u);
    EXPECT_EQ(CSrvSocketMap::Get().UseCount(number), -1) << "closed with the second call taken";
    ::close(first);
    ::close(second);
}

// A call taken by one of two ports on one port number: the other port waits
// beside the link (whether it started waiting before or after the call) and
// the link carries data both ways meanwhile, with either close rule.
TEST(TcpPort, SecondPortWaitsBesideALinkAcceptedOnTheSameNumber)
{
    struct Case {
        bool closeOnLastRelease;
        bool secondWaitsFirst;
    };
    // All four combinations run. A kept listener and one that closes with its last user behave
    // differently just when the first port takes its call and nobody else is waiting.
    for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.closeOnLastRelease ? "closed with its last user" : "kept") +
                     (c.secondWaitsFirst ? ", both waiting" : ", second waits after the call"));
        unsigned short number = FreeTcpPort();
        std::unique_ptr<CTCPPort> ports[2];
        sys::Event events[2] = {sys::Event(true, false), sys::Event(true, false)};
        CommResTp records[2] = {CommResTp(&events[0]), CommResTp(&events[1])};
        for (auto& port : ports) {
            port = std::make_unique<CTCPPort>();
            ASSERT_EQ(port->InitTCP(number, kLoopback, c.closeOnLastRelease), 0u);
        }
        ASSERT_EQ(ports[0]->StartOpenJob(records[0], ""), 0u);
        if (c.secondWaitsFirst) {
            ASSERT_EQ(ports[1]->StartOpenJob(records[1], ""), 0u);
        }
        int caller = ConnectTo(number);
        ASSERT_GE(caller, 0);
        // The record of the second port counts only if its job was started before the call;
        // otherwise it has not begun and says nothing about who took the call.
        auto taken = [&](size_t i) { return (i == 0 || c.secondWaitsFirst) && Done(records[i]); };
        ASSERT_TRUE(Eventually([&] { return taken(0) || taken(1); }));
        // If both ports wait, either may have the link. If the second waits later, this is 0, so
        // `other` is ports[1] and matches records[1] below.
        const size_t linked = taken(0) ? 0 : 1;
        ASSERT_EQ(records[linked].GetEndResult(), 0u);
        CTCPPort& link = *ports[linked];
        CTCPPort& other = *ports[1 - linked];
        if (!c.secondWaitsFirst) {
            ASSERT_EQ(other.StartOpenJob(records[1], ""), 0u) << "the number is free to listen on again";
        }
        EXPECT_EQ(other.GetState(), WaitingForCall);

        // Several rounds in both directions show that a port waiting on the same number takes no
        // data or events away from the link.
        for (int round = 0; round < 3; ++round) {
            const std::string request = "request " + std::to_string(round);
            // MSG_NOSIGNAL makes a broken connection a failed send instead of a signal that would
            // end the test program.
            ASSERT_EQ(::send(caller, request.data(), request.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(request.size()));
            uint32_t rc = 0;
            EXPECT_EQ(ReceiveOver(link, request.size(), rc), request);
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(SendLikeAJob(link, "reply"), 0u);
            EXPECT_EQ(ReadAll(caller, 5, 5000), "reply");
        }
        int second = ConnectTo(number);
        ASSERT_GE(second, 0);
        ASSERT_TRUE(Eventually([&] { return other.GetState() == PortState::Open; })) << "the waiting port takes a call";
        ::close(second);
        ::close(caller);
        // The ports go first and give back their uses. With closeOnLastRelease false that leaves a
        // listener open with no user, which the Release below closes before the next round.
        for (auto& port : ports)
            port.reset();
        CSrvSocketMap::Release();
    }
}

TEST(TcpPort, ListenersKeptOpenOrClosedWithTheirLastUser)
{
    unsigned short number = FreeTcpPort();
    CSrvSocketMap& map = CSrvSocketMap::Get();
    std::shared_ptr<sys::Socket> first;
    std::shared_ptr<sys::Socket> second;
    std::shared_ptr<sys::Event> ev;
    // The false asks for a listener that outlives its users. The second call with the same number
    // and address returns the very same socket and raises the count.
    ASSERT_EQ(map.CreateSS(number, kLoopback, false, first, ev), 0u);
    ASSERT_EQ(map.CreateSS(number, kLoopback, false, second, ev), 0u);
    EXPECT_EQ(first, second);
    // The test drops its own references, so that from here on the map alone decides how long the
    // socket lives.
    first.reset();
    second.reset();
    map.ReleaseSS(number);
    map.ReleaseSS(number);
    EXPECT_EQ(map.UseCount(number), 0) << "kept listening without the close flag";
    // The connect succeeds with no user left, because the system answers calls on a listening
    // socket by itself.
    int fd = ConnectTo(number);
    EXPECT_GE(fd, 0);
    ::close(fd);
    map.ReleaseSS(number);
    EXPECT_EQ(map.UseCount(number), 0) << "a release without a use takes nothing below 0";
    CSrvSocketMap::Release();
    EXPECT_EQ(ConnectTo(number), -1);
}

TEST(TcpPort, ListenerInUseRetriesOnTheSameAddressOnly)
{
    // A connection closed first on the listening side leaves its address in
    // TIME_WAIT: a plain bind finds it in use.
    unsigned short number = 0;
    {
        RawListener first;
        number = first.Port();
        int client = ConnectTo(number);
        int served = first.Accept();
        // The order of the closes matters: TIME_WAIT stays with the end that closes first. The
        // served end closes, the client reads the end of the stream, and then the client closes.
        ASSERT_GE(served, 0);
        ::close(served);
        ReadAll(client, 1, 1000);
        ::close(client);
    }
    {
        CDLSocket plain;
        ASSERT_EQ(plain.Init(CDLSocket::kStream), 0u);
        // Proves the starting point: if a plain bind worked here, the CreateSS below would pass
        // without having met an address in use.
        ASSERT_EQ(plain.bind(number, kLoopback), wsa::kEADDRINUSE) << "the address is not in use: nothing tested";
    }
    CSrvSocketMap& map = CSrvSocketMap::Get();
    std::shared_ptr<sys::Socket> listener;
    std::shared_ptr<sys::Event> ev;
    // CreateSS has to get past the same state, and still on the address that was asked for.
    ASSERT_EQ(map.CreateSS(number, kLoopback, true, listener, ev), 0u);
    sys::SocketAddress local;
    ASSERT_EQ(listener->LocalAddress(local), 0);
    EXPECT_EQ(local.address, kLoopback) << "never moved to all interfaces";
    listener.reset();
    EXPECT_EQ(ConnectTo(number, 0x7F000002), -1) << "not reachable on another address";
    map.ReleaseSS(number);
}

TEST(TcpPort, ConcurrentListenerUsesAreCounted)
{
    unsigned short number = FreeTcpPort();
    CSrvSocketMap& map = CSrvSocketMap::Get();
    std::shared_ptr<sys::Socket> listener;
    std::shared_ptr<sys::Event> ev;
    // This use is held through all the threads' work, so the count cannot fall to 0 and the
    // listener is not closed and reopened in between.
    ASSERT_EQ(map.CreateSS(number, kLoopback, true, listener, ev), 0u);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            // 6 threads take and release the listener 200 times, 1200 pairs in all. One lost
            // update would leave the final count off 1.
            for (int i = 0; i < 200; ++i) {
                std::shared_ptr<sys::Socket> l;
                std::shared_ptr<sys::Event> e;
                EXPECT_EQ(map.CreateSS(number, kLoopback, true, l, e), 0u);
                map.ReleaseSS(number);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(map.UseCount(number), 1);
    map.ReleaseSS(number);
    EXPECT_EQ(map.UseCount(number), -1);
}

namespace {

// A non-blocking connect to 127.0.0.1:`port` under way; -1 when it failed
// at once.
int StartCall(unsigned short port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(kLoopback);
    // A non-blocking connect normally returns EINPROGRESS, which counts as under way here. If the
    // socket itself failed, fd is -1 and is returned as it is.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the call of `fd` has been answered (its connect has completed).
bool Connected(int fd)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // getpeername fails with ENOTCONN until the handshake is complete, so it tells a finished call
    // from one still waiting for an answer.
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

} // namespace

TEST(TcpPort, KeptListenerTakesABurstOfCallersWhileNobodyAccepts)
{
    // A call beyond the backlog goes unanswered: its caller tries again only
    // a second later. All of the burst must be connected well before that.
    unsigned short number = FreeTcpPort();
    CSrvSocketMap& map = CSrvSocketMap::Get();
    std::shared_ptr<sys::Socket> listener;
    std::shared_ptr<sys::Event> ev;
    ASSERT_EQ(map.CreateSS(number, kLoopback, false, listener, ev), 0u);
    constexpr int kCallers = 32;
    // 800 ms is below the one second after which an unanswered caller tries again, so a call that
    // was dropped and repeated cannot count as connected.
    const auto deadline = testsupport::SteadyClock::now() + std::chrono::milliseconds(800);
    std::vector<pollfd> calls;
    for (int i = 0; i < kCallers; ++i) {
        int fd = StartCall(number);
        ASSERT_GE(fd, 0) << "call " << i;
        calls.push_back(pollfd{fd, POLLOUT, 0});
    }
    auto allConnected = [&] {
        for (const pollfd& p : calls)
            if (!Connected(p.fd))
                return false;
        return true;
    };
    while (!allConnected() && testsupport::SteadyClock::now() < deadline) {
        // A connected socket is writable at once and would make poll return without waiting. Its
        // events are cleared, so the loop sleeps on the calls still open.
        for (pollfd& p : calls)
            p.events = Connected(p.fd) ? 0 : POLLOUT;
        ::poll(calls.data(), calls.size(), 10);
    }
    // The loop may also end by the deadline, so the connected calls are counted afresh.
    int connected = 0;
    for (const pollfd& p : calls) {
        connected += Connected(p.fd) ? 1 : 0;
        ::close(p.fd);
    }
    EXPECT_EQ(connected, kCallers);
    listener.reset();
    map.ReleaseSS(number);
    CSrvSocketMap::Release();
}

TEST(TcpPort, SendThatCannotGoAtOnceIsPendingAndCompletesLater)
{
    Pair pair;
    pair.Connect();
    // More than the loopback buffers hold while nobody reads.
    std::string data = Pattern(32 * 1024 * 1024);
    std::atomic<int> pending{0};
    // 1 stands for "still sending": SendLikeAJob has not returned yet. Success would store 0.
    std::atomic<uint32_t> sendRc{1};
    // Declared after the pair and the data, and so destroyed before them: if an assertion leaves
    // the test early, the writer is joined while what it uses still exists.
    Joined writer{std::thread([&] { sendRc = SendLikeAJob(*pair.client, data, &pending); })};
    // Nothing is read yet: the send must be pending, not report success.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return pending.load() > 0 || sendRc.load() != 1; },
                                       std::chrono::milliseconds(kStalledMs)));
    EXPECT_EQ(sendRc.load(), 1u) << "the send ended before the peer read anything";
    uint32_t rcvRc = 0;
    // Reading frees the buffers, which lets the pending send complete and the writer go on to the
    // rest.
    std::string got = ReceiveOver(*pair.server, data.size(), rcvRc);
    writer.thread.join();
    EXPECT_EQ(sendRc.load(), 0u);
    EXPECT_GT(pending, 0);
    EXPECT_EQ(rcvRc, 0u);
    EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size();
}

TEST(TcpPort, CancelledPendingSendEndsAborted)
{
    Pair pair;
    pair.Connect();
    std::string data = Pattern(32 * 1024 * 1024);
    COverlapped* ov = pair.client->GetOv(true);
    uint32_t written = 0;
    // 32 MiB with nobody reading cannot all go at once, so the send stays pending and has reported
    // no bytes when it is cancelled.
    ASSERT_EQ(ov->Send(data.data(), static_cast<uint32_t>(data.size()), written, -1), kStatusPending);
    EXPECT_EQ(written, 0u);
    EXPECT_NE(pair.client->CancelIO(), 0);
    // The cancelled send must end with an error of its own, neither staying pending nor passing
    // for a success.
    EXPECT_EQ(ov->GetResult(written, 1), kErrIoAborted);
}

TEST(TcpPort, PortNumber2010ResetsTheConnectionOnClose)
{
    // The peer of port number 2010 reads a reset, not the end of the stream.
    auto peerSees = [](unsigned short number, int listenFd) {
        auto port = MakePort(number);
        EXPECT_EQ(port->Open("127.0.0.1"), 0u);
        pollfd lp{listenFd, POLLIN, 0};
        // The wait is limited to 3 seconds, so accept does not block for ever if the open failed.
        // The port closes only after the accept, when the peer holds the connection.
        EXPECT_EQ(::poll(&lp, 1, 3000), 1);
        int fd = ::accept(listenFd, nullptr, nullptr);
        EXPECT_EQ(port->Close(), 0u);
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 3000), 1);
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        // A reset makes read fail with ECONNRESET, while an orderly close gives n = 0 and thus
        // error 0. The returned value tells the two apart.
        int error = n < 0 ? errno : 0;
        ::close(fd);
        return error;
    };
    int fd2010 = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd2010, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(2010);
    sa.sin_addr.s_addr = htonl(kLoopback);
    // The rule hangs on this one number, so no free port can stand in for it. If something else on
    // the machine holds it, the test is skipped.
    if (::bind(fd2010, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd2010, 2) != 0) {
        ::close(fd2010);
        GTEST_SKIP() << "port 2010 is in use here";
    }
    EXPECT_EQ(peerSees(2010, fd2010), ECONNRESET);
    ::close(fd2010);
}

TEST(TcpPort, SocketBuffersOnlyGrow)
{
    auto port = MakePort(FreeTcpPort());
    // The descriptor exists after InitTCP, before any open, so the buffer sizes can be read and
    // changed on a port that was never connected.
    int fd = static_cast<int>(port->ConvertToHndl());
    ASSERT_GE(fd, 0);
    auto size = [fd](int option) {
        int value = 0;
        socklen_t len = sizeof value;
        ::getsockopt(fd, SOL_SOCKET, option, &value, &len);
        return value;
    };
    int send = size(SO_SNDBUF);
    int rcv = size(SO_RCVBUF);
    ASSERT_GE(send, CTCPPort::kMinBufferSize);
    // 100 is far below the present size and has to be ignored, not applied.
    port->SetBufferSizes(100, 0);
    EXPECT_EQ(size(SO_SNDBUF), send) << "never made smaller";
    EXPECT_EQ(size(SO_RCVBUF), rcv) << "a size of 0 leaves the direction alone";
    port->SetBufferSizes(send + 100000, rcv + 100000);
    // At least, not exactly: Linux reports twice the size that was asked for, to cover its own
    // bookkeeping.
    EXPECT_GE(size(SO_SNDBUF), send + 100000);
    EXPECT_GE(size(SO_RCVBUF), rcv + 100000);
}

TEST(TcpPort, CloseEndsALongRawSendAndANewDescriptorGetsNothing)
{
    RawListener peer;
    auto port = MakePort(peer.Port());
    ASSERT_EQ(port->Open("127.0.0.1"), 0u);
    int served = peer.Accept();
    ASSERT_GE(served, 0);
    // Far more than the loopback buffers hold; the peer reads nothing.
    std::string data = Pattern(64 * 1024 * 1024);
    std::atomic<uint32_t> sendRc{1};
    std::thread sender([&] {
        sendRc = port->SendRaw(data.data(), static_cast<uint32_t>(data.size()), -1, 10000);
    });
    // Unread bytes at the peer show that the send is under way. Closing earlier could end the port
    // before SendRaw had begun.
    ASSERT_TRUE(Eventually([&] {
        int waiting = 0;
        return ::ioctl(served, FIONREAD, &waiting) == 0 && waiting > 0;
    })) << "the raw send never started";

    auto start = testsupport::SteadyClock::now();
    ASSERT_EQ(port->Close(), 0u);
    // New descriptors take the lowest free numbers, the closed socket's
    // among them, while the sender may still be at work.
    std::vector<int> fresh;
    // 8 pairs make 16 new descriptors, enough to take up the number the closed socket had. A
    // sender still writing to the old number would now write into one of them.
    for (int i = 0; i < 8; ++i) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
        fresh.insert(fresh.end(), {pair[0], pair[1]});
    }
    // Joined before the new sockets are checked, so no late write can come after the check.
    sender.join();
    // The send was started with 10000 as its last argument; ending well before that many
    // milliseconds shows that the close stopped it.
    EXPECT_LT(testsupport::MsSince(start), 5000) << "the close did not end the raw send";
    EXPECT_EQ(sendRc.load(), kErrWriteFailed);
    for (int fd : fresh) {
        // What is written to one end of a pair waits unread at the other, and both ends are in
        // `fresh`, so a stray byte shows whichever end it went to.
        int waiting = 0;
        EXPECT_EQ(::ioctl(fd, FIONREAD, &waiting), 0);
        EXPECT_EQ(waiting, 0) << "descriptor " << fd << " got bytes of the closed port's send";
        ::close(fd);
    }
    ::close(served);
}

TEST(TcpPort, HostNamesAreLookedUpByTheResolver)
{
    struct NameCase {
        const char* host;
        int lookup;
        uint32_t result;
    };
    // A name that does not exist and a name without an address both mean "host not found". A
    // look-up that itself failed, for now or for good, gives the general kErrTcpFailed, since it
    // says nothing about the name.
    const NameCase cases[] = {
        {"peer.test", 0, 0u},
        {"gone.test", sys::kLookupNotFound, kErrTcpHostNotFound},
        {"nodata.test", sys::kLookupNoData, kErrTcpHostNotFound},
        {"flaky.test", sys::kLookupTryAgain, kErrTcpFailed},
        {"broken.test", sys::kLookupNoRecovery, kErrTcpFailed},
    };
    for (const NameCase& c : cases) {
        RawListener peer;
        auto resolver = std::make_shared<sys::FakeResolver>();
        resolver->AddHost(c.host, kLoopback, c.lookup);
        auto port = MakePort(peer.Port());
        port->SetResolver(resolver);
        EXPECT_EQ(port->Open(c.host), c.result) << c.host;
        // One look-up per open, also for "flaky.test": the port does not retry by itself.
        EXPECT_EQ(resolver->Calls(), 1) << c.host;
        if (c.result == 0) {
            int fd = peer.Accept();
            EXPECT_GE(fd, 0) << "connected to the address the resolver gave";
            ::close(fd);
            // The port keeps the name it was opened with, not the address the resolver gave.
            EXPECT_EQ(port->GetAddrOfPeer(), c.host);
        } else {
            EXPECT_EQ(port->GetState(), Closed) << c.host;
        }
    }
}

TEST(TcpPort, StatusAndCancelAnswerWhileANameLookupHangs)
{
    auto resolver = std::make_shared<sys::FakeResolver>();
    resolver->AddHost("peer.test", kLoopback);
    resolver->Hold();
    // Lets the look-ups go after a while at the latest, so that a port that
    // waits for them under its lock fails the test instead of hanging it.
    sys::Event queried(true, false);
    // The guard is declared before the port and the opener, so it is destroyed after them and can
    // still free a look-up that either one hangs on if the test ends early.
    Joined guard{std::thread([&] {
        queried.Wait(3000);
        resolver->Release();
    })};

    auto port = MakePort(FreeTcpPort());
    port->SetResolver(resolver);
    sys::Event event(true, false);
    std::atomic<uint32_t> status{0};
    CommResTp rec(&event, &status);
    std::atomic<uint32_t> startRc{1};
    // Started on a thread of its own: if StartOpenJob did wait for the name, the test could still
    // go on and report it.
    Joined opener{std::thread([&] { startRc = port->StartOpenJob(rec, "peer.test"); })};
    ASSERT_TRUE(resolver->WaitForHeld(1, 5000));
    EXPECT_TRUE(Eventually([&] { return port->GetState() == Opening; }));

    // The time covers the status, the address and the cancel together. Any of them waiting for a
    // lock held over the look-up would go past the 100 ms.
    auto start = testsupport::SteadyClock::now();
    PortState state = NotInitialized;
    EXPECT_EQ(port->Status(state), 0u);
    EXPECT_EQ(state, Opening);
    EXPECT_EQ(port->GetAddrOfPeer(), "");
    EXPECT_EQ(port->CancelJob(JobHndlTp()), 0u);
    EXPECT_LT(testsupport::MsSince(start), 100) << "the port waited for the look-up";
    // The open ends at once, the look-up still hanging.
    EXPECT_TRUE(Eventually([&] { return Done(rec); }));
    EXPECT_EQ(rec.GetEndResult(), kErrCancelled);
    EXPECT_EQ(port->GetState(), Closed);
    // With a wait of 0 this just asks whether the look-up is still held. If so, the open ended
    // through the cancel and not because the guard let the look-up go.
    EXPECT_TRUE(resolver->WaitForHeld(1, 0)) << "the look-up was still hanging";
    opener.thread.join();
    EXPECT_EQ(startRc.load(), 0u);

    // A port destroyed while its look-up hangs leaves the look-up to its
    // own thread.
    sys::Event event2(true, false);
    CommResTp rec2(&event2);
    ASSERT_EQ(port->StartOpenJob(rec2, "peer.test"), 0u);
    // The cancelled look-up is still held as well, so the second one brings the number to 2.
    ASSERT_TRUE(resolver->WaitForHeld(2, 5000));
    start = testsupport::SteadyClock::now();
    port.reset();
    EXPECT_LT(testsupport::MsSince(start), 2000) << "the port's end waited for the look-up";
    // Wakes the guard at once, which releases both look-ups instead of sitting out its 3 seconds.
    queried.Set();
}
