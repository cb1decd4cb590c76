/*
 * Supplies millisecond and microsecond ticks, both taken from the same clock choice, and a stop
 * watch built on the microsecond count. The watch writes its result only in the destructor, so the
 * target variable must outlive it.
 */
#include "Util/PropertyMap.h"

#include "platform/sys/Clock.h"

#include <chrono>

namespace {

// The steady clock stands in for a performance counter. A clock installed by
// a test (sys::SetClock) is followed instead, at its millisecond resolution.
bool SystemTime() { return dynamic_cast<sys::SystemClock*>(&sys::GetClock()) != nullptr; }

int64_t SteadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

uint32_t GetHighResTickCount()
{
    if (!SystemTime())
        return sys::TickCount();
    // The cast wraps after 2^32 milliseconds, about 49.7 days.
    return static_cast<uint32_t>(SteadyMicroseconds() / 1000);
}

int64_t GetUSecTickCount()
{
    if (!SystemTime())
        return static_cast<int64_t>(sys::TickCount()) * 1000;
    return SteadyMicroseconds();
}

CHiResStopWatch::CHiResStopWatch(int64_t* elapsed) : m_elapsed64(elapsed), m_start(GetUSecTickCount()) {}

CHiResStopWatch::CHiResStopWatch(uint32_t* elapsed) : m_elapsed32(elapsed), m_start(GetUSecTickCount()) {}

CHiResStopWatch::~CHiResStopWatch()
{
    const int64_t elapsed = TimeElapsedInUSec();
    if (m_elapsed64)
        *m_elapsed64 = elapsed;
    // Values that do not fit in 32 bits are stored as the maximum, which is reached after about
    // 71.6 minutes.
    if (m_elapsed32)
        *m_elapsed32 = elapsed >= 0 && elapsed <= 0xFFFFFFFF ? static_cast<uint32_t>(elapsed) : 0xFFFFFFFFu;
}

int64_t CHiResStopWatch::TimeElapsedInUSec() const { return GetUSecTickCount() - m_start; }
