#pragma once
// The long-running job of a redirector link: it sends the RPC packets that
// its connection queues, fragment by fragment, and reassembles the packets
// of the far end. Over TCP the fragments travel as they are; over any other
// port each fragment is a frame (CRedirProtocol) in a sliding window of 3
// with sequence numbers 0..5, cumulative acknowledgements, re-sends and a
// reorder window.
#include "Comm/RPCPacket.h"
#include "Comm/SlidingWindow.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CRedirConnection;
class CRedirProtocol;
class CRPCRequest;

// One send slot: the frame, and the fragment and header it was built from.
class CRedirOverlapped : public CSlWOverlapped {
public:
    explicit CRedirOverlapped(CPort* port);
    ~CRedirOverlapped() override;

    // Also forgets the kept fragment when `full`.
    void Recycle(bool full) override;
    // Sends `fragment` (the slot keeps it): as it is without a protocol,
    // else as a frame with the link bytes of `header`. 0xA0002 while the
    // send is under way, or an error.
    uint32_t Send(std::unique_ptr<CGlbMem> fragment, uint32_t& written, int portParam, CRedirProtocol* protocol,
                  uint64_t header, uint8_t ackWanted, int retries);
    // Sends the frame again with one retry fewer; rebuilds it first when
    // its acknowledgement byte no longer matches `rcvSeq`.
    uint32_t ReSend(uint32_t& written, int portParam, int rcvSeq);

    uint64_t GetHeader() const { return m_Header; }

private:
    uint32_t BuildFrame(std::unique_ptr<CGlbMem>& frame, const char* allocFailLine);

    std::unique_ptr<CGlbMem> m_pFragment;
    CRedirProtocol* m_pProtocol = nullptr;
    uint64_t m_Header = 0;
};

// The ring of send slots of one redirector connection.
class CRedirOvArray : public CSlWOvArray {
public:
    CRedirOvArray(CPort* port, int count);
    CRedirOverlapped* GetRedirSlot(int index) const { return static_cast<CRedirOverlapped*>(GetSlot(index)); }
};

class CRedirJob : public CSlWJob {
public:
    static constexpr uint32_t kFramedFragmentSize = 1024;
    static constexpr uint32_t kRedirPortFragmentSize = 32762;
    static constexpr uint32_t kTcpFragmentSize = 16381;
    static constexpr uint32_t kRcvChunkSize = 32500;
    // The largest fragment taken from the far end (header and payload):
    // what the largest fragment size cuts.
    static constexpr uint32_t kMaxRcvFragment = rpc::kHeaderSize + kRedirPortFragmentSize;
    static constexpr int kMaxReadsPerPass = 10;
    // A link that waits for room for its unfinished packet looks again
    // after this long.
    static constexpr uint32_t kRoomWaitMs = 10;
    static constexpr uint32_t kMaxWaitMs = 5000;
    static constexpr uint32_t kResendExtraMs = 30000;
    static constexpr uint32_t kFinishSendWaitMs = 60000;
    static constexpr uint32_t kR410AnswerWaitMs = 2000;
    static constexpr int kWindow = 3;

    explicit CRedirJob(bool fileIsTemporary = false);
    ~CRedirJob() override;

    // Not set up like an ordinary job: 0x103.
    uint32_t Setup(const void* data, uint32_t length, const char* fileName, CommResTp* record,
                   uint32_t replyTimeoutMs, const WndMsgTp* wndMsg, int address, int portParam) override;
    // Sets the job up for the connection's link record and clears the link.
    uint32_t SetupLink(CommResTp* record);

    // Whether a port class name is that of a redirector port (bigger fragments).
    static bool IsRedirPortClass(CPort* port);

protected:
    void Do_Starting(CStackCS& jobLock) override;
    void Do_SendingRequest(CStackCS& jobLock) override;
    void Do_RequestSent(CStackCS&) override {}
    void Do_ReceivingReply(CStackCS& jobLock) override;
    void Do_WaitingForRetry(CStackCS&) override {}
    void Do_Finishing(CStackCS& jobLock) override;

private:
    // Sending.
    bool TakeNextRequest();
    // The current request, if any, ends with `code` and is no longer the
    // connection's current one.
    void EndCurrentRequest(uint32_t code);
    // The re-send check of the oldest frame; false when the pass is over.
    bool CheckResend();
    // The link failed: the current request ends, the window is emptied and
    // the line counts as broken with `code`.
    void FailLink(uint32_t code);
    // Cuts and sends the next fragment of the current request; false when
    // the pass is over.
    bool SendNextFragment();
    void RequestDone(CStackCS& jobLock);
    uint32_t SendFragment(std::unique_ptr<CGlbMem> fragment, bool ackWanted, bool dataFrame);
    void SendAckFrame(CStackCS& jobLock);
    void SendStopPacket(uint8_t type, uint16_t number);
    // Retires completed sends in ring order; with `limitMs`, waits for the
    // oldest send up to then. False when the limit or a cancel ended it.
    bool RetireSends(CStackCS& jobLock, uint32_t limitMs = 0);
    CRedirOverlapped* Oldest() const;
    // The k-th outstanding slot (0: the oldest).
    CRedirOverlapped* SlotAt(int k) const;
    void EmptyWindow();
    void CancelPortIo();
    // The port is being closed: the link ends (it never would by itself),
    // and what it carries is cancelled.
    bool EndIfPortCloses();

    // Receiving.
    uint32_t ReceiveWait(COverlapped*& ov) const;
    bool ReadPass(CStackCS& jobLock);
    void AnswerGetAddrR410(CStackCS& jobLock, unsigned char* bytes, uint32_t& count);
    bool HeadPacketComplete() const;
    // Whether the fragment at the head of the in-order stream announces
    // more than a fragment can be; it is checked as soon as its header is
    // there. CheckHeadSize fails the link then.
    bool HeadTooLarge() const;
    bool CheckHeadSize();
    void WorkOffFrames(CStackCS& jobLock);
    void ProcessAck(CStackCS& jobLock, uint64_t header);
    uint32_t PutIntoReorder(uint64_t header, std::unique_ptr<CGlbMem> data);
    void WorkOffStream();
    void HandleStop();
    void Dispatch(std::unique_ptr<CRPCPacket> packet);
    void SetReplyArriving(uint16_t number);
    bool StayReceiving();

    CRedirConnection* m_pRedirConn = nullptr;
    CRedirProtocol* m_pRedirProt = nullptr;
    bool m_TcpMode = false;
    uint32_t m_FragSize = kFramedFragmentSize;
    uint8_t m_LastPacketNr = 0;
    std::unique_ptr<CRPCRequest> m_pCurReq;
    uint32_t m_FragIdx = 0;
    bool m_LastFragSent = false;
    CGlbMem m_InOrder;
    CRPCPacket m_Assembly;
    uint16_t m_RcvReplyNr = 0;
    uint32_t m_RcvReplyTime = 0;
    int m_SendSeq = -1;
    int m_RcvSeq = -1;
    std::array<std::unique_ptr<CGlbMem>, 6> m_Reorder;
    uint32_t m_PendingResult = 0;
    bool m_LinkBroken = false;
    bool m_Worked = false; // a packet was taken since the last wait
    CGlbMem* m_pRcvBuf = nullptr;
    std::vector<unsigned char> m_ReadBuf;
    std::unique_ptr<COverlapped> m_pR410Ov;
};
