#pragma once
// One request of a concentrator connection and its reply: the request cut
// into data PDUs with up to 4 in flight, acknowledged and resent; the reply
// reassembled from data PDUs in any order and acknowledged; files attached
// to the request or unpacked from the reply.
#include "Comm/HUBRAProtocol.h"
#include "Comm/SlidingWindow.h"
#include "Util/GlbMem.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace HUBRAStuff {

// Reply post-processing. A reply that carries a file (file content, reply
// part, its 32-bit length, all possibly in 6-bit text, then the text flag):
// the reply becomes the file content followed by the reply part, whose
// start `fileLen` gives; 0x12027E when the trailer does not fit.
uint32_t SplitReplyFile(CGlbMem& reply, uint32_t& fileLen);
// The 16 header characters become the 8-byte job header; a device reply
// loses that and its 12 result bytes: 0, 0x10006 for a reply too short or
// a bad character, 0x120000 + n for a device result n.
uint32_t UnpackReplyHeader(CGlbMem& reply, bool deviceReply);

} // namespace HUBRAStuff

class CHUBRAJob : public CSlWJob {
public:
    static constexpr int kWindow = 4;
    // Added to the port's idle time for every send and receive deadline.
    static constexpr uint32_t kPduDeadlineMs = 120000;
    static constexpr uint32_t kRcvChunkBytes = 32768;
    static constexpr uint32_t kCancelSendMs = 60000;
    static constexpr uint32_t kAckWaitMs = 1000;
    // Reply segments further ahead of the in-order count are dropped.
    static constexpr uint32_t kMaxSegmentsAhead = 64;
    static constexpr const char* kReplyFilePrefix = "KR_";

    explicit CHUBRAJob(bool fileIsTemporary = false);
    ~CHUBRAJob() override;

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
    // Setup steps.
    uint32_t AttachFile(std::vector<unsigned char>& content);
    uint32_t ConvertToText();
    uint32_t HexJobHeader();
    uint32_t PackWithFile(const std::vector<unsigned char>& content, uint32_t partLen, bool text);

    // Sending.
    uint32_t SendNextSegment();
    void RetireSlots();
    uint32_t PduDeadline() const;

    // Receiving: waits up to `waitMs`, reads, then works through the buffer.
    bool ReceiveAndProcess(CStackCS& jobLock, uint32_t waitMs);
    void ProcessBuffer(CStackCS& jobLock);
    struct PduOutcome {
        bool remove = true;
        bool acknowledge = false;
        bool endPass = false;
    };
    PduOutcome ProcessRcvdPDU(const unsigned char* pdu, uint32_t length, const HUBRAStuff::PduHeader& header);
    void StoreReplySegment(const HUBRAStuff::PduHeader& header, const unsigned char* data, uint32_t length);
    void SendACK(CStackCS& jobLock, uint16_t transactionId, uint16_t segment);
    bool ReplyComplete() const;
    void ReportReplyProgress();

    // Finishing.
    uint32_t PostProcessReply();
    uint32_t UnpackReplyFile();

    CHUBRAProtocol* m_pHb = nullptr;
    uint8_t m_PduType = HUBRAStuff::Hb_Data;
    uint16_t m_TransactionId = 0;
    uint32_t m_NrSegments = 0;
    uint16_t m_NextSegment = 1;
    bool m_LastSent = false;
    bool m_EarlyReplyAcked = false;
    uint16_t m_InOrder = 0;
    bool m_HaveExpected = false;
    uint32_t m_ExpectedLen = 0;
    std::map<uint16_t, std::unique_ptr<CGlbMem>> m_Waiting;
    CGlbMem m_RcvBuf;
    uint32_t m_LastError = 0;
    std::atomic<int> m_InterruptedState{0};
};
