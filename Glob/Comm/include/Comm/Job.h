#pragma once
// One request/reply exchange over a connection, run as a state machine on
// the port's worker thread. The job lock is held while the job runs and is
// released around every wait; the job lock comes before the port lock.
#include "Comm/CommRes.h"
#include "Comm/MsgTarget.h"
#include "Util/GlbMem.h"
#include "platform/sys/CriticalSection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CConnection;
class CPort;
class CRedirConnection;
class CProtocol;
class COverlapped;
class COwedAnswers;
struct TgOrder;
class CStackCS;

// Progress words as posted: each holds a per-mille value in bits 0..9.
uint16_t ProgressSendWord(uint16_t sendProgress);
uint16_t ProgressRcvWord(uint16_t rcvProgress);

class CJob {
public:
    // How long a request may take to go out.
    static constexpr uint32_t kSendDeadlineMs = 60000;

    enum State : int {
        NotStarted = 0,
        Starting = 1,
        SendingRequest = 2,
        RequestSent = 3,
        ReceivingReply = 4,
        WaitingForRetry = 5,
        Cancelling = 6,
        Finishing = 7,
        Finished = 8,
    };

    explicit CJob(bool fileIsTemporary = false);
    virtual ~CJob();
    CJob(const CJob&) = delete;
    CJob& operator=(const CJob&) = delete;

    // Takes the request; called before the job is queued or run.
    virtual uint32_t Setup(const void* data, uint32_t length, const char* fileName, CommResTp* record,
                           uint32_t replyTimeoutMs, const WndMsgTp* wndMsg, int address, int portParam);
    // For a job that runs for a remote client of the communication server.
    void SetForwardInfo(CRedirConnection* onBehalfOf, uint16_t requestNr);
    virtual uint32_t Run(CConnection* connection);
    // In states 1..5: sets the cancel flag and wakes the port -> 0; else
    // 0x10014. Takes no lock (the caller may hold the port lock).
    virtual uint32_t CancelIt();
    // Sets the cancel flag only (the port being destroyed).
    void SetCancelFlag() { m_Cancel.store(true); }

    void TerminateJob(uint32_t code);
    void SetTimeout(uint32_t ms);
    bool IsTimedOut() const;
    uint32_t GetRemainingTime() const;
    // Posts the progress to the caller's window; for a remote client of the
    // communication server it goes back as a notification (kind 4), at most
    // one per 500 ms except the one with a complete receive word.
    void SendPercentMsg(int kind);
    static constexpr uint32_t kNotifyIntervalMs = 500;
    static constexpr uint16_t kNotifyProgress = 4;

    int GetState() const { return m_State.load(); }
    CommResTp* GetCommRes() const { return m_pCommRes; }
    CConnection* GetConnection() const { return m_pConn; }
    uint32_t GetEndResult() const { return m_EndRes; }
    void SetProgress(uint16_t sendProgress, uint16_t rcvProgress)
    {
        m_SendProgress = sendProgress;
        m_RcvProgress = rcvProgress;
    }

protected:
    virtual void Do_Starting(CStackCS& jobLock);
    virtual void Do_SendingRequest(CStackCS& jobLock);
    virtual void Do_RequestSent(CStackCS& jobLock);
    virtual void Do_ReceivingReply(CStackCS& jobLock);
    virtual void Do_WaitingForRetry(CStackCS& jobLock);
    virtual void Do_Cancelling(CStackCS& jobLock);
    virtual void Do_Finishing(CStackCS& jobLock);

    // Whether the tries left unanswered stay owed on the line; not where the
    // connection decides itself what follows an unanswered request.
    virtual bool OwesUnansweredTries() { return true; }

    void SetState(int state) { m_State.store(state); }
    bool CancelRequested() const { return m_Cancel.load(); }
    // A job that goes on after acting on a cancel clears the request.
    void ClearCancelFlag() { m_Cancel.store(false); }
    // The port's line-broken code, 0 while the line is whole.
    uint32_t LineBrokenCode() const;
    // Ends the job with the line-broken code when the line broke: true.
    bool EndIfLineBroken();
    // Whether a step must return: the line broke (the job then ends) or a
    // cancel was requested.
    bool StepInterrupted() { return EndIfLineBroken() || CancelRequested(); }
    // Most writes that may bring no progress (nothing written, or failed
    // at once) before the request counts as not writable.
    static constexpr int kMaxWritesWithoutProgress = 10;
    static constexpr uint32_t kRcvChunk = 4096;
    static constexpr int kMaxChunksPerCheck = 10;

private:
    // Steps of the exchange.
    // Waits on the port for at most `ms` without the job lock.
    void WaitOnPort(CStackCS& jobLock, uint32_t ms);
    bool WaitForPendingSend(CStackCS& jobLock, COverlapped* ov, uint32_t& rc, uint32_t& written);
    // Reads until the protocol wants to look, a read brings nothing or
    // enough chunks came; false when the job ends or is cancelled.
    bool ReadReply(CStackCS& jobLock);
    struct RetryTp {
        bool due = false;
        bool failedTry = false;
        uint32_t delayMs = 0;
    };
    void CheckReply(RetryTp& retry);
    // At the try's time-out: the protocol's verdict on a frame in the reply
    // that can no longer complete.
    void CheckIdleReply(RetryTp& retry);
    // Acts on one verdict of the protocol; true when checking stops.
    bool ActOnVerdict(const TgOrder& order, RetryTp& retry);
    // Sends `size` bytes within `deadlineMs`; false when the job ends or is
    // cancelled meanwhile.
    bool SendBytes(CStackCS& jobLock, const unsigned char* data, uint32_t size, uint32_t deadlineMs);
    // The answers the job's line owes; null where answers name their request
    // or come unframed.
    std::shared_ptr<COwedAnswers> OwedOnLine();
    // Before the request goes out: reads and drops the answers the line owes
    // until it is in step, resynchronising it where the protocol can, all
    // within the job's own time-out from when it was queued; false when the
    // job ends (0x10008 when the line did not come in step) or is cancelled.
    bool GetInStep(CStackCS& jobLock);
    // Drops the whole answers at the head of `bytes`, each telling what its
    // device owes; true when one of them was the job's address's, of a
    // resynchronising request's kind. A frame that fails its check is dropped
    // up to the next frame start.
    bool DropOwedAnswers(CGlbMem& bytes);
    // While the reply comes: drops an answer at the head of the reply that
    // another device on the line sent, ending what that device owes; true
    // when it did.
    bool DroppedAnotherRequestsAnswer(const TgOrder& order);
    // The kind of the answer `order` found in `bytes` (-1: none).
    int KindOfAnswer(const CGlbMem& bytes, const TgOrder& order);
    // A whole job's tries: how long a device that owes answers must stay
    // silent before they are given up, where it cannot be resynchronised.
    uint32_t SilenceWindow() const;
    // Resynchronising requests a job sends at most.
    static constexpr int kMaxResyncs = 4;
    // Sends the protocol's resynchronising request that tells the line's
    // place soonest; false when the job ends or is cancelled meanwhile.
    bool SendResync(CStackCS& jobLock);
    // What is left of the job's own time-out for getting the line in step.
    uint32_t InStepTimeLeft() const;
    // At the end: the tries left unanswered are owed by the job's address,
    // with the bytes read behind the last answer.
    void LeaveOwedAnswers();

protected:

    sys::CriticalSection m_CS;
    bool m_FileIsTemporary;
    uint32_t m_DeadlineStart = 0;
    uint32_t m_DeadlineLen = 0;
    // The reply time-out of the try under way, from its request's end.
    uint32_t m_TryStart = 0;
    uint32_t m_TryLen = 0;
    uint16_t m_SendProgress = 0;
    uint16_t m_RcvProgress = 0;
    CGlbMem m_Request;
    std::string m_FileName;
    CommResTp* m_pCommRes = nullptr;
    uint32_t m_ReplyTimeout = 0;
    const WndMsgTp* m_pWndMsg = nullptr;
    int m_Address = -1;
    int m_PortParam = -1;
    WndMsgTp m_WndMsg;
    uint64_t* m_pUserValue = nullptr;
    CGlbMem* m_pReply = nullptr;
    CPort* m_pPort = nullptr;
    CProtocol* m_pProtocol = nullptr;
    CConnection* m_pConn = nullptr;
    bool m_PacketPort = false;
    CGlbMem m_Telegram;
    uint16_t m_RetriesLeft = 0;
    uint32_t m_EndRes = 0;
    // The redirector connection of a remote client (registry id, 0: none).
    uint32_t m_OnBehalfOfId = 0;
    uint16_t m_RequestNr = 0;
    bool m_Notified = false;
    uint32_t m_LastNotification = 0;
    CGlbMem m_OwnReply;
    uint64_t m_OwnUserValue = 0;
    // When the job was queued: its time-out runs from then.
    uint32_t m_QueuedAt = 0;
    // The line's owed answers (set by Run), the tries of this job not
    // answered yet and the kinds their answers may have.
    std::shared_ptr<COwedAnswers> m_pOwed;
    uint32_t m_Unanswered = 0;
    uint32_t m_RequestKinds = 0;
    uint64_t m_RequestContext = 0;
    // Whether the last SendBytes handed any byte to the port.
    bool m_BytesHanded = false;
    // Bytes read while the line came in step, and behind the accepted answer.
    CGlbMem m_LineBytes;
    CGlbMem m_AfterReply;

private:
    std::atomic<int> m_State{NotStarted};
    std::atomic<bool> m_Cancel{false};
};
