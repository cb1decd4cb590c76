/*
 * Keeps several telegrams under way at once in a ring of overlapped send slots that the connection
 * owns and a job borrows when it runs. The outstanding sends are m_NrOutstanding slots in a row
 * from m_OldestIdx: sending adds behind the newest, waiting takes away the oldest. The waiting
 * methods expect the caller to hold the job lock and give it up just for the port wait, so job
 * state can change during it.
 */
#include "Comm/SlidingWindow.h"

#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"

using namespace comm;

CSlWConnection::~CSlWConnection()
{
    // The jobs that borrow the ring end first.
    PreDestruct();
    CStackCS lock(m_CS);
    m_pRing.reset();
}

uint32_t CSlWConnection::Init(CPort* port, CProtocol* protocol, int address, int portParam, int windowSize,
                              int sendBufSize, int rcvBufSize)
{
    uint32_t rc = CConnection::Init(port, protocol, address, portParam);
    if (rc != 0)
        return rc;
    port->SetBufferSizes(sendBufSize, rcvBufSize);
    // Built before the lock is taken, so that the lock covers no more than the swap of the ring.
    auto ring = std::make_unique<CSlWOvArray>(port, windowSize);
    CStackCS lock(m_CS);
    m_pRing = std::move(ring);
    return 0;
}

CSlWJob::CSlWJob(bool fileIsTemporary) : CJob(fileIsTemporary) {}

CSlWJob::~CSlWJob()
{
    if (m_pRing)
        m_pRing->RecycleAll(true);
}

uint32_t CSlWJob::Run(CConnection* connection)
{
    if (auto* slw = dynamic_cast<CSlWConnection*>(connection))
        m_pRing = slw->GetRing();
    return CJob::Run(connection);
}

uint32_t CSlWJob::SendInWindow(uint16_t seqNr, std::unique_ptr<CGlbMem> telegram, int retries, uint8_t ackWanted)
{
    // A full window is refused: with 8 slots and 8 outstanding, the next index would be that of
    // the oldest slot, still in use.
    if (!m_pRing || m_pRing->GetSize() == 0 || m_NrOutstanding >= m_pRing->GetSize())
        return kErrState;
    // With 8 slots, the oldest at 6 and 3 outstanding, the next free one is (6 + 3) % 8 = 1.
    int index = (m_OldestIdx + m_NrOutstanding) % m_pRing->GetSize();
    CSlWOverlapped* slot = m_pRing->GetSlot(index);
    if (!slot)
        return kErrNoMemory;
    uint32_t written = 0;
    uint32_t rc = slot->Send(seqNr, std::move(telegram), written, m_PortParam, retries, ackWanted);
    // Only a pending send joins the window; after any other result, 0 included, the count stays as
    // it was.
    if (rc != kStatusPending)
        return rc;
    if (m_NrOutstanding++ == 0)
        m_pOldest = m_pRing->GetSlot(m_OldestIdx);
    return 0;
}

bool CSlWJob::WaitForOutstandingSends(CStackCS& jobLock, uint32_t ms)
{
    uint32_t start = sys::TickCount();
    while (m_NrOutstanding > 0) {
        CSlWOverlapped* slot = m_pRing ? m_pRing->GetSlot(m_OldestIdx) : nullptr;
        if (!slot)
            return false;
        m_pOldest = slot;
        uint32_t bytes = 0;
        if (slot->GetResult(bytes, 0) == kStatusPending) {
            uint32_t passed = sys::TickCount() - start;
            if (passed >= ms)
                return false;
            jobLock.Unlock();
            m_pPort->WaitForPortEv(ms - passed, slot);
            jobLock.Lock();
            if (CancelRequested())
                return false;
            continue;
        }
        --m_NrOutstanding;
        slot->Recycle(true);
        // When the window runs empty, m_OldestIdx stays on the freed slot, and the next send
        // starts there.
        if (m_NrOutstanding > 0) {
            m_OldestIdx = (m_OldestIdx + 1) % m_pRing->GetSize();
            m_pOldest = m_pRing->GetSlot(m_OldestIdx);
        } else {
            m_pOldest = nullptr;
        }
    }
    return true;
}

uint16_t CSlWJob::NextTransactionId(std::atomic<uint16_t>& counter)
{
    uint16_t current = counter.load();
    for (;;) {
        uint16_t base = current;
        if (base == 0) {
            const uint32_t t = sys::TickCount();
            base = static_cast<uint16_t>((t >> 16) ^ t);
        }
        // Ids run from 1 to 0x7FFF: after 0x7FFF the mask gives 0, which becomes 1, since a
        // counter of 0 means not yet seeded.
        uint16_t next = static_cast<uint16_t>((base + 1) & 0x7FFF);
        if (next == 0)
            next = 1;
        // On failure current holds the value found in the counter, and the next pass counts on
        // from that.
        if (counter.compare_exchange_weak(current, next))
            return next;
    }
}

// Leaves the slot in the window: neither the count nor the oldest index moves here.
bool CSlWJob::WaitForOldestSend(CStackCS& jobLock, const char* fatalLog)
{
    CSlWOverlapped* slot = m_pRing->GetSlot(m_OldestIdx);
    uint32_t bytes = 0;
    while (slot->GetResult(bytes, 0) == kStatusPending) {
        if (CancelRequested())
            return false;
        if (IsTimedOut()) {
            if (m_pPort->CancelIO())
                m_pPort->Flush(true, true, m_PortParam);
            TerminateJob(kErrWriteFailed);
            return false;
        }
        jobLock.Unlock();
        m_pPort->WaitForPortEv(GetRemainingTime(), slot);
        jobLock.Lock();
        if (EndIfLineBroken())
            return false;
    }
    if (slot->GetTelegram() && bytes != slot->GetTelegram()->GetSize()) {
        LogMsgLn("%s", fatalLog);
        TerminateJob(kErrInternal);
        return false;
    }
    return true;
}

bool CSlWJob::ResendUnacknowledged(uint32_t giveUp, uint32_t deadlineMs)
{
    for (int i = 0; i < m_NrOutstanding; ++i) {
        CSlWOverlapped* slot = m_pRing->GetSlot(m_OldestIdx + i);
        if (!slot->m_AckWanted || slot->m_Acknowledged)
            continue;
        if (slot->m_RetriesLeft <= 0) {
            TerminateJob(giveUp);
            return false;
        }
        uint32_t written = 0;
        const uint32_t rc = slot->Resend(written, m_PortParam);
        if (rc != kStatusPending) {
            TerminateJob(rc);
            return false;
        }
        // Each resend starts the job's time-out anew.
        SetTimeout(deadlineMs);
    }
    return true;
}
