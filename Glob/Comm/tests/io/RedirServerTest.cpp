// The serving side of redirector links over loopback TCP: the program as a
// software device, shared devices (simulated on ptys), the routing of
// received requests, registrations, forwarding over a chain of links with
// cancels and line breaks, and two links that forward to each other.
#include "Comm/CommResults.h"
#include "Comm/Job.h"
#include "Comm/RPCMarshal.h"
#include "Comm/RPCTempFile.h"
#include "Comm/RedirConnArray.h"
#include "Comm/RedirConnection.h"
#include "Comm/RedirResults.h"
#include "Comm/TCPPort.h"
#include "common/Bytes.h"
#include "common/Hooks.h"
#include "common/LogCapture.h"
#include "common/RedirKit.h"
#include "common/RedirPeer.h"
#include "common/TcpHelpers.h"
#include "common/TestPort.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace comm;
using namespace commtest;
using testsupport::Eventually;

namespace {

// Nothing checks length or type here, so the packet must already be known to be a reply; in
// another layout these bytes mean something else.
uint16_t ReplyNr(const CGlbMem& p) { return rpc::GetU16(p.GetPtr() + rpc::kRepNumber); }
uint32_t ReplyResult(const CGlbMem& p) { return rpc::GetU32(p.GetPtr() + rpc::kRepResult); }
std::string ReplyData(const CGlbMem& p)
{
    // The data is whatever follows the fixed header, so a reply that is just the header gives an
    // empty string.
    return std::string(reinterpret_cast<const char*>(p.GetPtr()) + rpc::kReplyHeaderSize,
                       p.GetSize() - rpc::kReplyHeaderSize);
}
// `at` counts within the payload: Registration() puts the id at 0 and the key at 4. The cast
// restores the sign, so the word 0xFFFFFFFB reads as -5.
int32_t PayloadI32(const CGlbMem& p, uint32_t at) { return static_cast<int32_t>(rpc::GetU32(p.GetPtr() + 6 + at)); }

// Builds the buffer in the form SendReply() takes: by reference to the unique_ptr, which comes
// back empty when the reply went out and untouched when the call failed.
std::unique_ptr<CGlbMem> Mem(const std::string& s)
{
    auto m = std::make_unique<CGlbMem>();
    m->AddTail(s.data(), static_cast<unsigned long>(s.size()));
    return m;
}

// A request of the far end to a software device.
std::unique_ptr<CRPCRequest> AppRequest(int32_t destination, int32_t key, const std::string& data)
{
    auto request = std::make_unique<CRPCRequest>();
    request->CreateRequest(RPC_Request, data.data(), static_cast<uint32_t>(data.size()), nullptr, 1000, nullptr,
                           destination, key, 0);
    return request;
}

// A pass-through request of the far end: the marshalled device job.
std::unique_ptr<CRPCRequest> DeviceRequest(int32_t protocolId, int32_t key, const std::string& object,
                                           uint32_t timeoutMs = 2000, uint8_t flags = 0,
                                           const std::string& fileName = "", const std::string& file = "")
{
    // The spans set below point into the caller's strings without copying them, so the strings
    // must live until MarshalJob() has written the block; both happen within this call.
    rpc::JobBlock job;
    job.m_Flags = flags;
    job.m_Timeout = timeoutMs;
    job.m_Data = rpc::ByteSpan{reinterpret_cast<const unsigned char*>(object.data()),
                               static_cast<uint32_t>(object.size())};
    job.m_File = rpc::ByteSpan{reinterpret_cast<const unsigned char*>(file.data()), static_cast<uint32_t>(file.size())};
    job.m_FileName = fileName;
    CGlbMem block;
    // An ASSERT_ macro returns without a value, which a function with a result can't do, so the
    // check is an EXPECT_ one.
    EXPECT_EQ(rpc::MarshalJob(job, block), 0u);
    auto request = std::make_unique<CRPCRequest>();
    // The time-out travels twice: inside the marshalled block for the device job and as that of
    // the request carrying it.
    request->CreateRequest(RPC_Request, block.GetPtr(), block.GetSize(), nullptr, timeoutMs, nullptr, protocolId,
                           key, -1);
    return request;
}

// A packet of `type` with the 8-byte payload (id, key).
std::unique_ptr<CRPCRequest> Registration(uint8_t type, int32_t id, int32_t key)
{
    // Two 32-bit words, the id first and then the key; PayloadI32() reads them back at offsets 0
    // and 4.
    unsigned char payload[8];
    rpc::PutU32(payload, static_cast<uint32_t>(id));
    rpc::PutU32(payload + 4, static_cast<uint32_t>(key));
    auto packet = std::make_unique<CRPCRequest>();
    packet->CreatePacket(type, payload, sizeof payload);
    return packet;
}

// Builds the cancel of an earlier request, named by the number its sender gave it. With
// `replyWanted` the cancelled request is still to be answered, which is what the tests then wait
// for.
std::unique_ptr<CRPCRequest> Cancel(uint16_t number, bool replyWanted)
{
    unsigned char payload[RPCTp_CancelRequest::kSize];
    RPCTp_CancelRequest cancel;
    cancel.m_ReqNr = number;
    cancel.m_ReplyWanted = replyWanted;
    cancel.Write(payload);
    auto packet = std::make_unique<CRPCRequest>();
    packet->CreatePacket(RPC_CancelRequest, payload, sizeof payload);
    return packet;
}

bool Announced(int32_t id, int32_t key, const CRedirConnection* link)
{
    // The table is shared by the links of the process, so the link's object id is compared too:
    // the same pair announced over another link doesn't count. Link threads change the table,
    // which is why callers poll this with Eventually().
    auto entries = CRedirConnection::RedirConnsGlb().Entries();
    return std::any_of(entries.begin(), entries.end(), [&](const RedirEntryTp& e) {
        return e.m_Id == id && e.m_Key == key && e.m_ConnId == link->GetObjId();
    });
}

// The end result and data of a marshalled device-job reply.
struct DeviceReply {
    // `result` comes from the reply header and tells how the request fared on the link;
    // `endResult` comes from the block behind it and tells how the device job ended. Both start as
    // a failure, so a reply that wasn't read to the end can't pass for success.
    uint32_t result = 0xFFFFFFFF;
    uint32_t endResult = 0xFFFFFFFF;
    std::string data;
};

DeviceReply ReadDeviceReply(const CGlbMem& reply)
{
    DeviceReply out;
    out.result = ReplyResult(reply);
    // A non-zero header result ends the reading: the block is left alone and `endResult` keeps
    // 0xFFFFFFFF.
    if (out.result != 0)
        return out;
    rpc::ReplyBlock block;
    EXPECT_EQ(rpc::UnmarshalReply(reply.GetPtr() + rpc::kReplyHeaderSize, reply.GetSize() - rpc::kReplyHeaderSize,
                                  block),
              0u);
    out.endResult = block.m_EndResult;
    // A span is just a pointer and a length, so the bytes are copied for a result that outlives
    // the packet.
    out.data.assign(reinterpret_cast<const char*>(block.m_Data.p), block.m_Data.n);
    return out;
}

// A link whose far end is the test (a peer of bare packets).
class RedirServing : public ::testing::Test {
protected:
    // One thread can play both ends: the listening socket completes the connection from its
    // backlog, so Open() returns before Accept() is called. Data transfer is left to each test,
    // because some settings and shares have to come before it.
    void SetUp() override
    {
        port = std::make_unique<CTCPPort>();
        ASSERT_EQ(port->InitTCP(listener.Port(), 0, true), 0u);
        ASSERT_EQ(port->CreateRedirConn(conn, 0, 0, 0), 0u);
        ASSERT_EQ(port->Open("127.0.0.1"), 0u);
        int fd = listener.Accept();
        ASSERT_GE(fd, 0);
        peer = std::make_unique<PacketPeer>(fd);
    }
    void TearDown() override
    {
        // TearDown() also runs when SetUp() stopped at a failed assertion, and after a test that
        // destroyed the port itself; in both cases `conn` may be null.
        if (conn)
            conn->StopDataTransfer();
        port.reset();
    }
    void Send(CRPCRequest& packet) { peer->SendPacket(packet, NextPacketNr()); }
    // One counter numbers all packets sent through Send(), whatever their type; the first carries
    // NextPacketNr(0). It has nothing to do with the request numbers inside the packets.
    uint8_t NextPacketNr() { return packetNr_ = rpc::NextPacketNr(packetNr_); }
    // What the server takes from the link: the call's result, the local
    // number and data of the request (0 and none when none waits), and
    // whether more wait.
    struct Taken {
        uint32_t rc = 0;
        uint16_t number = 0;
        std::unique_ptr<CGlbMem> data;
        // Starts as true, so a test that sees false knows the call wrote it.
        bool more = true;
    };
    // Doesn't wait: with an empty list it returns at once with number 0. Tests therefore wait for
    // `arrived` first or call it repeatedly.
    Taken TakeRequest()
    {
        Taken taken;
        taken.rc = conn->GetRequestToProcess(taken.number, taken.data, taken.more);
        return taken;
    }
    // The next packet other than a notification.
    std::unique_ptr<CRPCPacket> NextNonNotification(int ms = 5000)
    {
        // The time counts anew for each packet, so a run of notifications can stretch the wait
        // beyond `ms`. Null means that no further packet came.
        for (;;) {
            auto p = peer->Next(ms);
            if (!p || TypeOf(*p) != RPC_Notification)
                return p;
        }
    }

    // Set by the link until its port goes: declared before the port.
    sys::Event arrived{true, false};
    RawListener listener;
    std::unique_ptr<CTCPPort> port;
    CRedirConnection* conn = nullptr; // the port owns it
    std::unique_ptr<PacketPeer> peer;

private:
    uint8_t packetNr_ = 0;
};

} // namespace

// Follows a request all the way round: it is queued and the event set, TakeRequest() hands it out
// under a local number, and SendReply() turns that number back into the sender's.
TEST_F(RedirServing, ShareAppOfTheServerIdQueuesRequestsAndRepliesUnderTheSendersNumber)
{
    // The server's own id needs no link and announces nothing.
    ASSERT_EQ(conn->ShareApp(-17, 0, &arrived), 0u);
    // Refused although the arguments are the same: the share is not counted, unlike that of a
    // device.
    EXPECT_EQ(conn->ShareApp(-17, 0, &arrived), kErrState) << "a second share";
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    auto request = AppRequest(-17, 0, "cmd");
    Send(*request);
    ASSERT_TRUE(arrived.Wait(5000));
    Taken got = TakeRequest();
    ASSERT_EQ(got.rc, 0u);
    // Zero stands for "none waits", so a real request must have another number.
    ASSERT_NE(got.number, 0u);
    ASSERT_TRUE(got.data);
    EXPECT_EQ(DataOf(*got.data), "cmd");
    EXPECT_FALSE(got.more);

    auto answer = Mem("done");
    ASSERT_EQ(conn->SendReply(got.number, 0, answer), 0u);
    EXPECT_FALSE(answer);
    auto reply = peer->Next();
    ASSERT_TRUE(reply) << "the first packet on the wire is the reply: no register packet went before it";
    EXPECT_EQ(TypeOf(*reply), RPC_Reply);
    EXPECT_EQ(ReplyNr(*reply), request->GetReqNr());
    EXPECT_EQ(ReplyResult(*reply), 0u);
    EXPECT_EQ(ReplyData(*reply), "done");

    // Answered already: the number is unknown now and nothing changes.
    auto again = Mem("again");
    // The number went with the first answer. A failed SendReply() leaves the buffer with the
    // caller, as the next two checks show.
    EXPECT_EQ(conn->SendReply(got.number, 0, again), kErrRedirInvalidData);
    ASSERT_TRUE(again);
    EXPECT_EQ(DataOf(*again), "again");
    // An empty list is not an error: the result is 0, and number 0 with no data tells that nothing
    // waits.
    EXPECT_EQ(conn->GetRequestToProcess(got.number, got.data, got.more), 0u);
    EXPECT_EQ(got.number, 0u);
    EXPECT_FALSE(got.data);
    // Silence can be shown just by waiting the whole time, so this wait is kept short.
    EXPECT_FALSE(peer->Next(300));
}

// A taker gets the requests of the id served also at once, from the link's
// thread, and the program's list and event are left alone.
TEST_F(RedirServing, RequestsForTheIdServedAlsoGoToItsTakerNotToTheList)
{
    // This share is there to prove a negative: its event and list must stay untouched when a
    // request for the other id arrives.
    ASSERT_EQ(conn->ShareApp(-17, 0, &arrived), 0u);
    // The promise carries number and data from the link's thread to the test's. It can be set
    // once; a second call of the taker would throw.
    std::promise<std::pair<uint16_t, std::string>> took;
    auto taken = took.get_future();
    ASSERT_EQ(conn->ServeAppAlso(-26,
                                 [&took](CRedirConnection&, uint16_t number, std::unique_ptr<CGlbMem> data) {
                                     took.set_value({number, data ? DataOf(*data) : std::string()});
                                 }),
              0u);
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    auto request = AppRequest(-26, 0, "job");
    Send(*request);
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto [number, data] = taken.get();
    EXPECT_EQ(data, "job");
    ASSERT_NE(number, 0u);
    // The taker has run by now, so the request has already been routed and an unset event means
    // something.
    EXPECT_FALSE(arrived.IsSet());
    EXPECT_EQ(TakeRequest().number, 0u);

    auto answer = Mem("done");
    // Answered from the test's thread after the taker has returned: the number stays good until
    // the reply is sent.
    ASSERT_EQ(conn->SendReply(number, 0, answer), 0u);
    auto reply = NextNonNotification();
    ASSERT_TRUE(reply);
    EXPECT_EQ(TypeOf(*reply), RPC_Reply);
    EXPECT_EQ(ReplyNr(*reply), request->GetReqNr());
    EXPECT_EQ(ReplyData(*reply), "done");
}

TEST_F(RedirServing, LinkServesWithItsOwnNumbersWhenThoseOfTheProcessAreTaken)
{
    // Made before the numbers run out, because creating a request takes one as well.
    auto request = AppRequest(-17, 0, "cmd");
    // Other links and requests of the process hold every number there.
    std::vector<uint16_t> taken;
    // Reserve() throws when no number is left, and that is the way out of the loop. Numbers have
    // 16 bits, so it ends after 65536 turns at the latest.
    try {
        for (;;)
            taken.push_back(CRPCNumbers::Process()->Reserve());
    } catch (const std::bad_alloc&) {
    }
    // Gives the numbers back on every way out, including the early return of a failed ASSERT_;
    // otherwise later tests in this process would find none left.
    struct Release {
        std::vector<uint16_t>& numbers;
        ~Release()
        {
            for (uint16_t n : numbers)
                CRPCNumbers::Process()->Release(n);
        }
    } release{taken};
    ASSERT_EQ(conn->ShareApp(-17, 0, &arrived), 0u);
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    Send(*request);
    ASSERT_TRUE(arrived.Wait(5000));
    Taken got = TakeRequest();
    ASSERT_EQ(got.rc, 0u);
    ASSERT_NE(got.number, 0u);
    auto answer = Mem("done");
    ASSERT_EQ(conn->SendReply(got.number, 0, answer), 0u);
    auto reply = peer->Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(ReplyNr(*reply), request->GetReqNr());
    EXPECT_EQ(ReplyData(*reply), "done");
    // And a request of this end goes out and takes its reply.
    CommResTp rec;
    // The process still has no free number, so this shows that requests going out get theirs from
    // the link as well.
    ASSERT_EQ(conn->StartSWDevJob("ping", 4, rec, 3000, nullptr, -3, 0, -1), 0u);
    auto out = peer->Next();
    ASSERT_TRUE(out);
    // The packet is made without a number of its own, as none can be had here; a reply names the
    // number of the request it answers.
    CRPCRequest back(CRPCRequest::kNoNumber);
    // The number is read from the packet that arrived, since the link chose it and the test can't
    // know it beforehand.
    ASSERT_EQ(back.CreateReply(RPC_Reply, 0, rpc::GetU16(out->GetPtr() + rpc::kReqNumber), Mem("pong")), 0u);
    Send(back);
    // The record has no event, so its end result is polled until it leaves kStatusRunning.
    ASSERT_TRUE(Eventually([&] { return rec.GetEndResult() != kStatusRunning; }));
    EXPECT_EQ(rec.GetEndResult(), 0u);
}

TEST_F(RedirServing, RequestsBeyondTheBoundOfTheLinkAreAnsweredWithACode)
{
    // With a bound of 3, r0 to r2 fill the list, while r3 and r4 are turned away.
    conn->SetMaxRequestsPerLink(3);
    ASSERT_EQ(conn->ShareApp(-17, 0, &arrived), 0u);
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    std::vector<std::unique_ptr<CRPCRequest>> requests;
    for (int i = 0; i < 5; ++i) {
        requests.push_back(AppRequest(-17, 0, "r" + std::to_string(i)));
        Send(*requests.back());
    }
    // The two over the bound are answered at once, nothing is dropped.
    for (int i = 3; i < 5; ++i) {
        auto reply = peer->Next();
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(ReplyNr(*reply), requests[i]->GetReqNr());
        // The code arrives in the reply header, so a sender over the bound learns of it at once
        // instead of running into its time-out.
        EXPECT_EQ(ReplyResult(*reply), kErrRedirTooManyRequests);
    }
    // Once one is answered there is room again.
    Taken got = TakeRequest();
    ASSERT_EQ(got.rc, 0u);
    ASSERT_TRUE(got.data);
    EXPECT_EQ(DataOf(*got.data), "r0");
    std::unique_ptr<CGlbMem> none;
    // A null buffer is a valid answer: the reply then has a result and no data.
    ASSERT_EQ(conn->SendReply(got.number, 0, none), 0u);
    // Reading this reply first makes sure the answer to r0 has gone out, and its place is free,
    // before r5 is sent.
    auto first = peer->Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(ReplyNr(*first), requests[0]->GetReqNr());
    auto next = AppRequest(-17, 0, "r5");
    Send(*next);
    std::vector<std::string> served;
    // Polled, as r5 may still be on its way when r1 and r2 are taken. None of the three is
    // answered, so the link is at its bound of 3 again.
    ASSERT_TRUE(Eventually([&] {
        if (Taken one = TakeRequest(); one.data)
            served.push_back(DataOf(*one.data));
        return served.size() == 3;
    }));
    // The order shows a first-in, first-out list that the refused r3 and r4 never entered.
    EXPECT_EQ(served, (std::vector<std::string>{"r1", "r2", "r5"}));
}

TEST_F(RedirServing, FragmentAnnouncingMoreThanAFragmentEndsTheLinkForTheServer)
{
    ASSERT_EQ(conn->ShareApp(-17, 0, &arrived), 0u);
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    // Begins before the bytes are sent, so that a line logged by the link's thread isn't missed.
    LogCapture log;
    // Plain text stands where a fragment header is expected, and the length read from it is larger
    // than a fragment may be.
    peer->SendBytes(S("GET / HTTP/1.1\r\n"));
    // A failed link wakes the server through the same event as a request does. A serving loop must
    // therefore look at the result of GetRequestToProcess() and not just at the number.
    ASSERT_TRUE(arrived.Wait(5000)) << "the server is woken";
    EXPECT_EQ(TakeRequest().rc, kErrTgCorrupt) << "the server closes the link on it";
    EXPECT_EQ(log.Lines("link failed (0x10013)"), 1);
}

TEST_F(RedirServing, ShareAppOfAnotherIdIsAnnouncedAndRevoked)
{
    // This id has to be announced to the far end, so it needs a running transfer; -17 in the tests
    // above could be shared before the start.
    EXPECT_EQ(conn->ShareApp(-5, 7, &arrived), kErrState) << "no link yet";
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    // The ids of programs are negative in these tests and those of devices positive; 5 is refused
    // as a wrong parameter, not as a wrong state.
    EXPECT_EQ(conn->ShareApp(5, 7, &arrived), kErrParam);
    ASSERT_EQ(conn->ShareApp(-5, 7, &arrived), 0u);
    auto reg = peer->Next();
    ASSERT_TRUE(reg);
    EXPECT_EQ(TypeOf(*reg), RPC_RegisterSharedDevice);
    EXPECT_EQ(PayloadI32(*reg, 0), -5);
    EXPECT_EQ(PayloadI32(*reg, 4), 7);

    struct Case {
        int32_t key;
        bool queued;
    };
    // The program is shared with key 7. A request with 7 matches, 0 matches any key, and 8 finds
    // no program and is answered by the link itself.
    for (const Case& c : {Case{7, true}, Case{0, true}, Case{8, false}}) {
        // A signal left over from the round before would end the Wait() early, before this request
        // is queued.
        arrived.Reset();
        auto request = AppRequest(-5, c.key, "x");
        Send(*request);
        if (c.queued) {
            ASSERT_TRUE(arrived.Wait(5000)) << c.key;
            Taken got = TakeRequest();
            ASSERT_EQ(got.rc, 0u);
            std::unique_ptr<CGlbMem> none;
            // A result of the program's own choosing must reach the sender unchanged, and 0x1234
            // can't be mistaken for the link's refusal.
            ASSERT_EQ(conn->SendReply(got.number, 0x1234, none), 0u);
        }
        auto reply = peer->Next();
        ASSERT_TRUE(reply) << c.key;
        EXPECT_EQ(ReplyNr(*reply), request->GetReqNr());
        EXPECT_EQ(ReplyResult(*reply), c.queued ? 0x1234u : kErrRedirNoApplication) << c.key;
    }

    // Without a connection the call revokes the program's share; with one, as in the device tests,
    // that device's.
    ASSERT_EQ(conn->RevokeShare(nullptr, 0), 0u);
    auto unreg = peer->Next();
    ASSERT_TRUE(unreg);
    EXPECT_EQ(TypeOf(*unreg), RPC_UnregisterSharedDevice);
    EXPECT_EQ(PayloadI32(*unreg, 0), -5);
    EXPECT_EQ(conn->RevokeShare(nullptr, 0), kErrState) << "nothing shared any more";
}

TEST_F(RedirServing, CancelOfAWaitingApplicationRequestRemovesItAndAnswers0x10018)
{
    ASSERT_EQ(conn->ShareApp(-17, 0, &arrived), 0u);
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    auto request = AppRequest(-17, 0, "cmd");
    Send(*request);
    ASSERT_TRUE(arrived.Wait(5000));
    auto cancel = Cancel(request->GetReqNr(), true);
    // The request is still in the list, since nobody has taken it. The cancel has to remove it
    // there and also answer it.
    Send(*cancel);
    auto reply = peer->Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(ReplyNr(*reply), request->GetReqNr());
    EXPECT_EQ(ReplyResult(*reply), kErrCancelled);
    // `number` and `more` start with values the call must overwrite, so that 0 afterwards is known
    // to come from it.
    uint16_t number = 1;
    std::unique_ptr<CGlbMem> data;
    bool more = false;
    EXPECT_EQ(conn->GetRequestToProcess(number, data, more), 0u);
    EXPECT_EQ(number, 0u);
}

// The server forgets what a link shared when it closes the link: the next
// job's new link announces the program and the devices shared (not those
// revoked) before the job.
TEST_F(RedirServing, ANewLinkAfterTheServerClosedTheOldOneAnnouncesTheSharesAgain)
{
    // The argument is the address and becomes the key of the share: this device is announced as
    // (97, 1), the next as (97, 2).
    SimDevice dev(1);
    SimDevice revoked(2);
    dev.Start();
    revoked.Start();
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    ASSERT_EQ(conn->ShareApp(-30, 4, &arrived), 0u);
    ASSERT_EQ(conn->ShareDevice(dev.conn, 0), 0u);
    ASSERT_EQ(conn->ShareDevice(revoked.conn, 0), 0u);
    ASSERT_EQ(conn->RevokeShare(revoked.conn, 0), 0u);
    // Whether those packets went out before the close or not.
    peer.reset();
    uint32_t code = 0;
    // The port must have noticed the loss first, or the job below might still start on the old
    // link.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return port->LineBroken(code); }, std::chrono::seconds(10)));

    CommResTp job;
    // Nothing opens the port again explicitly: starting a job is enough to make it call the
    // listener once more.
    ASSERT_EQ(conn->StartSWDevJob("x", 1, job, 3000, nullptr, -17, 0, -1), 0u);
    const int fd = listener.Accept(10000);
    ASSERT_GE(fd, 0) << "called again";
    peer = std::make_unique<PacketPeer>(fd);
    std::vector<std::pair<int32_t, int32_t>> announced;
    // Collects register packets up to the first request, so the list holds just what was announced
    // ahead of the job.
    for (auto packet = peer->Next(); packet; packet = peer->Next()) {
        if (TypeOf(*packet) == RPC_Request)
            break;
        ASSERT_EQ(TypeOf(*packet), RPC_RegisterSharedDevice);
        announced.emplace_back(PayloadI32(*packet, 0), PayloadI32(*packet, 4));
    }
    // The program comes first, then the device still shared. (97, 2) is missing because its share
    // was revoked before the line broke.
    const std::vector<std::pair<int32_t, int32_t>> expected{{-30, 4}, {97, 1}};
    EXPECT_EQ(announced, expected) << "the shares, then the job";
}

TEST_F(RedirServing, SharingADeviceTwiceSendsTwoRegistersAndOneRevokeRemovesOne)
{
    SimDevice dev(1);
    dev.Start();
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    ASSERT_EQ(conn->ShareDevice(dev.conn, 0), 0u);
    ASSERT_EQ(conn->ShareDevice(dev.conn, 0), 0u);
    for (int i = 0; i < 2; ++i) {
        auto reg = peer->Next();
        ASSERT_TRUE(reg) << i;
        EXPECT_EQ(TypeOf(*reg), RPC_RegisterSharedDevice);
        EXPECT_EQ(PayloadI32(*reg, 0), 97);
        EXPECT_EQ(PayloadI32(*reg, 4), 1);
    }
    // Shares of a device aren't merged: each call adds an entry and each revoke takes one away, so
    // the device stays reachable until the last is gone.
    EXPECT_EQ(conn->GetLocalEntries().size(), 2u);
    ASSERT_EQ(conn->RevokeShare(dev.conn, 0), 0u);
    auto unreg = peer->Next();
    ASSERT_TRUE(unreg);
    EXPECT_EQ(TypeOf(*unreg), RPC_UnregisterSharedDevice);
    EXPECT_EQ(PayloadI32(*unreg, 4), 1);
    ASSERT_EQ(conn->GetLocalEntries().size(), 1u);
    EXPECT_EQ(conn->GetLocalEntries()[0].m_Id, 97);

    // Still served once.
    auto request = DeviceRequest(97, 1, "G00000");
    Send(*request);
    auto reply = NextNonNotification();
    ASSERT_TRUE(reply);
    DeviceReply got = ReadDeviceReply(*reply);
    EXPECT_EQ(got.endResult, 0u);
    EXPECT_EQ(got.data, devsim::IdentificationObject(1));
}

TEST_F(RedirServing, RegisterOfAnUntrustedLinkIsIgnored)
{
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    // A register packet gets no answer, so its effect can't be awaited directly. The request sent
    // after it on the same link serves as the marker: once that is answered, the register has been
    // dealt with.
    auto reg = Registration(RPC_RegisterSharedDevice, 97, 1);
    Send(*reg);
    // Its own request for the pair finds nothing behind this link.
    auto request = DeviceRequest(97, 1, "G00000");
    Send(*request);
    auto reply = peer->Next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(ReplyResult(*reply), kErrRedirNoSharedDevice);
    EXPECT_FALSE(Announced(97, 1, conn));

    // The switch works on a running link, for packets that arrive from now on. A different pair is
    // used, so the ignored one can't be confused with it.
    conn->SetRegistrationsTrusted(true);
    auto trusted = Registration(RPC_RegisterSharedDevice, 96, 4);
    Send(*trusted);
    EXPECT_TRUE(Eventually([&] { return Announced(96, 4, conn); }));
    auto gone = Registration(RPC_UnregisterSharedDevice, 96, 4);
    Send(*gone);
    EXPECT_TRUE(Eventually([&] { return !Announced(96, 4, conn); }));
}

TEST_F(RedirServing, RemoteRegistrationCannotTakeOverALocalDevice)
{
    SimDevice dev(1);
    dev.Start();
    // Shared through the device's own connection and not over `conn`, so `conn` has no share of
    // its own for the pair.
    ASSERT_EQ(dev.conn->ShareDevice(1, nullptr, true), 0u);
    conn->SetRegistrationsTrusted(true);
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    auto reg = Registration(RPC_RegisterSharedDevice, 97, 1);
    Send(*reg);
    // From here (97, 1) exists twice, as the local device and as the peer's announcement, and the
    // routing has to choose.
    ASSERT_TRUE(Eventually([&] { return Announced(97, 1, conn); }));

    // A client on another link asks for (97, 1): the local device answers.
    LoopLink client;
    client.Open();
    // A failed ASSERT_ inside Open() returns just from Open(), so the test has to ask whether to
    // go on.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    PtJob job;
    ASSERT_EQ(job.Run(client.call, 97, 1, "G00000"), 0u);
    EXPECT_EQ(job.Data(), devsim::IdentificationObject(1));
    EXPECT_FALSE(peer->Next(300)) << "nothing was passed to the peer that announced the pair";
}

TEST_F(RedirServing, ProgressOfADeviceJobGoesBackAsKind4Notifications)
{
    SimDevice dev(1);
    dev.Start();
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    ASSERT_EQ(conn->ShareDevice(dev.conn, 0), 0u);
    // Takes the register packet off the wire, so that the loop below begins with the packets of
    // the job.
    ASSERT_TRUE(peer->Next());
    auto request = DeviceRequest(97, 1, "G00000", 2000, rpc::kJobFlagProgress);
    Send(*request);
    std::vector<uint64_t> progress;
    std::unique_ptr<CRPCPacket> reply;
    while ((reply = peer->Next()) && TypeOf(*reply) == RPC_Notification) {
        // Payload of the notification: the kind in 2 bytes, the object id of the device's
        // connection in 4, then a 64-bit value with its low word first.
        const unsigned char* p = reply->GetPtr() + rpc::kHeaderSize;
        EXPECT_EQ(rpc::GetU16(p), 4u);
        EXPECT_EQ(rpc::GetU32(p + 2), dev.conn->GetObjId());
        progress.push_back(rpc::GetU32(p + 6) | uint64_t{rpc::GetU32(p + 10)} << 32);
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(ReadDeviceReply(*reply).endResult, 0u);
    // Must stop the test here, since back() of an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    const uint64_t number = request->GetReqNr();
    // The low 16 bits hold the sender's request number, with 1000 from bit 16 and 1000 from bit
    // 32. Request number 5 would give the low word 0x03E80005 and the high word 0x3E8.
    EXPECT_EQ(progress.back(), number | uint64_t{1000} << 16 | uint64_t{1000} << 32) << "the end always goes out";
    for (uint64_t v : progress)
        EXPECT_EQ(v & 0xFFFF, number);
}

TEST_F(RedirServing, RequestFileArrivesAsOwnTemporaryFileAndOnlyThatIsDeleted)
{
    testsupport::TempDir dir;
    // Set before the request arrives, so its temporary file is made in this test's own directory
    // and the count below sees no files of others.
    testsupport::ScopedEnv tmp("TMPDIR", dir.Path().c_str());
    const std::string named = dir.Path() + "/named.bin";
    // The unnamed stream closes at the end of the statement, so the content is on disk before
    // anything else runs.
    std::ofstream(named) << "keep me";
    auto temporaries = [&] {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
            if (e.path().filename().string().rfind("PQ_", 0) == 0)
                found.push_back(e.path().string());
        return found;
    };
    SimDevice dev(1);
    dev.Start();
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    ASSERT_EQ(conn->ShareDevice(dev.conn, 0), 0u);
    ASSERT_TRUE(peer->Next());
    // An object the device does not know: it stays silent until the time-out.
    auto request = DeviceRequest(97, 1, "Z00000", 1000, 0, named, "file content");
    Send(*request);
    // The device has the request, so the job is running and its file must exist. The job's
    // time-out of 1000 ms leaves time to look at it.
    ASSERT_TRUE(Eventually([&] { return dev.device.Requests() >= 1; }));
    auto during = temporaries();
    ASSERT_EQ(during.size(), 1u);
    // The sender named an existing file but sent other content, so a mix-up of the two files would
    // show here or in the last checks.
    std::ifstream in(during[0]);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "file content");
    EXPECT_TRUE(rpc::IsOwnTempFile(during[0]));

    auto reply = NextNonNotification(15000);
    ASSERT_TRUE(reply);
    // The time-out is the end of the device job, so it stands in the block while the header result
    // is 0.
    EXPECT_EQ(ReadDeviceReply(*reply).endResult, kErrReplyTimeout);
    // Polled, because the reply may arrive before the job and its file are gone.
    EXPECT_TRUE(Eventually([&] { return temporaries().empty(); }));
    std::ifstream kept(named);
    std::string still((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(still, "keep me") << "the sender's file name is never used here";
    EXPECT_FALSE(rpc::DeleteOwnTempFile(named));
    EXPECT_TRUE(std::filesystem::exists(named));
}

namespace {

// A job that ends at once with its record's text naming `path`, as a job
// that received a file would.
class TextJob : public CJob {
public:
    TextJob(bool fileIsTemporary, std::string path) : CJob(fileIsTemporary), path_(std::move(path)) {}

protected:
    void Do_Starting(CStackCS&) override
    {
        // The text has to be set before TerminateJob(), which completes the record for whoever
        // waits on it.
        m_pCommRes->m_Text = path_;
        TerminateJob(0);
    }

private:
    std::string path_;
};

// A connection decides the type of its jobs through CreateJob(), so whatever a link starts on this
// one ends at once with the path as its text.
class TextConnection : public CConnection {
public:
    explicit TextConnection(std::string path) : path_(std::move(path)) {}
    CJob* CreateJob(bool fileIsTemporary) override { return new TextJob(fileIsTemporary, path_); }

private:
    std::string path_;
};

} // namespace

TEST_F(RedirServing, FileNamedInARecordIsSentButNeverDeleted)
{
    testsupport::TempDir dir;
    const std::string named = dir.Path() + "/device.bin";
    std::ofstream(named) << "device file";
    SimDevice dev(1);
    dev.Start();
    auto* text = new TextConnection(named);
    // Key 5 keeps it apart from the port's simulated device at address 1, so requests for (97, 5)
    // get a TextJob.
    ASSERT_EQ(text->Init(dev.port.get(), 97ul, 5, 0), 0u);
    dev.port->AddConn(text); // the port owns it
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    ASSERT_EQ(conn->ShareDevice(text, 0), 0u);
    ASSERT_TRUE(peer->Next());
    auto request = DeviceRequest(97, 5, "G00000");
    Send(*request);
    auto reply = NextNonNotification();
    ASSERT_TRUE(reply);
    ASSERT_EQ(ReplyResult(*reply), 0u);
    rpc::ReplyBlock block;
    ASSERT_EQ(rpc::UnmarshalReply(reply->GetPtr() + rpc::kReplyHeaderSize, reply->GetSize() - rpc::kReplyHeaderSize,
                                  block),
              0u);
    EXPECT_EQ(block.m_EndResult, 0u);
    // The link took the path from the record's text, read that file and sent its content along
    // with the name.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.m_File.p), block.m_File.n), "device file");
    EXPECT_EQ(block.m_FileName, named);
    // The link has destroyed that job before it served the next request.
    auto next = DeviceRequest(97, 5, "G00000");
    Send(*next);
    ASSERT_TRUE(NextNonNotification());
    EXPECT_TRUE(std::filesystem::exists(named)) << "not a temporary file of the library";
}

// ---- routing table ----------------------------------------------------------

// A device job that does not end when the link goes and cancels it: the link
// gives up on it after the job's time-out and a margin, and the job, ending
// later, still completes a record that lives.
TEST_F(RedirServing, ALinkGoingGivesUpOnADeviceJobThatDoesNotEnd)
{
    auto device = std::make_unique<TestPort>();
    ASSERT_EQ(device->Init(nullptr), 0u);
    ASSERT_EQ(device->Open("addr"), 0u);
    // The hook holds a share of the gate, so the gate lives as long as the protocol that may still
    // be waiting in it.
    auto gate = std::make_shared<Gate>();
    auto* hung = new TestConnection;
    ASSERT_EQ(hung->Init(device.get(), new HookProtocol([gate] { gate->Pass(); }), 1, 0), 0u);
    device->AddConn(hung);
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    ASSERT_EQ(conn->ShareDevice(hung, 0), 0u);
    ASSERT_TRUE(peer->Next());
    // The id is asked for because a request can reach the device only under the id its protocol
    // reports.
    int protocolId = -1;
    hung->GetInfo(protocolId);
    Send(*DeviceRequest(protocolId, 1, "x", 100));
    // The job must be stuck inside the hook before the link goes; a job not yet started could
    // simply be dropped.
    ASSERT_TRUE(gate->entered.Wait(5000));

    // Runs on another thread so that the test can limit the wait: the job's 100 ms and the link's
    // margin must fit into 10 seconds.
    auto going = std::async(std::launch::async, [this] {
        conn->StopDataTransfer();
        port.reset();
    });
    bool gone = going.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Released before the outcome is checked. If the link did wait for the job, get() would
    // otherwise block for good.
    gate->release.Set();
    going.get();
    EXPECT_TRUE(gone) << "the link waited for the device job";
    // The connection went with its port, so TearDown() must not touch it.
    conn = nullptr;
    // The job ends now, on a record that was kept for it.
    ASSERT_TRUE(Eventually([&] { return device->PortIdle(); }));
    // Destroyed only once idle, as the late job still uses this port and its connection.
    device.reset();
}

TEST(RedirRouting, RequestsAreRoutedByProtocolIdKeyAndTargetState)
{
    SimDevice dev1(1), dev2(2), closed(3);
    dev1.Start();
    dev2.Start();
    // Leaves this port closed. The device can still be shared below; the state of its port matters
    // when a request comes.
    closed.Start(false);
    LoopLink link;
    link.Open();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (CConnection* c : {dev1.conn, dev2.conn, closed.conn})
        ASSERT_EQ(link.acc->ShareDevice(c, 0), 0u);

    struct Case {
        const char* what;
        int32_t protocolId;
        int32_t address;
        uint32_t result;
        std::string data;
    };
    // An unknown id and an unknown address get the same code, while a device that is found behind
    // a closed port gets another.
    const Case cases[] = {
        {"key 0: the first device of the protocol", 97, 0, 0, devsim::IdentificationObject(1)},
        {"by address", 97, 2, 0, devsim::IdentificationObject(2)},
        {"unknown protocol id", 96, 1, kErrRedirNoSharedDevice, ""},
        {"unknown address", 97, 9, kErrRedirNoSharedDevice, ""},
        {"port not open", 97, 3, kErrPortNotOpen, ""},
    };
    for (const Case& c : cases) {
        PtJob job;
        EXPECT_EQ(job.Run(link.call, c.protocolId, c.address, "G00000"), c.result) << c.what;
        EXPECT_EQ(job.Data(), c.data) << c.what;
    }

    sys::Event done(true, false);
    CommResTp rec(&done);
    // A negative id asks for a program, so the refusal differs from that for a missing device.
    EXPECT_EQ(link.call->DoSWDevJob("q", 1, rec, 3000, nullptr, -9, 0, -1), kErrRedirNoApplication);

    // The device is still shared and its port open; the refusal comes from this switch alone.
    link.acc->DisableIncomingDTGReq();
    PtJob refused;
    EXPECT_EQ(refused.Run(link.call, 97, 1, "G00000"), kErrRedirDevJobsRefused);
}

TEST(RedirRouting, ServerArrayVisitsItsLinksInTurn)
{
    LoopLink one, two;
    one.Open();
    two.Open();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    CRedirConnection* oneEnd = one.acc;
    CRedirConnection* twoEnd = two.acc;
    // No event is given: the array below is polled instead.
    ASSERT_EQ(oneEnd->ShareApp(-17, 0, nullptr), 0u);
    ASSERT_EQ(twoEnd->ShareApp(-17, 0, nullptr), 0u);
    // The array destroys its links with their ports.
    one.ReleaseAcceptingPort();
    // The ports change hands before AddConn(), so that LoopLink and the array don't both destroy
    // them.
    two.ReleaseAcceptingPort();
    CRedirConnArray links;
    links.AddConn(oneEnd);
    links.AddConn(twoEnd);
    CRedirConnection* link = nullptr;
    uint32_t result = 0;
    uint16_t number = 0;
    std::unique_ptr<CGlbMem> data;
    // With nothing waiting on any link, the call returns false at once.
    EXPECT_FALSE(links.GetNextActiveConn(link, result, number, data));

    sys::Event e1(true, false), e2(true, false);
    CommResTp r1(&e1), r2(&e2);
    ASSERT_EQ(one.call->StartSWDevJob("a", 1, r1, 5000, nullptr, -17, 0, -1), 0u);
    ASSERT_EQ(two.call->StartSWDevJob("b", 1, r2, 5000, nullptr, -17, 0, -1), 0u);
    std::vector<std::string> got;
    // Each successful call yields one request and the link it came from, and the reply has to go
    // to that link, since numbers belong to a link.
    ASSERT_TRUE(Eventually([&] {
        if (links.GetNextActiveConn(link, result, number, data)) {
            EXPECT_EQ(result, 0u);
            got.push_back(DataOf(*data));
            std::unique_ptr<CGlbMem> answer = Mem("re:" + DataOf(*data));
            EXPECT_EQ(link->SendReply(number, 0, answer), 0u);
        }
        return got.size() == 2;
    }));
    // Which of the two arrives first isn't fixed, so the order is taken out before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(Eventually([&] { return r1.GetEndResult() == 0 && r2.GetEndResult() == 0; }));
    // The answer repeats the request, so a reply sent to the wrong caller would show.
    EXPECT_EQ(DataOf(r1.m_Data), "re:a");
    EXPECT_EQ(DataOf(r2.m_Data), "re:b");

    EXPECT_TRUE(links.DestroyConnAndPort(twoEnd));
    // The link has left the array, so the second call finds nothing and reports that.
    EXPECT_FALSE(links.DestroyConnAndPort(twoEnd));
    EXPECT_EQ(links.GetSize(), 1u);
    // Its caller sees the broken line.
    EXPECT_TRUE(Eventually([&] {
        uint32_t code = 0;
        CPort* port = nullptr;
        two.call->GetInfo(port);
        return port->LineBroken(code);
    }));
}

// ---- forwarding ----------------------------------------------------------------

namespace {

// B's end towards A: a waiting port whose call comes from the test (A).
class OriginLink {
public:
    void Open()
    {
        const unsigned short number = FreeTcpPort();
        port_ = std::make_unique<CTCPPort>();
        ASSERT_EQ(port_->InitTCP(number, kLoopback, true), 0u);
        // Only started, not waited for: the call it waits for is made by this same thread on the
        // next lines.
        ASSERT_EQ(port_->StartOpenJob(rec_, ""), 0u);
        int fd = ConnectTo(number);
        ASSERT_GE(fd, 0);
        peer = std::make_unique<PacketPeer>(fd);
        // The link is created once the open job has ended, as the port has no line before that.
        ASSERT_TRUE(Eventually([&] { return rec_.GetEndResult() != kStatusRunning; }));
        ASSERT_EQ(port_->CreateRedirConn(link, 0, 0, 0), 0u);
        ASSERT_EQ(link->StartDataTransfer(0), 0u);
    }
    // `link` is null when an assertion in Open() failed before it was created.
    ~OriginLink()
    {
        if (link)
            link->StopDataTransfer();
        port_.reset();
    }
    void Send(CRPCRequest& packet) { peer->SendPacket(packet, packetNr_ = rpc::NextPacketNr(packetNr_)); }

    std::unique_ptr<PacketPeer> peer;
    CRedirConnection* link = nullptr;

private:
    // The record points to the event, and the open job of the port completes the record, so both
    // are declared ahead of the port.
    sys::Event event_{true, false};
    CommResTp rec_{&event_};
    std::unique_ptr<CTCPPort> port_;
    uint8_t packetNr_ = 0;
};

// A -> B -> C: C shares a simulated device over the link B-C, whose B end
// takes C's registrations; A is the test, talking to B.
class RedirChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        dev.Start();
        // The second flag concerns the calling end: B accepts what C announces, without which B
        // would have nowhere to forward to.
        bc.Open(false, true);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(bc.acc->ShareDevice(dev.conn, 0), 0u);
        // The announcement crosses the link on its own time; a request from A before that would be
        // answered as having no shared device.
        ASSERT_TRUE(Eventually([&] { return Announced(97, 1, bc.call); }));
        a.Open();
    }
    // Passes over everything but replies, such as progress notifications. The time counts anew for
    // each packet.
    std::unique_ptr<CRPCPacket> NextReply(int ms = 10000)
    {
        for (;;) {
            auto p = a.peer->Next(ms);
            if (!p || TypeOf(*p) == RPC_Reply)
                return p;
        }
    }

    // Members are destroyed in reverse order, so both links are gone before the device they use.
    SimDevice dev{1};
    LoopLink bc; // acc: C's end, call: B's end
    OriginLink a;
};

} // namespace

TEST_F(RedirChain, ReplyReturnsUnderTheNumberOfTheOrigin)
{
    // One request at a time, each with its own number. B forwards it over B-C and must map the
    // answer back to the number A knows.
    for (int i = 0; i < 3; ++i) {
        auto request = DeviceRequest(97, 1, "G00000");
        a.Send(*request);
        auto reply = NextReply();
        ASSERT_TRUE(reply) << i;
        EXPECT_EQ(ReplyNr(*reply), request->GetReqNr()) << i;
        DeviceReply got = ReadDeviceReply(*reply);
        EXPECT_EQ(got.result, 0u);
        EXPECT_EQ(got.endResult, 0u);
        EXPECT_EQ(got.data, devsim::IdentificationObject(1));
    }
    // Both ends at B are asked: the one that took the request from A and the one that passed it on
    // to C.
    uint32_t code = 0;
    EXPECT_TRUE(Eventually([&] { return a.link->CanBeDestroyed(code) && bc.call->CanBeDestroyed(code); }))
        << "no link-map entry is left behind";
}

TEST_F(RedirChain, CancelFromTheOriginReachesTheJobAtTheEnd)
{
    // The device doesn't answer this object and the job may run 20 seconds, so a reply within 5
    // can only come from the cancel.
    auto request = DeviceRequest(97, 1, "Z00000", 20000);
    a.Send(*request);
    // Waiting for the device makes sure the cancel has to travel the whole chain and doesn't catch
    // the request at B.
    ASSERT_TRUE(Eventually([&] { return dev.device.Requests() >= 1; }));
    auto cancel = Cancel(request->GetReqNr(), true);
    a.Send(*cancel);
    auto reply = NextReply(5000);
    ASSERT_TRUE(reply) << "well before the job's own time-out";
    EXPECT_EQ(ReplyNr(*reply), request->GetReqNr());
    DeviceReply got = ReadDeviceReply(*reply);
    // The device job itself ended as cancelled, so the code stands in the block. For a waiting
    // program request the link answers, and the code stands in the header.
    EXPECT_EQ(got.result, 0u);
    EXPECT_EQ(got.endResult, kErrCancelled);
}

TEST_F(RedirChain, BrokenNextLinkAnswersTheOriginWithTheLineCode)
{
    auto request = DeviceRequest(97, 1, "Z00000", 20000);
    a.Send(*request);
    ASSERT_TRUE(Eventually([&] { return dev.device.Requests() >= 1; }));
    // C goes away with the job running.
    bc.DropAcceptingEnd();
    // C can't answer any more, so this reply comes from B, which still knows the number of A's
    // request.
    auto reply = NextReply(5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ReplyNr(*reply), request->GetReqNr());
    // The exact code depends on how the line broke; what counts is a failure in the header that
    // doesn't look like a cancel.
    EXPECT_NE(ReplyResult(*reply), 0u);
    EXPECT_NE(ReplyResult(*reply), kErrCancelled);
}

// X and Y are linked; each shares a device with the other. Clients of X ask
// for Y's device and clients of Y for X's, all at once.
TEST(RedirCrossForwarding, TwoLinksForwardingToEachOtherAtOnceBothFinish)
{
    SimDevice dx(1), dy(2);
    dx.Start();
    dy.Start();
    LoopLink xy; // acc: X's end, call: Y's end
    // Both ends accept registrations, since each must learn of the other's device.
    xy.Open(true, true);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(xy.acc->ShareDevice(dx.conn, 0), 0u);
    ASSERT_EQ(xy.call->ShareDevice(dy.conn, 0), 0u);
    // Each device is announced at the opposite end: X's (97, 1) at `xy.call` and Y's (97, 2) at
    // `xy.acc`.
    ASSERT_TRUE(Eventually([&] { return Announced(97, 1, xy.call) && Announced(97, 2, xy.acc); }));
    LoopLink toX, toY;
    toX.Open();
    toY.Open();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    constexpr int kJobs = 40;
    std::atomic<int> okX{0}, okY{0};
    // Counts a job only when it succeeded and the device of the right address answered, so a reply
    // that went to the wrong client lowers the count.
    auto client = [](CRedirConnection* link, int address, std::atomic<int>& ok) {
        for (int i = 0; i < kJobs; ++i) {
            PtJob job;
            if (job.Run(link, 97, address, "G00000") == 0 && job.Data() == devsim::IdentificationObject(address))
                ++ok;
        }
    };
    // The client of X asks for address 2 and that of Y for 1, so requests and replies cross on the
    // one link. std::ref is needed because a thread copies its arguments.
    std::thread a(client, toX.call, 2, std::ref(okX));
    std::thread b(client, toY.call, 1, std::ref(okY));
    // If each direction waited for the other, the test would hang in these joins instead of
    // failing a check.
    a.join();
    b.join();
    EXPECT_EQ(okX.load(), kJobs);
    EXPECT_EQ(okY.load(), kJobs);
}
