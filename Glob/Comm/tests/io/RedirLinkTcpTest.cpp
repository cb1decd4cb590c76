// A redirector link over a TCP port on loopback, the far end made of the
// packet classes: requests and replies in fragments, progress of a large
// reply, requests of the far end, the R410 get-address answer, time-outs on
// the injected clock, cancels, stopping the link, and a new link for the
// next job after the server closed one.
#include "Comm/CommResults.h"
#include "Comm/RPCMarshal.h"
#include "Comm/RedirConnection.h"
#include "Comm/RedirResults.h"
#include "Comm/TCPPort.h"
#include "common/Bytes.h"
#include "common/LogCapture.h"
#include "common/RedirPeer.h"
#include "common/Recorders.h"
#include "common/TcpHelpers.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Event.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace comm;
using namespace commtest;
using testsupport::Eventually;

namespace {

// Exercises a CRedirConnection on a CTCPPort, with the test itself playing the far end on
// loopback. A job started on the connection arrives there as an RPC request; the test takes it
// with Next() and sends a reply carrying the same request number, after which the job's CommResTp
// holds the end result and the data. Further tests let the line break, close or stay silent and
// check which code ends a job and which job goes out on a newly accepted call. Time-outs are
// tested on a clock that the test moves by hand.
bool Done(const CommResTp& rec) { return rec.GetEndResult() != kStatusRunning; }

std::string DataOf(const CGlbMem& m) { return std::string(reinterpret_cast<const char*>(m.GetPtr()), m.GetSize()); }

// Meant for request packets of at least kRequestHeaderSize bytes, as that length is skipped and
// taken off the size.
std::string RequestData(const CRPCPacket& p)
{
    return std::string(reinterpret_cast<const char*>(p.GetPtr()) + rpc::kRequestHeaderSize,
                       p.GetSize() - rpc::kRequestHeaderSize);
}

std::string Text(const rpc::ByteSpan& span) { return std::string(reinterpret_cast<const char*>(span.p), span.n); }

// The device job in a pass-through request to `protocolId` at `address`;
// its spans point into `request`.
rpc::JobBlock PassThroughJob(const CRPCPacket& request, int32_t protocolId, int32_t address)
{
    EXPECT_EQ(static_cast<int32_t>(rpc::GetU32(request.GetPtr() + rpc::kReqDestination)), protocolId);
    EXPECT_EQ(static_cast<int32_t>(rpc::GetU32(request.GetPtr() + rpc::kReqKey)), address);
    rpc::JobBlock job;
    EXPECT_EQ(rpc::UnmarshalJob(request.GetPtr() + rpc::kRequestHeaderSize,
                                request.GetSize() - rpc::kRequestHeaderSize, job),
              0u);
    return job;
}

// Joins when a failed ASSERT leaves the test early; destroying a std::thread that is still
// joinable would end the whole program. The check lets a test join by hand first. It is declared
// after the record and result its thread writes to, so it goes before them.
struct Joined {
    std::thread thread;
    ~Joined()
    {
        if (thread.joinable())
            thread.join();
    }
};

// A client TCP port with a redirector connection on it, and the far end.
class RedirTcpLink : public ::testing::Test {
protected:
    // Leaves the port closed and the transfer not started. Tests of queued jobs depend on that;
    // the others go on with StartLink().
    void SetUp() override
    {
        port = std::make_unique<CTCPPort>();
        ASSERT_EQ(port->InitTCP(listener.Port(), 0, true), 0u);
        conn = new CRedirConnection;
        ASSERT_EQ(conn->InitRedir(port.get(), 0, 0, 0), 0u);
        port->AddConn(conn);
    }
    void TearDown() override
    {
        // The stop comes before the reset, because the port takes the connection with it. Some
        // tests have stopped the link already, so a second StopDataTransfer() must return 0 as
        // well.
        if (conn) {
            EXPECT_EQ(conn->StopDataTransfer(), 0u);
        }
        port.reset();
    }
    void Connect()
    {
        // Open() can return before Accept() is called: the kernel completes a TCP connection to a
        // listening socket by itself.
        ASSERT_EQ(port->Open("127.0.0.1"), 0u);
        int fd = listener.Accept();
        ASSERT_GE(fd, 0);
        peer = std::make_unique<PacketPeer>(fd);
    }
    void StartLink()
    {
        Connect();
        ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    }
    // Takes the client's next call and answers the request on it, which
    // carries `data`, with `reply`; the new far end is `peer` then.
    void AnswerOnNewLink(const std::string& data, const std::string& reply)
    {
        const int fd = listener.Accept(10000);
        ASSERT_GE(fd, 0) << "called again";
        peer = std::make_unique<PacketPeer>(fd);
        auto request = peer->Next();
        ASSERT_TRUE(request);
        EXPECT_EQ(RequestData(*request), data);
        // The number copied from the request is what ties the reply to its job.
        peer->SendPacket(*MakeReply(rpc::GetU16(request->GetPtr() + rpc::kReqNumber), 0, reply), 1);
    }
    // A job after the far end went: it connects again, goes out and is
    // answered on the new link.
    void ExpectNextJobOnNewLink()
    {
        sys::Event done{true, false};
        CommResTp later(&done);
        ASSERT_EQ(conn->StartSWDevJob("x", 1, later, 3000, nullptr, 0, 0, -1), 0u);
        // An ASSERT inside a helper leaves just the helper; this wrapper ends the caller too,
        // which would otherwise wait for an answer that was not sent.
        ASSERT_NO_FATAL_FAILURE(AnswerOnNewLink("x", "y"));
        ASSERT_TRUE(done.Wait(10000));
        EXPECT_EQ(later.GetEndResult(), 0u);
        EXPECT_EQ(DataOf(later.m_Data), "y");
    }

    // Declared before the port: the clock outlives the port's thread.
    InjectedClock clock_;
    RawListener listener;
    std::unique_ptr<CTCPPort> port;
    CRedirConnection* conn = nullptr; // the port destroys it
    std::unique_ptr<PacketPeer> peer;
};

TEST_F(RedirTcpLink, SoftwareDeviceJobArrivesAsRequestToTheServerAndTakesItsReply)
{
    StartLink();
    CommResTp rec;
    std::atomic<uint32_t> result{kStatusRunning};
    // DoSWDevJob() returns when the job has ended, so it needs a thread of its own while this one
    // plays the server.
    Joined caller{std::thread([&] { result = conn->DoSWDevJob("ping", 4, rec, 3000, nullptr, 0, 0, -1); })};
    auto request = peer->Next();
    ASSERT_TRUE(request);
    EXPECT_EQ(TypeOf(*request), RPC_Request);
    // The destination travels as 32 unsigned bits: -17 is sent as 0xFFFFFFEF and gets its sign
    // back through the cast.
    EXPECT_EQ(static_cast<int32_t>(rpc::GetU32(request->GetPtr() + rpc::kReqDestination)), -17);
    EXPECT_EQ(RequestData(*request), "ping");
    auto reply = MakeReply(rpc::GetU16(request->GetPtr() + rpc::kReqNumber), 0, "pong");
    peer->SendPacket(*reply, 1);
    // After the join nobody writes to the record any more, so result and data can be read.
    caller.thread.join();
    EXPECT_EQ(result.load(), 0u);
    EXPECT_EQ(DataOf(rec.m_Data), "pong");
}

TEST_F(RedirTcpLink, LargeReplyInFourFragmentsPostsReceivingProgress)
{
    StartLink();
    RecordingTarget target;
    WndMsgTp msg{&target, 0x400};
    sys::Event event(true, false);
    CommResTp rec(&event);
    ASSERT_EQ(conn->StartSWDevJob("x", 1, rec, 30000, &msg, 0, 0, -1), 0u);
    auto request = peer->Next();
    ASSERT_TRUE(request);
    std::string big(100000, '\0');
    // The pattern repeats every 256 bytes and the fragment size of 32762 is no multiple of that,
    // so fragments put together in the wrong order would change the data.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 13);
    auto reply = MakeReply(rpc::GetU16(request->GetPtr() + rpc::kReqNumber), 0, big);
    // Byte 1 holds the packet number. It is set by hand because the fragments go out singly
    // through SendFragment(), which takes no number as SendPacket() does.
    reply->GetPacket()->GetPtr()[1] = 5;
    auto receiving = [&] {
        std::vector<uint32_t> r;
        for (auto& m : target.Msgs())
            // While the request goes out, receiving stays 0.
            if ((m.lParam & 0xFFFF) == 1000 && (m.wParam & 0xFFFF) != 0)
                r.push_back(static_cast<uint32_t>(m.wParam & 0xFFFF));
        return r;
    };
    // Thousandths of the reply received, rounded down: 32762 of some 100000 bytes give 327, 65524
    // give 655 and 98286 give 982. The short fourth fragment completes it with 1000.
    const std::vector<uint32_t> expected{327, 655, 982};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(peer->SendFragment(*reply, i, 32762));
        // The next fragment goes only once this one has been worked off.
        ASSERT_TRUE(Eventually([&] { return receiving().size() == i + 1; })) << i;
        EXPECT_EQ(receiving().back(), expected[i]);
    }
    // The return value tells whether more fragments follow: true for fragments 0 to 2, false for
    // the last.
    EXPECT_FALSE(peer->SendFragment(*reply, 3, 32762));
    ASSERT_TRUE(Eventually([&] { return Done(rec); }));
    EXPECT_EQ(rec.GetEndResult(), 0u);
    EXPECT_EQ(receiving(), (std::vector<uint32_t>{327, 655, 982, 1000}));
    EXPECT_EQ(DataOf(rec.m_Data), big);
}

TEST_F(RedirTcpLink, RequestsOfTheFarEndAreAnsweredAsNotServed)
{
    StartLink();
    struct Case {
        int32_t destination;
        uint32_t result;
    };
    // Destination 96 is refused for want of a shared device, the two negative ones for want of an
    // application. The refusal is a normal reply with the code in its result field, so the far end
    // need not wait for a time-out.
    const Case cases[] = {{96, kErrRedirNoSharedDevice}, {-3, kErrRedirNoApplication}, {-17, kErrRedirNoApplication}};
    uint8_t packetNr = 1;
    for (const Case& c : cases) {
        auto request = MakePeerRequest(c.destination, "q");
        peer->SendPacket(*request, packetNr++);
        auto reply = peer->Next();
        ASSERT_TRUE(reply) << c.destination;
        EXPECT_EQ(TypeOf(*reply), RPC_Reply);
        EXPECT_EQ(rpc::GetU16(reply->GetPtr() + rpc::kRepNumber), request->GetReqNr());
        EXPECT_EQ(rpc::GetU32(reply->GetPtr() + rpc::kRepResult), c.result) << c.destination;
    }
}

TEST_F(RedirTcpLink, GetAddressRequestOfAnR410IsAnsweredAndTheRestIsLinkData)
{
    StartLink();
    auto request = MakePeerRequest(-3, "q");
    // The packet goes out as raw bytes, so its byte 1 is filled in here: 0x80 marks a first
    // fragment, the rest is packet number 1.
    request->GetPacket()->GetPtr()[1] = 0x80 | 1;
    // The literal is split after \x02 because a hex escape takes in all hex digits behind it, here
    // the zeros.
    Bytes bytes = S("\x02" "0000i        681A" "\x03");
    bytes.append(request->GetPacket()->GetPtr(), request->GetPacket()->GetSize());
    // Telegram and request go in one send, so the link has to cut the telegram out and keep the
    // bytes behind it as the start of a packet.
    peer->SendBytes(bytes);
    const Bytes answer = B({0x02, 0x69, 0x46, 0x46, 0x52, 0x45, 0x44, 0x49, 0x52, 0x45, 0x43, 0x54, 0x4F, 0x52,
                            0x37, 0x36, 0x34, 0x45, 0x03});
    // The answer, then the reply to the request behind it (16 bytes).
    CGlbMem got;
    // Waits for 19 bytes of answer plus 16 of reply, 35 in all; a single read may bring fewer.
    ASSERT_TRUE(Eventually([&] { return ReadSome(peer->Fd(), got, 50), got.GetSize() >= answer.size() + 16; }));
    EXPECT_EQ(Bytes(got.GetPtr(), answer.size()), answer);
    got.DeleteHead(static_cast<unsigned long>(answer.size()));
    CRPCPacket reply;
    bool taken = false;
    bool complete = false;
    CRPCPacket::TakeFragment(got, reply, taken, complete);
    ASSERT_TRUE(complete);
    EXPECT_EQ(TypeOf(reply), RPC_Reply);
    EXPECT_EQ(rpc::GetU32(reply.GetPtr() + rpc::kRepResult), kErrRedirNoApplication);
}

TEST_F(RedirTcpLink, PassThroughJobGoesAsMarshalledBlock)
{
    StartLink();
    // The eight bytes of the user value all differ, so a lost or swapped half would show on the
    // other side.
    CommResTp rec(nullptr, nullptr, 0x1122334455667788ull);
    ASSERT_EQ(conn->StartPTDevJob("dev", 3, nullptr, rec, 4000, nullptr, 97, 12, -1), 0u);
    auto request = peer->Next();
    ASSERT_TRUE(request);
    const rpc::JobBlock job = PassThroughJob(*request, 97, 12);
    EXPECT_EQ(Text(job.m_Data), "dev");
    EXPECT_EQ(job.m_UserValue, 0x1122334455667788ull);
    EXPECT_EQ(job.m_Timeout, 4000u);
    // The reply block's result and data reach the record.
    rpc::ReplyBlock block;
    // Two results are in play: the 0 given to MakeReply() below is that of the request, this one
    // is that of the device job. The record has to end with the job's.
    block.m_EndResult = 0x3000A;
    const std::string answer = "ans";
    // The span points into `answer`, which therefore has to live until MarshalReply() is done.
    block.m_Data = rpc::ByteSpan{reinterpret_cast<const unsigned char*>(answer.data()), 3};
    CGlbMem marshalled;
    ASSERT_EQ(rpc::MarshalReply(block, marshalled), 0u);
    auto reply = MakeReply(rpc::GetU16(request->GetPtr() + rpc::kReqNumber), 0, DataOf(marshalled));
    peer->SendPacket(*reply, 1);
    ASSERT_TRUE(Eventually([&] { return Done(rec); }));
    EXPECT_EQ(rec.GetEndResult(), 0x3000Au);
    EXPECT_EQ(DataOf(rec.m_Data), "ans");
}

TEST_F(RedirTcpLink, PassThroughRequestWithoutReplyEndsAfterItsTimeoutPlusGrace)
{
    // Switched before the link starts, so that the deadline of the request is reckoned on this
    // clock.
    sys::FakeClock& clock = clock_.Use();
    StartLink();
    CommResTp rec;
    ASSERT_EQ(conn->StartPTDevJob("dev", 3, nullptr, rec, 5000, nullptr, 97, 1, -1), 0u);
    ASSERT_TRUE(peer->Next());
    // 5000 + 20000 for the pass-through, + 10000 of grace, from the last fragment.
    ASSERT_TRUE(Eventually([&] { return conn->GetTOPeriod() == 35000; }));
    // One millisecond short of the limit: 35000 - 34999 leaves 1, and the job still runs.
    clock.Advance(34999);
    EXPECT_EQ(conn->GetTOPeriod(), 1u);
    EXPECT_FALSE(Done(rec));
    clock.Advance(1);
    // Makes the port's thread look at the clock again instead of sleeping on.
    port->TriggerPortEv(0);
    ASSERT_TRUE(Eventually([&] { return Done(rec); }));
    EXPECT_EQ(rec.GetEndResult(), kErrServerTimeout);
    // The far end is told to drop it, without an answer.
    auto cancel = peer->Next();
    ASSERT_TRUE(cancel);
    EXPECT_EQ(TypeOf(*cancel), RPC_CancelRequest);
    auto payload = RPCTp_CancelRequest::Read(cancel->GetPtr() + rpc::kHeaderSize);
    EXPECT_FALSE(payload.m_ReplyWanted);
}

TEST_F(RedirTcpLink, CancelOfAQueuedRequestEndsItAndSendsNothing)
{
    // The port is not open yet: the link job and the requests stay queued.
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    CommResTp first;
    CommResTp second;
    ASSERT_EQ(conn->StartSWDevJob("first", 5, first, 3000, nullptr, 0, 0, -1), 0u);
    // A queued request is ended within the call itself, so the record is checked at once, without
    // waiting.
    EXPECT_EQ(conn->CancelRPC(first.GetHandle()), 0u);
    EXPECT_EQ(first.GetEndResult(), kErrCancelled);
    ASSERT_EQ(conn->StartSWDevJob("second", 6, second, 3000, nullptr, 0, 0, -1), 0u);
    Connect();
    auto request = peer->Next();
    ASSERT_TRUE(request);
    EXPECT_EQ(RequestData(*request), "second") << "the cancelled one went nowhere";
}

TEST_F(RedirTcpLink, StopEndsARequestWaitingForItsReply)
{
    StartLink();
    CommResTp rec;
    std::atomic<uint32_t> result{kStatusRunning};
    Joined caller{std::thread([&] { result = conn->DoSWDevJob("ping", 4, rec, 30000, nullptr, 0, 0, -1); })};
    ASSERT_TRUE(peer->Next());
    ASSERT_EQ(conn->StopDataTransfer(), 0u);
    // Kept in a variable instead of being asserted here: a failing ASSERT would leave the test
    // with the caller still waiting, and Joined would then hang in join().
    const bool returned = Eventually([&] { return result.load() != kStatusRunning; });
    if (!returned)
        rec.SetEndResult(0); // let the caller go before failing
    ASSERT_TRUE(returned);
    EXPECT_EQ(result.load(), kErrCancelled);
}

TEST_F(RedirTcpLink, PeerThatClosesEndsWhatTheLinkCarriesAndTheNextJobGoesOnANewLink)
{
    StartLink();
    CommResTp rec;
    ASSERT_EQ(conn->StartSWDevJob("ping", 4, rec, 30000, nullptr, 0, 0, -1), 0u);
    ASSERT_TRUE(peer->Next());
    // Destroying the PacketPeer closes its socket, which the link sees as end of file.
    peer.reset();
    ASSERT_TRUE(Eventually([&] { return Done(rec); }));
    EXPECT_EQ(rec.GetEndResult(), kErrLineBroken);
    // The server closed the link: the next job connects again and goes out.
    ExpectNextJobOnNewLink();
}

// The far end goes while a large request is still being sent, the link job
// waiting for room to send more: the request ends with the line's code (no
// reply is waited for on a line that is gone), the next job goes on a new
// link.
TEST_F(RedirTcpLink, PeerThatClosesWhileARequestIsSentEndsTheRequest)
{
    StartLink();
    sys::Event done{true, false};
    CommResTp rec(&done);
    // 16 MiB is meant to exceed what the socket buffers take while the far end hardly reads, so
    // the sender has to wait for room.
    const std::string large(16u << 20, 'x');
    ASSERT_EQ(conn->StartSWDevJob(large.data(), static_cast<uint32_t>(large.size()), rec, 30000, nullptr, 0, 0, -1),
              0u);
    CGlbMem part;
    // Some bytes having arrived proves that sending has begun before the far end goes.
    ASSERT_TRUE(ReadSome(peer->Fd(), part, 5000));
    peer.reset();
    ASSERT_TRUE(done.Wait(20000)) << "the request ended";
    EXPECT_EQ(rec.GetEndResult(), kErrLineBroken);
    ExpectNextJobOnNewLink();
}

// A job's reply is waited for its time-out and the grace: a job of time-out
// 0 (or of a few ms) has that long for the new link too.
TEST_F(RedirTcpLink, JobsOfTimeOutZeroAfterTheServerClosedTheLinkGoOnANewLink)
{
    for (uint32_t timeoutMs : {0u, 1u}) {
        SCOPED_TRACE(timeoutMs);
        // The first round starts the link; the second goes on with the one that AnswerOnNewLink()
        // accepted in the first.
        if (!peer)
            StartLink();
        peer.reset();
        uint32_t code = 0;
        // The broken line must have been noticed before the job starts; a job put on the old link
        // would end with kErrLineBroken instead of connecting again.
        ASSERT_TRUE(Eventually([&] { return port->LineBroken(code); }));
        sys::Event done{true, false};
        CommResTp later(&done);
        std::atomic<uint32_t> started{kStatusRunning};
        // The new link is taken while the job starts.
        Joined caller{std::thread(
            [&] { started = conn->StartSWDevJob("x", 1, later, timeoutMs, nullptr, 0, 0, -1); })};
        ASSERT_NO_FATAL_FAILURE(AnswerOnNewLink("x", "y"));
        caller.thread.join();
        ASSERT_EQ(started.load(), 0u);
        ASSERT_TRUE(done.Wait(10000));
        EXPECT_EQ(later.GetEndResult(), 0u);
    }
}

// The server tells that it closes the link and serves it until it is quiet:
// the job under way is answered there, the next one goes on a new link.
TEST_F(RedirTcpLink, AfterTheServerToldItClosesTheLinkTheNextJobGoesOnANewLink)
{
    StartLink();
    sys::Event firstDone{true, false};
    CommResTp first(&firstDone);
    ASSERT_EQ(conn->StartSWDevJob("a", 1, first, 3000, nullptr, 0, 0, -1), 0u);
    auto request = peer->Next();
    ASSERT_TRUE(request);
    // The kind takes bytes 0 and 1 and the value bytes 2 to 5; the other eight stay 0.
    unsigned char payload[14] = {};
    rpc::PutU16(payload, CRedirConnection::kNotifyClosing);
    rpc::PutU32(payload + 2, CRedirConnection::kClosingValue);
    auto note = std::make_unique<CRPCRequest>();
    ASSERT_EQ(note->CreatePacket(RPC_Notification, payload, sizeof payload), 0u);
    // The notice goes ahead of the reply, so the test shows that a reply is still taken on a link
    // announced as closing.
    peer->SendPacket(*note, 1);
    peer->SendPacket(*MakeReply(rpc::GetU16(request->GetPtr() + rpc::kReqNumber), 0, "A"), 2);
    ASSERT_TRUE(firstDone.Wait(10000));
    EXPECT_EQ(first.GetEndResult(), 0u);

    sys::Event done{true, false};
    CommResTp later(&done);
    std::atomic<uint32_t> started{kStatusRunning};
    Joined caller{std::thread([&] { started = conn->StartSWDevJob("b", 1, later, 3000, nullptr, 0, 0, -1); })};
    // Keeps the old link open: AnswerOnNewLink() assigns to `peer` and would otherwise destroy it,
    // turning this into a test of a broken line.
    const std::unique_ptr<PacketPeer> old = std::move(peer);
    ASSERT_NO_FATAL_FAILURE(AnswerOnNewLink("b", "B"));
    caller.thread.join();
    ASSERT_EQ(started.load(), 0u);
    ASSERT_TRUE(done.Wait(10000));
    EXPECT_EQ(later.GetEndResult(), 0u);
    EXPECT_FALSE(old->Next(200)) << "nothing more on the old link";
}

TEST_F(RedirTcpLink, JobsStartedAsTheServerClosesEndWithTheLineCodeOrGoOnTheNewLink)
{
    StartLink();
    // The server's last packet and its close come together; jobs go out
    // meanwhile.
    auto note = std::make_unique<CRPCRequest>();
    ASSERT_EQ(note->CreatePacket(RPC_Notification, std::string(14, '\0').data(), 14), 0u);
    peer->SendPacket(*note, 1);
    // Shuts the sending direction alone. The client reads the packet and then end of file, while
    // the socket can still receive what the client sends.
    ASSERT_EQ(::shutdown(peer->Fd(), SHUT_WR), 0);
    std::vector<std::unique_ptr<CommResTp>> recs;
    for (int i = 0; i < 20; ++i) {
        recs.push_back(std::make_unique<CommResTp>());
        // The return code is left aside, since a job may be refused or accepted depending on the
        // moment; the record tells the outcome below.
        conn->StartSWDevJob("ping", 4, *recs.back(), 5000, nullptr, 0, 0, -1);
    }
    // Those that went out on a new link are answered there.
    std::unique_ptr<PacketPeer> next;
    uint8_t packetNr = 1;
    // Does the server's share in short steps of 20 ms, because it runs inside the wait's
    // condition: takes the new call once, then answers the requests that are there.
    auto answerOnNewLink = [&] {
        if (!next) {
            const int fd = listener.Accept(20);
            if (fd >= 0)
                next = std::make_unique<PacketPeer>(fd);
        }
        while (next) {
            auto request = next->Next(20);
            if (!request)
                break;
            next->SendPacket(*MakeReply(rpc::GetU16(request->GetPtr() + rpc::kReqNumber), 0, "pong"), packetNr++);
        }
    };
    // The condition both serves and checks. Jobs that went out on the new link would not be
    // answered if the test merely waited.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            answerOnNewLink();
            return std::all_of(recs.begin(), recs.end(), [](const auto& rec) { return Done(*rec); });
        },
        std::chrono::seconds(30)));
    for (auto& rec : recs) {
        if (rec->GetEndResult() == 0)
            EXPECT_EQ(DataOf(rec->m_Data), "pong");
        else
            EXPECT_EQ(rec->GetEndResult(), kErrLineBroken);
    }

    // A later job goes on the new link.
    sys::Event done{true, false};
    CommResTp later(&done);
    ASSERT_EQ(conn->StartSWDevJob("x", 1, later, 5000, nullptr, 0, 0, -1), 0u);
    // This job needs the same serving, as its request may still have to be read and answered here.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            answerOnNewLink();
            return done.IsSet();
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(later.GetEndResult(), 0u);
}

TEST_F(RedirTcpLink, CloseOfThePortEndsTheLinkAndWhatItCarries)
{
    StartLink();
    CommResTp waiting;
    ASSERT_EQ(conn->StartSWDevJob("ping", 4, waiting, 30000, nullptr, 0, 0, -1), 0u);
    ASSERT_TRUE(peer->Next()) << "sent, it waits for its reply";
    std::atomic<uint32_t> closed{kStatusRunning};
    Joined closer{std::thread([&] { closed = port->Close(); })};
    // Close() has to end the link job by itself; it runs on another thread so that a hang shows up
    // as a failed check.
    const bool returned = Eventually([&] { return closed.load() != kStatusRunning; });
    if (!returned)
        conn->StopDataTransfer(); // ends the close, so that its thread can be joined
    ASSERT_TRUE(returned) << "Close returns while the link runs";
    EXPECT_EQ(closed.load(), 0u);
    EXPECT_FALSE(port->IsOpen());
    // Read without waiting: the jobs the link carried have ended by the time Close() returns.
    EXPECT_EQ(waiting.GetEndResult(), kErrCancelled);
    CommResTp later;
    EXPECT_EQ(conn->StartSWDevJob("x", 1, later, 1000, nullptr, 0, 0, -1), kErrCancelled) << "refused at once";
    EXPECT_TRUE(Eventually([&] { return CallClosed(peer->Fd()); })) << "the far end sees the close";

    // Opened again, the connection serves a new link.
    ASSERT_EQ(conn->StopDataTransfer(), 0u);
    StartLink();
    CommResTp next;
    ASSERT_EQ(conn->StartSWDevJob("again", 5, next, 3000, nullptr, 0, 0, -1), 0u);
    auto request = peer->Next();
    ASSERT_TRUE(request);
    EXPECT_EQ(RequestData(*request), "again");
}

TEST(RedirQueuedOnAPortNotOpen, RequestsEndAtTheirTimeOutPlusGraceFromTheirQueuing)
{
    struct Case {
        const char* what;
        bool waitForCall;
    };
    for (const Case& c : {Case{"never opened", false}, Case{"waiting for a call", true}}) {
        SCOPED_TRACE(c.what);
        InjectedClock injected; // before the port: its thread reads the clock
        sys::FakeClock& clock = injected.Use();
        auto port = std::make_unique<CTCPPort>();
        // Waits on a loopback address that no other test calls: a stray
        // caller would open the port.
        ASSERT_EQ(port->InitTCP(FreeTcpPort(), kLoopback + 2, true), 0u);
        CRedirConnection* conn = nullptr;
        ASSERT_EQ(port->CreateRedirConn(conn, 0, 0, 0), 0u);
        sys::Event openEvent{true, false};
        CommResTp openRec{&openEvent};
        if (c.waitForCall) {
            ASSERT_EQ(port->StartOpenJob(openRec, ""), 0u);
        }
        ASSERT_EQ(conn->StartDataTransfer(0), 0u);
        // With G for the grace, the first job is due at 3000 + G and the second, queued 5000
        // later, at 8000 + G.
        const uint32_t limit = 3000 + CRedirConnection::kReplyGraceMs;
        CommResTp first;
        CommResTp second;
        ASSERT_EQ(conn->StartSWDevJob("first", 5, first, 3000, nullptr, 0, 0, -1), 0u);
        clock.Advance(5000);
        ASSERT_EQ(conn->StartSWDevJob("second", 6, second, 3000, nullptr, 0, 0, -1), 0u);
        // Together with the 5000 above this reaches 3000 + G exactly: the first job is due, the
        // second has 5000 left.
        clock.Advance(limit - 5000);
        port->TriggerPortEv(0);
        ASSERT_TRUE(Eventually([&] { return Done(first); }));
        EXPECT_EQ(first.GetEndResult(), kErrServerTimeout);
        EXPECT_FALSE(Done(second)) << "looked at in the same turn: its time-out runs from its own queuing; ended with 0x"
                                   << std::hex << second.GetEndResult();
        clock.Advance(5000);
        port->TriggerPortEv(0);
        ASSERT_TRUE(Eventually([&] { return Done(second); }));
        EXPECT_EQ(second.GetEndResult(), kErrServerTimeout);
        EXPECT_EQ(conn->StopDataTransfer(), 0u);
        port.reset();
    }
}

TEST_F(RedirTcpLink, FragmentAnnouncingMoreThanAFragmentFailsTheLinkAtOnce)
{
    struct Case {
        const char* what;
        Bytes head;
    };
    Bytes huge = B({RPC_Reply, 0x81, 0xF0, 0xFF, 0xFF, 0x7F});
    huge.append(1000, 'z');
    // Bytes 2 to 5 hold the fragment's length, lowest byte first. F0 FF FF 7F is 0x7FFFFFF0; in
    // the HTTP text the same place holds "T / ", read as 0x202F2054; FB 7F 00 00 is 32763, which
    // with the 6 header bytes makes 32769, one above the limit.
    const Case cases[] = {
        {"a reply fragment of 0x7FFFFFF0 bytes", huge},
        {"HTTP text", S("GET / HTTP/1.1\r\nHost: x\r\n\r\n")},
        {"one byte over", B({RPC_Reply, 0x81, 0xFB, 0x7F, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A link failed this way stays failed, so the cases cannot share one: the fixture is taken
        // down and set up again by hand.
        TearDown();
        SetUp();
        // Made anew for each case, so that the count of one log line holds for that case alone.
        LogCapture log;
        StartLink();
        CommResTp rec;
        ASSERT_EQ(conn->StartSWDevJob("ping", 4, rec, 30000, nullptr, 0, 0, -1), 0u);
        ASSERT_TRUE(peer->Next());
        peer->SendBytes(c.head);
        ASSERT_TRUE(Eventually([&] { return Done(rec); })) << "the link waited for the fragment";
        EXPECT_EQ(rec.GetEndResult(), kErrTgCorrupt);
        EXPECT_EQ(log.Lines("at most 32768 are taken: link failed"), 1);
        CommResTp later;
        // Unlike after a close by the server, no new link is tried: the next job is refused with
        // the code that failed the link.
        EXPECT_EQ(conn->StartSWDevJob("x", 1, later, 2000, nullptr, 0, 0, -1), kErrTgCorrupt);
    }
}

TEST_F(RedirTcpLink, LargestFragmentIsTaken)
{
    StartLink();
    CommResTp rec;
    ASSERT_EQ(conn->StartSWDevJob("ping", 4, rec, 30000, nullptr, 0, 0, -1), 0u);
    auto request = peer->Next();
    ASSERT_TRUE(request);
    // A reply cut at the largest fragment size: its first fragment is 32768 bytes.
    auto reply = MakeReply(rpc::GetU16(request->GetPtr() + rpc::kReqNumber), 0, std::string(40000, 'r'));
    // 32762 bytes and the 6 of the fragment header give exactly 32768; what is left of the reply
    // follows in a second fragment.
    peer->SendPacket(*reply, 1, 32762);
    ASSERT_TRUE(Eventually([&] { return Done(rec); }));
    EXPECT_EQ(rec.GetEndResult(), 0u);
    EXPECT_EQ(rec.m_Data.GetSize(), 40000u);
}

TEST_F(RedirTcpLink, RedirectedConnectionNeedsAnAddressAndARunningLink)
{
    CConnection redirected;
    // The parameter checks come before the state check: these four calls give kErrParam although
    // the link does not run yet, and the good parameters after them give kErrState.
    EXPECT_EQ(redirected.Init(static_cast<CRedirConnection*>(nullptr), 96, 1, 0), kErrParam);
    EXPECT_EQ(redirected.Init(conn, 96, 0, 0), kErrParam) << "address 0";
    EXPECT_EQ(redirected.Init(conn, 0, 1, 0), kErrParam) << "remote id 0";
    // 0x10000 is the first address that no longer fits into 16 bits.
    EXPECT_EQ(redirected.Init(conn, 96, 0x10000, 0), kErrParam);
    EXPECT_EQ(redirected.Init(conn, 96, 1, 0), kErrState) << "before the link runs";
    // The port is still closed; a started transfer is enough for Init() to succeed.
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    EXPECT_EQ(redirected.Init(conn, 96, 1, 0), 0u);
    int protocolId = 0;
    redirected.GetInfo(protocolId);
    EXPECT_EQ(protocolId, 96);
    CommResTp rec;
    // A refused start also ends the record, so that nobody waits on it.
    EXPECT_EQ(redirected.StartJob("x", 1, nullptr, rec, 1000, nullptr, 0x10000), kErrParam);
    EXPECT_EQ(rec.GetEndResult(), kErrParam);
}

TEST_F(RedirTcpLink, JobOfARedirectedConnectionReachesThePeerAsMarshalledBlock)
{
    StartLink();
    testsupport::TempDir dir;
    const std::string file = dir / "params.ini";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the job reads it.
    std::ofstream(file, std::ios::binary) << "[P]\r\nA=1\r\n";
    CConnection redirected;
    ASSERT_EQ(redirected.Init(conn, 97, 12, 0), 0u);
    CommResTp rec(nullptr, nullptr, 0xABCDEF0123456789ull);
    std::atomic<uint32_t> result{kStatusRunning};
    Joined caller{std::thread([&] { result = redirected.DoJob("cmd", 3, file.c_str(), rec, 4000, nullptr); })};
    auto request = peer->Next();
    ASSERT_TRUE(request);
    const rpc::JobBlock job = PassThroughJob(*request, 97, 12);
    EXPECT_EQ(Text(job.m_Data), "cmd");
    EXPECT_EQ(job.m_UserValue, 0xABCDEF0123456789ull);
    EXPECT_EQ(job.m_Timeout, 4000u);
    EXPECT_EQ(Text(job.m_File), "[P]\r\nA=1\r\n");
    EXPECT_EQ(job.m_FileName, file);
    // Once sent, a device job cannot be cancelled; the handle leads there.
    // (Sent: in the reply list, whose time-out watch is then armed.)
    ASSERT_TRUE(Eventually([&] { return conn->GetTOPeriod() != 0xFFFFFFFFu; }));
    EXPECT_EQ(rec.GetHandle().JobType(), JT_RedirectedConnJob);
    EXPECT_EQ(rec.CancelJob(), kErrCannotCancel);
    // A reply block left at its defaults ends the job with 0.
    rpc::ReplyBlock block;
    CGlbMem marshalled;
    ASSERT_EQ(rpc::MarshalReply(block, marshalled), 0u);
    auto reply = MakeReply(rpc::GetU16(request->GetPtr() + rpc::kReqNumber), 0, DataOf(marshalled));
    peer->SendPacket(*reply, 1);
    caller.thread.join();
    EXPECT_EQ(result.load(), 0u);
}

TEST_F(RedirTcpLink, CancelOfAQueuedRedirectedJobGoesThroughItsRemoteCall)
{
    ASSERT_EQ(conn->StartDataTransfer(0), 0u); // port closed: everything stays queued
    CConnection redirected;
    ASSERT_EQ(redirected.Init(conn, 97, 1, 0), 0u);
    CommResTp rec;
    ASSERT_EQ(redirected.StartJob("x", 1, nullptr, rec, 1000, nullptr), 0u);
    EXPECT_EQ(rec.GetHandle().JobType(), JT_RedirectedConnJob);
    // While the job is queued the cancel succeeds; in the test before, where it had been sent, it
    // gave kErrCannotCancel.
    EXPECT_EQ(rec.CancelJob(), 0u);
    EXPECT_EQ(rec.GetEndResult(), kErrCancelled);
}

TEST_F(RedirTcpLink, BrokenLineOfAWatchedPortIsNotifiedOnce)
{
    StartLink();
    RawListener otherListener;
    // Local to the test, so it is gone before TearDown() stops the connection it notifies.
    CTCPPort watched;
    ASSERT_EQ(watched.InitTCP(otherListener.Port(), 0, true), 0u);
    ASSERT_EQ(watched.Open("127.0.0.1"), 0u);
    int otherFd = otherListener.Accept();
    ASSERT_GE(otherFd, 0);
    // Ties the watched port to the connection: when its line breaks, the link sends a notification
    // carrying 77.
    watched.EnableLineClosedNotification(conn, 77);
    watched.PretendLineBroken(0x10016);
    watched.TriggerPortEv(0);
    auto note = peer->Next();
    ASSERT_TRUE(note);
    EXPECT_EQ(TypeOf(*note), RPC_Notification);
    EXPECT_EQ(rpc::GetU16(note->GetPtr() + rpc::kHeaderSize), 1u) << "kind";
    EXPECT_EQ(rpc::GetU32(note->GetPtr() + rpc::kHeaderSize + 2), 77u) << "value";
    EXPECT_EQ(rpc::GetU32(note->GetPtr() + rpc::kHeaderSize + 6), 0x10016u) << "the line's code";
    // The idle work comes round again: nothing more is sent for it.
    watched.TriggerPortEv(0);
    watched.TriggerPortEv(0);
    CommResTp rec;
    ASSERT_EQ(conn->StartSWDevJob("after", 5, rec, 1000, nullptr, 0, 0, -1), 0u);
    auto next = peer->Next();
    ASSERT_TRUE(next);
    // Packets arrive in the order sent, so a request coming next proves that no second
    // notification went ahead of it.
    EXPECT_EQ(TypeOf(*next), RPC_Request);
    ::close(otherFd);
}

TEST_F(RedirTcpLink, WaitForCallAsksTheServerAndReadsItsAnswer)
{
    StartLink();
    struct Case {
        Bytes answer;
        uint32_t result;
        const char* logged;
    };
    // An answer holds an ID at offset 2, the length of what follows at offset 4 and the handle
    // from offset 8, lowest byte first: 78 56 34 12 is 0x12345678. The second case announces 4
    // bytes but brings 3, the third has ID 3 where 2 is expected.
    const Case cases[] = {
        {B({0, 0, 2, 0, 4, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}), 0, nullptr},
        {B({0, 0, 2, 0, 4, 0, 0, 0, 1, 2, 3}), kErrRedirInvalidData,
         "CRedirConnection::ParseRedirSrvResult - invalid structure."},
        {B({0, 0, 3, 0, 4, 0, 0, 0, 1, 2, 3, 4}), kErrRedirInvalidData,
         "CRedirConnection::ParseRedirSrvResult - invalid result ID."},
    };
    uint8_t packetNr = 1;
    for (const Case& c : cases) {
        LogCapture log;
        uint32_t handle = 0;
        std::atomic<uint32_t> result{kStatusRunning};
        Joined caller{std::thread([&] { result = conn->RedirSrv_WaitForCall("COM3", "Baudrate=9600", handle); })};
        auto request = peer->Next();
        ASSERT_TRUE(request);
        EXPECT_EQ(static_cast<int32_t>(rpc::GetU32(request->GetPtr() + rpc::kReqDestination)), -17);
        const std::string block = RequestData(*request);
        // Covers the 8 header bytes and the two zeros checked at the end, so the reads below stay
        // inside the block.
        ASSERT_GE(block.size(), 10u);
        const auto* b = reinterpret_cast<const unsigned char*>(block.data());
        EXPECT_EQ(rpc::GetU16(b + 2), 1u) << "wait for a call";
        EXPECT_EQ(rpc::GetU32(b + 4), block.size() - 8);
        EXPECT_NE(block.find("COM3"), std::string::npos);
        EXPECT_EQ(block.substr(block.size() - 2), std::string(2, '\0'));
        // Built from a range because the answer contains zero bytes, at which a C string would
        // end.
        auto reply = MakeReply(rpc::GetU16(request->GetPtr() + rpc::kReqNumber), 0,
                               std::string(c.answer.begin(), c.answer.end()));
        peer->SendPacket(*reply, packetNr++);
        caller.thread.join();
        EXPECT_EQ(result.load(), c.result);
        if (c.logged)
            EXPECT_EQ(log.Lines(c.logged), 1) << c.logged;
        else
            EXPECT_EQ(handle, 0x12345678u);
    }
}

} // namespace

namespace {

// A client TCP port with a redirector connection whose link runs, and the
// server's end of it.
struct ClientOnTcp {
    std::unique_ptr<CTCPPort> port = std::make_unique<CTCPPort>();
    CRedirConnection* conn = new CRedirConnection; // the port destroys it
    std::unique_ptr<PacketPeer> peer;

    // Its ASSERTs return from Start() alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Start(RawListener& server)
    {
        ASSERT_EQ(port->InitTCP(server.Port(), 0, true), 0u);
        ASSERT_EQ(conn->InitRedir(port.get(), 0, 0, 0), 0u);
        port->AddConn(conn);
        ASSERT_EQ(port->Open("127.0.0.1"), 0u);
        const int fd = server.Accept();
        ASSERT_GE(fd, 0);
        peer = std::make_unique<PacketPeer>(fd);
        ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    }
    ~ClientOnTcp()
    {
        // Stopped first, as the connection is destroyed with the port.
        conn->StopDataTransfer();
        port.reset();
    }
};

} // namespace

TEST(RedirRelink, AJobWhileTheServerIsGoneEndsWithTheConnectsCodeTheNextOneOnceItIsBackGoesOut)
{
    auto server = std::make_unique<RawListener>();
    // Remembered because the client goes on calling this number, and the second listener has to
    // take it over.
    const unsigned short number = server->Port();
    ClientOnTcp client;
    ASSERT_NO_FATAL_FAILURE(client.Start(*server));
    // The server ends, its port with it.
    client.peer.reset();
    server.reset();
    uint32_t code = 0;
    ASSERT_TRUE(Eventually([&] { return client.port->LineBroken(code); }));

    CommResTp gone;
    const uint32_t rc = client.conn->StartSWDevJob("x", 1, gone, 3000, nullptr, 0, 0, -1);
    // Which code the failed connect gives is left open; it must be an error, not the running
    // status, and the same in the return value and the record.
    EXPECT_NE(rc, 0u) << "nothing listens";
    EXPECT_NE(rc, kStatusRunning);
    EXPECT_EQ(gone.GetEndResult(), rc);

    RawListener back(number);
    sys::Event done{true, false};
    CommResTp next(&done);
    ASSERT_EQ(client.conn->StartSWDevJob("y", 1, next, 3000, nullptr, 0, 0, -1), 0u);
    const int fd = back.Accept(10000);
    ASSERT_GE(fd, 0) << "called again";
    PacketPeer peer(fd);
    auto request = peer.Next();
    ASSERT_TRUE(request);
    EXPECT_EQ(RequestData(*request), "y");
    peer.SendPacket(*MakeReply(rpc::GetU16(request->GetPtr() + rpc::kReqNumber), 0, ""), 1);
    ASSERT_TRUE(done.Wait(10000));
    EXPECT_EQ(next.GetEndResult(), 0u);
}

TEST(RedirRelink, ALinkOnACallTakenIsNotMadeAgain)
{
    testsupport::TempDir dir;
    // Points the machine settings at a fresh directory, so that those of the host do not reach
    // Init().
    testsupport::ScopedEnv settings(sys::kMachineSettingsEnv, dir.Path().c_str());
    const unsigned short number = FreeTcpPort();
    auto port = std::make_unique<CTCPPort>();
    ASSERT_EQ(port->Init(("ServiceID=" + std::to_string(number) + ", LocalAddr=127.0.0.1").c_str()), 0u);
    sys::Event called{true, false};
    CommResTp record(&called);
    ASSERT_EQ(port->StartOpenJob(record, ""), 0u);
    const int caller = ConnectTo(number);
    ASSERT_GE(caller, 0);
    ASSERT_TRUE(Eventually([&] { return record.GetEndResult() == 0; }));
    auto* conn = new CRedirConnection;
    ASSERT_EQ(conn->InitRedir(port.get(), 0, 0, 0), 0u);
    port->AddConn(conn);
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);

    ::close(caller);
    uint32_t code = 0;
    ASSERT_TRUE(Eventually([&] { return port->LineBroken(code); }));
    CommResTp later;
    // This side was called and did not call, so the job ends with the line's code instead of
    // opening a new link.
    EXPECT_EQ(conn->StartSWDevJob("x", 1, later, 1000, nullptr, 0, 0, -1), kErrLineBroken);
    EXPECT_EQ(port->GetState(), PortState::Open) << "not closed for a new call";
    conn->StopDataTransfer();
}
