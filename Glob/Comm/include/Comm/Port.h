#pragma once
// The base of every port: configuration, port lock, worker thread, states,
// open/close/cancel jobs, the connections over the port, configuration
// texts and the factory that makes a port from a class name.
//
// Lock order of the communication core: job, port, connection, automatic
// mode. The worker thread holds the port lock while it looks for work and
// releases it while a job runs; nothing takes a job lock while it holds the
// port lock. Registry locks are leaf locks.
#include "Comm/CommRes.h"
#include "Comm/Connection.h"
#include "Comm/JobHndl.h"
#include "Comm/ObjRegistry.h"
#include "Comm/OwedAnswers.h"
#include "Util/PropertyMap.h"
#include "platform/sys/CriticalSection.h"
#include "platform/sys/Event.h"
#include "platform/sys/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CAutoMode;
class CJob;
class COverlapped;
class CPortStateMachine;
class CProtocol;
class CRedirConnection;
class CRoundRobinBuffer;
class CStackCS;

// Kinds of a peer that has called a port (AnalyzeCallerIdentity).
enum CallerKindTp : uint32_t {
    CK_Unknown = 0,
    CK_Redirector = 1,
    CK_HUBRA = 2,
    CK_R410 = 16,
    CK_KorvalR = 64,
    CK_ProfiBus = 128,
};

enum PortState : int {
    NotInitialized = 0,
    Closed = 1,
    Opening = 2,
    WaitingForCall = 3,
    Open = 4,
    Closing = 5,
    ClosedByLineBreak = 6,
};

class CPort {
public:
    // Event flags.
    static constexpr uint32_t kEvTerminate = 1;
    static constexpr uint32_t kEvOpenStarted = 2;
    static constexpr uint32_t kEvCloseStarted = 4;
    static constexpr uint32_t kEvCancelOpen = 8;
    static constexpr uint32_t kEvAutoModeChanged = 0x20;
    // Property flags.
    static constexpr uint32_t kPropPacketPort = 1;
    static constexpr uint32_t kPropTcpLink = 2;
    static constexpr uint32_t kPropAsciiConversion = 4;
    static constexpr uint32_t kPropEcho = 8;
    static constexpr uint32_t kPropOptAutoMode = 0x20;
    // Open/close job status numbers.
    static constexpr uint32_t kJobStatusWaitingForCall = 100;
    static constexpr uint32_t kJobStatusOpening = 120;
    static constexpr uint32_t kJobStatusClosing = 140;
    // Waits: the idle wait of the worker thread, and how long the thread is
    // given to end and a connection's running work is given to end before
    // each log line (the waits go on: what the thread uses stays alive).
    static constexpr uint32_t kIdleWaitMs = 5000;
    static constexpr uint32_t kThreadEndWaitMs = 120000;
    static constexpr uint32_t kWorkEndWaitMs = 5000;
    // Echo bytes are remembered while the buffer stays below this size.
    static constexpr uint32_t kEchoBufLimit = 0x8000;
    // At most this many held-back bytes are kept; the oldest go first.
    static constexpr uint32_t kHeldBackLimit = 0x10000;
    // Raw sends of the port base (gaps, clock synchronisation, R410 request).
    static constexpr uint32_t kRawSendTimeoutMs = 2000;
    // Script flags: the script ran with result 0; it runs; the open was
    // cancelled while it ran (the port closes).
    static constexpr uint32_t kScriptRanOK = 1;
    static constexpr uint32_t kScriptRuns = 2;
    static constexpr uint32_t kScriptOpenCancelled = 4;
    // Interrupting event flags of the opening run (terminate, cancel).
    static constexpr uint32_t kScriptRunMask = 9;

    using CreatePortFct = CPort* (*)();

    virtual ~CPort();
    CPort(const CPort&) = delete;
    CPort& operator=(const CPort&) = delete;

    // Factory and registries.
    static uint32_t CreateAndInitPort(const char* className, const char* configuration, CPort*& port);
    // Makes `create` the class of the full upper-case class name `name`
    // ("CSYSSERIALPORT" ...); 3 when the name has another class already.
    static uint32_t RegisterPortClass(const char* name, CreatePortFct create);
    static void UnregisterPortClass(const char* name);
    static void ReleaseAPI();
    static void GetAllPorts(std::vector<CPort*>& ports);
    static bool PortValid(const CPort* port);
    static bool PortOpen(CPort* port);

    virtual uint32_t Init(const char* configuration);
    // Stops the worker thread. Every port class calls it first in its
    // destructor, also a class derived from another port class: the thread
    // calls the class's overrides until it has ended.
    void Destroy();

    // State and properties.
    bool IsInitialized() const { return m_State.load() != NotInitialized; }
    // Open, and the port script of the open address (if any) has run with
    // result 0.
    bool IsOpen() const
    {
        return m_State.load() == PortState::Open && (!m_ScriptAttached.load() || (m_ScriptFlags.load() & kScriptRanOK));
    }
    uint32_t GetScriptFlags() const { return m_ScriptFlags.load(); }
    PortState GetState() const { return m_State.load(); }
    virtual uint32_t Status(PortState& state, void* reserved = nullptr, int reserved2 = 0);
    bool LineBroken(uint32_t& code);
    // Before a send or receive of `length` bytes: `count` 0, and false with
    // the result when the call ends there (not open, line broken, no bytes).
    bool StartIo(uint32_t length, uint32_t& count, uint32_t& rc);
    void PretendLineBroken(uint32_t code);
    virtual uint32_t GetPropertyFlags(void* reserved = nullptr);
    void SetASCIIConversionNeededFlag() { m_PropFlags.fetch_or(kPropAsciiConversion); }
    virtual void SetCharForRcvdEvent(int c);
    int GetCharForRcvdEvent() const { return m_EvChar.load(); }
    virtual uint32_t IOCtl(uint16_t code, void* in, void* out, int portParam);
    virtual intptr_t ConvertToHndl() { return -1; }
    virtual void SetBufferSizes(int sendSize, int rcvSize);
    const CPropertyMap& GetConfig() const { return m_Config; }
    uint32_t GetObjId() const { return m_ObjId; }

    // I/O of the port class.
    virtual uint32_t Send(const void* data, uint32_t length, uint32_t& written, COverlapped* ov,
                          int portParam) = 0;
    virtual uint32_t Rcv(void* buffer, uint32_t size, uint32_t& received, int portParam) = 0;
    virtual int CancelIO() = 0;
    virtual uint32_t Flush(bool sendSide, bool rcvSide, int portParam) = 0;
    virtual uint32_t MaxIdleTime() = 0;
    // Whether the port class completes its pending operations itself
    // (COverlapped::TerminateSendOpAndSetEvent) instead of through the
    // system side of the operation (COverlapped::CompleteIo).
    virtual bool CompletesOwnOperations() { return false; }

    // Raw bytes outside any job; the base supports neither (0x103).
    virtual uint32_t SendRaw(const void* data, uint32_t length, int portParam, uint32_t timeoutMs);
    virtual uint32_t RcvRaw(void* buffer, uint32_t size, uint32_t& received, int portParam);
    // All bytes at once for a gap of 0, else one by one with `gapMs`
    // between them; a flag of `mask` set before a further byte ends it with
    // 0x10018. On failure the port's I/O is cancelled (or its send side
    // flushed). The first failure or 0.
    uint32_t SendRawWithGaps(const void* data, uint32_t length, int portParam, uint32_t gapMs, uint32_t mask);
    uint32_t FlushSendBuf(int portParam) { return Flush(true, false, portParam); }
    uint32_t FlushRcvBuf(int portParam) { return Flush(false, true, portParam); }

    // Echo suppression and held-back bytes, for the port classes' send,
    // receive and flush paths; each gives `code` back unchanged.
    uint32_t SendPostProc(const void* data, uint32_t& written, uint32_t code);
    uint32_t RcvPostProc(void* buffer, uint32_t size, uint32_t& received, uint32_t code);
    uint32_t FlushPostProc(bool sendSide, bool rcvSide, uint32_t code);
    uint32_t GetEchoSize();
    uint32_t GetHeldBackSize();

    // Clock synchronisation of the devices on the port (device-class mask).
    uint32_t SyncDevices(uint32_t mask);
    // What kind of peer has called the port; `giveUp` when it cannot be
    // learnt. The caller calls again to go on waiting.
    uint32_t AnalyzeCallerIdentity(uint32_t& kind, bool& giveUp);

    // Tells `connection` once, with `value`, when the line of this port
    // breaks (a notification of kind 1 carrying the line's code), at most
    // once in the port's life. The worker thread's idle work sends it; so
    // does the redirector link that sees the break.
    void EnableLineClosedNotification(CRedirConnection* connection, uint32_t value);
    void SendLineClosedNotification(uint32_t code);
    bool LineClosedNotificationSent();

    // Events and waiting.
    sys::Event& GetPortEvent() { return m_PortEvent; }
    void TriggerPortEv(uint32_t flags);
    uint32_t GetEventFlags() const { return m_EvFlags.load(); }
    // From the running job's waits: the connections' queued jobs whose time
    // to start has passed end unsent; gives the time until the next such end
    // (UINT32_MAX: none).
    uint32_t EndLateQueuedJobs();
    // Waits for the port event (and `ov`'s event) up to `ms`; 0xFFFFFFFF at
    // once when the thread is told to end. Also wakes on the thread's stop.
    virtual uint32_t WaitForPortEv(uint32_t ms, COverlapped* ov = nullptr, bool* flag = nullptr);
    // Before a wait for what usually comes at once: spins a little (see
    // sys::SpinUntil) until the port event is set or, where the port can
    // tell without reading, input waits.
    virtual void SpinForPortEvOrInput();
    uint32_t SleepUntilTrg(uint32_t ms, uint32_t mask, uint32_t& flags);
    virtual bool PortIdle();

    // Open, close, cancel.
    virtual uint32_t StartOpenJob(CommResTp& record, const char* address);
    virtual uint32_t StartCloseJob(CommResTp& record);
    uint32_t Open(const char* address);
    uint32_t Close();
    uint32_t CancelJob(const JobHndlTp& handle);

    // Connections.
    void AddConn(CConnection* connection);
    uint32_t CreateConn(int semantic, int address, int portParam, CConnection*& connection);
    // A redirector connection on this port with its own id and key.
    uint32_t CreateRedirConn(CRedirConnection*& connection, short id, uint16_t key, int portParam);
    CJob* GetActJob();
    // Cancels `job` if the thread runs it now (under the port lock, so the
    // job cannot end meanwhile): CancelIt's result, else 0x10019.
    uint32_t CancelActJob(const CJob* job);
    // The port's overlapped object, made on first use; recycled on request.
    COverlapped* GetOv(bool recycle);
    CConnection* GetConnection();
    CConnection* GetActiveConnection();
    int NrOfConnections();

    // Configuration texts.
    static void ParseAddrInclPSMInfo(const std::string& address, std::string& ownAddress,
                                     std::string& scriptCall);
    // Upper-cases `kind`; a kind holding "SERIAL", "TCP", "TAPI" or "REDIR"
    // (tested in this order on the kind as each step leaves it) becomes
    // "Serial", "TCP", "TAPI" or "RedirTCP", with the configuration in the
    // normal form of that port class (empty for the redirector).
    static void NormalizeCfg(std::string& kind, std::string& configuration);
    static void MergePortAndConfig(const char* port, const char* configuration, std::string& out);
    static void ParsePortAndConfig(const char* text, std::string& port, std::string& configuration);

protected:
    CPort();

    // Before the idle thread blocks for up to `ms`: spins a little (only
    // where that may pay, see sys::SpinUntil) until the port event is set,
    // so that a caller's next job starts at once.
    void SpinForPortEv(uint32_t ms);

    uint32_t StartOpenJobEx(CommResTp& record, const char* address, std::string& ownAddress);
    // The close job of a port whose thread does the closing, under the port
    // lock: the base's start and, when the port is open, the state Closing,
    // the status and the thread told. True when the thread was told; `rc` is
    // the job's start result.
    bool StartCloseByThread(CommResTp& record, uint32_t& rc);
    // Under the port lock: `record` becomes the pending open or close job;
    // false when one is pending already.
    bool TakePortJob(CommResTp& record, JobTypeTp type);
    // Completes the record of an open or close job that ends as it starts
    // (refused, or done at once) with `code`.
    uint32_t EndJobAtStart(CommResTp& record, uint32_t code);
    void SetJobStatus(uint32_t status, const JobHndlTp* handle = nullptr);
    void SetJobEndRes(uint32_t code);
    void SetState(PortState state) { m_State.store(state); }
    void ClearEventFlags(uint32_t flags) { m_EvFlags.fetch_and(~flags); }
    void SetLineBrokenCode(uint32_t code) { m_BrokenEC.store(code); }
    void SetPropertyFlags(uint32_t set, uint32_t clear);
    const std::string& GetOpenAddress() const { return m_OpenAddress; }
    // The connections over the port; under the port lock.
    const std::vector<CConnection*>& Connections() const { return m_Connections; }
    void SetThreadEndWait(uint32_t ms) { m_ThreadEndWaitMs = ms; }
    void SetWorkEndWait(uint32_t ms) { m_WorkEndWaitMs = ms; }

    // How long a step of the worker thread in a state other than open may
    // wait at most: the connections' queued work is watched after it.
    uint32_t NotOpenWaitMs() const { return m_NotOpenWaitMs; }

    // Steps of the worker thread in the port's states.
    virtual void Do_Opening() = 0;
    virtual void Do_WaitingForCall() = 0;
    virtual void Do_Closing() = 0;
    virtual void Do_DestroyPort() {}
    // The base watches for a closed-by-peer text (port scripts); port classes
    // that add idle work call it too.
    virtual void Do_Open_IdleProcessing();
    virtual void Do_InitOptAutoMode() {}
    virtual void Do_OptAutoMode(CStackCS& portLock, uint32_t& delayMs);
    virtual bool OptAutoModeActive() { return false; }

    // What the port class knows of a calling peer without asking it
    // (PROFIBUS, redirector and TCP ports); 0 for a line that must be asked.
    virtual uint32_t KnownCallerKind() { return CK_Unknown; }
    // 0 when a connection with `portParam` may be made on the port, else
    // the code that refuses it (CreateConn).
    virtual uint32_t CheckPortParam(int) { return 0; }
    // Synchronisation over a redirector link (TCP ports), under the port
    // lock: true when the port class takes `mask` over, with the peer to
    // send the clock request to once the lock is released (empty: none).
    virtual bool SyncDevicesRemote(uint32_t mask, std::string& host);

    // Blocking write and non-blocking read on a descriptor of the port.
    uint32_t WriteFileBlocking(intptr_t handle, const void* data, uint32_t length, uint32_t timeoutMs);
    uint32_t ReadFileNonBlocking(intptr_t handle, void* buffer, uint32_t size, uint32_t& read);
    // Nonzero when the descriptor is valid; nothing is left in flight on a
    // non-blocking descriptor, so only the echo bytes are forgotten.
    int CancelIO(intptr_t handle);
    // Bytes read while the port was idle, handed to the next receive.
    void AddHeldBackBytes(const void* data, uint32_t length);

    void SendGetAddrReqR410();
    // The answer text of an R410 get-address reply in `bytes`; how many
    // bytes it used up and the peer's kind (0: none found).
    std::string AnalyzeGetAddrReplyR410(const unsigned char* bytes, uint32_t count, uint32_t& consumed,
                                        uint32_t& kind);

    sys::CriticalSection m_CS;
    CPropertyMap m_Config;

private:
    friend class CConnection;
    friend class CJob;

    // Steps of SyncDevices, run without the port lock while the port is
    // marked busy with the synchronisation of `m_pSyncConn`.
    uint32_t SyncWithProtocol(CProtocol* protocol);
    // Sleeps `ms` on the clock in short steps; the port's code when it closes,
    // breaks or ends meanwhile (and before the first step), else 0.
    uint32_t SyncPause(uint32_t ms);
    // The synchronisation has left the line.
    void EndSync();
    // Under the port lock, on the worker thread: waits (without the lock)
    // until no synchronisation uses the line.
    void WaitForSyncEnd(CStackCS& portLock);
    void ResetCallerIdentification();
    void DropHeldBackBytes();
    // The answers owed on the line of `portParam`: the same for every port
    // of the process on this line, across closes and opens.
    std::shared_ptr<COwedAnswers> OwedAnswersOf(int portParam);
    // What names the line the port reaches (the device, the host): by
    // default the port's class, configuration and open address.
    virtual std::string LineName();

    // Connection side.
    // Takes `connection` out of the list and waits until the work the thread
    // runs for it has ended (EndWorkOf); a connection not in the list is
    // ignored. The port is not freed while a connection is in here.
    void RemoveConn(CConnection* connection);
    void WaitForLeavingConns();
    // Cancels the work that the thread runs for `connection` and waits until
    // it has ended, however long that takes (logged each time the work end
    // wait runs out). Not from the worker thread itself.
    void EndWorkOf(CConnection* connection);
    // The work the thread runs for a connection has ended.
    void WorkEnded();

    // Port script: the opening run, the disconnect run, the closed-by-peer
    // watch (worker thread), and forgetting the script once closed.
    uint32_t LinkProtOpen(uint32_t& flags);
    void LinkProtClose();
    void LinkProtCheckIfClosedByPeer();
    void Do_OpenWithScript();
    void DropScript();

    // Worker thread.
    void MFctPortThread(sys::Event& stop);
    // At the thread's end: the connections learn that the port goes.
    void TellConnectionsPortEnds();
    void Do_Open();
    // Under the port lock, which it releases while it asks an automatic mode
    // for a request; a mode's request comes with the mode pinned, and the
    // thread marked as working for its connection.
    bool FindWork(CStackCS& lock, CConnection*& conn, CConnection::JobEntryTp& entry, CAutoMode*& mode,
                  comm::CCommObjRegistry::Pin& modePin, CGlbMem*& request, CommResTp*& record);
    // Asks `mode` of `candidate` without the port lock; false when the
    // connection left the port or the port left the open state meanwhile.
    bool AskMode(CStackCS& lock, CConnection* candidate, CAutoMode& mode, int& enabled, CGlbMem*& request,
                 CommResTp*& record);
    void RunWork(CStackCS& portLock, CConnection* conn, CJob* job, CGlbMem* request, CAutoMode* mode);
    uint32_t RunJob(CJob* job, CConnection* connection);
    // One turn of the thread loop in the port's state.
    void RunStateStep();
    // While the port is not open: the connections' queued work that has a
    // time-out is watched; gives the time until they need a look again.
    uint32_t WatchWhileNotOpen();
    // An exception left a step of the thread: the pending open or close job
    // ends with `code` and a port between states falls back to Closed.
    void EndStepByException(uint32_t code, const char* what);
    uint32_t WaitSync(CommResTp& record, sys::Event& event, const char* failLine);
    void DestroyAttachedConnection(CConnection* connection);

    uint32_t m_ObjId = 0;
    std::atomic<uint32_t> m_PropFlags{0};
    std::atomic<int> m_EvChar{3};
    std::atomic<uint32_t> m_BrokenEC{0};
    std::atomic<uint32_t> m_PretendedEC{0};
    std::string m_OpenAddress;
    // The open or close job.
    JobHndlTp m_PortJobHndl;
    CommResTp* m_pPortJobRes = nullptr;
    // The connection job (or automatic-mode request) that the thread runs.
    JobHndlTp m_ActJobHndl;
    CJob* m_ActJob = nullptr;
    CommResTp* m_pActJobRes = nullptr;
    CConnection* m_pActConn = nullptr;
    // The connection whose devices a caller's thread synchronises now; the
    // worker thread starts no work and leaves the line open meanwhile.
    CConnection* m_pSyncConn = nullptr;
    std::vector<CConnection*> m_Connections;
    size_t m_NextConn = 0;
    uint32_t m_NotOpenWaitMs = kIdleWaitMs; // the worker thread's
    sys::Event m_PortEvent{false, false};
    std::atomic<uint32_t> m_EvFlags{0};
    std::atomic<PortState> m_State{NotInitialized};
    sys::Thread m_Thrd;
    std::atomic<sys::Event*> m_pStopEvent{nullptr};
    uint32_t m_ThreadEndWaitMs = kThreadEndWaitMs;
    uint32_t m_WorkEndWaitMs = kWorkEndWaitMs;
    std::atomic<std::thread::id> m_WorkerId{};
    // Counts the ends of a connection's work, so EndWorkOf sees every one,
    // and the connections in RemoveConn. Taken after the port lock.
    std::mutex m_WorkEndMutex;
    std::condition_variable m_WorkEndCv;
    uint64_t m_WorkEnds = 0;
    int m_ConnsLeaving = 0;
    std::unique_ptr<COverlapped> m_pOv;
    // Echo and held-back bytes: a leaf lock of their own (the send and
    // receive paths run with and without the port lock).
    std::mutex m_IoBufMutex;
    CGlbMem m_EchoBuf;
    CGlbMem m_HeldBack;
    // The configuration as given to Init.
    std::string m_ConfigText;
    // Caller identification.
    bool m_CallerStarted = false;
    uint32_t m_CallerFirstTick = 0;
    unsigned char m_CallerBuf[64] = {};
    uint32_t m_CallerCnt = 0;
    uint32_t m_CallerKind = CK_Unknown;
    // Port script of the open address; replaced only while no open or close
    // job is pending and the port is closed.
    std::unique_ptr<CPortStateMachine> m_pScript;
    std::atomic<bool> m_ScriptAttached{false};
    std::string m_ScriptMacros;
    std::atomic<uint32_t> m_ScriptFlags{0};
    // Counts scripts attached, so the thread forgets only the one it closed.
    uint32_t m_ScriptGen = 0;
    // Closed-by-peer watch; the buffer is guarded by m_IoBufMutex.
    std::unique_ptr<CRoundRobinBuffer> m_ClosedByPeerBuf;
    bool m_InClosedByPeerCheck = false;
    std::vector<std::string> m_ClosedByPeerTexts;
    // Line-closed notification: the registry id of the redirector
    // connection (0: none), the value, and whether it went.
    uint32_t m_LineClosedConnId = 0;
    uint32_t m_LineClosedValue = 0;
    bool m_LineClosedSent = false;
    uint32_t m_ClosedByPeerIdleTime = 0;
    uint32_t m_LastClosedByPeerCheck = 0;
};
