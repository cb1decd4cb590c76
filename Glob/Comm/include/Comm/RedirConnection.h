#pragma once
// The connection that stands for one redirector link, requesting side:
// it starts and stops the link job, queues requests and cancels, matches
// the replies and watches their time-outs. Received requests are answered
// as having no shared device or application behind them. The port makes
// it (CPort::CreateRedirConn).
//
// Lock order: the link lock, the connection lock, the lists' own locks.
#include "Comm/CommRes.h"
#include "Comm/Connection.h"
#include "Comm/RPCRequest.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CRedirJob;
class CRedirOvArray;

class CRedirConnection : public CConnection {
public:
    // The communication server as a destination.
    static constexpr int32_t kServerId = -17;
    static constexpr uint32_t kDefaultStartWaitMs = 500;
    static constexpr uint32_t kMinStartWaitMs = 200;
    static constexpr uint32_t kMaxStartWaitMs = 5000;
    static constexpr uint32_t kPassThroughExtraMs = 20000;
    static constexpr uint32_t kReplyGraceMs = 10000;
    static constexpr uint32_t kReplyIdleExtraMs = 30000;
    static constexpr int kRingSize = 3;
    // Buffer sizes of the port with frames and without (TCP).
    static constexpr int kFramedBufferSize = 4246;
    static constexpr int kUnframedBufferSize = 32812;

    CRedirConnection();
    ~CRedirConnection() override;

    // Link and set-up.
    uint32_t Init(CPort* port, CProtocol* protocol, int address, int portParam) override;
    uint32_t InitRedir(CPort* port, short id, uint16_t key, int portParam);
    uint32_t StartDataTransfer(uint32_t ms = kDefaultStartWaitMs);
    uint32_t StopDataTransfer();
    bool DataTransferStarted();

    // Requests.
    uint32_t StartJob(const void* data, uint32_t length, const char* fileName, CommResTp& record,
                      uint32_t timeoutMs, const WndMsgTp* wndMsg, int address, int portParam,
                      bool fileIsTemporary, CRedirConnection* onBehalfOf, uint16_t requestNr) override;
    uint32_t StartSWDevJob(const void* data, uint32_t length, CommResTp& record, uint32_t timeoutMs,
                           const WndMsgTp* wndMsg, int32_t destination, int32_t key, int32_t portParam);
    uint32_t DoSWDevJob(const void* data, uint32_t length, CommResTp& record, uint32_t timeoutMs,
                        const WndMsgTp* wndMsg, int32_t destination, int32_t key, int32_t portParam);
    uint32_t StartPTDevJob(const void* data, uint32_t length, const char* fileName, CommResTp& record,
                           uint32_t timeoutMs, const WndMsgTp* wndMsg, int32_t protocolId, int32_t address,
                           int32_t portParam, const JobHndlTp* handle = nullptr);
    uint32_t CancelRPC(const JobHndlTp& handle) override;
    uint32_t SendCancelRPC(CRPCRequest& request, bool replyWanted, uint32_t code);
    uint32_t SendNotification(uint16_t kind, uint32_t value, uint64_t data);

    // Commands to the communication server (destination -17): a block of
    // 0, command, parameter length and parameters; its answer has the
    // same layout with the answer id in place of the command.
    static constexpr uint16_t kCmdWaitForCall = 1;
    static constexpr uint16_t kAnsWaitForCall = 2;
    static constexpr uint16_t kCmdRevokeWait = 3;
    static constexpr uint16_t kCmdReportAlive = 5;
    static constexpr uint32_t kServerCmdTimeoutMs = 30000;
    uint32_t RedirSrv_WaitForCall(const char* portName, const char* configuration, uint32_t& handle);
    uint32_t RedirSrv_RevokeWait(uint32_t handle, uint8_t flag);
    uint32_t RedirSrv_ReportAliveState();
    uint32_t RedirSrv_ReportAliveStateAsync(CommResTp& record);
    uint32_t RedirSrv_StartJob(uint16_t command, const void* data, uint32_t length, CommResTp& record,
                               uint32_t timeoutMs, const WndMsgTp* wndMsg);
    // Checks the answer in `record`; `params` then points to its parameters.
    static uint32_t ParseRedirSrvResult(uint16_t answerId, const CommResTp& record, const unsigned char*& params);

    // State and bookkeeping.
    bool CanBeDestroyed(uint32_t& code) override;
    CJob* CreateJob(bool fileIsTemporary) override;
    void NotifyLineBroken(uint32_t code) override;
    uint32_t GetTCLastPacketSent() const { return m_TCLastSent.load(); }
    uint32_t GetTCLastPacketRcvd() const { return m_TCLastRcvd.load(); }
    short GetOwnID() const { return m_OwnId; }
    uint16_t GetOwnKey() const { return m_OwnKey; }

    // For the link job (port thread).
    CRedirOvArray* GetRing() { return m_pRing.get(); }
    // Queues a request; a non-zero result has ended it.
    uint32_t ForwardRPCRequest(std::unique_ptr<CRPCRequest> request);
    std::unique_ptr<CRPCRequest> GetRPCRequestToForward();
    bool NewRPCRequestAvailable() const { return !m_SendList.IsEmpty(); }
    void NotifyRequestForwarded(std::unique_ptr<CRPCRequest> request, uint16_t rcvReplyNr, uint32_t rcvReplyTime);
    void NotifyRequestCancelled(uint16_t number, uint32_t code);
    void ProcessRcvdReply(std::unique_ptr<CRPCPacket> packet);
    void ProcessRcvdRequest(std::unique_ptr<CRPCPacket> packet);
    void MonitorTimeouts(uint16_t rcvReplyNr, uint32_t rcvReplyTime);
    uint32_t GetTOPeriod();
    void SearchReqAndSendPercentMsgReply(const CRPCPacket& assembly);
    void NoteLastPacketSent(uint32_t tick) { m_TCLastSent.store(tick); }
    void NoteLastPacketRcvd(uint32_t tick) { m_TCLastRcvd.store(tick); }

    // What callers' threads and the link job share about the request or
    // reply being sent and the reply being received (under the link lock).
    enum class StopTp { None, ByThisSide, ByPeer };
    void ClearCurrent();
    // Whether the one being sent (`number`) is to stop, and who asked.
    StopTp TakeStopOfCurrent(uint16_t number);
    // The far end asks to stop `number` (type 5, or type 4 when `cancel`).
    void PeerStops(uint16_t number, bool cancel);
    // The reply whose sending the far end is to stop (type 5), 0 for none.
    uint16_t StopNrToSend();
    void StopSent(uint16_t number);
    void SetReplyArriving(uint16_t number);

private:
    // `handle` (null: a new remote-call handle) is the one the record takes.
    uint32_t StartJobIntern(const void* data, uint32_t length, CommResTp& record, uint32_t timeoutMs,
                            const WndMsgTp* wndMsg, int32_t destination, int32_t key, int32_t portParam,
                            const JobHndlTp* handle = nullptr);
    // The number of the first listed request that `carries`, else 0.
    template <class Pred> static uint16_t FindByHandle(CRPCRefArray& list, Pred carries);
    uint32_t RunServerCommand(uint16_t command, const void* data, uint32_t length, CommResTp& record);
    uint32_t QueuePacket(uint8_t type, const void* payload, uint32_t length);
    void RecalculateTimeouts(uint16_t rcvReplyNr, uint32_t rcvReplyTime);
    void EndAllRequests(uint32_t code);
    // Takes the link job out of the queue when the thread has not taken it,
    // else cancels it and waits for its end.
    uint32_t EndLinkJob(CRedirJob* job);
    uint32_t PortMaxIdle();
    bool PortIsTcp();

    int16_t m_OwnId = 0;
    uint16_t m_OwnKey = 0;
    CRedirJob* m_pLinkJob = nullptr; // owned by the job table or the port thread
    sys::Event m_LinkEvent{true, false};
    CommResTp m_LinkRes{&m_LinkEvent};
    std::unique_ptr<CRedirOvArray> m_pRing;
    CRPCRefArray m_SendList;
    CRPCRefArray m_ReplyList;
    CRPCRefArray m_AppList;
    // The link lock, taken before the lists' locks; a leaf otherwise.
    std::mutex m_LinkLock;
    uint16_t m_CurReqNr = 0;     // request or reply being sent
    JobHndlTp m_CurHndl;         // its record's handle
    uint16_t m_CancelCurNr = 0;  // this side cancelled the one being sent
    uint16_t m_StopNrToSend = 0; // a type-5 stop is due for this reply
    uint16_t m_PeerStopNr = 0;   // the far end asked to stop this one
    uint16_t m_RcvReplyNr = 0;   // reply being received
    // Time-out monitor (0: off) and the period until the next check.
    std::mutex m_MonitorLock;
    bool m_MonitorOn = false;
    uint32_t m_MonitorArmed = 0;
    uint32_t m_MonitorPeriod = 0;
    std::atomic<uint32_t> m_TCLastSent{0};
    std::atomic<uint32_t> m_TCLastRcvd{0};
};
