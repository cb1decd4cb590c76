#pragma once
// One request of a recorder connection and its reply: the 24-byte request
// block, its data and an appended file cut into data PDUs with up to 3 in
// flight, acknowledged and resent on serial links; the reply reassembled
// from data PDUs in any order, into the reply buffer or a temporary file.
#include "Comm/KorvalRProtocol.h"
#include "Comm/SlidingWindow.h"
#include "Util/GlbMem.h"
#include "Util/MMFile.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CKorvalRJob : public CSlWJob {
public:
    static constexpr int kWindow = 3;
    // Added to the port's idle time for every send and receive deadline.
    static constexpr uint32_t kPduDeadlineMs = 30000;
    static constexpr uint32_t kRcvChunkBytes = 32768;
    static constexpr uint32_t kCancelSendMs = 60000;
    static constexpr uint32_t kAckWaitMs = 1000;
    // Reply segments further ahead of the in-order count are dropped.
    static constexpr uint32_t kMaxSegmentsAhead = 64;
    static constexpr const char* kReplyFilePrefix = "M8_";
    // The device-side name: the first characters of the block's parameters.
    static constexpr uint32_t kDeviceNameMax = 12;

    explicit CKorvalRJob(bool fileIsTemporary = false);
    ~CKorvalRJob() override;

    uint32_t Setup(const void* data, uint32_t length, const char* fileName, CommResTp* record,
                   uint32_t replyTimeoutMs, const WndMsgTp* wndMsg, int address, int portParam) override;
    uint32_t CancelIt() override;

    // The process-wide transaction counter: 1..0x7FFF.
    static uint16_t NextTransactionId();

protected:
    void Do_Starting(CStackCS& jobLock) override;
    void Do_SendingRequest(CStackCS& jobLock) override;
    void Do_RequestSent(CStackCS& jobLock) override;
    void Do_ReceivingReply(CStackCS& jobLock) override;
    void Do_WaitingForRetry(CStackCS& jobLock) override;
    void Do_Cancelling(CStackCS& jobLock) override;
    void Do_Finishing(CStackCS& jobLock) override;

private:
    uint32_t TakeRequest();
    uint32_t AppendFile();

    // Sending.
    uint32_t SendNextSegment();
    void RetireSlots();
    uint32_t PduDeadline() const;

    // Receiving.
    // Waits up to `waitMs` first, reads, then works through the buffer.
    bool ReceiveAndProcess(CStackCS& jobLock, uint32_t waitMs);
    void ProcessBuffer(CStackCS& jobLock);
    // Whether the PDU was taken off the buffer.
    bool ProcessRcvdPDU(const KorvalRStuff::ParsedPdu& pdu);
    void StoreReplySegment(const KorvalRStuff::ParsedPdu& pdu);
    uint32_t ChooseReplyTarget(const KorvalRStuff::ParsedPdu& pdu);
    uint32_t AppendToReply(const CGlbMem& segment);
    void EndByAbort(uint16_t code);
    void SendACK(CStackCS& jobLock, uint16_t transactionId, uint16_t segment);
    bool ReplyDone() const { return m_ReplyComplete && m_Waiting.empty() && m_TargetChosen; }
    void ReportReplyProgress();

    // Finishing.
    uint32_t PostProcessReply();

    CKorvalRProtocol* m_pKr = nullptr;
    uint16_t m_TransactionId = 0;
    unsigned char m_Block[KorvalRStuff::kBlockBytes] = {};
    std::string m_DeviceName;
    uint32_t m_NrSegments = 0;
    uint16_t m_NextSegment = 0;
    bool m_LastSent = false;
    bool m_ReplyComplete = false;
    bool m_CancelSent = false;
    bool m_FirstReplyPass = false;
    uint16_t m_InOrder = 0;
    std::map<uint16_t, std::unique_ptr<CGlbMem>> m_Waiting;
    bool m_HaveInfo = false;
    KorvalRStuff::FileInfo m_ReplyInfo;
    bool m_TargetChosen = false;
    std::unique_ptr<CMMFile> m_pReplyFile;
    std::string m_ReplyPath;
    uint64_t m_ReplyBytes = 0;
    CGlbMem m_RcvBuf;
    uint32_t m_LastError = 0;
    std::atomic<int> m_InterruptedState{0};
};
