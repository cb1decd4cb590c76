#pragma once
// Happens-before edges the thread sanitizer cannot see by itself (a waiter
// that only polls an eventfd reads nothing from it).
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace sys::detail {

inline void ReleaseSignal([[maybe_unused]] const void* object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(object));
#endif
}

inline void AcquireSignal([[maybe_unused]] const void* object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(object));
#endif
}

} // namespace sys::detail
