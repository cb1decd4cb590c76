#pragma once
// The completion record of a job. The caller owns it and must keep it until
// the job has completed; every live record is registered, and completing,
// recycling and cancelling act only on registered records (under the
// registry's lock, so a record that is being destroyed is left alone).
#include "Comm/JobHndl.h"
#include "Util/GlbMem.h"
#include "platform/sys/Event.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class CommResTp {
public:
    // `event` and `status` are the caller's and may be null.
    explicit CommResTp(sys::Event* event = nullptr, std::atomic<uint32_t>* status = nullptr,
                       uint64_t userValue = 0);
    ~CommResTp();
    CommResTp(const CommResTp&) = delete;
    CommResTp& operator=(const CommResTp&) = delete;

    void Recycle(uint64_t userValue);
    // Completes the job: handle cleared, status idle, end result `code`,
    // event set.
    void SetEndResult(uint32_t code);
    // Cancels the job named by the handle through its owner.
    uint32_t CancelJob();

    // Takes the record for a new job: words and handle as given, end
    // result 0xA0001, data and text emptied; the status word is set to
    // `status` unless it is 0. Nothing for an unregistered record.
    void TakeForJob(const JobHndlTp& handle, uint32_t status);
    // Sets the status word (a value below 0x10000 is a status number and
    // gets 0xA0000 added); any status but idle also sets the event.
    void SetStatus(uint32_t status);
    // Replaces the event (nullptr: none); only while no job uses the record.
    void SetEvent(sys::Event* event);
    void SetStatusWord(std::atomic<uint32_t>* status);

    JobHndlTp GetHandle() const;
    uint32_t GetEndResult() const { return m_EndRes.load(); }
    void SetEndResultValue(uint32_t code) { m_EndRes.store(code); }
    sys::Event* GetEvent() const { return m_pEvent; }

    static bool IsRegistered(const CommResTp* record);

    uint16_t m_Word1 = 0;
    uint16_t m_Word2 = 0;
    uint64_t m_UserValue = 0;
    // The reply bytes; written by the job, read by the caller after completion.
    CGlbMem m_Data;
    std::string m_Text;

private:
    JobHndlTp m_JobHndl;
    sys::Event* m_pEvent = nullptr;
    std::atomic<uint32_t>* m_pStatus = nullptr;
    std::atomic<uint32_t> m_EndRes{4};
};

// Waits up to `ms` (0xFFFFFFFF: without end): 0 signalled, 258 time-out,
// 0xFFFFFFFF for a missing event. On a thread with a wait pump the pump
// runs every 25 ms of the wait.
uint32_t WaitForEvent(sys::Event* event, uint32_t ms);

// Waits, pumping as WaitForEvent does, until `record` has ended; its
// manual-reset `event` is set at the end and at each status change.
void WaitForRecordEnd(const CommResTp& record, sys::Event& event);

// For a synchronous call: a record without an event borrows the calling
// thread's while the object lives. A call made while that one is lent (from
// a wait's pump) gets an event of its own, since a reset for one record
// could swallow the other's end. A record with an event keeps it.
class BorrowedRecordEvent {
public:
    explicit BorrowedRecordEvent(CommResTp& record);
    ~BorrowedRecordEvent();
    BorrowedRecordEvent(const BorrowedRecordEvent&) = delete;
    BorrowedRecordEvent& operator=(const BorrowedRecordEvent&) = delete;

    sys::Event& Get() const { return *m_rRecord.GetEvent(); }

private:
    CommResTp& m_rRecord;
    bool m_Borrowed;
    bool m_Lent;
    std::optional<sys::Event> m_Own;
};

// The calling thread's wait pump while the object lives: a user-interface
// thread keeps its windows going while it waits for a job. The pump must
// not end the wait's job; a wait inside the pump does not pump again.
class ScopedWaitPump {
public:
    explicit ScopedWaitPump(std::function<void()> pump);
    ~ScopedWaitPump();
    ScopedWaitPump(const ScopedWaitPump&) = delete;
    ScopedWaitPump& operator=(const ScopedWaitPump&) = delete;

private:
    std::function<void()> m_Pump;
    const std::function<void()>* m_pPrevious;
};
