/*
 * Runs the base port's open, close and transfer steps over an in-memory line. Starting a job sets
 * the state and raises an event; Do_Opening and Do_Closing then wait out the set delay and record
 * the job's result. Send follows the write mode, and a pending write is finished by a completer
 * thread or by CancelIO. The pending mutex guards the held operation, the stop flag and the adding
 * of completers.
 */
#include "common/TestPort.h"

#include "Comm/CommResults.h"
#include "Comm/Overlapped.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

namespace commtest {

TestPort::TestPort()
{
    line_.SetOnArrival([this] { TriggerPortEv(0); });
}

TestPort::~TestPort()
{
    Destroy();
    {
        std::lock_guard lock(pendingMutex_);
        // Completers still waiting return without writing and without completing their operation.
        stopping_ = true;
    }
    pendingCv_.notify_all();
    for (auto& t : completers_)
        t.join();
    // The line outlives this body, and its delayed replies may still arrive until it is destroyed;
    // with the callback cleared, a later push no longer calls into this port.
    line_.SetOnArrival(nullptr);
}

void TestPort::BreakLine(uint32_t code)
{
    SetLineBrokenCode(code);
    TriggerPortEv(0);
}

uint32_t TestPort::StartOpenJob(CommResTp& record, const char* address)
{
    uint32_t rc = CPort::StartOpenJob(record, address);
    if (rc != 0)
        return rc;
    SetState(Opening);
    SetJobStatus(kJobStatusOpening);
    TriggerPortEv(kEvOpenStarted);
    return 0;
}

uint32_t TestPort::StartCloseJob(CommResTp& record)
{
    bool wasOpen = IsOpen();
    uint32_t rc = CPort::StartCloseJob(record);
    // A port that was not open gets the base's result alone and never enters Closing.
    if (rc != 0 || !wasOpen)
        return rc;
    SetState(Closing);
    SetJobStatus(kJobStatusClosing);
    TriggerPortEv(kEvCloseStarted);
    return 0;
}

bool TestPort::Pause(uint32_t ms, uint32_t cancelMask)
{
    uint32_t start = sys::TickCount();
    for (;;) {
        if (GetEventFlags() & (kEvTerminate | cancelMask))
            return false;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        uint32_t passed = sys::TickCount() - start;
        if (passed >= ms)
            return true;
        // An event can end the wait early, so only the rest is waited for: 100 ms interrupted
        // after 30 leaves 70.
        WaitForPortEv(ms - passed);
    }
}

void TestPort::Do_Opening()
{
    if (!Pause(openDelay_.load(), kEvCancelOpen)) {
        // Termination wins over a cancel: it leaves the state and the job result untouched.
        if (GetEventFlags() & kEvTerminate)
            return;
        SetState(Closed);
        SetJobEndRes(comm::kErrCancelled);
        return;
    }
    uint32_t code = openResult_.load();
    SetState(code == 0 ? PortState::Open : Closed);
    SetJobEndRes(code);
}

void TestPort::Do_Closing()
{
    // With no cancel bits, only termination cuts a close short.
    if (!Pause(closeDelay_.load(), 0))
        return;
    SetState(Closed);
    // Keeps a code set by BreakLine from outlasting the close.
    SetLineBrokenCode(0);
    SetJobEndRes(0);
}

uint32_t TestPort::Send(const void* data, uint32_t length, uint32_t& written, COverlapped* ov, int)
{
    written = 0;
    if (!IsOpen())
        return comm::kErrPortNotOpen;
    ++sends_;
    switch (writeMode_.load()) {
    case WriteMode::AtOnce:
        line_.Write(data, length);
        written = length;
        return SendPostProc(data, written, 0);
    case WriteMode::NothingWritten:
        return 0;
    case WriteMode::FailAtOnce:
        return comm::kErrOvWriteFailed;
    case WriteMode::Pending:
        return StartPending(data, length, ov, false);
    case WriteMode::SelfCompleting:
        return StartPending(data, length, ov, true);
    case WriteMode::PendingForever: {
        std::lock_guard lock(pendingMutex_);
        // Nothing reaches the line in this mode; the operation is kept until CancelIO takes it.
        pendingOv_ = ov;
        return comm::kStatusPending;
    }
    }
    return comm::kErrInternal;
}

uint32_t TestPort::StartPending(const void* data, uint32_t length, COverlapped* ov, bool selfCompleting)
{
    if (!ov)
        return comm::kErrParam;
    // Copied because the write happens on another thread after this call has returned, when the
    // caller's buffer may be gone.
    std::string bytes(static_cast<const char*>(data), length);
    uint32_t ms = pendingMs_.load();
    std::lock_guard lock(pendingMutex_);
    completers_.emplace_back([this, ov, bytes = std::move(bytes), ms, selfCompleting] {
        {
            // A new thread blocks here until StartPending has released the same mutex, so its
            // delay starts after that.
            std::unique_lock wait(pendingMutex_);
            if (pendingCv_.wait_for(wait, std::chrono::milliseconds(ms), [this] { return stopping_; }))
                return;
        }
        line_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (selfCompleting)
            ov->TerminateSendOpAndSetEvent(0, static_cast<uint32_t>(bytes.size()));
        else
            ov->CompleteIo(0, static_cast<uint32_t>(bytes.size()));
    });
    return comm::kStatusPending;
}

int TestPort::CancelIO()
{
    ++cancels_;
    COverlapped* ov = nullptr;
    {
        // The operation is completed without this lock: its own lock is
        // held while Send takes this one.
        std::lock_guard lock(pendingMutex_);
        // Leaves null behind, so a second cancel does not complete the same operation twice.
        // Writes waiting in completer threads are not held here and still run to their end.
        std::swap(ov, pendingOv_);
    }
    if (ov)
        ov->CompleteIo(ECANCELED, 0);
    return 1;
}

uint32_t TestPort::Rcv(void* buffer, uint32_t size, uint32_t& received, int)
{
    received = line_.Read(buffer, size);
    return RcvPostProc(buffer, size, received, 0);
}

uint32_t TestPort::Flush(bool sendSide, bool rcvSide, int)
{
    ++flushes_;
    // Only the receive side has bytes to drop, since writes go straight into the line.
    if (rcvSide)
        line_.Flush();
    return FlushPostProc(sendSide, rcvSide, 0);
}

uint32_t TestPort::SendRaw(const void* data, uint32_t length, int, uint32_t)
{
    // Bypasses the write mode and the send count: raw bytes go out at once even while Send is set
    // to fail or stay pending.
    line_.Write(data, length);
    uint32_t written = length;
    return SendPostProc(data, written, 0);
}

uint32_t TestPort::RcvRaw(void* buffer, uint32_t size, uint32_t& received, int)
{
    received = line_.Read(buffer, size);
    return RcvPostProc(buffer, size, received, 0);
}

bool TestConnection::CanBeDestroyed(uint32_t& code)
{
    if (refuse.load()) {
        code = comm::kErrPortJobPending;
        return false;
    }
    code = 0;
    return true;
}

} // namespace commtest
