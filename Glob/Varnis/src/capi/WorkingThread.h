#pragma once
// The process's one working thread: it writes queued work items, strictly
// in posting order, into the archive whose lock started it. A stop entry
// queued behind the items ends it once they are done.
//
// Queueing never waits for the disk; above 100 pending items the caller
// waits until the thread has brought the count back to 100, at most 50 ms
// per item above 100.
#include "capi/WorkItems.h"

#include "Varnis/records/VarnisErrors.h"

#include "platform/sys/Event.h"
#include "platform/sys/Spin.h"
#include "platform/sys/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class CVarnisArchive;

class CVarnisWorkingThread {
public:
    static constexpr int32_t kFreePending = 100;
    static constexpr uint32_t kDelayPerItemMs = 50;

    // The process's working thread.
    static CVarnisWorkingThread& Get();

    // 506 when a thread runs already (for any archive). Items are taken
    // from now on; the thread writes them once Release was called.
    EVarnisErrors Start(CVarnisArchive* archive);
    void Release() { m_Go.Set(); }
    // Queues the stop behind every item and waits until the thread ended;
    // 507 without a thread.
    EVarnisErrors Stop();
    // Stop, when the running thread writes into `archive`; true then.
    bool StopFor(const CVarnisArchive* archive);
    // Queues `item`, then applies the back-pressure wait. 507
    // while no thread takes items: the item is left with the caller.
    EVarnisErrors Post(EExecuteMessage kind, std::unique_ptr<SWorkItem>& item);
    // Takes one from the count of items posted and not yet begun.
    void TakePending();
    int32_t Pending() const;
    // The longest back-pressure wait for a pending count just raised to
    // `count`, with `perItemMs` per item above the free count.
    static uint32_t DelayFor(int32_t count, uint32_t perItemMs = kDelayPerItemMs);
    // The wait per item above the free count (kDelayPerItemMs by default).
    void SetDelayPerItem(uint32_t ms) { m_nDelayPerItemMs = ms; }

private:
    struct Entry {
        bool stop = false;
        EExecuteMessage kind = EEXECUTEMESSAGE_BYTEMESSAGE;
        std::unique_ptr<SWorkItem> item;
    };

    // Stop with m_Lifecycle held.
    EVarnisErrors StopLocked();
    void Run(sys::Event& stop, CVarnisArchive* archive);
    // Waits for the next entry; false on the stop entry.
    bool Next(sys::Event& stop, Entry& entry);
    // Waits until the pending count is back at the free count, or for `ms`.
    void WaitForProgress(uint32_t ms);

    // Start and stop, one at a time; the thread never takes it.
    std::mutex m_Lifecycle;
    std::unique_ptr<sys::Thread> m_pThread;
    const CVarnisArchive* m_pArchive = nullptr;

    // Taken for a few instructions by callers and the thread alike.
    mutable sys::SpinThenBlockMutex m_Queue;
    std::deque<Entry> m_Entries;
    // Both changed under m_Queue; read without it by a spinning caller.
    std::atomic<bool> m_bAccepting{false};
    std::atomic<int32_t> m_nPending{0};
    // Signalled whenever an item begins, and when the thread stops taking items.
    std::condition_variable_any m_Progress;
    std::atomic<uint32_t> m_nDelayPerItemMs{kDelayPerItemMs};
    sys::Event m_Wake{false, false};
    sys::Event m_Go{true, false};
};
