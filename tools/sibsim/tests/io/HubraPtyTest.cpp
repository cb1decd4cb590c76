// The concentrator connection on the operating system's serial port, over a
// pty, to the simulated concentrator: segments and ACKs, reply reassembly,
// device jobs, files, the deadlines on the injected clock and the 6-bit
// text of an ASCII-conversion port.
#include "sibsim/HubraFrames.h"
#include "sibsim/HubraPeer.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/HUBRAConnection.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"
#include "Util/GlbMem.h"
#include "platform/sys/Clock.h"

#include "common/R410PtyLink.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <atomic>
#include <thread>
#include <string>

using namespace comm;
using testsupport::Eventually;

namespace {

sibsim::HubraAnswer Answer(std::string reply, uint16_t result = 0, int replyType = -1)
{
    sibsim::HubraAnswer a;
    a.reply = std::move(reply);
    a.deviceResult = result;
    a.replyType = replyType;
    return a;
}

std::string Str(const CGlbMem& m) { return std::string(reinterpret_cast<const char*>(m.GetPtr()), m.GetSize()); }

std::string Pattern(size_t n, int seed = 1)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 13) & 0xFF);
    return s;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t LE32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

// Notes the job's progress while it lives; Wait() holds once the request's
// last segment is acknowledged (send progress 1000), so moving the clock
// after it can only end the wait for the reply.
class RequestAcknowledged {
public:
    explicit RequestAcknowledged(CConnection& conn) : conn_(conn)
    {
        EXPECT_EQ(conn_.SetCallbackInfo(&wnd_, nullptr), 0u);
    }
    ~RequestAcknowledged() { conn_.SetCallbackInfo(nullptr, nullptr); }
    bool Wait()
    {
        return Eventually([&] {
            for (const auto& [wParam, lParam] : progress_.Msgs())
                if ((lParam & 0xFFFF) == 1000)
                    return true;
            return false;
        });
    }

private:
    CConnection& conn_;
    r410kit::Progress progress_;
    WndMsgTp wnd_{&progress_, 0x401};
};

// Every deadline runs on a fake clock: the pause after the bind takes no
// time, and a test moves the clock past a deadline and wakes the port.
class HubraPty : public ::testing::Test {
protected:
    sys::FakeClock clock{1000};
    sys::ScopedClock scoped{clock};
    sibsim::HubraPeer peer;
    std::string path;
    std::unique_ptr<CPort> port;
    CHUBRAConnection* hubra = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(peer.Server().StartPty(path), 0);
        ASSERT_EQ(CSysSerialPort::RegisterClass(), 0u);
        CPort* made = nullptr;
        std::string cfg = "PortID=\"" + path + "\", Baudrate=9600, Framing=81n, Handshake=None";
        ASSERT_EQ(CPort::CreateAndInitPort("Serial", cfg.c_str(), made), 0u);
        port.reset(made);
    }
    void Connect()
    {
        ASSERT_EQ(port->Open(""), 0u);
        CConnection* conn = nullptr;
        ASSERT_EQ(port->CreateConn(0, 1, 0, conn), 0u);
        hubra = dynamic_cast<CHUBRAConnection*>(conn);
        ASSERT_NE(hubra, nullptr);
        EXPECT_GE(clock.SleptMs(), CHUBRAConnection::kInitPauseMs) << "the pause after the bind";
    }
    void TearDown() override
    {
        port.reset();
        peer.Server().Stop();
    }
    uint32_t DoHb(const std::string& request, CGlbMem& reply, uint8_t& type, uint32_t timeoutMs = 5000)
    {
        return hubra->DoHbJob(request.data(), static_cast<int>(request.size()), reply, type, timeoutMs);
    }
    // Moves the clock past every deadline and wakes the job.
    void PassDeadline()
    {
        clock.Advance(CHUBRAConnection::kDefaultDevTimeoutMs + 200000);
        port->TriggerPortEv(0);
    }
    // Runs `request` on a thread, and once it is acknowledged (then
    // `acknowledged` runs) moves the clock past its deadline until it ends.
    uint32_t DoHbPastItsDeadline(const std::string& request, uint8_t type,
                                 const std::function<void()>& acknowledged = [] {})
    {
        CGlbMem reply;
        std::atomic<uint32_t> rc{kStatusRunning};
        RequestAcknowledged acked(*hubra);
        std::thread caller([&] { rc = DoHb(request, reply, type); });
        // Only the wait for the reply times out.
        EXPECT_TRUE(acked.Wait());
        acknowledged();
        EXPECT_TRUE(Eventually([&] {
            PassDeadline();
            return rc.load() != kStatusRunning;
        }));
        caller.join();
        return rc.load();
    }
};

// A job started in the background, waited for with a deadline.
struct Pending {
    sys::Event event{true, false};
    CommResTp record{&event};
    uint32_t Wait(int ms = 10000)
    {
        if (WaitForEvent(&event, static_cast<uint32_t>(ms)) != 0)
            return kStatusRunning;
        while (record.GetEndResult() == kStatusRunning) {
            event.Reset();
            if (record.GetEndResult() != kStatusRunning || WaitForEvent(&event, static_cast<uint32_t>(ms)) != 0)
                break;
        }
        return record.GetEndResult();
    }
};

} // namespace

TEST_F(HubraPty, OneOrTwoSegmentsEachAcknowledged)
{
    Connect();
    peer.SetAnswer(7, Answer("pong"));
    struct Case {
        size_t bytes;
        std::vector<uint32_t> segments;
    };
    size_t done = 0;
    for (const Case& c : {Case{1008, {1024}}, Case{1009, {1024, 1}}, Case{5000, {1024, 1024, 1024, 1024, 920}}}) {
        CGlbMem reply;
        uint8_t type = 7;
        const std::string request = Pattern(c.bytes);
        ASSERT_EQ(DoHb(request, reply, type), 0u) << c.bytes;
        EXPECT_EQ(Str(reply), "pong");
        auto requests = peer.Requests();
        ASSERT_EQ(requests.size(), ++done);
        EXPECT_EQ(requests.back().segmentSizes, c.segments) << c.bytes;
        EXPECT_EQ(requests.back().data, request);
        EXPECT_EQ(requests.back().type, 7);
        EXPECT_EQ(requests.back().pduType, 2);
        EXPECT_EQ(peer.DataPdus(), [&] {
            uint64_t n = 0;
            for (const auto& r : requests)
                n += r.segmentSizes.size();
            return n;
        }()) << "nothing sent twice";
        // A new job flushes the line first: the last ACK is awaited here. A
        // reply that overtakes the request's ACK is acknowledged once while
        // sending and once when it is taken.
        EXPECT_TRUE(Eventually([&] { return peer.AcksReceived() >= done; })) << "the reply segment acknowledged";
    }
    EXPECT_EQ(peer.Rejected(), 0u);
}

// Far more ACKs than a pty holds go back while the reply is still being
// sent: the simulator reads them as it writes, so nothing stalls.
TEST_F(HubraPty, ALargeReplyWithAnAckPerSegment)
{
    Connect();
    const std::string big = Pattern(512 * 1024);
    peer.SetAnswer(9, Answer(big));
    CGlbMem reply;
    uint8_t type = 9;
    ASSERT_EQ(DoHb("big?", reply, type, 60000), 0u);
    EXPECT_EQ(Str(reply), big);
    EXPECT_TRUE(Eventually([&] { return peer.AcksReceived() >= big.size() / 1024; })) << "every segment acknowledged";
    EXPECT_EQ(peer.Rejected(), 0u);
}

TEST_F(HubraPty, ReplySegmentsOutOfOrderAndTwiceComeOutInOrder)
{
    Connect();
    const std::string answer = Pattern(2500, 3);
    peer.SetAnswer(1, Answer(answer, 0, 0x55));
    struct Case {
        std::vector<uint16_t> order;
        uint64_t acks;
    };
    // A repeat after the reply is whole may come after the job has ended.
    uint64_t acks = 0;
    for (const Case& c : {Case{{3, 1, 2, 2}, 3}, Case{{2, 3, 2, 1}, 4}}) {
        peer.SetReplyOrder(c.order);
        CGlbMem reply;
        uint8_t type = 1;
        ASSERT_EQ(DoHb("ask", reply, type), 0u);
        EXPECT_EQ(Str(reply), answer);
        EXPECT_EQ(type, 0x55) << "the type byte gets the reply header's byte 1";
        acks += c.acks;
        EXPECT_TRUE(Eventually([&] { return peer.AcksReceived() >= acks; })) << "every segment the job saw";
        acks = peer.AcksReceived();
    }
}

TEST_F(HubraPty, SegmentsFarAheadOrBeyondTheTotalAreDropped)
{
    Connect();
    const std::string answer = Pattern(2500, 4);
    peer.SetAnswer(1, Answer(answer));
    // 70 lies more than 64 ahead; 5 lies beyond the three segments the
    // announced total allows.
    peer.SetReplyOrder({70, 5, 2, 1, 3});
    CGlbMem reply;
    uint8_t type = 1;
    ASSERT_EQ(DoHb("ask", reply, type), 0u);
    EXPECT_EQ(Str(reply), answer) << "nothing of the filler in the reply";
}

TEST_F(HubraPty, AReplyDuringSendingAcknowledgesAllInFlight)
{
    Connect();
    peer.SetNoAcks(true);
    peer.SetAnswer(2, Answer("early"));
    CGlbMem reply;
    uint8_t type = 2;
    ASSERT_EQ(DoHb(Pattern(3000), reply, type), 0u);
    EXPECT_EQ(Str(reply), "early");
    EXPECT_EQ(peer.DataPdus(), 3u) << "no segment resent";
}

TEST_F(HubraPty, EmptyOrNegativeRequests)
{
    Connect();
    CGlbMem reply;
    ASSERT_TRUE(reply.AddTail("old", 3));
    uint8_t type = 0;
    EXPECT_EQ(hubra->DoHbJob("x", -1, reply, type, 0), kErrParam);
    EXPECT_EQ(reply.GetSize(), 0u) << "the reply is emptied";
    EXPECT_EQ(hubra->DoHbJob(nullptr, 0, reply, type, 0), 0u);
    EXPECT_TRUE(peer.Requests().empty());
}

TEST_F(HubraPty, DeviceJobThroughABindingBehindTheConcentrator)
{
    Connect();
    peer.SetAnswer(0, Answer("device says hi"));
    CConnection device;
    ASSERT_EQ(device.InitHb16(hubra, 16, 5), 0u);
    Pending job;
    job.record.m_UserValue = 0x11223344AABBCCDDull;
    const std::string data = Pattern(10, 9);
    ASSERT_EQ(device.StartJob(data.data(), 10, nullptr, job.record, 30000, nullptr), 0u);
    ASSERT_EQ(job.Wait(), 0u);
    EXPECT_EQ(Str(job.record.m_Data), "device says hi");
    EXPECT_EQ(job.record.m_UserValue, 0x1122334400001003ull) << "flags: device job and reply, type 16";
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].pduType, 3);
    const std::string want("\x10\x00\x05\x00\x01\x00\x30\x75\x00\x00\xDD\xCC\xBB\xAA\x00\x00\x0A\x00\x00\x00", 20);
    EXPECT_EQ(requests[0].descriptor, want);
    EXPECT_EQ(requests[0].data, data);
}

TEST_F(HubraPty, DeviceResultsAndRefusedTypes)
{
    Connect();
    const std::string data = "abc";
    for (int bad : {15, 65}) {
        Pending job;
        EXPECT_EQ(hubra->StartPTDevJob(data.data(), 3, nullptr, job.record, 1000, nullptr, bad, 1), kErrParam);
        EXPECT_EQ(job.record.GetEndResult(), kErrParam);
    }
    Pending none;
    EXPECT_EQ(hubra->StartPTDevJob(data.data(), 0, nullptr, none.record, 1000, nullptr, 16, 1), kErrParam);
    EXPECT_TRUE(peer.Requests().empty()) << "nothing started";

    struct Case {
        uint16_t result;
        uint32_t want;
    };
    for (const Case& c : {Case{5, 0x120005}, Case{0x8005, 0x120005}, Case{0x8000, kErrInternal}}) {
        peer.SetAnswer(0, Answer("r", c.result));
        Pending job;
        ASSERT_EQ(hubra->StartPTDevJob(data.data(), 3, nullptr, job.record, 1000, nullptr, 20, 1), 0u);
        EXPECT_EQ(job.Wait(), c.want) << c.result;
        EXPECT_EQ(job.record.m_Data.GetSize(), 0u);
    }
}

TEST(HubraTimeouts, DeviceJobTimeouts)
{
    EXPECT_EQ(CHUBRAConnection::DevJobTimeout(64, 30000), 90000u);
    EXPECT_EQ(CHUBRAConnection::DevJobTimeout(64, 100000), 110000u);
    EXPECT_EQ(CHUBRAConnection::DevJobTimeout(16, 30000), 40000u);
}

TEST_F(HubraPty, RequestFileAndReplyFile)
{
    Connect();
    testsupport::TempDir dir;
    const std::string requestFile = dir / "request.bin";
    const std::string fileContent = Pattern(3000, 5);
    testsupport::WriteFile(requestFile, fileContent);
    const std::string replyFile = Pattern(1500, 6);
    sibsim::HubraAnswer withFile = Answer("with file");
    withFile.withFile = true;
    withFile.file = replyFile;
    peer.SetAnswer(0, withFile);
    Pending job;
    const std::string data = "req";
    ASSERT_EQ(hubra->StartPTDevJob(data.data(), 3, requestFile.c_str(), job.record, 1000, nullptr, 20, 2), 0u);
    ASSERT_EQ(job.Wait(), 0u);
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].withFile);
    EXPECT_EQ(requests[0].file, fileContent);
    EXPECT_EQ(requests[0].fileTextFlag, 0);
    const std::string name = requestFile + std::string(1, '\0');
    EXPECT_EQ(requests[0].data, data + name) << "the file name travels behind the data";
    EXPECT_EQ(LE32(requests[0].descriptor, 16), 3u + name.size());
    EXPECT_EQ(std::ifstream(requestFile).good(), true) << "the caller's file stays";

    EXPECT_EQ(Str(job.record.m_Data), "with file");
    const std::string got = job.record.m_Text;
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.find("KR_"), std::string::npos) << got;
    EXPECT_EQ(ReadFile(got), replyFile);
    std::remove(got.c_str());
}

TEST_F(HubraPty, NoAcksMeansThreeSendsThenGivingUp)
{
    Connect();
    peer.SetSilent(true);
    CGlbMem reply;
    uint8_t type = 0;
    std::atomic<uint32_t> rc{kStatusRunning};
    std::thread caller([&] { rc = DoHb("lonely", reply, type); });
    // The deadline restarts when a send completes: the clock is moved on
    // until the job gives up.
    EXPECT_TRUE(Eventually([&] {
        PassDeadline();
        return rc.load() != kStatusRunning;
    }));
    caller.join();
    EXPECT_EQ(rc.load(), 0x120064u);
    EXPECT_TRUE(Eventually([&] { return peer.DataPdus() == 3; })) << "one send and two resends";
    EXPECT_EQ(peer.DataPdus(), 3u);
}

TEST_F(HubraPty, NoReplyAliveAndCancelOnTheInjectedClock)
{
    Connect();
    // Acknowledged but never answered: no reply.
    peer.SetHoldReply(true);
    // The reply deadline starts once the request is acknowledged.
    EXPECT_EQ(DoHbPastItsDeadline("wait", 0, [&] { EXPECT_EQ(peer.Requests().size(), 1u); }), kErrReplyTimeout);
    // Alive PDUs keep the job waiting past its deadline.
    peer.SetAnswer(0, Answer("late"));
    {
        CGlbMem reply;
        uint8_t type = 0;
        std::atomic<uint32_t> rc{kStatusRunning};
        const size_t before = peer.Requests().size();
        std::thread caller([&] { rc = DoHb("wait", reply, type, 1000); });
        EXPECT_TRUE(Eventually([&] { return peer.Requests().size() > before; }));
        // Each alive PDU restarts the deadline from the clock as the job reads it.
        // Each is sent before the clock moves, so the job hears it before it
        // can find its deadline passed.
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(peer.SendAlive());
            clock.Advance(100000);
        }
        EXPECT_EQ(rc.load(), kStatusRunning) << "alive PDUs outlast the deadline";
        EXPECT_TRUE(peer.Release());
        caller.join();
        EXPECT_EQ(rc.load(), 0u);
        EXPECT_EQ(Str(reply), "late");
    }
    // The concentrator cancels.
    peer.SetHoldReply(false);
    peer.SetCancelInsteadOfReply(true);
    CGlbMem reply;
    uint8_t type = 0;
    EXPECT_EQ(DoHb("cancel me", reply, type), kErrCancelled);
}

TEST_F(HubraPty, CallersCancelWhileSendingSendsACancelPdu)
{
    Connect();
    peer.SetSilent(true);
    CGlbMem reply;
    uint8_t type = 0;
    std::atomic<uint32_t> rc{kStatusRunning};
    std::thread caller([&] { rc = DoHb(Pattern(5000), reply, type); });
    EXPECT_TRUE(Eventually([&] { return peer.DataPdus() >= 4; }));
    EXPECT_EQ(hubra->CancelSyncJob(), 0u);
    caller.join();
    EXPECT_EQ(rc.load(), kErrCancelled);
    EXPECT_TRUE(Eventually([&] { return peer.CancelsReceived() == 1; }));
    EXPECT_EQ(peer.DataPdus(), 4u) << "the fifth segment never went";
}

TEST_F(HubraPty, AsciiConversionPortSendsAndReadsSixBitText)
{
    port->SetASCIIConversionNeededFlag();
    Connect();
    const std::string answer = Pattern(700, 8);
    peer.SetAnswer(3, Answer(answer));
    CGlbMem reply;
    uint8_t type = 3;
    const std::string request = Pattern(300, 4);
    ASSERT_EQ(DoHb(request, reply, type), 0u);
    EXPECT_EQ(Str(reply), answer);
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].textFlag, 1);
    EXPECT_EQ(requests[0].part, sibsim::ToText(request, true)) << "the concentrator's 6-bit form";
    EXPECT_EQ(requests[0].data, request);
    for (unsigned char c : requests[0].part)
        EXPECT_EQ(c & 0xC0, 0x40);
}

TEST_F(HubraPty, AsciiConversionReplyWhoseHeaderLengthIsNotItsSizeIsRefused)
{
    port->SetASCIIConversionNeededFlag();
    Connect();
    const std::string answer = Pattern(700, 9);
    const int64_t textSize = static_cast<int64_t>(sibsim::ToText(answer, true).size());
    for (int64_t length : {textSize - 1, textSize + 1, int64_t{0}, int64_t{0xFFFFFFFF}}) {
        sibsim::HubraAnswer a = Answer(answer, 0, 0x21);
        a.headerLength = length;
        peer.SetAnswer(3, a);
        CGlbMem reply;
        ASSERT_TRUE(reply.AddTail("old", 3));
        uint8_t type = 3;
        EXPECT_EQ(DoHb("ask", reply, type), kErrInternal) << length;
        EXPECT_EQ(reply.GetSize(), 0u) << length;
        EXPECT_EQ(type, 0x21) << "the type byte is taken before the length is checked";
    }
    // The same reply with its right length comes through afterwards.
    peer.SetAnswer(3, Answer(answer));
    CGlbMem reply;
    uint8_t type = 3;
    ASSERT_EQ(DoHb("ask", reply, type), 0u);
    EXPECT_EQ(Str(reply), answer);
}

TEST_F(HubraPty, ALateReplyGoesToNoOtherRequest)
{
    Connect();
    peer.SetAnswer(7, Answer("first"));
    peer.SetAnswer(8, Answer("second"));
    peer.SetHoldReply(true);
    ASSERT_EQ(DoHbPastItsDeadline("one", 7), kErrReplyTimeout);
    // The first reply comes while the second request waits for its own.
    CGlbMem reply;
    uint8_t type = 8;
    std::atomic<uint32_t> rc{kStatusRunning};
    std::thread caller([&] { rc = DoHb("two", reply, type); });
    EXPECT_TRUE(Eventually([&] { return peer.Requests().size() == 2; }));
    EXPECT_TRUE(Eventually([&] { return peer.Release(); }));
    caller.join();
    EXPECT_EQ(rc.load(), 0u);
    EXPECT_EQ(Str(reply), "second");
    EXPECT_EQ(type, 8);
    for (int i = 0; i < 10; ++i) {
        CGlbMem next;
        uint8_t nextType = static_cast<uint8_t>(i % 2 ? 7 : 8);
        ASSERT_EQ(DoHb("again", next, nextType), 0u) << i;
        EXPECT_EQ(Str(next), i % 2 ? "first" : "second") << i;
    }
}
