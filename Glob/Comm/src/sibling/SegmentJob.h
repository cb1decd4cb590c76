#pragma once
// The sliding-window job of the sibling recorders: a request cut into
// numbered data PDUs with a window of them in flight, acknowledged and
// resent; a reply reassembled from data PDUs in any order. The deriving
// jobs give the PDU format, the ACK rules and the reply's handling.
#include "Comm/SlidingWindow.h"
#include "Util/GlbMem.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

namespace slw {

inline uint32_t GetLE32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void PutLE32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

} // namespace slw

class CSlWSegmentJob : public CSlWJob {
public:
    static constexpr uint32_t kRcvChunkBytes = 32768;
    static constexpr uint32_t kCancelSendMs = 60000;
    static constexpr uint32_t kAckWaitMs = 1000;
    // Reply segments further ahead of the in-order count are dropped.
    static constexpr uint32_t kMaxSegmentsAhead = 64;

    struct Rules {
        const char* name; // the class, in log lines
        int window;
        // Added to the port's idle time for every send and receive deadline.
        uint32_t pduDeadlineMs;
        uint16_t firstSegment;
        // A data PDU out of retries, a reply that stopped coming.
        uint32_t incompleteCode;
    };

    CSlWSegmentJob(const Rules& rules, bool fileIsTemporary);

    // A temporary request file goes when the setup fails.
    uint32_t Setup(const void* data, uint32_t length, const char* fileName, CommResTp* record,
                   uint32_t replyTimeoutMs, const WndMsgTp* wndMsg, int address, int portParam) override;
    uint32_t CancelIt() override;

protected:
    // The window is kept full; the sends are retired, resent on time-out.
    void Do_SendingRequest(CStackCS& jobLock) override;
    void Do_RequestSent(CStackCS& jobLock) override;
    void Do_WaitingForRetry(CStackCS& jobLock) override;

    // What the deriving job gives.
    virtual bool TakeProtocol() = 0;
    virtual uint32_t SegmentSize() const = 0;
    // A line without ACKs.
    virtual bool NoAcks() const = 0;
    // Whether the receive buffer holds a whole PDU.
    virtual bool KickCheck() = 0;
    virtual uint32_t SendNextSegment() = 0;
    virtual void ProcessBuffer(CStackCS& jobLock) = 0;
    virtual uint32_t AppendToReply(const CGlbMem& segment) = 0;
    virtual uint32_t PostProcessReply() = 0;

    // Starting: the port, the line, the protocol and the ring, then a
    // fresh window; false when the job ended.
    bool StartWindow();
    uint32_t PduDeadline() const;
    void RetireSlots();
    // The resend deadline runs from the end of the oldest slot's send: it
    // restarts once per send, not on every wake-up that brought nothing.
    void TimeOldestSend();

    // Waits up to `waitMs` first, reads, then works through the buffer.
    virtual bool ReceiveAndProcess(CStackCS& jobLock, uint32_t waitMs);
    // An ACK marks the data slots it covers; in the reply phase it is
    // ignored.
    void TakeACK(uint16_t ackedSegment, uint16_t segment);
    // The reply has begun: every segment in flight has arrived.
    void AckAllOutstanding();
    // Neither old, nor waiting already, nor too far ahead.
    bool SegmentWanted(uint16_t segment) const;
    // Queues a copy of the segment and hands on every segment now in
    // order; false when the job ended.
    bool QueueSegment(uint16_t segment, const unsigned char* data, uint32_t length);
    void ReportProgress(bool done, bool haveTotal, uint64_t have, uint64_t total);
    // Sends an ACK PDU through the ring, first waiting for the sends when
    // `waitAt` slots are outstanding outside the request phase.
    void SendAckInWindow(CStackCS& jobLock, std::unique_ptr<CGlbMem> pdu, int waitAt);
    // The ACKs go out, then the step ends the job with 0 for a reply that
    // is `done`, or on time-out.
    void EndReplyStep(bool done, bool started);

    // Sends the cancel PDU with the job lock released; false when the job
    // ended.
    bool SendCancelPDU(CStackCS& jobLock, const CGlbMem& pdu);
    // Back to the interrupted phase for the peer's answer, if a request
    // was sent whole; otherwise the job ends cancelled.
    void ResumeAfterCancel();

    // Finishing: the temporary request file goes, the reply is made up.
    void FinishReply();
    // Finishing's end: the reply is handed over, the line's input dropped.
    void EndFinishing();

    const Rules m_Rules;
    uint16_t m_TransactionId = 0;
    uint32_t m_NrSegments = 0;
    uint16_t m_NextSegment = 0;
    bool m_LastSent = false;
    uint16_t m_InOrder = 0;
    std::map<uint16_t, std::unique_ptr<CGlbMem>> m_Waiting;
    CGlbMem m_RcvBuf;
    uint32_t m_LastError = 0;
    std::atomic<int> m_InterruptedState{0};

private:
    // The send whose end last restarted the deadline.
    struct SendMark {
        int slot = -1;
        uint16_t seqNr = 0;
        int retriesLeft = 0;
        uint8_t ackWanted = 0;
        bool operator==(const SendMark&) const = default;
    };
    SendMark m_TimedSend;
};
