/*
 * Gives the program its time through one replaceable Clock: GetClock hands out the system clock
 * until SetClock puts another in its place. The system clock counts ticks on the steady clock, so
 * that changes of the wall time do not move them. The fake clock passes no real time: Sleep and
 * Advance add to one elapsed count, from which both its ticks and its wall time are derived.
 */
#include "platform/sys/Clock.h"

#include <algorithm>
#include <thread>

namespace sys {

namespace {
SystemClock g_systemClock;
std::atomic<Clock*> g_clock{nullptr};
} // namespace

Clock& GetClock()
{
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : g_systemClock;
}

// The clock is not owned here and must outlive its use; null brings the system clock back.
void SetClock(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

uint64_t Clock::TickCount64()
{
    const uint32_t low = TickCount();
    uint64_t last = last64_.load();
    for (;;) {
        uint64_t next = (last & ~uint64_t{0xFFFFFFFF}) | low;
        // A count below the last one is taken as a wrap of the 32 bits: 0x10 after 0xFFFFFFF0
        // gives 0x100000010.
        if (next < last)
            next += uint64_t{1} << 32;
        if (last64_.compare_exchange_weak(last, next))
            return next;
    }
}

bool Clock::SleepUntil(uint32_t ms, const std::function<bool()>& ready)
{
    Sleep(ms);
    return ready();
}

uint32_t SystemClock::TickCount() { return static_cast<uint32_t>(TickCount64()); }

uint64_t SystemClock::TickCount64()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<uint64_t>(ms.count());
}

void SystemClock::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool SystemClock::SleepUntil(uint32_t ms, const std::function<bool()>& ready)
{
    // Looks after 1, 2 ms, then every 2 ms: a waiter gets in soon after the
    // holder left, at a cost of a look per 2 ms.
    constexpr uint32_t kLookEveryMs = 2;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (uint32_t step = 1;; step = kLookEveryMs) {
        const auto now = std::chrono::steady_clock::now();
        // With 0 ms this still asks once, without sleeping.
        if (now >= end)
            return ready();
        // The last sleep is cut to the time left: 4 ms are slept as 1, 2 and 1.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(step), end - now));
        if (ready())
            return true;
    }
}

std::chrono::system_clock::time_point SystemClock::Now() { return std::chrono::system_clock::now(); }

FakeClock::FakeClock(uint32_t startTicks, std::chrono::system_clock::time_point startNow)
    : startTicks_(startTicks), startNow_(startNow)
{
}

uint32_t FakeClock::TickCount() { return static_cast<uint32_t>(TickCount64()); }

uint64_t FakeClock::TickCount64() { return startTicks_ + elapsed_.load(); }

void FakeClock::Sleep(uint32_t ms)
{
    slept_ += ms;
    Advance(ms);
    // Gives other threads a turn, as a loop that polls with this Sleep would otherwise spin.
    std::this_thread::yield();
}

std::chrono::system_clock::time_point FakeClock::Now()
{
    return startNow_ + std::chrono::milliseconds(elapsed_.load());
}

void FakeClock::Advance(uint32_t ms) { elapsed_ += ms; }

} // namespace sys
