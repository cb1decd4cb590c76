/*
 * Gives device connections their common ground: default answers for the device operations, access
 * to the receive buffer and the reporting of new values. The operations from RestartDevice to
 * ReadStatus do nothing but return kErrOperationNotSupported, which is what a kind of connection
 * without its own version answers. Received data sits in m_RcvBuffer under m_RcvCS and leaves it
 * whole. Reports go through the update sender that belongs to the evaluator.
 */
#include "KorQDev/connection/KorQDevConnection.h"

using kordev::kErrOperationNotSupported;

CKorQDevConnection::CKorQDevConnection() : m_pEvaluator(std::make_unique<CKORQGvUpdateEvaluator>()) {}

CKorQDevConnection::~CKorQDevConnection()
{
    // Runs while the evaluator still exists; after the reset GetUpdSnd gives null.
    PreDestruct();
    m_pEvaluator.reset();
}

uint32_t CKorQDevConnection::RestartDevice() { return kErrOperationNotSupported; }

uint32_t CKorQDevConnection::SendCommand(const CGlbMem&, CommResTp&, uint32_t) { return kErrOperationNotSupported; }

uint32_t CKorQDevConnection::SendFile(int, CFile&, int, uint16_t, kordev::TransferProgress*)
{
    return kErrOperationNotSupported;
}

uint32_t CKorQDevConnection::RcvFile(int, CFile&, int, uint16_t, kordev::TransferProgress*)
{
    return kErrOperationNotSupported;
}

uint32_t CKorQDevConnection::SetDeviceTime(const CPQUTCTimeStamp&) { return kErrOperationNotSupported; }

uint32_t CKorQDevConnection::StartRecording(const std::optional<CPQUTCTimeStamp>&,
                                            const std::optional<CPQMSecTimeSpan>&)
{
    return kErrOperationNotSupported;
}

uint32_t CKorQDevConnection::StopRecording(bool) { return kErrOperationNotSupported; }

uint32_t CKorQDevConnection::ClearMemory() { return kErrOperationNotSupported; }

uint32_t CKorQDevConnection::ReadMeasuredValues() { return kErrOperationNotSupported; }

// Leaves the status pointer as it was, so callers have to look at the return code first.
uint32_t CKorQDevConnection::ReadStatus(std::unique_ptr<KorQStatus>&) { return kErrOperationNotSupported; }

// Moves the content out under the lock, so that data received meanwhile does not mix with what is
// taken.
void CKorQDevConnection::TakeRcvBuffer(CMeasValMem& values)
{
    CStackCS lock(m_RcvCS);
    values.Move(m_RcvBuffer);
}

// Returns 0 even if nothing was received; the caller then gets an empty object, not null.
uint32_t CKorQDevConnection::GetMeasValMem(std::unique_ptr<CMeasValMem>& values)
{
    values = std::make_unique<CMeasValMem>();
    TakeRcvBuffer(*values);
    return 0;
}

uint32_t CKorQDevConnection::GetRcvBuffer(void*& hMem, unsigned long& size)
{
    CStackCS lock(m_RcvCS);
    // Read before the handle is detached, which resets the buffer, and under the same lock, so
    // that size and handle belong together.
    size = m_RcvBuffer.GetSize();
    hMem = m_RcvBuffer.GetHndlUnlockMemAndResetObj();
    return 0;
}

tamro::GvUpdateSender* CKorQDevConnection::GetUpdSnd() { return m_pEvaluator ? m_pEvaluator->GetUpdSnd() : nullptr; }

uint32_t CKorQDevConnection::ReportUpdateReceivedValues()
{
    tamro::GvUpdateSender* sender = GetUpdSnd();
    // Without a sender there is nobody to tell, and the result is 0, not an error code.
    // ReportUpdateReceivedValuesFinished does the same.
    return sender ? static_cast<uint32_t>(sender->ReportUpdateReceivedValues(nullptr)) : 0;
}

uint32_t CKorQDevConnection::ReportUpdateReceivedValuesFinished()
{
    tamro::GvUpdateSender* sender = GetUpdSnd();
    return sender ? static_cast<uint32_t>(sender->ReportUpdateReceivedValuesFinished(nullptr)) : 0;
}
