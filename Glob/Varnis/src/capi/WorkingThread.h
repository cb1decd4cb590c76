#pragma once
// The process's one working thread: it writes queued work items, strictly
// in posting order, into the archive whose lock started it. A stop entry
// queued behind the items ends it once they are done.
//
// Queueing never waits for the disk; above 100 pending items the caller
// waits until the thread has brought the count back to 100, at most 50 ms
// per item above 100.
//
// The block headers of the thread's batches wait in memory while more items
// are queued (see CVarnisArchive::SetDeferBlockSaves): the thread saves
// them whenever it finds the queue empty, after kMaxDeferredBatches batches
// and before it ends, so every item is stored once the unlock returned. The
// channels it saved, and those the host's direct calls wrote, keep their
// files until the queue stayed empty for kReleaseKeptAfterMs.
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
// The working thread's item, under the instance's lock: the blocks of its
// batches wait in memory, saved once `maxDeferred` batches wait.
void ExecuteQueuedItem(CVarnisArchive& archive, uint32_t kind, SWorkItem* item, size_t maxDeferred);
// Saves the blocks that the thread's batches deferred, under the instance's
// lock; a failure is told as that of a sample item. True when the saved
// channels keep their files' locks for the batches to come.
bool SaveDeferredBlocks(CVarnisArchive& archive);
// Gives up the files that held channels keep between batches, then calls
// `also`, under the instance's lock.
void ReleaseKeptFiles(CVarnisArchive& archive, const std::function<void()>& also);
} // namespace capi

class CVarnisWorkingThread {
public:
    static constexpr int32_t kFreePending = 100;
    static constexpr uint32_t kDelayPerItemMs = 50;
    static constexpr size_t kMaxDeferredBatches = 1024;
    static constexpr uint32_t kReleaseKeptAfterMs = 20;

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
    // Whether the thread writes into `archive` and gives up the files it
    // keeps once idle; it is woken to do so when it did not know. Under the
    // instance's lock.
    bool ReleasesKeptFilesOf(const CVarnisArchive& archive);

private:
    struct Entry {
        bool stop = false;
        EExecuteMessage kind = EEXECUTEMESSAGE_BYTEMESSAGE;
        std::unique_ptr<SWorkItem> item;
    };

    // Stop with m_Lifecycle held.
    EVarnisErrors StopLocked();
    void Run(sys::Event& stop, CVarnisArchive* archive);
    // Waits for the next entry, saving the deferred blocks of `archive`
    // before it waits; false on the stop entry.
    bool Next(sys::Event& stop, CVarnisArchive* archive, Entry& entry);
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
    // The archive the thread writes into, and whether it keeps files that
    // the thread gives up once idle; both lowered under its lock.
    std::atomic<const CVarnisArchive*> m_pServing{nullptr};
    std::atomic<bool> m_bKept{false};
    sys::Event m_Go{true, false};
};
