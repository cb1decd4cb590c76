#include "platform/sys/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>

namespace sys {

namespace {

// Nice-value offsets from the process's own, in the steps of the Windows
// priority levels.
int NiceOffset(ThreadPriority priority)
{
    switch (priority) {
    case ThreadPriority::Idle: return 19;
    case ThreadPriority::Lowest: return 10;
    case ThreadPriority::BelowNormal: return 5;
    case ThreadPriority::Normal: return 0;
    case ThreadPriority::AboveNormal: return -5;
    case ThreadPriority::Highest: return -10;
    case ThreadPriority::TimeCritical: return -20;
    }
    return 0;
}

bool SetThreadPriority(pid_t tid, ThreadPriority priority)
{
    errno = 0;
    int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (base == -1 && errno != 0)
        return false;
    int nice = std::clamp(base + NiceOffset(priority), -20, 19);
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0;
}

// An exception must not end the process through std::terminate; the thread
// ends and says why on stderr (this layer has no log of its own).
void RunGuarded(const Thread::Function& fn, Event& stop)
{
    try {
        fn(stop);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sys::Thread - function ended by an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "sys::Thread - function ended by an unknown exception\n");
    }
}

} // namespace

bool SetCurrentThreadPriority(ThreadPriority priority) { return SetThreadPriority(gettid(), priority); }

// Shared with the thread itself, which may outlive the Thread object.
struct Thread::State {
    Event stop{true, false};
    Event done{true, false};
    std::mutex mutex;
    std::condition_variable started;
    pid_t tid = 0;     // 0 until the thread runs
    bool ended = false; // the function has returned
};

Thread::~Thread() { Stop(kDestroyWaitMs); }

bool Thread::Start(Function fn)
{
    if (thread_.joinable() || !fn)
        return false;
    auto state = std::make_shared<State>();
    try {
        thread_ = std::thread([state, fn = std::move(fn)] {
            {
                std::lock_guard lock(state->mutex);
                state->tid = gettid();
            }
            state->started.notify_all();
            RunGuarded(fn, state->stop);
            // Set together, so a thread seen not running can be stopped at once.
            std::lock_guard lock(state->mutex);
            state->ended = true;
            state->done.Set();
        });
    } catch (const std::system_error&) {
        return false;
    }
    // The thread's id is needed to change its priority.
    std::unique_lock lock(state->mutex);
    state->started.wait(lock, [&] { return state->tid != 0; });
    state_ = std::move(state);
    return true;
}

bool Thread::SetPriority(ThreadPriority priority)
{
    if (!state_)
        return false;
    // While `ended` is false under the lock the thread exists, so its id
    // cannot have been reused.
    std::lock_guard lock(state_->mutex);
    return !state_->ended && SetThreadPriority(state_->tid, priority);
}

bool Thread::Stop(uint32_t timeoutMs)
{
    if (!thread_.joinable())
        return true;
    std::shared_ptr<State> state = std::move(state_);
    state->stop.Set();
    if (thread_.get_id() == std::this_thread::get_id() || !state->done.Wait(timeoutMs)) {
        thread_.detach();
        return false;
    }
    thread_.join();
    return true;
}

bool Thread::StopAndWait(uint32_t timeoutMs)
{
    if (!thread_.joinable())
        return true;
    state_->stop.Set();
    if (thread_.get_id() == std::this_thread::get_id()) {
        state_.reset();
        thread_.detach();
        return true;
    }
    if (!state_->done.Wait(timeoutMs))
        return false;
    state_.reset();
    thread_.join();
    return true;
}

bool Thread::Running() const
{
    if (!state_)
        return false;
    std::lock_guard lock(state_->mutex);
    return !state_->ended;
}

} // namespace sys
