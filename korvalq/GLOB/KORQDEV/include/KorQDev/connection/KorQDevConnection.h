#pragma once
// The connection to one device: a connection of the communication core with
// the device operations, a buffer of received measured-value records, a
// cancel event for a running file transfer and a value evaluator whose
// sender tells the device about received values. The base carries out no
// device operation (0x4000A); the kinds of link derive from it.
#include "KorQDev/connection/KorQFileKind.h"
#include "KorQDev/connection/KorQStatus.h"
#include "KorQDev/connection/MeasValMem.h"
#include "KorQDev/connection/TransferProgress.h"

#include "Comm/Connection.h"
#include "Tamro32/update/GvUpdate.h"
#include "Util/File.h"
#include "Util/GlbMem.h"
#include "Util/StackCS.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "platform/sys/Event.h"

#include <cstdint>
#include <memory>
#include <optional>

// The update evaluator of a device connection; the connection reports new
// values and the end of a batch through its sender, with no message.
class CKORQGvUpdateEvaluator : public tamro::GvUpdateEvaluator {
public:
    CKORQGvUpdateEvaluator() = default;
};

namespace kordev {
// A device operation this kind of connection does not carry out.
inline constexpr uint32_t kErrOperationNotSupported = 0x4000A;
} // namespace kordev

class CKorQDevConnection : public CConnection {
public:
    CKorQDevConnection();
    ~CKorQDevConnection() override;

    // The device operations; each runs on the caller's thread and gives a
    // result code (0: done).
    virtual uint32_t RestartDevice();
    // Sends the object; the answer object lands in `record`'s data.
    virtual uint32_t SendCommand(const CGlbMem& object, CommResTp& record, uint32_t timeoutMs);
    // `blockSize` 0 stands for 512; `progress` may be null and must outlive
    // the call.
    virtual uint32_t SendFile(int kind, CFile& source, int mode, uint16_t blockSize,
                              kordev::TransferProgress* progress);
    // Writes the received file into `destination` from position 0.
    virtual uint32_t RcvFile(int kind, CFile& destination, int mode, uint16_t blockSize,
                             kordev::TransferProgress* progress);
    virtual uint32_t SetDeviceTime(const CPQUTCTimeStamp& time);
    // No start: now; no duration: open end. A duration without a start is
    // refused with 2.
    virtual uint32_t StartRecording(const std::optional<CPQUTCTimeStamp>& start,
                                    const std::optional<CPQMSecTimeSpan>& duration);
    virtual uint32_t StopRecording(bool clearMemory);
    virtual uint32_t ClearMemory();
    // Fetches the newly recorded values and reports them.
    virtual uint32_t ReadMeasuredValues();
    // Hands the received records over as a new buffer and empties the own; 0.
    virtual uint32_t GetMeasValMem(std::unique_ptr<CMeasValMem>& values);
    // Hands the received records' block over (the caller frees it through
    // the global memory functions) and empties the buffer; 0.
    virtual uint32_t GetRcvBuffer(void*& hMem, unsigned long& size);
    // Tells the receivers of the sender about new values, or the end of a
    // batch; the first nonzero answer of a receiver, else 0.
    virtual uint32_t ReportUpdateReceivedValues();
    virtual uint32_t ReportUpdateReceivedValuesFinished();
    // A new status object for the caller.
    virtual uint32_t ReadStatus(std::unique_ptr<KorQStatus>& status);

    // The sender of the connection's value evaluator.
    virtual tamro::GvUpdateSender* GetUpdSnd();
    // From any thread: a running receive ends after its current block.
    void SignalCancel() { m_CancelEvent.Set(); }
    // The cancel event (auto-reset) that a file transfer tests.
    sys::Event& GetCancelEvent() { return m_CancelEvent; }
    // A receive resets the event as it starts, unless its caller reset it
    // earlier and keeps it (the automatic transfer's fetch); on the
    // transferring thread.
    void KeepCancel(bool keep) { m_bKeepCancel = keep; }
    bool KeepsCancel() const { return m_bKeepCancel; }

protected:
    // Received records and their lock; the lock guards the buffer only.
    CCriticalSection& RcvLock() { return m_RcvCS; }
    CGlbMem& RcvBuffer() { return m_RcvBuffer; }
    // The progress of the last file transfer (may be null).
    void SetProgress(kordev::TransferProgress* progress) { m_pProgressWnd = progress; }
    // Empties the received records into `values`.
    void TakeRcvBuffer(CMeasValMem& values);

private:
    CCriticalSection m_RcvCS;
    CGlbMem m_RcvBuffer;
    kordev::TransferProgress* m_pProgressWnd = nullptr;
    sys::Event m_CancelEvent{false, false};
    bool m_bKeepCancel = false;
    // Goes first, telling its receivers that the sender is gone.
    std::unique_ptr<CKORQGvUpdateEvaluator> m_pEvaluator;
};
