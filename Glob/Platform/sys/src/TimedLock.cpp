/*
 * Locks a pthread mutex with a limit in milliseconds. TimedLock tries once without waiting, then
 * turns the limit into an absolute monotonic deadline, so changes to the wall clock do not stretch
 * or shorten the wait. Under the thread sanitizer, the timed wait is also announced to it.
 */
#include "TimedLock.h"

#include "platform/sys/Wait.h"

#include <cerrno>
#include <ctime>

#if defined(__SANITIZE_THREAD__)
#define ZEL_TIMEDLOCK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZEL_TIMEDLOCK_TSAN 1
#endif
#endif
#ifdef ZEL_TIMEDLOCK_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace sys::detail {

namespace {

timespec DeadlineAfter(uint32_t ms)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // One carry is enough, as both parts are below a second: 0.7 s plus 2500 ms gives 3 s and
    // 200000000 ns.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_nsec -= 1000000000L;
        ++ts.tv_sec;
    }
    return ts;
}

// The thread sanitizer does not see pthread_mutex_clocklock; tell it.
int ClockLock(pthread_mutex_t* mutex, const timespec& deadline)
{
#ifdef ZEL_TIMEDLOCK_TSAN
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
    int rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    // EOWNERDEAD also leaves the caller holding the mutex, so the sanitizer must count it as
    // locked.
    bool owned = rc == 0 || rc == EOWNERDEAD;
    __tsan_mutex_post_lock(mutex, owned ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
    return rc;
#else
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

} // namespace

int TimedLock(pthread_mutex_t* mutex, uint32_t timeoutMs)
{
    if (timeoutMs == kInfinite)
        return pthread_mutex_lock(mutex);
    // A first attempt also finds a mutex whose owner has already ended.
    int rc = pthread_mutex_trylock(mutex);
    if (rc != EBUSY || timeoutMs == 0)
        return rc;
    return ClockLock(mutex, DeadlineAfter(timeoutMs));
}

} // namespace sys::detail
