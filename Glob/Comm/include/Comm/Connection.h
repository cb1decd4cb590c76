#pragma once
// One device reached through one port with one telegram protocol at one
// address. Callers start jobs on it; the connection queues them and the
// port's worker thread takes them out and runs them.
//
// Lock order: port, connection, automatic mode. A connection releases its
// own lock before it calls into its port.
#include "Comm/CommRes.h"
#include "Comm/JobHndl.h"
#include "Comm/MsgTarget.h"
#include "platform/sys/CriticalSection.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

class CAutoMode;
class CGlbMem;
class CHUBRAConnection;
class CJob;
class CPort;
class CProtocol;
class CRedirConnection;
class CRedirConnTable;

class CConnection {
public:
    struct JobEntryTp {
        JobHndlTp m_Hndl;
        CJob* m_pJob = nullptr;
        // A remote client's job: its link (registry id; 0: a local job) and,
        // when `m_Expires`, the tick by which it must have started.
        uint32_t m_Link = 0;
        uint32_t m_StartBy = 0;
        bool m_Expires = false;
    };
    using CreateConnFct = CConnection* (*)(CPort* port, int semantic);

    CConnection();
    virtual ~CConnection();
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    // Binding.
    virtual uint32_t Init(CPort* port, CProtocol* protocol, int address, int portParam);
    uint32_t Init(CPort* port, unsigned long protocolId, int address, int portParam);
    // Redirected binding: the jobs run on the communication server, on the
    // device `remoteId` at `address` (both 1..0xFFFF), through `redir`,
    // whose link must run.
    uint32_t Init(CRedirConnection* redir, unsigned long remoteId, int address, int portParam);
    // Binding behind a concentrator: the jobs run as pass-through jobs of
    // `hubra` for the device `deviceType` (1..0xFFFF) at `address` (0..0xFFFF).
    uint32_t InitHb16(CHUBRAConnection* hubra, unsigned long deviceType, int address);
    void GetInfo(CPort*& port, CProtocol*& protocol, int& address, int& portParam);
    void GetInfo(CPort*& port);
    void GetInfo(CProtocol*& protocol);
    void GetInfo(int& protocolId);
    void GetInfo(int& address, int& portParam);
    void SetDevTO(uint32_t ms) { m_DevTO.store(ms); }
    uint32_t GetDevTO() const { return m_DevTO.load(); }

    // Jobs. Address and port parameter -1 stand for the connection's own.
    uint32_t StartJob(const void* data, uint32_t length, const char* fileName, CommResTp& record,
                      uint32_t timeoutMs, const WndMsgTp* wndMsg, int address = -1, int portParam = -1);
    // The full form: `onBehalfOf` and `requestNr` name a remote client of
    // the communication server for whom the job runs (none: 0; progress
    // goes back to it only with a request number). The jobs of remote
    // clients take turns by link, one job a link a turn; local jobs share
    // one turn. A remote client's job not started within `timeoutMs` of
    // being queued ends with 0x10008 unsent.
    virtual uint32_t StartJob(const void* data, uint32_t length, const char* fileName, CommResTp& record,
                              uint32_t timeoutMs, const WndMsgTp* wndMsg, int address, int portParam,
                              bool fileIsTemporary, CRedirConnection* onBehalfOf, uint16_t requestNr);
    uint32_t DoJob(const void* data, uint32_t length, const char* fileName, CommResTp& record,
                   uint32_t timeoutMs, const WndMsgTp* wndMsg, int address = -1, int portParam = -1);
    virtual CJob* CreateJob(bool fileIsTemporary);
    uint32_t CancelJob(const JobHndlTp& handle);
    // Cancels a remote call of a redirector connection; nothing to cancel here.
    virtual uint32_t CancelRPC(const JobHndlTp& handle);
    void CancelAllJobs();
    int NrOfJobsWaiting();
    // For the port thread: takes the next job out (the oldest of the link
    // whose turn it is); the job then belongs to the caller. Jobs of remote
    // clients whose time to start has passed end on the way.
    bool GetFirstJobEntry(JobEntryTp& entry);
    // For the port thread while a job runs, under the port lock: takes the
    // queued jobs whose time to start has passed out into `late` (for
    // EndUnsent); gives the time until the next one's (UINT32_MAX: none).
    uint32_t TakeLateQueuedJobs(std::vector<CJob*>& late);
    // Ends jobs taken out unsent: their time to start passed.
    static void EndUnsent(const std::vector<CJob*>& late);
    virtual void NotifyLineBroken(uint32_t code);
    // For the port thread while the port is not open, under the port lock:
    // queued work that has outlived its time-out ends; gives the time until
    // the next such end (UINT32_MAX: none).
    virtual uint32_t WatchWhilePortNotOpen() { return UINT32_MAX; }

    // Exclusive use and state.
    uint32_t Lock();
    void Unlock();
    bool Locked();
    virtual bool ConnIdle();
    virtual void SetActiveInformation(bool active, CGlbMem* information);
    bool IsActive(CGlbMem** information);
    virtual bool CanBeDestroyed(uint32_t& code);
    // Deletes the connection unless CanBeDestroyed refuses (its code).
    virtual uint32_t Destroy();

    // Automatic mode.
    uint32_t ActivateAutoMode(CAutoMode* mode, bool owns);
    uint32_t DeactivateAutoMode(bool destroy);
    void GetAutoModeObject(CAutoMode*& mode);
    // The registry id of the active mode (0: none), read under the
    // connection's lock.
    uint32_t GetAutoModeId();

    virtual uint32_t SetCallbackInfo(const WndMsgTp* wndMsg, std::atomic<uint32_t>* status);
    // The requests that bring a line whose answers went missing back in step
    // (COwedAnswers), as the protocol's (CProtocol::ResyncKinds): those of
    // the connection's protocol unless the device has its own.
    virtual int ResyncKinds();
    virtual bool ResyncRequest(int kind, CGlbMem& request);
    virtual uint32_t AnswerKindsOf(const unsigned char* request, uint32_t length);
    virtual int AnswerKind(const unsigned char* payload, uint32_t length);
    // Clock synchronisation of the device; not supported here (0x103).
    virtual uint32_t SendSystemTime();
    // The connection's own record for jobs it starts for itself.
    virtual uint32_t RecycleSyncJob();
    virtual uint32_t CancelSyncJob();
    // Nothing in this system pumps messages while DoJob waits; the switch
    // is kept for callers that set it.
    void DriveMsgPumpWhileDoingJob(bool pump) { m_PumpMessages.store(pump); }

    // Connection kinds added from outside the library, by semantic.
    static uint32_t LinkSemantic(int semantic, CreateConnFct create);
    static void UnlinkSemantic(int semantic);
    static CreateConnFct GetCreateConnFct(int semantic);
    static void DestroyLSMap();

    // Shares this device with the far end of `redir` under `deviceId`
    // (served for requests over that link) and, when `enterInTable`, with
    // every link of the process (the shared-device table). The sharing
    // ends with the connection.
    uint32_t ShareDevice(int deviceId, CRedirConnection* redir, bool enterInTable);
    // Device connections shared with every redirector link of the process.
    static CRedirConnTable& DevConnsSharedGlb();

    static bool ConnValid(const CConnection* connection);
    // The registry id that owns this connection's job handles.
    uint32_t GetObjId() const { return m_ObjId; }
    // Cuts the tie to a port that is being destroyed while this connection
    // refuses to go; jobs are then refused. Waits for a call of this
    // connection into the port that runs now (CancelJob, destruction,
    // automatic mode changes) to return.
    void DetachFromPort();

protected:
    // Ends the queued jobs and the running job of this connection; called
    // first by the destructors.
    void PreDestruct();

    // The job table, for connections that keep a job of their own in it
    // (the redirector's link job): queue under the connection lock; take a
    // job out again while the port thread has not taken it (false then).
    bool AddJobEntry(const JobHndlTp& handle, CJob* job);
    bool RemoveJobEntry(const CJob* job);

    CommResTp& GetSyncRes() { return m_SyncRes; }
    const WndMsgTp& GetCallbackWnd() const { return m_CallbackWnd; }

    sys::CriticalSection m_CS;

private:
    uint32_t StartPortJob(const void* data, uint32_t length, const char* fileName, CommResTp& record,
                          uint32_t timeoutMs, const WndMsgTp* wndMsg, int address, int portParam,
                          bool fileIsTemporary, CRedirConnection* onBehalfOf, uint16_t requestNr);

    // The full StartJob of a redirected connection.
    uint32_t StartRedirectedJob(const void* data, uint32_t length, const char* fileName, CommResTp& record,
                                uint32_t timeoutMs, const WndMsgTp* wndMsg, int address, int portParam);

    // The full StartJob of a connection behind a concentrator.
    uint32_t StartConcentratorJob(const void* data, uint32_t length, const char* fileName, CommResTp& record,
                                  uint32_t timeoutMs, const WndMsgTp* wndMsg, int address);

    // The port as it is now, read under the connection lock.
    CPort* CurrentPort();

    // Under the connection lock: queues `entry` at the end, its link in
    // the turns (may throw std::bad_alloc, then nothing is queued).
    void QueueEntry(const JobEntryTp& entry);
    // Under the connection lock, with jobs queued: the oldest job of the
    // link whose turn it is; the turn moves on.
    std::deque<JobEntryTp>::iterator NextInTurn();
    // Under the connection lock, after the job table changed.
    void JobsChanged();
    // Ends jobs of remote clients taken out unstarted: their time passed.
    // Whether `entry`'s time to start has passed at `now`; else the time left
    // (UINT32_MAX: it has none).
    static bool StartTimePassed(const JobEntryTp& entry, uint32_t now, uint32_t& left);
    // Notes `ended` jobs of remote clients ended unsent (logged at most once
    // per interval).
    void LogLateJobs(size_t ended);

    // Held shared by a call into the port made without the connection lock,
    // and exclusively while the port is cut off: taken before the
    // connection lock, never under it.
    std::shared_timed_mutex m_PortUse;
    uint32_t m_ObjId = 0;
    bool m_Locked = false;
    std::atomic<uint32_t> m_DevTO{1000};
    std::unique_ptr<CProtocol> m_pProtocol;
    int m_Address = 0;
    CPort* m_pPort = nullptr;
    int m_PortParam = 0;
    std::deque<JobEntryTp> m_Jobs;
    std::atomic<int> m_NrJobs{0};
    // The links (0: the local jobs) in the order of their turns; every link
    // with queued jobs is there once, a link without any until its turn.
    std::vector<uint32_t> m_Turns;
    size_t m_NextTurn = 0;
    // Late jobs ended since the last log line, and when that was written.
    uint32_t m_LateSinceLog = 0;
    uint32_t m_LateLoggedAt = 0;
    bool m_LateLogged = false;
    CAutoMode* m_pAutoMode = nullptr;
    bool m_OwnsAutoMode = false;
    bool m_Active = false;
    CGlbMem* m_pActiveInfo = nullptr;
    int m_RemoteID = -1;
    // The redirector connection of a redirected binding (registry id, 0: none).
    uint32_t m_RedirId = 0;
    // The concentrator connection of a binding behind one (registry id, 0: none).
    uint32_t m_HbId = 0;
    // The redirector connection this device is shared through (registry id, 0: none).
    std::atomic<uint32_t> m_SharedThroughId{0};
    CommResTp m_SyncRes;
    WndMsgTp m_CallbackWnd;
    bool m_PreDestructed = false;
    std::atomic<bool> m_PumpMessages{false};
};
