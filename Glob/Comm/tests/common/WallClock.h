#pragma once
// A clock for tests of wall-clock schedules: ticks and waits are real, the
// wall clock starts at a chosen time and moves only by what is slept, and a
// sleep returns at once.
#include "platform/sys/Clock.h"

#include <atomic>
#include <chrono>

namespace commtest {

class WallClock final : public sys::Clock {
public:
    explicit WallClock(std::chrono::system_clock::time_point start) : start_(start) {}
    uint32_t TickCount() override { return real_.TickCount(); }
    void Sleep(uint32_t ms) override { slept_ += ms; }
    std::chrono::system_clock::time_point Now() override { return start_ + std::chrono::milliseconds(slept_.load()); }
    uint64_t SleptMs() const { return slept_.load(); }

private:
    sys::SystemClock real_;
    std::chrono::system_clock::time_point start_;
    std::atomic<uint64_t> slept_{0};
};

// A UTC point in time.
inline std::chrono::system_clock::time_point Utc(int year, int month, int day, int hour, int minute, int second,
                                                 int ms = 0)
{
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} + seconds{second} +
           milliseconds{ms};
}

} // namespace commtest
