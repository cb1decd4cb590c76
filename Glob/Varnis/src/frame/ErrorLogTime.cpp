/*
 * Builds the error log's key from the platform clock's current time. The time zone library
 * converts it to local time; if the zone is missing or the conversion fails, gmtime_r supplies UTC
 * instead. Both paths fill the same six numbers, formatted once at the end.
 */
#include "frame/ErrorLogTime.h"

#include "platform/sys/Clock.h"

#include "zonaril/zonaril.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace varnis {

std::string ErrorLogTimeKey()
{
    const auto now = std::chrono::system_clock::to_time_t(sys::GetClock().Now());
    const int32_t utc = static_cast<int32_t>(now);
    int month, day, year, hour, minute, second;
    tzd_timedata td{};
    tzd_zonedata* zone = tzd_getzone("localtime");
    if (zone && tzd_localtime(&td, zone, &utc) == 0) {
        month = td.dt.date.month;
        day = td.dt.date.day;
        year = td.dt.date.year;
        hour = td.dt.time.hour;
        minute = td.dt.time.min;
        second = td.dt.time.sec;
    } else {
        std::tm tm{};
        gmtime_r(&now, &tm);
        // Unlike the zone library's fields, tm counts months from 0 and years from 1900: 2 and 124
        // become 03 and 2024.
        month = tm.tm_mon + 1;
        day = tm.tm_mday;
        year = tm.tm_year + 1900;
        hour = tm.tm_hour;
        minute = tm.tm_min;
        second = tm.tm_sec;
    }
    // The zone must be released even when its conversion failed and UTC was used.
    if (zone)
        tzd_disposezone(zone);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d_%02d:%02d:%02d", month, day, year, hour, minute,
                  second);
    return buf;
}

} // namespace varnis
