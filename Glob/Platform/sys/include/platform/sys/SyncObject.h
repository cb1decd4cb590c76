#pragma once
// Synchronisation objects that can be waited for with a time-out: the base
// of the scoped locks over a mutex, a semaphore or an event.
#include "platform/sys/Wait.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sys {

enum class LockResult {
    Taken,
    // A mutex whose owning thread ended without releasing it; it is now
    // taken by the caller.
    Abandoned,
    Timeout,
    Failed,
};

class SyncObject {
public:
    virtual ~SyncObject() = default;
    // Waits up to `timeoutMs` (0: one attempt, kInfinite: without limit).
    virtual LockResult Lock(uint32_t timeoutMs = kInfinite) = 0;
    virtual bool Unlock() = 0;

    SyncObject() = default;
    SyncObject(const SyncObject&) = delete;
    SyncObject& operator=(const SyncObject&) = delete;
};

// A recursive mutex of the process. When its owning thread ends without
// releasing it, the next Lock reports Abandoned and owns it.
class Mutex final : public SyncObject {
public:
    // Throws std::system_error when the mutex cannot be made.
    Mutex();
    ~Mutex() override;

    LockResult Lock(uint32_t timeoutMs = kInfinite) override;
    // False when the calling thread does not own the mutex.
    bool Unlock() override;

private:
    pthread_mutex_t mutex_;
};

class Semaphore final : public SyncObject {
public:
    // Throws std::invalid_argument for maxCount 0 or initialCount > maxCount.
    explicit Semaphore(uint32_t initialCount = 1, uint32_t maxCount = 1);

    // Takes one unit.
    LockResult Lock(uint32_t timeoutMs = kInfinite) override;
    // Gives one unit back.
    bool Unlock() override;
    // Gives `count` units back; false (and nothing changes) when count is 0
    // or the count would exceed the maximum. `previous` receives the count
    // before the call.
    bool Unlock(uint32_t count, uint32_t* previous = nullptr);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    uint32_t count_;
    const uint32_t max_;
};

} // namespace sys
