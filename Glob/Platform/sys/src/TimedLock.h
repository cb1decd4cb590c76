#pragma once
// Timed locking of a pthread mutex on the monotonic clock.
#include <pthread.h>

#include <cstdint>

namespace sys::detail {

// 0 = one attempt, kInfinite = no limit. Gives the pthread result: 0,
// EOWNERDEAD (robust mutex, now owned), EBUSY / ETIMEDOUT, or an error.
int TimedLock(pthread_mutex_t* mutex, uint32_t timeoutMs);

} // namespace sys::detail
