#pragma once
// One request of a concentrator connection and its reply: the request cut
// into data PDUs with up to 4 in flight, acknowledged and resent; the reply
// reassembled from data PDUs in any order and acknowledged; files attached
// to the request or unpacked from the reply.
#include "Comm/HUBRAProtocol.h"
#include "Util/GlbMem.h"
#include "sibling/SegmentJob.h"

#include <cstdint>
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

class CHUBRAJob : public CSlWSegmentJob {
public:
    static constexpr int kWindow = 4;
    static constexpr uint32_t kPduDeadlineMs = 120000;
    static constexpr const char* kReplyFilePrefix = "KR_";

    explicit CHUBRAJob(bool fileIsTemporary = false);
    ~CHUBRAJob() override;

    uint32_t Setup(const void* data, uint32_t length, const char* fileName, CommResTp* record,
                   uint32_t replyTimeoutMs, const WndMsgTp* wndMsg, int address, int portParam) override;

    // The process-wide transaction counter: 1..0x7FFF.
    static uint16_t NextTransactionId();

protected:
    void Do_Starting(CStackCS& jobLock) override;
    void Do_ReceivingReply(CStackCS& jobLock) override;
    void Do_Cancelling(CStackCS& jobLock) override;
    void Do_Finishing(CStackCS& jobLock) override;

    bool TakeProtocol() override;
    uint32_t SegmentSize() const override;
    bool NoAcks() const override;
    bool KickCheck() override;
    uint32_t SendNextSegment() override;
    void ProcessBuffer(CStackCS& jobLock) override;
    uint32_t AppendToReply(const CGlbMem& segment) override;
    uint32_t PostProcessReply() override;

private:
    // Setup steps.
    uint32_t AttachFile(std::vector<unsigned char>& content);
    uint32_t ConvertToText();
    uint32_t HexJobHeader();
    uint32_t PackWithFile(const std::vector<unsigned char>& content, uint32_t partLen, bool text);

    // Receiving.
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
    uint32_t UnpackReplyFile();

    CHUBRAProtocol* m_pHb = nullptr;
    uint8_t m_PduType = HUBRAStuff::Hb_Data;
    bool m_EarlyReplyAcked = false;
    bool m_HaveExpected = false;
    uint32_t m_ExpectedLen = 0;
};
