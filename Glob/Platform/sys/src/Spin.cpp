#include "platform/sys/Spin.h"

#include <sched.h>

#include <algorithm>
#include <atomic>

namespace sys {

namespace {

std::atomic<bool> g_enabled{true};

// Waits of the calling thread that block without spinning, and how many
// the next spin that does not pay will skip.
struct Backoff {
    unsigned skip = 0;
    unsigned penalty = 0;
};
constexpr unsigned kMaxPenalty = 256;
thread_local Backoff t_backoff;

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

namespace detail {

bool BeginSpin()
{
    if (!SpinAllowed())
        return false;
    if (t_backoff.skip > 0) {
        --t_backoff.skip;
        return false;
    }
    return true;
}

void EndSpin(bool paid)
{
    Backoff& b = t_backoff;
    if (paid) {
        b.penalty /= 2;
        return;
    }
    b.penalty = std::min(kMaxPenalty, b.penalty == 0 ? 1 : b.penalty * 2);
    b.skip = b.penalty;
}

} // namespace detail

void SetSpinEnabled(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

} // namespace sys
