#pragma once
// The device restart's waits of 500 ms on the thread that installed the
// clock pass at once and are counted; ticks, the wall clock and every other
// sleep stay real. One instance serves the whole process and is never
// destroyed: a port or simulator thread that read the clock just before it
// was swapped back may still be calling it.
#include "platform/sys/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace kortest {

class RestartWaitClock final : public sys::Clock {
public:
    uint32_t TickCount() override { return m_Real.TickCount(); }
    void Sleep(uint32_t ms) override
    {
        if (ms == 500 && std::this_thread::get_id() == m_Owner.load())
            ++waits;
        else
            m_Real.Sleep(ms);
    }
    std::chrono::system_clock::time_point Now() override { return m_Real.Now(); }
    std::atomic<int> waits{0};

private:
    friend class ScopedRestartWaits;
    static RestartWaitClock& Instance()
    {
        static auto* clock = new RestartWaitClock; // never destroyed, see above
        return *clock;
    }
    sys::SystemClock m_Real;
    std::atomic<std::thread::id> m_Owner;
};

// Installs the clock for this thread with its count at 0; the system clock
// comes back at the end of the scope.
class ScopedRestartWaits {
public:
    ScopedRestartWaits() : clock(RestartWaitClock::Instance())
    {
        clock.waits = 0;
        clock.m_Owner = std::this_thread::get_id();
        sys::SetClock(&clock);
    }
    ~ScopedRestartWaits() { sys::SetClock(nullptr); }
    ScopedRestartWaits(const ScopedRestartWaits&) = delete;
    ScopedRestartWaits& operator=(const ScopedRestartWaits&) = delete;

    RestartWaitClock& clock;
};

} // namespace kortest
