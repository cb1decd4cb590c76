#pragma once
// A recursive mutex with timed entry: the owner may enter again and leaves
// as often as it entered.
#include <pthread.h>

#include <cstdint>

namespace sys {

class CriticalSection {
public:
    // Throws std::system_error when the mutex cannot be made.
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // Waits as long as it takes; throws std::system_error when the mutex
    // refuses (too many recursive entries).
    void Lock();
    // False when the calling thread does not own the section.
    bool Unlock();
    bool TryLock();
    // Waits up to `ms` on the monotonic clock (0: one attempt, kInfinite:
    // as Lock).
    bool TryLockFor(uint32_t ms);

private:
    pthread_mutex_t mutex_;
};

} // namespace sys
