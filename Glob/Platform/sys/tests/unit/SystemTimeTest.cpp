// The local zone's biases and the calendar helpers of the system time.
#include "platform/sys/SystemTime.h"

#include "testsupport/Env.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(SystemTime, ZoneBiasesAsMinutesToUtc)
{
    // Biases are minutes to add to local time to get UTC, so zones east of Greenwich are negative:
    // +05:30 gives -(5 * 60 + 30) = -330. The daylight bias is the further change in summer, -60
    // for one hour ahead and 0 without daylight saving.
    struct Case {
        const char* tz;
        int bias;
        int daylightBias;
    } cases[] = {
        {"UTC0", 0, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60},
        // Southern hemisphere: daylight-saving time in January.
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60},
        {"EST5EDT,M3.2.0,M11.1.0", 300, -60},
        {"<+0530>-5:30", -330, 0},
    };
    for (const Case& c : cases) {
        testsupport::ScopedEnv zone("TZ", c.tz);
        // Changing TZ alone does not update the C library's zone data.
        tzset();
        // No case expects 1, so an output left unwritten is noticed.
        int bias = 1, daylightBias = 1;
        sys::LocalZoneBias(2024, bias, daylightBias);
        EXPECT_EQ(bias, c.bias) << c.tz;
        EXPECT_EQ(daylightBias, c.daylightBias) << c.tz;
    }
    // The last ScopedEnv is gone by now; the zone is read again so that the test's zone does not
    // linger.
    tzset();
}

TEST(SystemTime, RealDatesOnly)
{
    EXPECT_TRUE(sys::IsRealDate(2024, 2, 29, 23, 59, 59, 999));
    EXPECT_FALSE(sys::IsRealDate(2023, 2, 29, 0, 0, 0, 0));
    // Years divisible by 100 are leap years only when 400 divides them: 1900 is not, 2000 is.
    EXPECT_FALSE(sys::IsRealDate(1900, 2, 29, 0, 0, 0, 0));
    EXPECT_TRUE(sys::IsRealDate(2000, 2, 29, 0, 0, 0, 0));
    EXPECT_FALSE(sys::IsRealDate(2024, 13, 1, 0, 0, 0, 0));
    EXPECT_FALSE(sys::IsRealDate(2024, 4, 31, 0, 0, 0, 0));
    EXPECT_FALSE(sys::IsRealDate(2024, 1, 0, 0, 0, 0, 0));
    EXPECT_FALSE(sys::IsRealDate(2024, 1, 1, 24, 0, 0, 0));
    EXPECT_FALSE(sys::IsRealDate(2024, 1, 1, 0, 60, 0, 0));
    EXPECT_FALSE(sys::IsRealDate(2024, 1, 1, 0, 0, 60, 0));
    EXPECT_FALSE(sys::IsRealDate(2024, 1, 1, 0, 0, 0, 1000));
}

TEST(SystemTime, CalendarRoundTrip)
{
    sys::CalendarTime c;
    c.year = 2025;
    c.month = 3;
    c.day = 14;
    c.hour = 9;
    c.minute = 26;
    c.second = 53;
    c.millisecond = 589;
    sys::CalendarTime back = sys::ToUtcCalendar(sys::FromUtcCalendar(c));
    EXPECT_EQ(back.year, 2025);
    EXPECT_EQ(back.month, 3);
    EXPECT_EQ(back.day, 14);
    EXPECT_EQ(back.hour, 9);
    EXPECT_EQ(back.minute, 26);
    EXPECT_EQ(back.second, 53);
    EXPECT_EQ(back.millisecond, 589);
    // Never set in the input, so it is derived from the date: 14 March 2025 is a Friday, 5 with
    // Sunday as 0.
    EXPECT_EQ(back.dayOfWeek, 5);
}

TEST(SystemTime, RecorderRecordsOrRefuses)
{
    sys::RecordingSystemTime recorder;
    // Declared after the recorder, so it is destroyed before it.
    sys::ScopedSystemTime installed(recorder);
    auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    EXPECT_EQ(sys::GetSystemTime().Set(t), 0);
    recorder.FailWith(EPERM);
    EXPECT_EQ(sys::GetSystemTime().Set(t), EPERM);
    // Only the successful call is recorded; the refused one leaves no entry.
    EXPECT_EQ(recorder.Sets().size(), 1u);
}
