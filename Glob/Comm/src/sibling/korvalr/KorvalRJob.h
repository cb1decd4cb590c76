#pragma once
// One request of a recorder connection and its reply: the 24-byte request
// block, its data and an appended file cut into data PDUs with up to 3 in
// flight, acknowledged and resent on serial links; the reply reassembled
// from data PDUs in any order, into the reply buffer or a temporary file.
#include "Comm/KorvalRProtocol.h"
#include "Util/GlbMem.h"
#include "Util/MMFile.h"
#include "sibling/SegmentJob.h"

#include <cstdint>
#include <memory>
#include <string>

class CKorvalRJob : public CSlWSegmentJob {
public:
    static constexpr int kWindow = 3;
    static constexpr uint32_t kPduDeadlineMs = 30000;
    static constexpr const char* kReplyFilePrefix = "M8_";
    // The device-side name: the first characters of the block's parameters.
    static constexpr uint32_t kDeviceNameMax = 12;

    explicit CKorvalRJob(bool fileIsTemporary = false);
    ~CKorvalRJob() override;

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
    // On the reply's first pass a PDU already whole is taken before waiting.
    bool ReceiveAndProcess(CStackCS& jobLock, uint32_t waitMs) override;
    void ProcessBuffer(CStackCS& jobLock) override;
    uint32_t AppendToReply(const CGlbMem& segment) override;
    uint32_t PostProcessReply() override;

private:
    uint32_t TakeRequest();
    uint32_t AppendFile();

    // Receiving.
    // Whether the PDU was taken off the buffer.
    bool ProcessRcvdPDU(const KorvalRStuff::ParsedPdu& pdu);
    void StoreReplySegment(const KorvalRStuff::ParsedPdu& pdu);
    uint32_t ChooseReplyTarget(const KorvalRStuff::ParsedPdu& pdu);
    void EndByAbort(uint16_t code);
    void SendACK(CStackCS& jobLock, uint16_t transactionId, uint16_t segment);
    bool ReplyDone() const { return m_ReplyComplete && m_Waiting.empty() && m_TargetChosen; }
    void ReportReplyProgress();

    CKorvalRProtocol* m_pKr = nullptr;
    unsigned char m_Block[KorvalRStuff::kBlockBytes] = {};
    std::string m_DeviceName;
    bool m_ReplyComplete = false;
    bool m_CancelSent = false;
    bool m_FirstReplyPass = false;
    bool m_HaveInfo = false;
    KorvalRStuff::FileInfo m_ReplyInfo;
    bool m_TargetChosen = false;
    std::unique_ptr<CMMFile> m_pReplyFile;
    std::string m_ReplyPath;
    uint64_t m_ReplyBytes = 0;
};
