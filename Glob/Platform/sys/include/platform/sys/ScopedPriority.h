#pragma once
// Raising the calling thread's priority for a scope.
#include "platform/sys/Thread.h"

namespace sys {

// Raises the calling thread's priority to Highest for its life (best
// effort) and sets it back to Normal.
class ScopedHighestPriority {
public:
    ScopedHighestPriority() { SetCurrentThreadPriority(ThreadPriority::Highest); }
    ~ScopedHighestPriority() { SetCurrentThreadPriority(ThreadPriority::Normal); }
    ScopedHighestPriority(const ScopedHighestPriority&) = delete;
    ScopedHighestPriority& operator=(const ScopedHighestPriority&) = delete;
};

} // namespace sys
