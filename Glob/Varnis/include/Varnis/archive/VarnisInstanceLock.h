#pragma once
// The lock of one archive object: one thread at a time uses the object. A
// thread may take it again while it holds it; it is free once that thread
// released it as often as it took it.
//
// No host code runs under it: a call that must reach the host while the lock
// is held (a notification) waits in the lock until the thread that made it
// has let go of the lock fully, and then runs on that thread, outside the
// lock, in the order the calls were made.
//
// A thread that waits for its user (a dialog's event loop) lets go of every
// instance lock it holds while it waits, and takes them back, to the same
// depth, before it goes on with the object (LetGoAll, TakeBack).
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class CVarnisInstanceLock {
public:
    CVarnisInstanceLock() = default;
    CVarnisInstanceLock(const CVarnisInstanceLock&) = delete;
    CVarnisInstanceLock& operator=(const CVarnisInstanceLock&) = delete;

    void lock();
    // The last release runs the calls waiting in the lock once it is free.
    void unlock();
    bool IsHeldByThisThread() const { return m_Owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // Runs `call` once this thread has let go of the lock fully; at once when
    // this thread does not hold it.
    void CallWhenFree(std::function<void()> call);

    // The instance locks a thread let go of, with their depths.
    class Released {
    public:
        bool Empty() const { return m_Locks.empty(); }

    private:
        friend class CVarnisInstanceLock;
        std::vector<std::pair<CVarnisInstanceLock*, unsigned>> m_Locks; // innermost first
    };
    // Lets go of every instance lock this thread holds (running the calls
    // waiting in them once all are free).
    static Released LetGoAll();
    // Takes the locks back, outermost first, each to its depth.
    static void TakeBack(Released& released);

private:
    // Frees the lock at depth 0; its waiting calls are moved to `calls`.
    void Free(std::vector<std::function<void()>>& calls);
    // Takes the free mutex for this thread at `depth`.
    void Take(unsigned depth);
    static void Run(std::vector<std::function<void()>>& calls);

    std::mutex m_Mutex;
    // Set and cleared by the owner under m_Mutex; a thread compares it with
    // its own id only.
    std::atomic<std::thread::id> m_Owner{};
    // The owner's: how often it took the lock, and the calls for the host.
    unsigned m_nDepth = 0;
    std::vector<std::function<void()>> m_WhenFree;
};
