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
    using Clock = std::chrono::steady_clock;
    constexpr auto kRecheck = std::chrono::milliseconds(5);
    thread_local Clock::time_point asked{};
    thread_local int cpus = 1;
    auto now = Clock::now();
    if (asked == Clock::time_point{} || now - asked >= kRecheck) {
        cpus = AllowedCpus();
        asked = now;
    }
    return cpus > 1;
}

void SetSpinEnabled(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

bool SpinEnabled() { return g_enabled.load(std::memory_order_relaxed); }

} // namespace sys
