#pragma once
// The process's one working thread: it writes queued work items, strictly
// in posting order, into the archive whose lock started it. A stop entry
// queued behind the items ends it once they are done.
//
// Queueing never waits for the disk; above 100 pending items the caller
// waits until the thread has brought the count back to 100, at most 50 ms
// per item above 100.
//
// Each item is stored when the thread is done with it: its channel's files
// are locked only while its batch is written.
//
// The thread opens no window: a message box of the archive's code becomes
// an entry of the error log there (CPQMessageBox::ThreadReport) and a
// notification of the host with the result 6.
//
// The thread takes all queued entries at once, and hands the items it is
// done with back to the queue: the next Post releases them, on the thread
// that mostly made them.
#include "capi/WorkItems.h"

#include "Varnis/records/VarnisErrors.h"

#include "platform/sys/Event.h"
#include "platform/sys/Spin.h"
#include "platform/sys/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CVarnisArchive;

namespace capi {
// IVRDBWExecuteMessage without releasing `item` or taking the instance's lock.
void ExecuteItem(CVarnisArchive* archive, uint32_t kind, SWorkItem* item);
// The working thread's item, under the instance's lock.
void ExecuteQueuedItem(CVarnisArchive& archive, uint32_t kind, SWorkItem* item);
} // namespace capi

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
    // Moves the finished items to m_Done; with m_Queue held.
    void HandBackLocked();
    // Waits until the pending count is back at the free count, or for `ms`.
    void WaitForProgress(uint32_t ms);

    // Start and stop, one at a time; the thread never takes it.
    std::mutex m_Lifecycle;
    std::unique_ptr<sys::Thread> m_pThread;
    const CVarnisArchive* m_pArchive = nullptr;

    // Taken for a few instructions by callers and the thread alike.
    mutable sys::SpinThenBlockMutex m_Queue;
    std::vector<Entry> m_Entries;
    // Items done, released by the next Post (or the stop).
    std::vector<std::unique_ptr<SWorkItem>> m_Done;
    // Changed under m_Queue; read without it by a spinning caller.
    std::atomic<bool> m_bAccepting{false};
    // Raised under m_Queue, lowered without it.
    std::atomic<int32_t> m_nPending{0};
    // Callers blocked in WaitForProgress, counted under m_Queue.
    std::atomic<int32_t> m_nWaiters{0};
    // Signalled when an item begins at or below the free count while a
    // caller waits, and when the thread stops taking items.
    std::condition_variable_any m_Progress;
    // The thread's own: entries taken and not yet begun, items done and not
    // yet handed back.
    std::vector<Entry> m_Taken;
    size_t m_nNextTaken = 0;
    std::vector<std::unique_ptr<SWorkItem>> m_Finished;
    std::atomic<uint32_t> m_nDelayPerItemMs{kDelayPerItemMs};
    sys::Event m_Wake{false, false};
    sys::Event m_Go{true, false};
};
