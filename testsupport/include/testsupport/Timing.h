#pragma once
// Measuring and waiting in tests that run real threads.
#include <chrono>
#include <thread>

namespace testsupport {

using SteadyClock = std::chrono::steady_clock;

inline long MsSince(SteadyClock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count());
}

// Polls `cond` for up to 5 s.
template <class Cond> bool Eventually(Cond cond)
{
    auto start = SteadyClock::now();
    while (!cond()) {
        if (SteadyClock::now() - start > std::chrono::seconds(5))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport
