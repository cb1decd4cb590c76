// The R4x0 connection against the simulated R4x0 over a pty: the fault of
// either kind arrives as the simulator holds it, with its progress; a
// telegram of a wrong number is asked for again with NAK; the head alone; the short
// requests; a cancel between two telegrams.
#include "common/R410PtyLink.h"

#include "sibsim/R4x0Peer.h"

#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Comm/TelqR4x0Connection.h"
#include "Comm/TelquistResults.h"
#include "Util/GlbMem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace comm;
using namespace r410kit;
using namespace TelquistInternas;

namespace {

constexpr int kAddress = 1;

// The entries stay raw bytes because their layout depends on the head: type '2' segments hold
// 7-byte events, type '1' segments 4-byte samples.
struct Seg {
    R4xySegmentTp head;
    std::string entries;
};

// Copies each segment out of the record's memory, so the result stays valid when the record is
// reused. The entry length is the block size less the head, so each block must be at least as
// large as a head.
std::vector<Seg> Segments(CR4xyDAUData& record)
{
    std::vector<Seg> out;
    for (int n = 0; n < record.GetNrSegments(); ++n) {
        CGlbMem* m = record.GetSegment(n);
        Seg s{};
        std::memcpy(&s.head, m->GetPtr(), sizeof s.head);
        s.entries.assign(reinterpret_cast<const char*>(m->GetPtr()) + sizeof s.head, m->GetSize() - sizeof s.head);
        out.push_back(s);
    }
    return out;
}

// Mirrors the bit order: bit 0 is shifted in first and ends as bit 7, so 0x01 becomes 0x80 and
// 0x03 becomes 0xC0.
uint8_t Reversed(uint8_t b)
{
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
        r = static_cast<uint8_t>(r << 1 | ((b >> k) & 1));
    return r;
}

// The parameter is the recorder kind, 2 or 3. It goes to the simulator, the demo fault and the
// connection alike, and the expected channel order and event polarity follow from it.
class R4x0Transfer : public ::testing::TestWithParam<int> {
protected:
    std::unique_ptr<sibsim::R4x0Peer> peer;
    std::unique_ptr<CPort> port;
    // Points to the connection the port created; the tests never delete it, and it is not used
    // once TearDown has reset the port.
    CTelqR4x0Connection* conn = nullptr;
    // The reference for the comparisons: the same fault is given to the simulator, and the tests
    // take their telegram and frame counts from it.
    sibsim::R4x0Fault fault;

    void SetUp() override
    {
        peer = std::make_unique<sibsim::R4x0Peer>(GetParam(), kAddress);
        fault = sibsim::DemoR4x0Fault(GetParam(), 12, 3, 1, 100);
        // The tests ask for the fault by this same pair, 0x12 and 3.
        peer->AddFault(0x12, 3, fault);
        ASSERT_TRUE(OpenPtyPort(peer->Server(), 115200, port));
        CConnection* c = nullptr;
        ASSERT_EQ(port->CreateConn(18, kAddress, 0, c), 0u);
        conn = dynamic_cast<CTelqR4x0Connection*>(c);
        ASSERT_NE(conn, nullptr);
        conn->SetOsciType(GetParam());
        conn->SetTimeouts(2000, 2000);
    }
    // Runs even when an ASSERT ended SetUp early, so the port may still be empty here. The port
    // goes first, while the simulator is still serving the line.
    void TearDown() override
    {
        port.reset();
        if (peer)
            peer->Server().Stop();
    }

    // The record holds the simulator's fault: events first, then samples.
    void ExpectTheSimulatorsFault(CR4xyDAUData& rec)
    {
        // A failed ASSERT leaves only this helper; the calling test carries on with its own
        // checks.
        ASSERT_NE(rec.GetHeadData(), nullptr);
        EXPECT_EQ(rec.GetHeadData()->GetSize(), 42u);
        const std::vector<Seg> s = Segments(rec);
        ASSERT_EQ(s.size(), 4u);
        EXPECT_EQ(+s[0].head.type, '2');
        // Kind 2 numbers the binary channel 1 and the analog ones 2 to 4; kind 3 numbers the
        // analog ones 1 to 3 and the binary one 4. The event segment comes first in the record
        // either way.
        const int binaryChannel = GetParam() == 2 ? 1 : 4;
        EXPECT_EQ(+s[0].head.channel, binaryChannel);
        // Events at each change (and the last two frames of the last telegram).
        size_t k = 0;
        // No 8-bit state equals -1, so frame 0 always yields an event.
        int last = -1;
        const size_t frames = fault.Frames();
        for (size_t f = 0; f < frames; ++f) {
            // With five frames in states A A B B B, frame 1 is skipped, frames 0 and 2 are
            // changes, and frames 3 and 4 count as the last two: four events in all.
            const uint8_t state = fault.binary[0][f];
            if (state == last && f + 2 < frames)
                continue;
            last = state;
            ASSERT_LT(7 * k, s[0].entries.size()) << f;
            R4xyEventTp e{};
            std::memcpy(&e, s[0].entries.data() + 7 * k, 7);
            // Kind 2 delivers the states inverted as well as mirrored: a simulator state of 0x01
            // becomes 0xFE and then 0x7F. For kind 3 it is only mirrored, to 0x80.
            EXPECT_EQ(+e.state, Reversed(GetParam() == 2 ? static_cast<uint8_t>(~state) : state)) << f;
            ++k;
        }
        EXPECT_EQ(+s[0].head.count, k);
        for (size_t c = 0; c < 3; ++c) {
            const Seg& seg = s[1 + c];
            EXPECT_EQ(+seg.head.type, '1');
            EXPECT_EQ(+seg.head.channel, GetParam() == 2 ? c + 2 : c + 1);
            // Samples are not thinned out as events are: one 4-byte value per frame, with nothing
            // behind the last. Both sizes are asserted before the loop reads by offset.
            ASSERT_EQ(+seg.head.count, frames);
            ASSERT_EQ(seg.entries.size(), 4 * frames);
            for (size_t f = 0; f < frames; ++f) {
                int32_t v = 0;
                std::memcpy(&v, seg.entries.data() + 4 * f, 4);
                ASSERT_EQ(v, fault.analog[c][f]) << c << " " << f;
            }
        }
    }
};

} // namespace

TEST_P(R4x0Transfer, GetFaultGivesTheSimulatorsFault)
{
    Progress progress;
    WndMsgTp wnd{&progress, 0x400};
    ASSERT_EQ(conn->SetCallbackInfo(&wnd, nullptr), 0u);
    CR4xyDAUData rec;
    const int last = fault.LastTelegram();
    ASSERT_EQ(conn->GetFault(0x12, 3, last, &rec), 0u);
    ExpectTheSimulatorsFault(rec);
    const auto msgs = progress.Msgs();
    // One message for each telegram from 0, the head, to the last, then a closing one. Telegram i
    // reports 0x8000 with i + 1 in the low bits, so the head gives 0x8001 and the first data
    // telegram 0x8002.
    ASSERT_EQ(msgs.size(), static_cast<size_t>(last) + 2);
    for (int i = 0; i <= last; ++i)
        EXPECT_EQ(msgs[static_cast<size_t>(i)], std::make_pair(uintptr_t{0x8000u | (i + 1u)}, intptr_t{1000}));
    EXPECT_EQ(msgs.back(), std::make_pair(uintptr_t{1000}, intptr_t{1000}));
    const auto requests = peer->Requests();
    // The wake-up, the head request and one ACK for each of the telegrams 1 to last. The head
    // request carries the fault's 0x12 and 3 as the digits 12 and 03.
    ASSERT_EQ(requests.size(), static_cast<size_t>(last) + 2);
    EXPECT_EQ(requests[0], "0001B");
    EXPECT_EQ(requests[1], "0001M0012030000");
    EXPECT_EQ(requests[2], "0001\x06");
}

TEST_P(R4x0Transfer, AWrongNumberIsAskedForAgainWithNak)
{
    peer->SetWrongNumber(3, 1);
    CR4xyDAUData rec;
    ASSERT_EQ(conn->GetFault(0x12, 3, fault.LastTelegram(), &rec), 0u);
    ExpectTheSimulatorsFault(rec);
    const auto requests = peer->Requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(fault.LastTelegram()) + 3);
    // Requests 2, 3 and 4 are the ACKs that fetch telegrams 1, 2 and 3. The NAK at 5 fetches
    // telegram 3 again, and the ACK at 6 moves on to telegram 4.
    EXPECT_EQ(requests[5], "0001\x15");
    EXPECT_EQ(requests[6], "0001\x06");

    // The record still holds the first transfer here, so the checks below also show that a failed
    // transfer leaves no old segments or head behind.
    peer->SetWrongNumber(3, 2);
    EXPECT_EQ(conn->GetFault(0x12, 3, fault.LastTelegram(), &rec), kErrTqFormat);
    EXPECT_EQ(rec.GetNrSegments(), 0);
    EXPECT_EQ(rec.GetHeadData(), nullptr);
}

namespace {

// One way the recorder spoils fault telegram 3, and the transfer's result
// when it does so twice in a row.
struct Spoil {
    // Names the case in the trace of a failing check.
    const char* what;
    void (sibsim::R4x0Peer::*set)(int, int);
    uint32_t twice;
};

// The second failure decides the code, so each kind of damage keeps its own result instead of a
// common one.
const Spoil kSpoils[] = {
    {"wrong number", &sibsim::R4x0Peer::SetWrongNumber, kErrTqFormat},
    {"wrong check field", &sibsim::R4x0Peer::SetWrongCheck, kErrTgCorrupt},
    {"dropped", &sibsim::R4x0Peer::SetDrop, kErrReplyTimeout},
};

} // namespace

// ACK goes out once per telegram: only NAK fetches the spoiled one again.
TEST_P(R4x0Transfer, ASpoiledTelegramIsFetchedAgainWithNak)
{
    // A dropped telegram costs one reply time-out.
    conn->SetTimeouts(1000, 1000);
    const int last = fault.LastTelegram();
    for (const Spoil& spoil : kSpoils) {
        SCOPED_TRACE(spoil.what);
        // The simulator's request list grows over the whole loop, so each round looks only at what
        // was added after this count.
        const size_t before = peer->Requests().size();
        (peer.get()->*spoil.set)(3, 1);
        CR4xyDAUData rec;
        ASSERT_EQ(conn->GetFault(0x12, 3, last, &rec), 0u);
        ExpectTheSimulatorsFault(rec);
        const auto all = peer->Requests();
        const std::vector<std::string> requests(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_EQ(requests.size(), static_cast<size_t>(last) + 3);
        for (size_t k = 2; k < requests.size(); ++k)
            EXPECT_EQ(requests[k], k == 5 ? "0001\x15" : "0001\x06") << k;
    }
}

TEST_P(R4x0Transfer, ATelegramSpoiledTwiceEndsTheTransfer)
{
    // The dropped case waits out two reply time-outs, one for the ACK and one for the NAK.
    conn->SetTimeouts(1000, 1000);
    for (const Spoil& spoil : kSpoils) {
        SCOPED_TRACE(spoil.what);
        const size_t before = peer->Requests().size();
        (peer.get()->*spoil.set)(3, 2);
        CR4xyDAUData rec;
        EXPECT_EQ(conn->GetFault(0x12, 3, fault.LastTelegram(), &rec), spoil.twice);
        EXPECT_EQ(rec.GetNrSegments(), 0);
        EXPECT_EQ(rec.GetHeadData(), nullptr);
        // Wake-up, head, ACK for telegrams 1 to 3, one NAK.
        EXPECT_EQ(peer->Requests().size() - before, 6u);
    }
}

TEST_P(R4x0Transfer, GetHeadDataStopsAfterTheHead)
{
    R400HeadDataTp head;
    ASSERT_EQ(conn->GetHeadData(0x12, 3, &head), 0u);
    // A second wake-up goes out where a full transfer would send its first ACK, so no data
    // telegram is requested.
    EXPECT_EQ(peer->Requests(), (std::vector<std::string>{"0001B", "0001M0012030000", "0001B"}));
    // The name fills its 16 characters with trailing blanks, so the length is given instead of
    // relying on a terminator.
    EXPECT_EQ(std::string(head.name, 16), "FEEDER SOUTH 7  ");
    EXPECT_EQ(+head.analogChannels, 3);
    EXPECT_EQ(+head.binaryChannels, 1);
    EXPECT_EQ(+head.trigger.milliseconds, 507);
    EXPECT_EQ(+head.trigger.year, 2026);
    EXPECT_EQ(+head.lastTelegram, 0);
}

TEST_P(R4x0Transfer, ShortRequestsAndRefusals)
{
    R400StartSelInfoTp info;
    ASSERT_EQ(conn->GetStartSelTypes(&info), 0u);
    R400StartSelParamTp p;
    ASSERT_EQ(conn->GetStartSelParams(4, &p), 0u);
    EXPECT_EQ(+p.kind, 1);
    // Two fields are changed in the set just read and the whole set is written back, so the second
    // read must show the new values and not the simulator's defaults.
    p.valueX = -3;
    p.blocks[2].c = 0x44;
    ASSERT_EQ(conn->SetStartSelParams(4, 1, &p), 0u);
    R400StartSelParamTp back;
    ASSERT_EQ(conn->GetStartSelParams(4, &back), 0u);
    EXPECT_EQ(+back.valueX, -3);
    EXPECT_EQ(+back.blocks[2].c, 0x44);
    ASSERT_EQ(conn->DeleteFault(0x12, 3), 0u);
    EXPECT_EQ(peer->Deleted(), (std::vector<std::pair<int, int>>{{0x12, 3}}));

    // The line ending in 0002 is handed over second but must come out at index 0, so the directory
    // does not keep the order of the reply.
    peer->SetDir(1, "FEEDER SOUTH", {"150326 1345590001.", "140326 0810000002."});
    CGlbMem dir;
    std::string name;
    ASSERT_EQ(conn->GetDir(1, &dir, &name), 0u);
    ASSERT_EQ(dir.GetSize(), 2 * sizeof(R4x0DirEntryTp));
    EXPECT_EQ(+reinterpret_cast<const R4x0DirEntryTp*>(dir.GetPtr())[0].valueV, 2);

    peer->SetRefusals('F', 1);
    EXPECT_EQ(conn->DeleteFault(1, 1), kErrTqAnswerF);
    peer->SetRefusals('N', 1);
    EXPECT_EQ(conn->GetStartSelTypes(&info), kErrTqAnswerN);
    // The refusals outnumber the single request by far, so repeating it would not get past them.
    // This stays the last step because those left over would meet the next request.
    peer->SetRefusals('X', 100);
    EXPECT_EQ(conn->DeleteFault(1, 1), kErrTqRefused);
}

namespace {

// Cancels when the first data telegram is in: no job runs then.
class CancelAfterFirst : public comm::IMsgTarget {
public:
    CTelqR4x0Connection* conn = nullptr;
    void post(uint32_t, uintptr_t wParam, intptr_t) override
    {
        // 0x8002 is the progress message of telegram 1; the head's 0x8001 must not trigger the
        // cancel.
        if (wParam == 0x8002)
            conn->CancelSyncJob();
    }
};

} // namespace

TEST_P(R4x0Transfer, ACancelBetweenTwoTelegramsEndsTheTransfer)
{
    CancelAfterFirst target;
    // Set before the target is registered, since post uses the pointer without checking it.
    target.conn = conn;
    WndMsgTp wnd{&target, 0x400};
    ASSERT_EQ(conn->SetCallbackInfo(&wnd, nullptr), 0u);
    CR4xyDAUData rec;
    EXPECT_EQ(conn->GetFault(0x12, 3, fault.LastTelegram(), &rec), kErrCancelled);
    EXPECT_EQ(rec.GetNrSegments(), 0);
    // Wake-up, head request and the ACK for telegram 1; the cancel takes effect before the ACK for
    // telegram 2 is sent.
    EXPECT_EQ(peer->Requests().size(), 3u);
    // The target is still registered, but reading the head alone never gets to telegram 1, so it
    // does not cancel again.
    R400HeadDataTp head;
    EXPECT_EQ(conn->GetHeadData(0x12, 3, &head), 0u) << "the next operation wakes the device again";
}

INSTANTIATE_TEST_SUITE_P(Kinds, R4x0Transfer, ::testing::Values(2, 3));
