/*
 * Waits for a UTC second to begin and formats a time stamp as kTimeToSet text.
 */
#include "KorQDev/operate/PcTime.h"

#include "command/TimeText.h"

#include "platform/sys/Clock.h"

namespace kordev {

// Blocks for up to about a second, looking at the clock every millisecond.
CPQUTCTimeStamp FirstStampOfNextSecond()
{
    const uint32_t first = CPQUTCTimeStamp::GetCurrentUTCTime().GetSecondsSince1970();
    for (;;) {
        const CPQUTCTimeStamp now = CPQUTCTimeStamp::GetCurrentUTCTime();
        if (now.GetSecondsSince1970() != first)
            return now;
        sys::SleepMs(1);
    }
}

std::string SetTimeText(const CPQUTCTimeStamp& time)
{
    return FormatTimeText(kTimeToSet, FieldsOf(time));
}

} // namespace kordev
