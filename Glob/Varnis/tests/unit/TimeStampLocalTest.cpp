// Local time stamps in real zones of the system's zone files.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/PQTimeZoneInformation.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "common/TimeStampPrint.h"
#include "platform/sys/Clock.h"

namespace {

// Turns known UTC instants into Berlin local time and back and compares fields, texts and seconds,
// chiefly around the two days of 2004 when the clocks changed and for stamps that cannot be
// converted. Expected instants are plain second counts added to 1970, so they need no calendar
// arithmetic. The fixture loads the Berlin zone anew for each of its tests; those about zone
// objects, or about a zone that did not load, stand outside it. The way back to UTC depends on the
// DST state, which a stamp made from UTC has and one made from a wall clock lacks.
CPQUTCTimeStamp Utc(uint32_t seconds, uint16_t ms = 0)
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(seconds, ms);
}

std::string Shown(const CPQLocalTimeStamp& t)
{
    return t.Format("%d.%m.%Y %H:%M:%S");
}

class LocalTimeStamp : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so a system without this zone gives
    // one clear message per test.
    void SetUp() override { ASSERT_TRUE(berlin.HasZone()) << "Europe/Berlin not found"; }
    CPQTimeZoneInformation berlin{"Europe/Berlin"};
};

TEST(TimeZoneInformation, LoadsByNameOrHasNoZone)
{
    CPQTimeZoneInformation utc("posix/UTC");
    ASSERT_TRUE(utc.HasZone());
    EXPECT_EQ(utc.GetName(), "posix/UTC");
    EXPECT_EQ(CPQTimeZoneInformation::PosixUTC().GetName(), "posix/UTC");
    CPQTimeZoneInformation none("No/Such_Zone");
    EXPECT_FALSE(none.HasZone());
    EXPECT_EQ(none.GetName(), "");
    EXPECT_EQ(none.Dump(), "");
    CPQTimeZoneInformation copy(utc);
    EXPECT_EQ(copy.GetName(), "posix/UTC");
    // Assigning from an object without a zone must drop the zone held before.
    copy = none;
    EXPECT_FALSE(copy.HasZone());
    copy = utc;
    // The reference names the same object, so the assignment gets its own target as source.
    // Releasing the old zone before copying would lose the name.
    const CPQTimeZoneInformation& self = copy;
    copy = self; // assigned to itself
    EXPECT_EQ(copy.GetName(), "posix/UTC");
}

TEST(TimeZoneInformation, FirstUseOfPosixUtcFromManyThreads)
{
    constexpr int kThreads = 8;
    // No thread goes on until all eight have arrived, which brings their calls to PosixUTC as
    // close together as possible.
    std::latch start(kThreads);
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            const CPQLocalTimeStamp t = CPQLocalTimeStamp::CreateLocalTimeStamp(
                86400, 0, CPQTimeZoneInformation::PosixUTC());
            // 86400 seconds are exactly one day, hence 2 January. The threads share the counter,
            // so it is atomic.
            if (t.GetSecondsSince1970() == 86400 && t.GetDayOfMonth() == 2)
                ++right;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(right.load(), kThreads);
}

TEST_F(LocalTimeStamp, FromUTCHasEveryField)
{
    // 2004-06-16 08:00 UTC, a Wednesday in summer time.
    const CPQLocalTimeStamp t = Utc(1087372800, 45).ToLocalTime(berlin);
    EXPECT_EQ(Shown(t), "16.06.2004 10:00:00");
    EXPECT_EQ(t.GetDayOfWeek(), 3);
    // Counted from 1: January to May 2004 have 152 days, and 16 more make 168.
    EXPECT_EQ(t.GetDayOfYear(), 168);
    EXPECT_EQ(t.GetMillisecond(), 45);
    EXPECT_TRUE(t.IsDayLightSavingActive());
    EXPECT_TRUE(t.UsesDayLightSaving());
    EXPECT_EQ(t.ToUTCTime(), Utc(1087372800, 45));
    EXPECT_EQ(t.Dump(), "16.06.04 10:00:00 045 (Local:Europe/Berlin)");
    EXPECT_EQ(t.GetTimeZoneInformation().GetName(), "Europe/Berlin");
    // 28 March 2004 was a Sunday.
    EXPECT_EQ(Utc(1080428400 + 43200).ToLocalTime(berlin).GetDayOfWeek(), 7);
}

TEST_F(LocalTimeStamp, CurrentTimeFromTheProcessClock)
{
    using namespace std::chrono;
    // The clock counts milliseconds: 1086085815250 is 10:30:15.250 UTC on 1 June 2004, two hours
    // behind Berlin.
    sys::FakeClock clock(0, system_clock::time_point(milliseconds(1086085815250)));
    sys::ScopedClock installed(clock);
    EXPECT_EQ(CPQUTCTimeStamp::GetCurrentUTCTime(), Utc(1086085815, 250));
    const CPQLocalTimeStamp now = CPQLocalTimeStamp::GetCurrentLocalTime(berlin);
    EXPECT_EQ(Shown(now), "01.06.2004 12:30:15");
    EXPECT_EQ(now.GetMillisecond(), 250);
}

TEST_F(LocalTimeStamp, WallClockToUTC)
{
    const CPQLocalTimeStamp t(COleDateTime(2004, 6, 1, 12, 30, 15), berlin);
    EXPECT_FALSE(t.IsDayLightSavingActive()); // not known until converted
    EXPECT_EQ(t.ToUTCTime(), Utc(1086085815));
    EXPECT_EQ(t.ToOleDateTime(), COleDateTime(2004, 6, 1, 12, 30, 15));
}

TEST_F(LocalTimeStamp, SkippedAndRepeatedWallClockTimes)
{
    // 28 March 2004: the clocks went from 02:00 CET to 03:00 CEST.
    const CPQUTCTimeStamp gap = CPQLocalTimeStamp(COleDateTime(2004, 3, 28, 2, 30, 0), berlin).ToUTCTime();
    // 02:30 did not exist that night. It is read with the CET offset of one hour, which lands
    // after the change at 01:00 UTC and so shows as 03:30 CEST.
    EXPECT_EQ(gap, Utc(1080437400)); // 01:30 UTC
    EXPECT_EQ(Shown(gap.ToLocalTime(berlin)), "28.03.2004 03:30:00");
    // 31 October 2004: 02:00 to 03:00 ran twice, first CEST, then CET.
    const CPQUTCTimeStamp twice = CPQLocalTimeStamp(COleDateTime(2004, 10, 31, 2, 30, 0), berlin).ToUTCTime();
    EXPECT_EQ(twice, Utc(1099182600)); // 00:30 UTC, the earlier one
    // With the DST state known from the conversion, the later one stays itself.
    const CPQUTCTimeStamp later = Utc(1099182600 + 3600);
    // Both passes through 02:30 show the same text. Just the DST state carried by the stamp leads
    // back to 01:30 UTC instead of 00:30.
    EXPECT_EQ(Shown(later.ToLocalTime(berlin)), "31.10.2004 02:30:00");
    EXPECT_EQ(later.ToLocalTime(berlin).ToUTCTime(), later);
}

TEST_F(LocalTimeStamp, StartOfDayAcrossTheChangeOfTheClocks)
{
    struct Case {
        uint32_t utc; // 15:00 local
        // UTC seconds of the local midnight that begins the day.
        uint32_t start;
        // Time in force at that midnight, which may differ from the one at 15:00.
        const char* abbr;
    };
    // Taking 15 hours off would be wrong on two of these days: from midnight to 15:00 it is 50400
    // seconds (14 hours) in March, 57600 (16 hours) in October and 54000 (15 hours) in June.
    const Case cases[] = {
        {1080478800, 1080428400, "CET"},  // 28 March 2004, CEST at 15:00
        {1099231200, 1099173600, "CEST"}, // 31 October 2004, CET at 15:00
        {1087390800, 1087336800, "CEST"}, // 16 June 2004
    };
    for (const Case& c : cases) {
        const CPQLocalTimeStamp day = Utc(c.utc, 250).ToLocalTime(berlin);
        ASSERT_EQ(day.GetHour(), 15);
        const CPQLocalTimeStamp start = day.GetStartOfDay();
        EXPECT_EQ(start.ToUTCTime(), Utc(c.start)) << Shown(day);
        EXPECT_EQ(start.Format("%H:%M:%S"), "00:00:00");
        EXPECT_EQ(start.GetMillisecond(), 0);
        EXPECT_EQ(start.IsDayLightSavingActive(), std::string(c.abbr) == "CEST");
    }
}

TEST_F(LocalTimeStamp, StartOfWeekMonthYear)
{
    // Week and month begin in summer time as well, so they come out at midnight. For the year, 167
    // days and 15 hours back from 15:00 CEST is 22:00 UTC on 31 December, which is 23:00 CET.
    const CPQLocalTimeStamp t = Utc(1087390800).ToLocalTime(berlin); // Wed 16.06.2004 15:00
    EXPECT_EQ(Shown(t.GetStartOfWeek()), "14.06.2004 00:00:00");
    EXPECT_EQ(Shown(t.GetStartOfMonth()), "01.06.2004 00:00:00");
    // No correction for the change of the clocks inside the year.
    EXPECT_EQ(Shown(t.GetStartOfYear()), "31.12.2003 23:00:00");
}

TEST_F(LocalTimeStamp, FormatReplacesTheFirstOfEachCode)
{
    const CPQLocalTimeStamp t(COleDateTime(2004, 3, 5, 7, 8, 9), berlin);
    EXPECT_EQ(t.Format("%d.%m.%Y"), "05.03.2004");
    EXPECT_EQ(t.Format("%y"), "04");
    // A code is replaced once, so the second %d stays in the text.
    EXPECT_EQ(t.Format("%d %d"), "05 %d");
    const CPQLocalTimeStamp eve(COleDateTime(2003, 12, 31, 23, 59, 59), berlin);
    EXPECT_EQ(eve.Format("%m/%d/%Y_%H:%M:%S"), "12/31/2003_23:59:59");
}

TEST_F(LocalTimeStamp, PlainSecondCounts)
{
    // The count is taken as local wall clock time, not as UTC: 0 shows as midnight in Berlin. In
    // the same way 1086085815 shows as 10:30:15 below, and its UTC time lies 7200 seconds earlier.
    const CPQLocalTimeStamp epoch = CPQLocalTimeStamp::CreateLocalTimeStamp(0, 0, berlin);
    EXPECT_EQ(Shown(epoch), "01.01.1970 00:00:00");
    EXPECT_EQ(epoch.GetSecondsSince1970(), 0u);
    const CPQLocalTimeStamp t = CPQLocalTimeStamp::CreateLocalTimeStamp(1086085815, 7, berlin);
    EXPECT_EQ(Shown(t), "01.06.2004 10:30:15");
    EXPECT_EQ(t.GetMillisecond(), 7);
    EXPECT_EQ(t.GetSecondsSince1970(), 1086085815u);
    EXPECT_EQ(t.ToUTCTime(), Utc(1086085815 - 7200, 7));
}

TEST_F(LocalTimeStamp, InvalidStamps)
{
    const CPQLocalTimeStamp invalid = CPQLocalTimeStamp::InvalidTS();
    EXPECT_TRUE(invalid.IsInvalidTS());
    EXPECT_EQ(invalid.Format("%d.%m.%Y"), "---");
    EXPECT_TRUE(invalid.ToUTCTime().IsInvalidTS());
    EXPECT_EQ(invalid.GetTimeZoneInformation().GetName(), "posix/UTC");
    EXPECT_TRUE(CPQUTCTimeStamp::InvalidTS().ToLocalTime(berlin).IsInvalidTS());
    // Beyond the time-zone library's range.
    const CPQLocalTimeStamp far = Utc(2147483648u).ToLocalTime(berlin);
    EXPECT_TRUE(far.IsInvalidTS());
    // An invalid stamp still answers with a year, so ask IsInvalidTS before using the fields.
    EXPECT_EQ(far.GetYear(), 32767);
    // A wall clock time outside the range gives the maximum, not the invalid stamp, and does so at
    // both ends: 2040 is too late, and 23:00 CET on 31 December 1969 is before 1970.
    EXPECT_TRUE(CPQLocalTimeStamp(COleDateTime(2040, 1, 1, 0, 0, 0), berlin).ToUTCTime().IsMaxTS());
    EXPECT_TRUE(CPQLocalTimeStamp(COleDateTime(1969, 12, 31, 23, 0, 0), berlin).ToUTCTime().IsMaxTS());
}

TEST(LocalTimeStampNoZone, AZoneThatDidNotLoadGivesInvalidStamps)
{
    const CPQTimeZoneInformation none("No/Such_Zone");
    const CPQLocalTimeStamp fromUtc = Utc(1087372800).ToLocalTime(none);
    EXPECT_TRUE(fromUtc.IsInvalidTS());
    EXPECT_EQ(fromUtc.Format("%d.%m.%Y"), "---");
    EXPECT_TRUE(fromUtc.ToUTCTime().IsInvalidTS());
    EXPECT_TRUE(fromUtc.GetStartOfDay().IsInvalidTS());
    EXPECT_TRUE(fromUtc.GetStartOfWeek().IsInvalidTS());
    // The wall clock fields are kept without a zone, as the dump below shows. Just the conversion
    // fails, and here the result is invalid rather than the maximum.
    const CPQLocalTimeStamp wall(COleDateTime(2004, 6, 1, 12, 30, 15), none);
    EXPECT_TRUE(wall.ToUTCTime().IsInvalidTS());
    EXPECT_TRUE(CPQLocalTimeStamp::CreateLocalTimeStamp(0, 0, none).ToUTCTime().IsInvalidTS());
    EXPECT_EQ(wall.Dump(), "01.06.04 12:30:15 000 (Local:)");
}

} // namespace
