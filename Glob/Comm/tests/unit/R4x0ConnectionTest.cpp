// The R4x0 connection over an in-memory line: the wake-up before each
// operation, the telegrams it sends, the short replies, the fault transfer
// with its ACK and NAK requests, progress and cancel.
#include "Comm/CommResults.h"
#include "Comm/TelqR4x0Connection.h"
#include "Comm/TelquistProtocol.h"
#include "Comm/TelquistResults.h"
#include "Util/GlbMem.h"
#include "common/PortFixture.h"
#include "common/Recorders.h"
#include "common/TelquistFrame.h"
#include "sibling/telquist/TelquistFields.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace comm;
using namespace commtest;
using namespace TelquistInternas;

namespace {

std::string Framed(const std::string& payload) { return TelquistFrame(18, payload); }

// A short reply is a single character between the start and end bytes, with neither address nor
// check character.
std::string Short(char c) { return std::string("\x02") + c + "\x03"; }
const std::string kAck = Short('\x06');

// The letter of a request written to the line.
char Letter(const std::string& written) { return written.size() > 5 ? written[5] : '\0'; }

// The four digits after the letter give address 1; then come 31 type digits running 0, 1, 2 in
// turn.
std::string TypesReply()
{
    std::string r = "?0001";
    for (int i = 0; i < 31; ++i)
        r += static_cast<char>('0' + i % 3);
    return r;
}

// A fault of four channels (one binary, kind 3), 12 bits, in telegrams 0..3.
struct FakeFault {
    // The index is the telegram number, which FakeRecorder uses to pick its answer.
    std::vector<std::string> telegrams;
    FakeFault()
    {
        // The closing 0123 is decimal: GetHeadData is expected to return 123 milliseconds.
        telegrams.push_back("M0000" + std::string(6, '.') + "150326 134559" + "FEEDER SOUTH 7  " + "041" + "0FA" +
                            "2" + "10" + "." + "0123");
        // Each frame is four 3-digit hex values and a semicolon. The telegrams hold 2, 1 and 2
        // frames, so a complete transfer has 5.
        const char* frames[3] = {"7FF000FFF000;7FF000FFF000;", "800001FFE010;", "7FE002FFD000;7FF000FFF000;"};
        for (uint32_t i = 1; i <= 3; ++i)
            telegrams.push_back("M" + WriteH4(i) + frames[i - 1]);
    }
};

// A recorder behind the line: ACK to 'B', the fault on 'M', ACK and NAK.
class FakeRecorder {
public:
    std::string other; // the reply to any other request
    int wrongTimes = 0; // telegram 3 goes out with a wrong number this often
    std::function<void()> onTelegram2;

    // Keeps the place in the transfer in last_: 'M' starts again at the head, ACK moves on by one
    // and NAK leaves it, so the same telegram goes out again. The wake-up 'B' is answered without
    // touching it.
    std::string Answer(const std::string& written)
    {
        switch (Letter(written)) {
        case 'B': return kAck;
        case 'M': last_ = 0; break;
        case '\x06': last_ += 1; break;
        case '\x15': break;
        default: return other;
        }
        if (last_ == 2 && onTelegram2)
            onTelegram2();
        // An ACK after telegram 3 would make at() throw, so a connection that asks for too much
        // does not go unnoticed.
        std::string t = fault_.telegrams.at(static_cast<size_t>(last_));
        // The number is changed before framing. The frame itself stays well formed, and only the
        // telegram number can give the connection a reason to refuse it.
        if (last_ == 3 && wrongTimes > 0) {
            --wrongTimes;
            t.replace(1, 4, "0004");
        }
        return Framed(t);
    }

private:
    FakeFault fault_;
    int last_ = 0;
};

class R4x0Conn : public PortFixture {
protected:
    CTelqR4x0Connection* conn = nullptr;
    FakeRecorder recorder;

    void SetUp() override
    {
        // This override replaces the base version, so the base must be called first; the port is
        // then opened before the connection is bound to it.
        PortFixture::SetUp();
        OpenPort();
        conn = new CTelqR4x0Connection;
        ASSERT_EQ(conn->Init(port.get(), 18ul, 1, 0), 0u);
        port->AddConn(conn);
        conn->SetTimeouts(2000, 2000);
        // The responder refers to the fixture's recorder, so what a test later assigns to
        // recorder.other or wrongTimes takes effect at the next request.
        port->Line().SetResponder([this](const std::string& w) { return recorder.Answer(w); });
    }
    // Returns a copy of everything written since the start of the test. Tests fetch it again after
    // each operation, and the counts add up.
    std::vector<std::string> Writes() const { return port->Line().Writes(); }
};

} // namespace

TEST_F(R4x0Conn, WakesTheDeviceBeforeEachRequest)
{
    recorder.other = Framed(TypesReply());
    R400StartSelInfoTp info;
    ASSERT_EQ(conn->GetStartSelTypes(&info), 0u);
    EXPECT_EQ(+info.address, 1);
    std::vector<std::string> w = Writes();
    ASSERT_EQ(w.size(), 2u);
    // The literals are split because a hex escape takes in all hex digits that follow: "\x020001B"
    // would be one escape.
    EXPECT_EQ(w[0], "\x02" "0001B" "\x03");
    // The character before the end byte is a check: the sum of the characters after the start
    // byte, modulo 128. Here the sum is 0x1C1, which leaves 0x41. The wake-up has none.
    EXPECT_EQ(w[1], "\x02" "0001?0001" "\x41\x03");

    recorder.other = kAck;
    ASSERT_EQ(conn->DeleteFault(0x12, 3), 0u);
    w = Writes();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[2], "\x02" "0001B" "\x03");
    // The fault number 0x12 is written with four hex digits and the second argument with two,
    // giving 001203.
    EXPECT_EQ(w[3], "\x02" "0001L001203" "\x33\x03");
}

TEST_F(R4x0Conn, ShortReplies)
{
    struct Case {
        const char* what;
        std::string reply;
        bool data;
        uint32_t rc;
    } cases[] = {
        {"ACK without data", kAck, false, 0},
        {"ACK where data were expected", kAck, true, kErrTqFormat},
        {"F", Short('F'), false, kErrTqAnswerF},
        {"N", Short('N'), true, kErrTqAnswerN},
        {"X", Short('X'), false, kErrTqRefused},
    };
    for (const Case& c : cases) {
        recorder.other = c.reply;
        R400StartSelInfoTp info;
        // The data flag picks the operation, since the same ACK completes a delete but is a format
        // error for a request that needs data.
        EXPECT_EQ(c.data ? conn->GetStartSelTypes(&info) : conn->DeleteFault(1, 1), c.rc) << c.what;
    }
}

// The refusal is reported only when the retries are used up. They repeat the delete alone, without
// another wake-up.
TEST_F(R4x0Conn, XEndsTheRequestAfterTheJobsRetries)
{
    recorder.other = Short('X');
    EXPECT_EQ(conn->DeleteFault(0x12, 3), kErrTqRefused);
    const std::vector<std::string> w = Writes();
    ASSERT_EQ(w.size(), 6u); // the wake-up, the first try and four retries
    for (size_t k = 1; k < w.size(); ++k)
        EXPECT_EQ(Letter(w[k]), 'L') << k;
}

TEST_F(R4x0Conn, ArgumentsCheckedBeforeAnythingIsSent)
{
    R400StartSelParamTp p{};
    CGlbMem dir;
    std::string name;
    // 0x10000 does not fit into the four hex digits of the request, nor 256 into two.
    EXPECT_EQ(conn->DeleteFault(0x10000, 0), kErrParam);
    EXPECT_EQ(conn->DeleteFault(0, 256), kErrParam);
    EXPECT_EQ(conn->GetStartSelParams(256, &p), kErrParam);
    EXPECT_EQ(conn->SetStartSelParams(1, 10, &p), kErrParam);
    // The other arguments are now in range, so valueW alone causes the refusal.
    p.valueW = 4;
    EXPECT_EQ(conn->SetStartSelParams(1, 1, &p), kErrParam);
    EXPECT_EQ(conn->GetDir(0, &dir, nullptr), kErrParam);
    EXPECT_EQ(conn->GetFault(1, 1, 0x10000, nullptr), kErrParam);
    // Not even the wake-up may have gone out.
    EXPECT_TRUE(Writes().empty());
}

TEST_F(R4x0Conn, OsciTypeIsTwoOrThree)
{
    EXPECT_EQ(conn->GetOsciType(), OsciType_BinaryFirst);
    conn->SetOsciType(3);
    EXPECT_EQ(conn->GetOsciType(), OsciType_AnalogFirst);
    conn->SetOsciType(4);
    // An unknown type sets the default again; it does not keep the 3 set before.
    EXPECT_EQ(conn->GetOsciType(), OsciType_BinaryFirst);
    EXPECT_EQ(conn->GetLongTimeout(), 2000u);
}

TEST_F(R4x0Conn, GetFaultGoesOnWithAckAndReportsProgress)
{
    conn->SetOsciType(3);
    RecordingTarget target;
    WndMsgTp wnd{&target, 0x4711};
    ASSERT_EQ(conn->SetCallbackInfo(&wnd, nullptr), 0u);
    CR4xyDAUData fault;
    ASSERT_EQ(conn->GetFault(0x12, 3, 3, &fault), 0u);
    const std::vector<std::string> w = Writes();
    // The wake-up, the head request and one ACK for each of the three data telegrams. The last
    // telegram is not acknowledged.
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0], "\x02" "0001B" "\x03");
    EXPECT_EQ(w[1], "\x02" "0001M0012030000" "\x74\x03");
    for (size_t k = 2; k < 5; ++k)
        EXPECT_EQ(w[k], "\x02" "0001\x06" "\x03") << k;
    ASSERT_NE(fault.GetHeadData(), nullptr);
    EXPECT_EQ(fault.GetHeadData()->GetSize(), 42u);
    ASSERT_EQ(fault.GetNrSegments(), 4);
    R4xySegmentTp events{};
    // The segment is raw memory, so its header is copied into a struct instead of being read
    // through a cast pointer.
    std::memcpy(&events, fault.GetSegment(0)->GetPtr(), sizeof events);
    EXPECT_EQ(+events.type, '2');
    R4xySegmentTp first{};
    std::memcpy(&first, fault.GetSegment(1)->GetPtr(), sizeof first);
    EXPECT_EQ(+first.count, 5u);
    // 8 bytes, then 4 for each of the 5 frames collected from the three telegrams.
    EXPECT_EQ(fault.GetSegment(1)->GetSize(), 8u + 5 * 4);
    const auto msgs = target.Msgs();
    ASSERT_EQ(msgs.size(), 5u);
    // One message follows each telegram, the head included: 0x8001 after the head up to 0x8004
    // after telegram 3. A final message with 1000 in both parameters closes the transfer.
    for (uintptr_t k = 0; k < 4; ++k) {
        EXPECT_EQ(+msgs[k].wParam, 0x8001u + k);
        EXPECT_EQ(+msgs[k].lParam, 1000);
    }
    EXPECT_EQ(+msgs[4].wParam, 1000u);
    EXPECT_EQ(+msgs[4].lParam, 1000);
}

TEST_F(R4x0Conn, AWrongTelegramIsAskedForAgainWithNak)
{
    recorder.wrongTimes = 1;
    CR4xyDAUData fault;
    ASSERT_EQ(conn->GetFault(0x12, 3, 3, &fault), 0u);
    const std::vector<std::string> w = Writes();
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[5], "\x02" "0001\x15" "\x03");
    const auto times = port->Line().WriteTimes();
    // The NAK waits at least the repeat delay after the ACK that brought the wrong telegram.
    EXPECT_GE(times[5] - times[4], std::chrono::milliseconds(CTelqR4x0Connection::kRepeatDelayMs));
    EXPECT_EQ(fault.GetNrSegments(), 4);

    // With the repeat wrong as well, the transfer gives up. The fault object still holds the first
    // transfer's data, and the failure must leave it empty.
    recorder.wrongTimes = 2;
    EXPECT_EQ(conn->GetFault(0x12, 3, 3, &fault), kErrTqFormat);
    EXPECT_EQ(fault.GetNrSegments(), 0);
    EXPECT_EQ(fault.GetHeadData(), nullptr);
}

// Only ACK and NAK go out once: a spoiled reply to 'M' is asked for again
// by the job, since 'M' starts the fault anew.
TEST_F(R4x0Conn, TheHeadRequestKeepsTheJobsRetries)
{
    int spoiled = 0;
    port->Line().SetResponder([&](const std::string& w) {
        std::string reply = recorder.Answer(w);
        // Flips one bit just before the end byte, in the first answer to 'M' only. The counter is
        // not touched by other requests.
        if (Letter(w) == 'M' && spoiled++ == 0)
            reply[reply.size() - 2] ^= 1;
        return reply;
    });
    CR4xyDAUData fault;
    ASSERT_EQ(conn->GetFault(0x12, 3, 3, &fault), 0u);
    const std::vector<std::string> w = Writes();
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[1], w[2]);
    EXPECT_EQ(Letter(w[2]), 'M');
    EXPECT_EQ(fault.GetNrSegments(), 4);
}

TEST_F(R4x0Conn, GetHeadDataStopsAfterTheHead)
{
    R400HeadDataTp head;
    ASSERT_EQ(conn->GetHeadData(0x12, 3, &head), 0u);
    const std::vector<std::string> w = Writes();
    ASSERT_EQ(w.size(), 3u);
    // A wake-up goes out where a full transfer would send its first ACK, so no data telegram is
    // requested.
    EXPECT_EQ(w[2], "\x02" "0001B" "\x03");
    EXPECT_EQ(std::string(head.name, 16), "FEEDER SOUTH 7  ");
    EXPECT_EQ(+head.trigger.milliseconds, 123);
    EXPECT_EQ(+head.analogChannels, 3);
}

namespace {

// Notes a cancel between two telegrams; the next telegram's recycling
// follows before the transfer looks at it.
class CancelThenRecycle : public comm::IMsgTarget {
public:
    CTelqR4x0Connection* conn = nullptr;
    // 99 is neither result the test expects, so it shows when post never reached the two calls.
    uint32_t cancelRc = 99, recycleRc = 99;
    void post(uint32_t, uintptr_t wParam, intptr_t) override
    {
        // 0x8002 is posted after telegram 1, when the transfer still has two telegrams to fetch.
        if (wParam != 0x8002)
            return;
        // The order matters: if recycling wiped out the noted cancel, the transfer would run on to
        // its end.
        cancelRc = conn->CancelSyncJob();
        recycleRc = conn->RecycleSyncJob();
    }
};

} // namespace

TEST_F(R4x0Conn, ACancelBetweenTelegramsIsNotLost)
{
    CancelThenRecycle target;
    target.conn = conn;
    WndMsgTp wnd{&target, 1};
    ASSERT_EQ(conn->SetCallbackInfo(&wnd, nullptr), 0u);
    CR4xyDAUData fault;
    EXPECT_EQ(conn->GetFault(0x12, 3, 3, &fault), kErrCancelled);
    EXPECT_EQ(target.cancelRc, 0u);
    EXPECT_EQ(target.recycleRc, 0u);
    EXPECT_EQ(Writes().size(), 3u); // wake-up, head and telegram 1
    EXPECT_EQ(fault.GetNrSegments(), 0);
    // The next operation runs as usual.
    recorder.other = kAck;
    // The cancel applies to the interrupted transfer only and must not end the next request.
    EXPECT_EQ(conn->DeleteFault(1, 1), 0u);
}

TEST_F(R4x0Conn, TheFactorysConnectionOfSemantic18)
{
    CConnection* made = nullptr;
    // 18 selects the connection class and 3 is the device address, seen as 0003 in the request
    // below.
    ASSERT_EQ(port->CreateConn(18, 3, 0, made), 0u);
    auto* r4x0 = dynamic_cast<CTelqR4x0Connection*>(made);
    ASSERT_NE(r4x0, nullptr);
    // Replaces the fixture's responder. The wake-up still needs its ACK, or the delete would not
    // be sent.
    port->Line().SetResponder([](const std::string& w) { return Letter(w) == 'B' ? kAck : Short('F'); });
    EXPECT_EQ(r4x0->DeleteFault(1, 2), kErrTqAnswerF);
    ASSERT_EQ(Writes().size(), 2u);
    // Twelve characters are the start byte and the text up to the check character, which is left
    // out.
    EXPECT_EQ(Writes()[1].substr(0, 12), "\x02" "0003L000102");
}
