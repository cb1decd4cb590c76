/*
 * Tracks single asynchronous port operations from start to final result, and keeps arrays of
 * reusable telegram slots on top of them. Send hands the data to the port; a write left pending is
 * finished later by CompleteIo or TerminateSendOpAndSetEvent, which store the outcome and set the
 * event. GetResult turns that outcome into a final code, lets the port post-process the sent data,
 * and caches the result through m_Done. An object must be recycled before it carries another
 * operation, since the completion state and the event otherwise survive from the one before.
 */
#include "Comm/Overlapped.h"

#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Util/GlbMem.h"
#include "Util/StackCS.h"

#include <cerrno>

using namespace comm;

COverlapped::COverlapped(intptr_t handle) : m_Handle(handle) { Recycle(); }

COverlapped::COverlapped(CPort* port) : m_Handle(port ? port->ConvertToHndl() : -1), m_pPort(port)
{
    Recycle();
}

COverlapped::~COverlapped() = default;

void COverlapped::Recycle()
{
    CStackCS lock(m_CS);
    RecycleLocked();
}

void COverlapped::RecycleLocked()
{
    m_Event.Reset();
    m_pPendingSendData = nullptr;
    m_Done = false;
    m_Bytes = 0;
    m_Result = 0;
    m_IoCompleted = false;
    m_IoError = 0;
    m_IoBytes = 0;
}

void COverlapped::SetResult(uint32_t code)
{
    CStackCS lock(m_CS);
    m_Result = code;
}

uint32_t COverlapped::Send(const void* data, uint32_t length, uint32_t& written, int portParam)
{
    written = 0;
    if (!m_pPort)
        return kErrState;
    CStackCS lock(m_CS);
    uint32_t rc = m_pPort->Send(data, length, written, this, portParam);
    bool pending = rc == kStatusPending;
    // The pointer is kept, not a copy, so the caller's buffer must stay valid until GetResult has
    // passed it to SendPostProc.
    if (pending)
        m_pPendingSendData = data;
    m_Bytes = written;
    m_Done = !pending;
    // A write that failed at once is final with its code.
    m_Result = rc;
    return rc;
}

void COverlapped::MarkPendingSend(const void*, uint32_t bytes)
{
    // Under the lock: a write that is already done looks pending and
    // complete. The port class has taken its bytes for echo suppression
    // already, so no pending data is kept for it.
    m_Done = false;
    m_Result = kStatusPending;
    m_IoCompleted = true;
    m_IoError = 0;
    m_IoBytes = bytes;
    m_Event.Set();
}

uint32_t COverlapped::GetResult(uint32_t& bytes, int wait)
{
    bytes = 0;
    {
        CStackCS lock(m_CS);
        // Once final, the result is repeated without touching the port again, so SendPostProc runs
        // no second time. Bytes are reported only with result 0.
        if (m_Done) {
            if (m_Result == 0)
                bytes = m_Bytes;
            return m_Result;
        }
    }
    if (m_pPort && m_pPort->CompletesOwnOperations())
        return ResultOfSelfCompleting(bytes);
    return ResultOfSystem(bytes, wait);
}

// Such a port delivers its outcome through m_Result and m_Bytes, not the m_Io fields. The caller's
// wait flag does not reach this path: a pending operation returns at once.
uint32_t COverlapped::ResultOfSelfCompleting(uint32_t& bytes)
{
    CStackCS lock(m_CS);
    if (m_Result == kStatusPending)
        return m_Result;
    if (m_pPendingSendData) {
        uint32_t n = m_Bytes;
        m_pPort->SendPostProc(m_pPendingSendData, n, 0);
        m_pPendingSendData = nullptr;
    }
    m_Done = true;
    bytes = m_Bytes;
    return m_Result;
}

uint32_t COverlapped::ResultOfSystem(uint32_t& bytes, int wait)
{
    // The wait comes before the lock: CompleteIo takes the same lock before it sets the event, so
    // waiting with it held would block both sides.
    if (wait)
        m_Event.Wait(sys::kInfinite);
    CStackCS lock(m_CS);
    // Without a wait the operation may still be running. m_Done stays false, so a later call looks
    // again.
    if (!m_IoCompleted) {
        m_Result = kStatusPending;
        return m_Result;
    }
    if (m_IoError == 0) {
        if (m_pPendingSendData && m_pPort) {
            uint32_t n = m_IoBytes;
            m_pPort->SendPostProc(m_pPendingSendData, n, 0);
        }
        m_pPendingSendData = nullptr;
        m_Bytes = m_IoBytes;
        m_Result = 0;
        bytes = m_Bytes;
    } else if (m_IoError == ECANCELED) {
        m_Result = kErrIoAborted;
    } else {
        // The code depends on whether a send was pending, so it is chosen before the pointer is
        // cleared. A broken line then replaces it with the more specific code from the port.
        m_Result = m_pPendingSendData ? kErrOvWriteFailed : kErrOvFailed;
        m_pPendingSendData = nullptr;
        uint32_t broken = 0;
        if (m_pPort && m_pPort->LineBroken(broken))
            m_Result = broken;
    }
    m_Done = true;
    return m_Result;
}

void COverlapped::TerminateSendOpAndSetEvent(uint32_t result, uint32_t bytes)
{
    CStackCS lock(m_CS);
    m_Bytes = bytes;
    m_Result = result;
    m_Event.Set();
}

// Only records the raw outcome; the translation into a result code and the port's post-processing
// happen in whichever thread calls GetResult.
void COverlapped::CompleteIo(int error, uint32_t bytes)
{
    CStackCS lock(m_CS);
    m_IoCompleted = true;
    m_IoError = error;
    m_IoBytes = bytes;
    m_Event.Set();
}

CSlWOverlapped::CSlWOverlapped(CPort* port) : COverlapped(port) { Recycle(true); }

CSlWOverlapped::~CSlWOverlapped() { Recycle(true); }

void CSlWOverlapped::Recycle(bool full)
{
    // Without full, the telegram, sequence number and retry count survive, and only the state of
    // the base operation is cleared.
    if (full) {
        m_pTelegram.reset();
        m_SeqNr = 0;
        m_RetriesLeft = 0;
        m_AckWanted = 0;
        m_Acknowledged = 0;
        m_ResendDue = 0;
        m_SendResult = 0;
        m_BytesSent = 0;
    }
    COverlapped::Recycle();
}

uint32_t CSlWOverlapped::Send(uint16_t seqNr, std::unique_ptr<CGlbMem> telegram, uint32_t& written,
                              int portParam, int retries, uint8_t ackWanted)
{
    m_SeqNr = seqNr;
    // The slot owns the telegram from here on, which keeps the bytes valid for a pending write and
    // for every Resend.
    m_pTelegram = std::move(telegram);
    m_RetriesLeft = retries;
    m_AckWanted = ackWanted;
    return SendTelegram(written, portParam);
}

uint32_t CSlWOverlapped::Resend(uint32_t& written, int portParam)
{
    // Only the base part is reset, because the stored telegram is about to go out again. The retry
    // count stops at 0 and does not itself prevent the send; checking it is up to the caller.
    COverlapped::Recycle();
    if (m_RetriesLeft > 0)
        --m_RetriesLeft;
    return SendTelegram(written, portParam);
}

uint32_t CSlWOverlapped::SendTelegram(uint32_t& written, int portParam)
{
    m_Acknowledged = 0;
    m_ResendDue = 0;
    written = 0;
    if (!m_pTelegram) {
        m_SendResult = kErrParam;
        return m_SendResult;
    }
    m_SendResult = COverlapped::Send(m_pTelegram->GetPtr(), m_pTelegram->GetSize(), written, portParam);
    // Leaves with an error or with a write that is truly pending; only a write that finished at
    // once continues below.
    if (m_SendResult != 0)
        return m_SendResult;
    m_BytesSent = written;
    {
        CStackCS lock(m_CS);
        // The finished write is dressed up as pending, so callers handle both cases alike and
        // collect the byte count through GetResult.
        MarkPendingSend(m_pTelegram->GetPtr(), written);
    }
    m_SendResult = kStatusPending;
    return m_SendResult;
}

CSlWOvArray::CSlWOvArray(std::vector<std::unique_ptr<CSlWOverlapped>> slots) : m_Slots(std::move(slots)) {}

CSlWOvArray::CSlWOvArray(CPort* port, int count)
{
    for (int i = 0; i < count; ++i) {
        try {
            m_Slots.push_back(std::make_unique<CSlWOverlapped>(port));
        } catch (const std::exception&) {
            // A slot that could not be created keeps its place as null, so the other indexes do
            // not shift.
            m_Slots.push_back(nullptr);
        }
    }
}

CSlWOvArray::~CSlWOvArray() = default;

CSlWOverlapped* CSlWOvArray::GetSlot(int index) const
{
    if (m_Slots.empty() || index < 0)
        return nullptr;
    // Indexes wrap around: with 8 slots, index 10 gives slot 2. The result can be null, and the
    // array keeps ownership.
    return m_Slots[static_cast<size_t>(index) % m_Slots.size()].get();
}

void CSlWOvArray::RecycleAll(bool full)
{
    for (auto& slot : m_Slots)
        if (slot)
            slot->Recycle(full);
}
