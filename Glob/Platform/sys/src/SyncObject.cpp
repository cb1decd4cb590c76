/*
 * Implements a recursive mutex and a counting semaphore whose timed locks both answer with a
 * LockResult. The mutex leaves the waiting to detail::TimedLock and translates its pthread codes.
 * The semaphore keeps its count under an internal mutex, and its waiters sleep on a condition
 * variable until Unlock raises the count.
 */
#include "platform/sys/SyncObject.h"

#include "TimedLock.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace sys {

Mutex::Mutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // Robust, so when an owner thread ends without unlocking, the next Lock gets EOWNERDEAD
    // instead of waiting forever.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    int rc = pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "pthread_mutex_init");
}

Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }

LockResult Mutex::Lock(uint32_t timeoutMs)
{
    switch (detail::TimedLock(&mutex_, timeoutMs)) {
    case 0:
        return LockResult::Taken;
    case EOWNERDEAD:
        // Ours now; mark it usable again so that it is not lost for good.
        if (pthread_mutex_consistent(&mutex_) == 0)
            return LockResult::Abandoned;
        // Unlocking without the consistent mark makes the mutex unusable for good; later locks end
        // in the default case.
        pthread_mutex_unlock(&mutex_);
        return LockResult::Failed;
    case EBUSY:
    case ETIMEDOUT:
        return LockResult::Timeout;
    default:
        return LockResult::Failed;
    }
}

bool Mutex::Unlock() { return pthread_mutex_unlock(&mutex_) == 0; }

Semaphore::Semaphore(uint32_t initialCount, uint32_t maxCount) : count_(initialCount), max_(maxCount)
{
    if (maxCount == 0 || initialCount > maxCount)
        throw std::invalid_argument("Semaphore: bad counts");
}

LockResult Semaphore::Lock(uint32_t timeoutMs)
{
    std::unique_lock lock(mutex_);
    auto available = [this] { return count_ > 0; };
    if (timeoutMs == kInfinite) {
        cv_.wait(lock, available);
    } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!cv_.wait_until(lock, deadline, available))
            return LockResult::Timeout;
    }
    --count_;
    return LockResult::Taken;
}

bool Semaphore::Unlock() { return Unlock(1); }

bool Semaphore::Unlock(uint32_t count, uint32_t* previous)
{
    std::unique_lock lock(mutex_);
    if (previous)
        *previous = count_;
    // Subtracting avoids the overflow that adding could cause. With a maximum of 5 and a count of
    // 3, releasing 3 is refused whole, though `previous` is already written.
    if (count == 0 || count > max_ - count_)
        return false;
    count_ += count;
    lock.unlock();
    if (count == 1)
        cv_.notify_one();
    else
        cv_.notify_all();
    return true;
}

} // namespace sys
