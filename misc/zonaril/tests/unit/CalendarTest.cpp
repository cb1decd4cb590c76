/*
 * Checks the calendar arithmetic from the bottom up: division rounded down and leap year rules,
 * then conversion between dates and day numbers, then normalisation of dates and times. Dates go
 * in as year, month and day only, and the conversions and normalisers fill in day number, day of
 * year, weekday and week. Known dates pin the absolute values, while a long round trip shows that
 * neighbouring days follow on without gaps. Gregorian, Julian and mixed calendar functions are
 * compared where they agree and where they differ.
 */
#include <gtest/gtest.h>

#include "zonaril/Calendar.h"

namespace {

// Sets only year, month and day; the derived fields stay 0 until a normaliser fills them. Values
// out of range, such as month 14 or day 0, are kept as given because the normalising tests need
// them.
cal_date Date(int year, int month, int day)
{
    cal_date d{};
    d.year = static_cast<int16_t>(year);
    d.month = static_cast<int16_t>(month);
    d.day = static_cast<int16_t>(day);
    return d;
}

// The remainder takes the sign of the divisor: -7 / 2 gives -4 rest 1, where the C++ operators
// give -3 rest -1.
TEST(CalendarDivision, RoundsTowardsMinusInfinity)
{
    struct Case {
        int32_t a, b, q, r;
    } cases[] = {{-7, 2, -4, 1}, {7, -2, -4, -1}, {7, 2, 3, 1}, {-7, -2, 3, -1}, {-8, 2, -4, 0}, {0, 5, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(lfdiv(c.a, c.b), c.q) << c.a << "/" << c.b;
        EXPECT_EQ(lfmod(c.a, c.b), c.r) << c.a << "%" << c.b;
        int32_t q = 0, r = 0;
        lfdiv_divmod(&q, &r, c.a, c.b);
        EXPECT_EQ(q, c.q);
        EXPECT_EQ(r, c.r);
        // The two in-place forms mirror each other: normdiv returns the quotient and leaves the
        // remainder in v, normmod returns the remainder and leaves the quotient. So v must be set
        // again between the calls.
        int32_t v = c.a;
        EXPECT_EQ(lfdiv_normdiv(&v, c.b), c.q);
        EXPECT_EQ(v, c.r);
        v = c.a;
        EXPECT_EQ(lfdiv_normmod(&v, c.b), c.r);
        EXPECT_EQ(v, c.q);
    }
    // 4000000000 does not fit in a signed 32-bit integer, so a signed division on the way would
    // show here.
    uint32_t q = 0, r = 0;
    uldiv_divmod(&q, &r, 4000000000u, 7u);
    EXPECT_EQ(q, 571428571u);
    EXPECT_EQ(r, 3u);
    uint32_t v = 4000000000u;
    EXPECT_EQ(uldiv_normdiv(&v, 7u), 571428571u);
    EXPECT_EQ(v, 3u);
    v = 4000000000u;
    EXPECT_EQ(uldiv_normmod(&v, 7u), 3u);
    EXPECT_EQ(v, 571428571u);
}

TEST(CalendarLeapYears, GregorianJulianAndMixedRules)
{
    // The mixed rule follows the Julian calendar for 1500, where every fourth year is a leap year,
    // and the Gregorian one for 1700, which 400 does not divide.
    EXPECT_EQ(cal_isLeapYear(1500), 1);
    EXPECT_EQ(cal_isLeapYear(1700), 0);
    EXPECT_EQ(cal_isLeapYear(1600), 1);
    EXPECT_EQ(cal_isGregorianLeapYear(2000), 1);
    EXPECT_EQ(cal_isGregorianLeapYear(1900), 0);
    EXPECT_EQ(cal_isGregorianLeapYear(0), 1);
    EXPECT_EQ(cal_isGregorianLeapYear(-4), 1);
    EXPECT_EQ(cal_isJulianLeapYear(1900), 1);
    EXPECT_EQ(cal_isJulianLeapYear(-1), 0);
}

TEST(CalendarDays, Year2000AndBack)
{
    cal_date d = Date(2000, 1, 1);
    EXPECT_EQ(cal_GDateToJDay(&d), 2451545);
    cal_date back{};
    cal_JDayToGDate(&back, 2451545);
    EXPECT_EQ(back.jday, 2451545);
    EXPECT_EQ(back.year, 2000);
    EXPECT_EQ(back.month, 1);
    EXPECT_EQ(back.day, 1);
    EXPECT_EQ(back.yday, 1);
    EXPECT_EQ(back.wday, 6); // Saturday
    // The week is (yday - wday + 10) / 7 with Monday as 1 and Sunday as 7. Here (1 - 6 + 10) / 7 =
    // 0, so the day lies before week 1 of its year.
    EXPECT_EQ(back.week, 0);
}

TEST(CalendarDays, FixedDayNumbers)
{
    cal_date d = Date(1970, 1, 1);
    EXPECT_EQ(cal_GDateToJDay(&d), 2440588);
    d = Date(1, 1, 1);
    EXPECT_EQ(cal_GDateToJDay(&d), 1721426);
    // The same date read as Julian lies two days earlier than as Gregorian in year 1.
    EXPECT_EQ(cal_JDateToJDay(&d), 1721424);
    EXPECT_EQ(cal_JDayToRataDie(1721426), 1);
    EXPECT_EQ(cal_RataDieToJDay(1), 1721426);
    EXPECT_EQ(cal_RataDieToDayOfWeek(1), 1); // Monday
    EXPECT_EQ(cal_JDayToDayOfWeek(2451545), 6);
    EXPECT_EQ(cal_UnixDayToJDay(0), 2440588);
    EXPECT_EQ(cal_JDayToUnixDay(2451545), 10957);
}

TEST(CalendarDays, MixedCalendarAround1582)
{
    // 4 October (Julian) and 15 October (Gregorian) have consecutive day numbers. The dates
    // between them do not exist in the mixed calendar and yield CAL_JDAY_INVALID.
    cal_date d = Date(1582, 10, 4);
    EXPECT_EQ(cal_DateToJDay(&d), 2299160);
    d = Date(1582, 10, 15);
    EXPECT_EQ(cal_DateToJDay(&d), 2299161);
    d = Date(1582, 10, 10);
    EXPECT_EQ(cal_DateToJDay(&d), CAL_JDAY_INVALID);

    cal_date j{};
    cal_JDayToDate(&j, 2299160);
    EXPECT_EQ(j.year, 1582);
    EXPECT_EQ(j.month, 10);
    EXPECT_EQ(j.day, 4);
    EXPECT_EQ(j.yday, 277);
    EXPECT_EQ(j.wday, 4); // Thursday
    cal_JDayToDate(&j, 2299161);
    EXPECT_EQ(j.day, 15);
    EXPECT_EQ(j.wday, 5); // Friday
}

TEST(CalendarDays, SkippedDaysOf1582AreCountedOn)
{
    // Normalising accepts a date that cal_DateToJDay rejects. 10 October is six days after the
    // 4th, so it becomes 2299160 + 6 = 2299166, which is the 20th.
    cal_date d = Date(1582, 10, 10);
    cal_DateNormalize(&d);
    EXPECT_EQ(d.year, 1582);
    EXPECT_EQ(d.month, 10);
    EXPECT_EQ(d.day, 20);
    EXPECT_EQ(d.jday, 2299166);
}

TEST(CalendarDays, IsoWeeks)
{
    // Weeks are not carried into the neighbouring year: 29 December 2008 is day 364 and a Monday,
    // so (364 - 1 + 10) / 7 = 53, and 3 January 2010 stays in week 0.
    struct Case {
        int y, m, d, week;
    } cases[] = {{2008, 12, 29, 53}, {2010, 1, 3, 0}, {2004, 1, 1, 1}, {2000, 1, 1, 0}, {2004, 3, 1, 10}};
    for (const Case& c : cases) {
        cal_date d = Date(c.y, c.m, c.d);
        cal_GDateNormalize(&d);
        EXPECT_EQ(d.week, c.week) << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST(CalendarDays, NormalizeCarriesMonthsAndDays)
{
    cal_date d = Date(2004, 2, 30);
    cal_GDateNormalize(&d);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 1);
    EXPECT_EQ(d.yday, 61);
    EXPECT_EQ(d.wday, 1);
    EXPECT_EQ(d.week, 10);
    d = Date(2004, 14, 1);
    cal_GDateNormalize(&d);
    EXPECT_EQ(d.year, 2005);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 1);
    // Day 0 means the day before the 1st, so it gives the last day of February, the 29th in a leap
    // year.
    d = Date(2004, 3, 0);
    cal_JDateNormalize(&d);
    EXPECT_EQ(d.month, 2);
    EXPECT_EQ(d.day, 29);
}

// Every day of 1600..2400 and of the Julian years around the switch: day
// number to date and back, with day of year and weekday running on.
TEST(CalendarDays, RoundTripIsIdentity)
{
    cal_date first = Date(1600, 1, 1), last = Date(2400, 12, 31);
    int32_t from = cal_GDateToJDay(&first), to = cal_GDateToJDay(&last);
    // prev starts at the day before the range, so the first pass also has a predecessor to compare
    // with.
    cal_date prev{};
    cal_JDayToGDate(&prev, from - 1);
    for (int32_t j = from; j <= to; ++j) {
        cal_date d{};
        cal_JDayToGDate(&d, j);
        ASSERT_EQ(cal_GDateToJDay(&d), j);
        ASSERT_EQ(cal_DateToJDay(&d), j);
        ASSERT_EQ(d.wday, prev.wday % 7 + 1) << j;
        ASSERT_EQ(d.yday, d.year == prev.year ? prev.yday + 1 : 1) << j;
        ASSERT_EQ(d.week, (d.yday - d.wday + 10) / 7) << j;
        prev = d;
    }
    // Stops at 2299160, the last Julian day of the mixed calendar; from the next number on,
    // cal_JDayToDate yields Gregorian dates and cal_JDateToJDay would no longer match.
    for (int32_t j = 2200000; j <= 2299160; ++j) {
        cal_date d{};
        cal_JDayToDate(&d, j);
        ASSERT_EQ(cal_JDateToJDay(&d), j);
        ASSERT_EQ(cal_DateToJDay(&d), j);
    }
}

TEST(CalendarTime, SplitMergeAndNormalise)
{
    cal_time t{};
    EXPECT_EQ(cal_SplitSecsToTime(&t, -1), -1);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.min, 59);
    EXPECT_EQ(t.sec, 59);
    EXPECT_EQ(cal_SplitSecsToTime(&t, 86400), 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.sec, 0);
    // The members run second, minute, hour, so this is 03:04:05 and {75, 59, 23} below is
    // 23:59:75.
    t = {5, 4, 3};
    EXPECT_EQ(cal_MergeTimeToSecs(&t), 3 * 3600 + 4 * 60 + 5);

    // 75 seconds carry through minute and hour into one whole day. Without a callback the date
    // stays as it is and the carry is returned; with one, the carry goes into the date and 0 is
    // returned.
    cal_datetime dt{Date(2004, 12, 31), {75, 59, 23}};
    EXPECT_EQ(cal_NormTime(&dt, nullptr), 1);
    EXPECT_EQ(dt.time.hour, 0);
    EXPECT_EQ(dt.time.min, 0);
    EXPECT_EQ(dt.time.sec, 15);
    EXPECT_EQ(dt.date.day, 31);
    dt = {Date(2004, 12, 31), {75, 59, 23}};
    auto norm = [](cal_datetime* x) { cal_GDateNormalize(&x->date); };
    EXPECT_EQ(cal_NormTime(&dt, norm), 0);
    EXPECT_EQ(dt.date.year, 2005);
    EXPECT_EQ(dt.date.month, 1);
    EXPECT_EQ(dt.date.day, 1);
    dt = {Date(2004, 1, 1), {-1, 0, 0}};
    EXPECT_EQ(cal_NormTime(&dt, nullptr), -1);
    EXPECT_EQ(dt.time.hour, 23);
}

} // namespace
