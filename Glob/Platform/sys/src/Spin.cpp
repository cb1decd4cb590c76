#include "platform/sys/Spin.h"

#include <sched.h>

#include <atomic>

namespace sys {

namespace {

std::atomic<bool> g_enabled{true};

// CPUs the calling thread may run on.
int AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return CPU_COUNT(&set);
}

} // namespace

bool SpinAllowed()
{
    if (!g_enabled.load(std::memory_order_relaxed))
        return false;
    // Asked again every so many calls: cheaper than a clock on every call,
    // and a changed affinity costs at most that many spins.
    constexpr unsigned kRecheckCalls = 64;
    thread_local unsigned calls = 0;
    thread_local int cpus = 1;
    if (calls++ % kRecheckCalls == 0)
        cpus = AllowedCpus();
    return cpus > 1;
}

void SetSpinEnabled(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

bool SpinEnabled() { return g_enabled.load(std::memory_order_relaxed); }

} // namespace sys
