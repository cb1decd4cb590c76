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

// Polls `cond` every millisecond until it holds (true) or `timeout` has passed (false).
template <class Cond, class Rep, class Period>
bool WaitUntil(Cond cond, std::chrono::duration<Rep, Period> timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    while (!cond()) {
        if (SteadyClock::now() > deadline)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Polls `cond` for up to 5 s.
template <class Cond> bool Eventually(Cond cond)
{
    return WaitUntil(cond, std::chrono::seconds(5));
}

} // namespace testsupport
