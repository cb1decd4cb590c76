#pragma once
// The connection that stands for one redirector link. Requesting side: it
// starts and stops the link job, queues requests and cancels, matches the
// replies and watches their time-outs. Serving side: it offers the program
// (ShareApp) and device connections (ShareDevice) to the far end, serves
// the requests that arrive, runs device jobs for the far end and forwards
// requests to the next link, routing replies and cancels back. The port
// makes it (CPort::CreateRedirConn).
//
// A link over a TCP port that connected to its server, which the server has
// closed (0x10016), is made anew for the next request: the port connects
// again and the link job starts again before the request goes; requests
// under way when it closed have ended with 0x10016.
//
// Lock order: the relink lock, the link lock, the connection lock, the
// lists', tables' and maps' own locks. No lock of one link is held while
// another link is called: two links that forward to each other never wait
// on each other.
#include "Comm/CommRes.h"
#include "Comm/Connection.h"
#include "Comm/RPCRequest.h"
#include "Comm/RedirConnTable.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sys {
class Event;
}
class CRedirJob;
class CRedirOvArray;
class CTCPPort;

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
    // Link-map entries older than this are dropped.
    static constexpr uint32_t kLinkEntryMaxAgeMs = 3600000;
    // Buffer sizes of the port with frames and without (TCP).
    static constexpr int kFramedBufferSize = 4246;
    static constexpr int kUnframedBufferSize = 32812;
    // Requests outstanding on one link at most, each way: the setting
    // "MaxRequestsPerLink" of the redirector's machine key, read when the
    // connection is bound (1..60000).
    static constexpr const char* kMaxRequestsValue = "MaxRequestsPerLink";
    static constexpr uint32_t kDefaultMaxRequests = 4096;
    static constexpr uint32_t kMaxMaxRequests = 60000;

    // The server's notification that it closes the link (kind, value): the
    // next job with nothing else outstanding goes on a new link.
    static constexpr uint16_t kNotifyClosing = 2;
    static constexpr uint32_t kClosingValue = 0x1000F;

    CRedirConnection();
    ~CRedirConnection() override;

    // Link and set-up.
    uint32_t Init(CPort* port, CProtocol* protocol, int address, int portParam) override;
    uint32_t InitRedir(CPort* port, short id, uint16_t key, int portParam);
    uint32_t StartDataTransfer(uint32_t ms = kDefaultStartWaitMs);
    // Also ends a relinking that is due (see StartJobIntern).
    uint32_t StopDataTransfer();
    bool DataTransferStarted();
    // The bound of outstanding requests: requests this end sends beyond it
    // are refused (0xE00CA), requests the far end sends beyond it are
    // answered with 0xE00CA.
    void SetMaxRequestsPerLink(uint32_t count) { m_MaxRequests.store(std::clamp<uint32_t>(count, 1, kMaxMaxRequests)); }
    uint32_t GetMaxRequestsPerLink() const { return m_MaxRequests.load(); }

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

    // Offering the program to the far end as a software device (negative
    // id; -17 the communication server, announced to nobody). `event` (not
    // owned, may be null) is set when a request for it arrives or the line
    // breaks; it must outlive the share.
    uint32_t ShareApp(int id, int key, sys::Event* event);
    // Revokes a shared device (`connection`; key 0: its address), or without
    // a connection the program's share.
    uint32_t RevokeShare(CConnection* connection, int key);
    // The oldest request for the program: its local number, its data (the
    // caller's), whether more wait and (when asked) its destination; number
    // 0 and no data when none waits. The line's code once the line has broken.
    uint32_t GetRequestToProcess(uint16_t& number, std::unique_ptr<CGlbMem>& data, bool& more,
                                 int32_t* destination = nullptr);
    // Takes a request for the software device of ServeAppAlso on the link's
    // thread: this link, the request's local number (for SendReply) and its
    // data. Must not block.
    using AppTaker = std::function<void(CRedirConnection& link, uint16_t number, std::unique_ptr<CGlbMem> data)>;
    // Requests over this link for the software device `id` (negative, not
    // the server's) also go to the program's list, or to `taker` when one is
    // given (the program's event is then not set for them); 0 ends it. Not
    // announced.
    uint32_t ServeAppAlso(int id, AppTaker taker = {});
    // Answers request `number` with `result` and `data` (taken over, may be
    // null). An unknown number changes nothing (0xE0001; the data stays).
    uint32_t SendReply(uint16_t number, uint32_t result, std::unique_ptr<CGlbMem>& data);

    // Offering device connections: announced to the far end (type 2) and
    // served for requests over this link. Key 0: the device address.
    uint32_t ShareDevice(CConnection* connection, int key);
    // Served over this link without announcing it (CConnection::ShareDevice).
    uint32_t RegisterSharedDevice(CConnection* connection, int key);
    void UnregisterSharedDevice(CConnection* connection);
    // Requests for (id, key) that arrive over this link go on over `link`.
    uint32_t RegisterNextHop(CRedirConnection* link, int id, int key);
    void UnregisterNextHop(int id, int key);
    // Requests arriving over this link are no longer run on local device
    // connections (0xE00C9); forwarding is not affected.
    void DisableIncomingDTGReq() { m_DevJobsRefused.store(true); }
    // Register and unregister packets (types 2, 3) of the far end are taken
    // only from a trusted link; a link is untrusted until this is called.
    void SetRegistrationsTrusted(bool trusted) { m_Trusted.store(trusted); }
    bool RegistrationsTrusted() const { return m_Trusted.load(); }
    // The local table (shared devices and next hops of this link).
    std::vector<RedirEntryTp> GetLocalEntries() const { return m_LocalTable.Entries(); }
    // Pairs that far ends announced, with the links that announced them.
    static CRedirConnTable& RedirConnsGlb();

    // State and bookkeeping.
    bool CanBeDestroyed(uint32_t& code) override;
    CJob* CreateJob(bool fileIsTemporary) override;
    void NotifyLineBroken(uint32_t code) override;
    // Nothing sends the queued requests while the port is not open: each
    // ends with 0x10022 at its time-out and grace, counted from its queuing.
    uint32_t WatchWhilePortNotOpen() override;
    // The link job has ended with `code`: what is queued or waiting ends
    // with it, and so does every later request until the link starts again.
    void LinkJobEnded(uint32_t code);
    // The server told that it closes the link.
    void NoteServerClosing() { m_ServerClosing.store(true); }
    // Memory that the packets being received hold (their room), of this link
    // and of all links of the process; with a bound (0: none) a link whose unfinished
    // packet would go beyond it stops reading until there is room, and the
    // links' program event is set so that the program can make room.
    void NoteUnfinished(uint64_t bytes);
    uint64_t GetUnfinished() const { return m_Unfinished.load(); }
    static uint64_t UnfinishedOfAll();
    static void SetUnfinishedBound(uint64_t bytes);
    bool MustWaitForRoom();
    uint32_t GetTCLastPacketSent() const { return m_TCLastSent.load(); }
    uint32_t GetTCLastPacketRcvd() const { return m_TCLastRcvd.load(); }
    // Requests of the far end taken in over this link and not answered yet.
    size_t GetRequestsInHand() const { return m_RouteMap.CountUnlinked(); }
    // Replies queued on this link: requests of the far end answered so far.
    uint32_t GetRepliesQueued() const { return m_RepliesQueued.load(); }
    short GetOwnID() const { return m_OwnId.load(); }
    uint16_t GetOwnKey() const { return m_OwnKey.load(); }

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
    void ProcessCancelRequest(const CRPCPacket& packet);
    // Register and unregister packets of the far end.
    void RegisterSharedDevice(const CRPCPacket& packet);
    void UnregisterSharedDevice(const CRPCPacket& packet);
    // Takes `packet` over as a request onto this link for `localNr` of
    // `origin`; `info` tells its number here. 0 or the queuing error (the
    // packet is gone either way).
    uint32_t ForwardRPCRequest(std::unique_ptr<CRPCPacket>& packet, CRedirConnection* origin, uint16_t localNr,
                               RPCLinkInfoTp& info);
    // Sends a reply that came back for `localNr` on towards the far end.
    uint32_t ForwardRPCReply(std::unique_ptr<CRPCPacket>& packet, uint16_t localNr);
    // Passes a cancel on for request `number` of this link.
    uint32_t ForwardCancelRequest(bool replyWanted, uint16_t number, bool& handled);
    // Replies for the device jobs run for the far end that have ended.
    void CheckForwardedDevJobs();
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
    // The far end asks to stop `number` (type 5, or type 4 when `cancel`);
    // true when it is the one being sent.
    bool PeerStops(uint16_t number, bool cancel);
    // The reply whose sending the far end is to stop (type 5), 0 for none.
    uint16_t StopNrToSend();
    void StopSent(uint16_t number);
    void SetReplyArriving(uint16_t number);

private:
    // `handle` (null: a new remote-call handle) is the one the record takes.
    // A link that the server closed is made anew first (RelinkIfClosed).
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
    // StopDataTransfer without touching a relinking that is due.
    uint32_t StopLink();
    // When the server closed the link (0x10016 on a port that connected to
    // it), or told that it closes it and nothing is outstanding on it, or an
    // earlier relinking failed: ends the link job, connects the
    // port again and starts a new link job, within `ms`. One caller at a
    // time; the others wait for it. 0, or the code of the step that failed.
    uint32_t RelinkIfClosed(uint32_t ms);
    bool RelinkWanted(CTCPPort& port);
    uint32_t Relink(CTCPPort& port, uint32_t ms);
    // Announces the program's share and the shared devices on a new link.
    void ShareAgain();
    std::vector<std::pair<int32_t, int32_t>> AnnouncedDevices();
    uint32_t PortMaxIdle();
    bool PortIsTcp();
    // The port's line-broken code (or 3 without a port), or the code the
    // link ended with; 0 while whole.
    uint32_t LinkBrokenCode();
    // Whether another request may be taken in over this link; logs the
    // first refusal of a run.
    bool RoomForRequest(uint16_t reqNr);
    // Queues a reply of `result` with `data` under `number` on this link.
    uint32_t QueueReply(uint32_t result, uint16_t number, std::unique_ptr<CGlbMem> data);
    // The connection that serves (id, key) for a request over this link.
    comm::CCommObjRegistry::Pin FindTarget(int32_t id, int32_t key);
    // The steps of a received request; 0 or the code to answer with.
    uint32_t ServeForApp(std::unique_ptr<CRPCPacket>& packet, uint16_t reqNr, bool also);
    uint32_t ServeByNextHop(CRedirConnection& next, std::unique_ptr<CRPCPacket>& packet, uint16_t reqNr);
    uint32_t ServeByDevice(CConnection& target, std::unique_ptr<CRPCPacket>& packet, uint16_t reqNr,
                           int32_t key, int32_t portParam);
    void RemoveLinkEntries(uint16_t number);
    // The pair of a register or unregister packet of a trusted link.
    bool TakeRegistration(const CRPCPacket& packet, const char* what, int32_t& id, int32_t& key);
    // A reply of `code` without data, to be renumbered on its way back.
    static std::unique_ptr<CRPCPacket> BareReply(uint32_t code);
    // Replies with `code` to every request that came through this link from
    // another one and is still open.
    void AnswerForwarded(uint32_t code);
    void DestroyForwardedJobs();
    void SetAppEvent();

    // A device job run on a local device connection for the far end.
    struct FwdDevJobTp;

    // This link's request numbers: requests sent on it and requests taken
    // in from it. Declared first: the lists and maps below give their
    // numbers back as they go.
    const std::shared_ptr<CRPCNumbers> m_pNumbers = std::make_shared<CRPCNumbers>();
    std::atomic<uint32_t> m_MaxRequests{kDefaultMaxRequests};
    std::atomic<bool> m_Refusing{false};
    // Queuing against the end of the link: a request is queued, or refused
    // with the code the link ended with (0 while it runs). Taken before
    // the send list's lock; a leaf otherwise.
    std::mutex m_QueueLock;
    uint32_t m_LinkEndCode = 0;
    std::atomic<int16_t> m_OwnId{0};
    std::atomic<int16_t> m_AlsoId{0};
    std::atomic<uint16_t> m_OwnKey{0};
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
    std::atomic<uint32_t> m_RepliesQueued{0};
    // Relinking: one at a time (m_Relinking under m_RelinkLock); due while
    // a relinking failed, until it succeeds or the link is stopped.
    std::mutex m_RelinkLock;
    std::condition_variable m_RelinkDone;
    bool m_Relinking = false;
    std::atomic<bool> m_RelinkDue{false};
    std::atomic<bool> m_ServerClosing{false};
    std::atomic<uint64_t> m_Unfinished{0};

    // Serving side.
    std::mutex m_AppLock; // ShareApp and RevokeShare
    std::atomic<bool> m_AppShared{false};
    std::atomic<sys::Event*> m_pAppEvent{nullptr};
    std::shared_ptr<const AppTaker> m_pAlsoTaker; // under m_AppLock
    // (protocol id, key) of the devices announced (ShareDevice), under m_AppLock.
    std::vector<std::pair<int32_t, int32_t>> m_Announced;
    std::atomic<bool> m_DevJobsRefused{false};
    std::atomic<bool> m_Trusted{false};
    CRedirConnTable m_LocalTable;
    CRPCLinkInfoMap m_RouteMap{m_pNumbers};
    CRPCLinkInfoMap m_NextHopMap{nullptr};
    std::mutex m_FwdJobsLock;
    std::vector<std::unique_ptr<FwdDevJobTp>> m_FwdJobs;
};
