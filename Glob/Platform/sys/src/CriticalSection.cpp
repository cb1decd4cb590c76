/*
 * Wraps a recursive pthread mutex: the thread that holds it may lock it again, and needs one
 * Unlock for each lock that succeeded.
 */
#include "platform/sys/CriticalSection.h"

#include "TimedLock.h"
#include "platform/sys/Wait.h"

#include <system_error>

namespace sys {

CriticalSection::CriticalSection()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&mutex_, &attr);
    // Comes before the check, as the throw would skip it.
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "pthread_mutex_init");
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(&mutex_); }

void CriticalSection::Lock()
{
    int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "pthread_mutex_lock");
}

// False when the calling thread does not hold the mutex.
bool CriticalSection::Unlock() { return pthread_mutex_unlock(&mutex_) == 0; }

bool CriticalSection::TryLock() { return pthread_mutex_trylock(&mutex_) == 0; }

bool CriticalSection::TryLockFor(uint32_t ms)
{
    if (ms == kInfinite) {
        // A failure throws here, while with a finite time it gives false.
        Lock();
        return true;
    }
    return detail::TimedLock(&mutex_, ms) == 0;
}

} // namespace sys
