#pragma once
// Tick count, sleeping and the wall clock behind one replaceable interface, so
// long waits and retries can run on a fake clock in tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace sys {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic clock; wraps after 2^32 ms like GetTickCount.
    virtual uint32_t TickCount() = 0;
    // Milliseconds on the same clock without the wrap. Here: TickCount
    // widened, which holds while it is asked at least once per wrap (49.7
    // days); the clocks below count in 64 bits themselves.
    virtual uint64_t TickCount64();
    virtual void Sleep(uint32_t ms) = 0;
    // A pause of `ms` that may end early once `ready()` holds: true when it
    // did (or holds at the end). Here: Sleep, then one look; the system
    // clock looks every few milliseconds meanwhile.
    virtual bool SleepUntil(uint32_t ms, const std::function<bool()>& ready);
    // Wall clock (UTC).
    virtual std::chrono::system_clock::time_point Now() = 0;

private:
    std::atomic<uint64_t> last64_{0};
};

// The process's clock: the system clock unless a test installed another.
Clock& GetClock();
// Installs `clock` (not owned; nullptr restores the system clock).
void SetClock(Clock* clock);

inline uint32_t TickCount() { return GetClock().TickCount(); }
inline uint64_t TickCount64() { return GetClock().TickCount64(); }
inline void SleepMs(uint32_t ms) { GetClock().Sleep(ms); }

class SystemClock final : public Clock {
public:
    uint32_t TickCount() override;
    uint64_t TickCount64() override;
    void Sleep(uint32_t ms) override;
    bool SleepUntil(uint32_t ms, const std::function<bool()>& ready) override;
    std::chrono::system_clock::time_point Now() override;
};

// A clock that moves only when told to, or when someone sleeps on it.
class FakeClock final : public Clock {
public:
    explicit FakeClock(uint32_t startTicks = 0,
                       std::chrono::system_clock::time_point startNow = {});
    uint32_t TickCount() override;
    uint64_t TickCount64() override;
    // Advances the clock by `ms` and returns at once.
    void Sleep(uint32_t ms) override;
    std::chrono::system_clock::time_point Now() override;
    void Advance(uint32_t ms);
    // Total milliseconds slept through Sleep.
    uint64_t SleptMs() const { return slept_.load(); }

private:
    std::atomic<uint64_t> elapsed_{0};
    std::atomic<uint64_t> slept_{0};
    uint32_t startTicks_;
    std::chrono::system_clock::time_point startNow_;
};

// Installs a clock for the life of the object.
class ScopedClock {
public:
    explicit ScopedClock(Clock& c) { SetClock(&c); }
    ~ScopedClock() { SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace sys
