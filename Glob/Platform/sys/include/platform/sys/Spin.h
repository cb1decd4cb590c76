#pragma once
// A short busy wait before a thread blocks: a hand-off between two threads
// on two CPUs then costs no wake-up. Only worth it, and only done, while the
// calling thread may run on more than one CPU: on a single CPU the spinner
// would take the time from the thread it waits for.
#include <chrono>
#include <cstdint>
#include <mutex>

namespace sys {

// How long a waiter spins before it blocks.
inline constexpr uint32_t kSpinMicros = 200;

// Whether spinning may be done now: switched on, and the calling thread may
// run on more than one CPU (asked again every few dozen calls, so that a
// changed affinity is seen).
bool SpinAllowed();
// Switches spinning on or off for the whole process (on by default).
void SetSpinEnabled(bool enabled);

// Tells the CPU that this is a busy wait.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

namespace detail {
// Whether the calling thread spins now: spinning is allowed and the thread
// is not backing off after spins that did not pay.
bool BeginSpin();
// How the spin ended: `paid` when the condition came within it. A spin
// that ran out (mostly: the awaited thread did not get a CPU in time, the
// machine is busy) makes the thread's next waits block at once, more of
// them after each such spin; spins that pay shorten that again.
void EndSpin(bool paid);
} // namespace detail

// Spins until `done()` is true or `micros` have passed; true when `done()`
// became true. False at once when spinning is not allowed or the thread
// backs off.
template <class Done> bool SpinUntil(Done done, uint32_t micros = kSpinMicros)
{
    if (micros == 0 || !detail::BeginSpin())
        return false;
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::microseconds(micros);
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (done()) {
                detail::EndSpin(true);
                return true;
            }
            CpuRelax();
        }
        if (Clock::now() >= end) {
            bool came = done();
            detail::EndSpin(false);
            return came;
        }
    }
}

// A mutex for short holds that many threads take: a contended lock spins a
// little (where spinning may pay) before the thread sleeps, since the
// holder usually lets go sooner than a sleeper would be woken.
class SpinThenBlockMutex {
public:
    static constexpr uint32_t kSpinMicros = 20;

    void lock()
    {
        if (mutex_.try_lock())
            return;
        if (!SpinUntil([this] { return mutex_.try_lock(); }, kSpinMicros))
            mutex_.lock();
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

} // namespace sys
