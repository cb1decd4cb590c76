#pragma once
// A clock whose Sleep returns at once, records the pause and may act on it
// (for example let a second process go), so that retry loops of minutes run
// in milliseconds. Its wall clock starts at 2004-06-01 10:30:15 UTC (or at
// `start`) and moves with the pauses only, so log entries get the same keys
// in every run.
#include "platform/sys/Clock.h"

#include <functional>
#include <numeric>
#include <vector>

namespace varnistest {

class SleepRecorder final : public sys::Clock {
public:
    uint32_t TickCount() override { return ticks_; }
    void Sleep(uint32_t ms) override
    {
        sleeps.push_back(ms);
        ticks_ += ms;
        if (onSleep)
            onSleep(sleeps.size());
    }
    std::chrono::system_clock::time_point Now() override
    {
        return start + std::chrono::milliseconds(ticks_);
    }

    uint64_t TotalMs() const { return std::accumulate(sleeps.begin(), sleeps.end(), uint64_t{0}); }

    std::chrono::system_clock::time_point start = std::chrono::system_clock::from_time_t(1086085815);
    std::vector<uint32_t> sleeps;
    // Called after each pause with the number of pauses so far.
    std::function<void(size_t)> onSleep;

private:
    uint32_t ticks_ = 0;
};

} // namespace varnistest
