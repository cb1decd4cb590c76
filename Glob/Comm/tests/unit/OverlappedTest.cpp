// Overlapped operations and the sliding window's slots and ring.
#include "Comm/CommResults.h"
#include "Comm/Overlapped.h"
#include "Comm/Protocol.h"
#include "Comm/SlidingWindow.h"
#include "Util/GlbMem.h"
#include "Util/StackCS.h"
#include "common/PortFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

using namespace comm;
using commtest::PortFixture;
using commtest::TestPort;

namespace {

std::unique_ptr<CGlbMem> Tg(const std::string& s)
{
    auto m = std::make_unique<CGlbMem>();
    m->AddTail(s.data(), static_cast<unsigned long>(s.size()));
    return m;
}

} // namespace

TEST(Overlapped, SendOnABareHandleIsRefused)
{
    // The object has just a handle and no port to write through. The preset 9 shows that written
    // is cleared on refusal too.
    COverlapped ov(intptr_t{5});
    uint32_t written = 9;
    EXPECT_EQ(ov.Send("x", 1, written, 0), kErrState);
    EXPECT_EQ(written, 0u);
}

TEST_F(PortFixture, OverlappedOutcomes)
{
    OpenPort();
    // In this mode no write finishes by itself, so each outcome below is set by the test through
    // CompleteIo.
    port->SetWriteMode(TestPort::WriteMode::PendingForever);
    COverlapped ov(port.get());
    uint32_t written = 0, bytes = 7;
    ASSERT_EQ(ov.Send("abc", 3, written, 0), kStatusPending);
    EXPECT_EQ(ov.GetResult(bytes, 0), kStatusPending);
    ov.CompleteIo(ECANCELED, 0);
    EXPECT_EQ(ov.GetResult(bytes, 0), kErrIoAborted);
    EXPECT_EQ(ov.GetResult(bytes, 0), kErrIoAborted) << "final";

    // A result is final once fetched, so the object must be recycled before it can carry the next
    // operation.
    ov.Recycle();
    ASSERT_EQ(ov.Send("abc", 3, written, 0), kStatusPending);
    ov.CompleteIo(EIO, 0);
    EXPECT_EQ(ov.GetResult(bytes, 1), kErrOvWriteFailed);

    ov.Recycle();
    ASSERT_EQ(ov.Send("abc", 3, written, 0), kStatusPending);
    // The line is broken before the write completes. The same EIO that gave kErrOvWriteFailed
    // above now yields the line's own error.
    port->BreakLine(kErrLineBroken);
    ov.CompleteIo(EIO, 0);
    EXPECT_EQ(ov.GetResult(bytes, 0), kErrLineBroken);

    ov.Recycle();
    // No Send precedes this completion, so it is handled as a read. The line is still broken from
    // the step before.
    ov.CompleteIo(EIO, 0);
    EXPECT_EQ(ov.GetResult(bytes, 0), kErrLineBroken) << "a failed read on a broken line";
}

TEST_F(PortFixture, SlotsMakeImmediateWritesLookPending)
{
    OpenPort();
    CSlWOverlapped slot(port.get());
    uint32_t written = 0;
    // The write is done at once but reported as pending with the event already set, so a caller
    // can handle both kinds in one way and fetch the 5 bytes with GetResult.
    EXPECT_EQ(slot.Send(7, Tg("hello"), written, 0, 1, 1), kStatusPending);
    EXPECT_TRUE(slot.GetEvent().IsSet());
    uint32_t bytes = 0;
    EXPECT_EQ(slot.GetResult(bytes, 0), 0u);
    EXPECT_EQ(bytes, 5u);
    slot.m_ResendDue = 1;
    // Sends the telegram kept in the slot again under the same sequence number. That uses up the
    // single retry and clears the due mark.
    EXPECT_EQ(slot.Resend(written, 0), kStatusPending);
    EXPECT_EQ(slot.m_RetriesLeft, 0);
    EXPECT_EQ(slot.m_ResendDue, 0);
    EXPECT_EQ(slot.m_SeqNr, 7);
    EXPECT_EQ(port->Line().Written(), "hellohello");
    slot.Recycle(true);
    EXPECT_EQ(slot.GetTelegram(), nullptr);
}

TEST_F(PortFixture, RingSlotsWrap)
{
    CSlWOvArray ring(port.get(), 3);
    // Indexes are taken modulo the ring size, 5 mod 3 = 2. A ring of size 0 must return null
    // instead of dividing by zero.
    EXPECT_EQ(ring.GetSlot(5), ring.GetSlot(2));
    EXPECT_NE(ring.GetSlot(2), nullptr);
    CSlWOvArray empty(port.get(), 0);
    EXPECT_EQ(empty.GetSlot(0), nullptr);
}

namespace {

// Sends three telegrams starting two slots into a ring of three, then
// retires them.
class WindowJob : public CSlWJob {
public:
protected:
    void Do_SendingRequest(CStackCS& lock) override
    {
        // Starting at 2 makes the ring wrap straight after the first telegram: the three go into
        // slots 2, 0 and 1.
        m_OldestIdx = 2;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(SendInWindow(static_cast<uint16_t>(i), Tg("t" + std::to_string(i)), 0, 0), 0u);
        EXPECT_EQ(m_NrOutstanding, 3);
        EXPECT_EQ(m_OldestIdx, 2);
        EXPECT_TRUE(WaitForOutstandingSends(lock, 2000));
        EXPECT_EQ(m_NrOutstanding, 0);
        // After the last retirement the index stays on the slot retired last, 1, and does not move
        // on to 2.
        EXPECT_EQ(m_OldestIdx, 1) << "wrapped: 2, 0, 1";
        // Ends the job with result 0, which is what DoJob returns to the test.
        TerminateJob(0);
    }
};

class WindowConnection : public CSlWConnection {
public:
    CJob* CreateJob(bool) override { return new WindowJob; }
};

} // namespace

TEST_F(PortFixture, OutstandingSendsRetireInRingOrder)
{
    OpenPort();
    auto* conn = new WindowConnection;
    CProtocol* protocol = nullptr;
    ASSERT_EQ(CProtocol::ConstructProtocol(80, port.get(), protocol), 0u);
    // The 3 gives the window its three slots, which the job's index arithmetic relies on. Init
    // comes before AddConn, so the port receives a connection that is already set up.
    ASSERT_EQ(conn->Init(port.get(), protocol, 1, 0, 3, 4200, 4200), 0u);
    port->AddConn(conn);
    port->SetWriteMode(TestPort::WriteMode::Pending, 5);
    CommResTp rec;
    // Returns once the job has ended. By then the job has seen all sends retired, so the lines
    // written can be read without further waiting.
    EXPECT_EQ(conn->DoJob("x", 1, nullptr, rec, 100, nullptr), 0u);
    // Each pending write completes on a thread of its own: any order on the
    // line; the retirement order is checked by the job.
    auto writes = port->Line().Writes();
    std::sort(writes.begin(), writes.end());
    EXPECT_EQ(writes, (std::vector<std::string>{"t0", "t1", "t2"}));
}
