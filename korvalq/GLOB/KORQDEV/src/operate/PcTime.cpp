#include "KorQDev/operate/PcTime.h"

#include "platform/sys/Clock.h"

namespace kordev {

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
    return time.Format("TimeToSet:%Y:%m:%d:%H:%M:%S");
}

} // namespace kordev
