// A redirector link over a serial port on a pty, the far end reading and
// writing frames on the master: sequence numbers, acknowledgements that
// retire frames, the reorder window, re-sends and a link that fails.
#include "Comm/CommResults.h"
#include "Comm/RedirConnection.h"
#include "Comm/RedirResults.h"
#include "Comm/SysSerialPort.h"
#include "common/RedirPeer.h"
#include "platform/sys/Clock.h"
#include "testsupport/Pty.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace comm;
using namespace commtest;
using testsupport::Eventually;

namespace {

bool Done(const CommResTp& rec) { return rec.GetEndResult() != kStatusRunning; }

// The request number of the request or reply packet in a frame's data.
uint16_t NumberIn(const Frame& f, uint32_t offset)
{
    return rpc::GetU16(reinterpret_cast<const unsigned char*>(f.data.data()) + offset);
}

class RedirFramedLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = std::make_unique<CSysSerialPort>();
        std::string cfg = "PortID=" + pty.path + ", Baudrate=9600";
        ASSERT_EQ(port->Init(cfg.c_str()), 0u);
        ASSERT_EQ(port->Open(""), 0u);
        conn = new CRedirConnection;
        ASSERT_EQ(conn->InitRedir(port.get(), 0, 0, 0), 0u);
        port->AddConn(conn);
        ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    }
    void TearDown() override
    {
        EXPECT_EQ(conn->StopDataTransfer(), 0u);
        port.reset();
    }
    // Starts a request of `size` data bytes.
    void Start(CommResTp& rec, size_t size, char fill = 'r')
    {
        std::string data(size, fill);
        ASSERT_EQ(conn->StartSWDevJob(data.data(), static_cast<uint32_t>(size), rec, 30000, nullptr, 0, 0, -1), 0u);
    }
    // Moves the injected clock past the re-send timer and wakes the link.
    void ResendTimerRunsOut(sys::FakeClock& clock)
    {
        clock.Advance(port->MaxIdleTime() + 30001);
        port->TriggerPortEv(0);
    }

    // Declared before the port: the clock outlives the port's thread.
    InjectedClock clock_;
    testsupport::Pty pty;
    std::unique_ptr<CSysSerialPort> port;
    CRedirConnection* conn = nullptr; // the port destroys it
    FramePeer peer{pty.master};
};

TEST_F(RedirFramedLink, DataFramesCountZeroToFiveAndAgain)
{
    std::vector<std::unique_ptr<CommResTp>> recs;
    for (int i = 0; i < 7; ++i) {
        recs.push_back(std::make_unique<CommResTp>());
        Start(*recs.back(), 10);
    }
    std::vector<int> seqs;
    Frame f;
    while (seqs.size() < 7 && peer.Next(f)) {
        // The far end sends no data, so the link sends no acknowledgements.
        ASSERT_FALSE(f.data.empty());
        EXPECT_EQ(f.Ack(), -1);
        seqs.push_back(f.Seq());
        peer.Ack(f.Seq());
    }
    EXPECT_EQ(seqs, (std::vector<int>{0, 1, 2, 3, 4, 5, 0}));
}

TEST_F(RedirFramedLink, AcknowledgementRetiresUpToItsFrameAndTheRestWaits)
{
    sys::FakeClock& clock = clock_.Use();
    CommResTp first;
    CommResTp second;
    Start(first, 3000);  // three fragments: 0, 1, 2
    Start(second, 4000); // four: 3, 4, 5, then 0 when the window has room
    Frame f;
    for (int seq = 0; seq < 3; ++seq) {
        ASSERT_TRUE(peer.NextData(f));
        EXPECT_EQ(f.Seq(), seq);
    }
    peer.Ack(2);
    std::vector<Frame> outstanding;
    for (int seq = 3; seq < 6; ++seq) {
        ASSERT_TRUE(peer.NextData(f));
        EXPECT_EQ(f.Seq(), seq);
        outstanding.push_back(f);
    }
    // Acknowledging 4 retires 3 and 4: the last fragment goes out as 0.
    peer.Ack(4);
    ASSERT_TRUE(peer.NextData(f));
    EXPECT_EQ(f.Seq(), 0);
    // 5 is still outstanding: it is the one sent again.
    ResendTimerRunsOut(clock);
    ASSERT_TRUE(peer.NextData(f));
    EXPECT_EQ(f.Seq(), 5);
    EXPECT_EQ(f.data, outstanding[2].data);
    peer.Ack(0);
    ASSERT_TRUE(Eventually([&] { return conn->GetTOPeriod() != 0; }));
    EXPECT_FALSE(Done(second)) << "sent, waiting for its reply";
}

TEST_F(RedirFramedLink, ReorderWindowHoldsAFrameTwoAheadAndDropsOneFourAhead)
{
    uint8_t packetNr = 1;
    Frame f;
    // Replies come as data frames; each is acknowledged so the window stays open.
    auto nextReply = [&](uint16_t& number, int& ack) {
        if (!peer.NextData(f))
            return false;
        number = NumberIn(f, rpc::kRepNumber);
        ack = f.Ack();
        peer.Ack(f.Seq());
        return true;
    };
    auto a = MakePeerRequest(-3, "a");
    peer.SendPacket(*a, packetNr++, 0, -1);
    uint16_t number = 0;
    int ack = -1;
    ASSERT_TRUE(nextReply(number, ack));
    EXPECT_EQ(number, a->GetReqNr());
    EXPECT_EQ(ack, 0);

    auto b = MakePeerRequest(-3, "b");
    auto c = MakePeerRequest(-3, "c");
    peer.SendPacket(*c, packetNr++, 2, 0); // two ahead: waits for 1
    peer.SendPacket(*b, packetNr++, 1, 0);
    ASSERT_TRUE(nextReply(number, ack));
    EXPECT_EQ(number, b->GetReqNr());
    ASSERT_TRUE(nextReply(number, ack));
    EXPECT_EQ(number, c->GetReqNr());
    EXPECT_EQ(ack, 2);

    auto d = MakePeerRequest(-3, "d");
    auto e = MakePeerRequest(-3, "e");
    peer.SendPacket(*d, packetNr++, 0, 0); // four ahead of 2: dropped
    peer.SendPacket(*e, packetNr++, 3, 0);
    ASSERT_TRUE(nextReply(number, ack));
    EXPECT_EQ(number, e->GetReqNr()) << "the frame four ahead was not taken";
    EXPECT_EQ(ack, 3);
}

TEST_F(RedirFramedLink, LostFrameIsSentAgainTwiceThenTheLinkFails)
{
    sys::FakeClock& clock = clock_.Use();
    std::vector<std::unique_ptr<CommResTp>> recs;
    for (int i = 0; i < 3; ++i) {
        recs.push_back(std::make_unique<CommResTp>());
        Start(*recs.back(), 10, static_cast<char>('a' + i));
    }
    Frame first;
    ASSERT_TRUE(peer.NextData(first));
    EXPECT_EQ(first.Seq(), 0);
    for (int resend = 0; resend < 2; ++resend) {
        ResendTimerRunsOut(clock);
        Frame again;
        ASSERT_TRUE(peer.NextData(again)) << resend;
        EXPECT_EQ(again.Seq(), 0);
        EXPECT_EQ(again.data, first.data);
    }
    ResendTimerRunsOut(clock);
    for (auto& rec : recs) {
        ASSERT_TRUE(Eventually([&] { return Done(*rec); }));
        EXPECT_EQ(rec->GetEndResult(), kErrRedirLinkFailure);
    }
    uint32_t code = 0;
    EXPECT_TRUE(port->LineBroken(code));
    EXPECT_EQ(code, kErrRedirLinkFailure);
}

TEST_F(RedirFramedLink, ReplyThatComesWithTheAcknowledgementOfItsRequestIsTaken)
{
    CommResTp rec;
    Start(rec, 10);
    Frame f;
    ASSERT_TRUE(peer.NextData(f));
    const uint16_t number = NumberIn(f, rpc::kReqNumber);
    auto reply = MakeReply(number, 0, "answer");
    CRPCPacket* p = reply->GetPacket();
    p->GetPtr()[1] = 0x80 | 1;
    const std::string packet(reinterpret_cast<const char*>(p->GetPtr()), p->GetSize());
    // One write: the acknowledgement, then the reply that also acknowledges.
    peer.SendRaw(peer.Build(redir::MakeLinkHeader(false, -1, f.Seq()), "") +
                 peer.Build(redir::MakeLinkHeader(true, 0, f.Seq()), packet));
    ASSERT_TRUE(Eventually([&] { return Done(rec); }));
    EXPECT_EQ(rec.GetEndResult(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize()), "answer");
}

TEST_F(RedirFramedLink, FragmentAnnouncingMoreThanAFragmentFailsTheLinkAtOnce)
{
    CommResTp rec;
    Start(rec, 10);
    Frame f;
    ASSERT_TRUE(peer.NextData(f));
    peer.Ack(f.Seq());
    // A short frame whose fragment header announces 0x7FFFFFF0 bytes.
    const std::string head{RPC_Reply, '\x81', '\xF0', '\xFF', '\xFF', '\x7F'};
    peer.Send(redir::MakeLinkHeader(true, 0, f.Seq()), head);
    ASSERT_TRUE(Eventually([&] { return Done(rec); })) << "the link waited for the fragment";
    EXPECT_EQ(rec.GetEndResult(), kErrTgCorrupt);
    uint32_t code = 0;
    EXPECT_TRUE(port->LineBroken(code));
    EXPECT_EQ(code, kErrTgCorrupt);
}

TEST_F(RedirFramedLink, FirstFrameTakenMustStartAPacket)
{
    auto request = MakePeerRequest(-3, "q");
    CRPCPacket* p = request->GetPacket();
    p->GetPtr()[1] = 1; // packet number 1, not a first fragment
    const std::string packet(reinterpret_cast<const char*>(p->GetPtr()), p->GetSize());
    peer.Send(redir::MakeLinkHeader(false, 0, -1), packet); // dropped, unacknowledged
    peer.SendPacket(*request, 2, 1, -1);
    Frame f;
    ASSERT_TRUE(peer.Next(f));
    EXPECT_EQ(f.Ack(), 1) << "the first frame from the link acknowledges the packet start, not the one before";
}

// A calling redirector on a serial line says so before its first frame; a
// line of no device type does not.
TEST(RedirFramedCall, RedirectorCallerAnnouncesItselfBeforeTheFirstFrame)
{
    const struct {
        const char* deviceType;
        std::string before; // what comes ahead of the first frame's STX
    } cases[] = {
        {", DeviceType=Redirector", "\r\nREDIRECTOR\r\n"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceType);
        testsupport::Pty pty;
        sys::Event opened{false, false};
        std::atomic<uint32_t> status{0};
        CommResTp openRec{&opened, &status};
        CommResTp rec;
        auto port = std::make_unique<CSysSerialPort>();
        const std::string cfg = "PortID=" + pty.path + ", Baudrate=9600" + c.deviceType;
        ASSERT_EQ(port->Init(cfg.c_str()), 0u);
        ASSERT_EQ(port->StartOpenJob(openRec, "far end"), 0u);
        // The redirector's open handshake: the called side answers NAK.
        if (*c.deviceType) {
            ASSERT_TRUE(WriteAll(pty.master, "\x15", 1));
        }
        ASSERT_TRUE(Eventually([&] { return openRec.GetEndResult() != kStatusRunning; }));
        ASSERT_EQ(openRec.GetEndResult(), 0u);
        auto* conn = new CRedirConnection;
        ASSERT_EQ(conn->InitRedir(port.get(), 0, 0, 0), 0u);
        port->AddConn(conn);
        ASSERT_EQ(conn->StartDataTransfer(0), 0u);
        ASSERT_EQ(conn->StartSWDevJob("x", 1, rec, 30000, nullptr, 0, 0, -1), 0u);

        CGlbMem got;
        const auto stx = [&] {
            return std::find(got.GetPtr(), got.GetPtr() + got.GetSize(), 0x02) != got.GetPtr() + got.GetSize();
        };
        while (!stx() && ReadSome(pty.master, got, 5000)) {
        }
        ASSERT_TRUE(stx()) << "a frame came";
        const std::string bytes(reinterpret_cast<const char*>(got.GetPtr()), got.GetSize());
        EXPECT_EQ(bytes.substr(0, bytes.find('\x02')), c.before);
        EXPECT_EQ(conn->StopDataTransfer(), 0u);
        port.reset();
    }
}

} // namespace
