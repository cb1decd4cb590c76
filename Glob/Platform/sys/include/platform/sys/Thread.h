#pragma once
// A worker thread that runs a function until it ends or is asked to stop
// through its stop event. There is no way to suspend or kill a thread: a
// thread that does not end within the stop time-out is detached by Stop, or
// kept and waited for again by StopAndWait. An exception that leaves the
// function ends the thread, not the process; it is reported on stderr.
#include "platform/sys/Event.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace sys {

enum class ThreadPriority { Idle, Lowest, BelowNormal, Normal, AboveNormal, Highest, TimeCritical };

// Sets the calling thread's scheduling priority relative to the process's;
// best effort: false when the system refuses (raising needs privileges).
bool SetCurrentThreadPriority(ThreadPriority priority);

// Owned and used by one thread; not safe for concurrent calls.
class Thread {
public:
    // The function receives the thread's stop event (manual-reset), set by
    // Stop; it must wait on it wherever it waits and return once it is set.
    // A detached function may outlive this object: everything it uses
    // besides the stop event must be kept alive by the function itself.
    using Function = std::function<void(Event& stop)>;

    // How long the destructor waits for a running function.
    static constexpr uint32_t kDestroyWaitMs = 5000;

    Thread() = default;
    // Stop(kDestroyWaitMs).
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when a thread is still attached or no thread can be started.
    bool Start(Function fn);
    // Best effort; false when no thread runs or the system refuses.
    bool SetPriority(ThreadPriority priority);
    // Sets the stop event and waits up to `timeoutMs` for the function to
    // end, then joins it: true. When it does not end in time (or Stop is
    // called on the thread itself) the thread is detached: false.
    // Without an attached thread: true.
    bool Stop(uint32_t timeoutMs);
    // Sets the stop event and waits up to `timeoutMs` for the function to
    // end, then joins it: true. When it does not end in time the thread
    // stays attached, so the owner may wait again: false. Called on the
    // thread itself it can only detach: true. Without an attached thread:
    // true.
    bool StopAndWait(uint32_t timeoutMs);
    // An attached thread whose function has not ended.
    bool Running() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace sys
