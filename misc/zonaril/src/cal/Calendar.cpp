/*
 * Converts calendar dates to Julian day numbers and back, and carries overflowing date and time
 * fields. Years are counted from March, which puts the leap day at the end of a year and lets one
 * formula give the month starts. Divisions that may meet negative values round down through lfdiv
 * and lfmod, so dates before the origins work too. Normalizing a date is a round trip through its
 * day number in the same calendar. No state is kept between calls.
 */
#include "zonaril/Calendar.h"

#include "cal/CalendarImpl.h"

namespace {

// Day count from 1 March of year 0 (without the leap days of the calendar)
// and the year the count starts from.
struct MarchDays {
    int32_t y;
    int32_t days;
};

MarchDays DaysFromMarch(const cal_date* d)
{
    // January and February belong to the year before: January 2000 gives m = -2, which becomes 10
    // with shift -1, so y is 1999. Months outside 1..12 carry into the year the same way.
    int32_t m = d->month - 3;
    int32_t shift = lfdiv_normdiv(&m, 12);
    int32_t y = d->year + shift;
    // The term with 153 gives the days before month m: 0 for March, 31 for April, 61 for May. The
    // day is simply added, so an overflowing day runs on into later months.
    int32_t days = 365 * y + lfdiv(y, 4) + lfdiv(153 * m + 2, 5) + (d->day - 1);
    return {y, days};
}

// Takes back the century leap days that y / 4 counted too many: for y = 2000 it is -20 + 5 = -15.
int32_t GregorianCorrection(int32_t y)
{
    return -lfdiv(y, 100) + lfdiv(y, 400);
}

void BeginFill(cal_date* d, int32_t jday)
{
    d->jday = jday;
    d->wday = static_cast<uint8_t>(lfmod(jday, 7) + 1);
}

} // namespace

extern "C" {

int32_t lfdiv(int32_t dividend, int32_t divisor)
{
    int32_t q = dividend / divisor;
    // C++ division truncates towards zero: -7 / 2 gives -3 with remainder -1, and the differing
    // signs lower it to -4. The divisor must not be 0.
    if ((dividend % divisor != 0) && ((dividend < 0) != (divisor < 0)))
        --q;
    return q;
}

int32_t lfmod(int32_t dividend, int32_t divisor)
{
    int32_t r = dividend % divisor;
    // A nonzero result takes the divisor's sign, so -2 modulo 12 is 10.
    if (r != 0 && ((r < 0) != (divisor < 0)))
        r += divisor;
    return r;
}

void lfdiv_divmod(int32_t* quot, int32_t* rem, int32_t dividend, int32_t divisor)
{
    *quot = lfdiv(dividend, divisor);
    *rem = lfmod(dividend, divisor);
}

int32_t lfdiv_normdiv(int32_t* value, int32_t divisor)
{
    // The quotient has to be taken before the value is overwritten with the remainder.
    int32_t q = lfdiv(*value, divisor);
    *value = lfmod(*value, divisor);
    return q;
}

// The counterpart of lfdiv_normdiv: returns the remainder and leaves the quotient in the value,
// ready as a carry.
int32_t lfdiv_normmod(int32_t* value, int32_t divisor)
{
    int32_t r = lfmod(*value, divisor);
    *value = lfdiv(*value, divisor);
    return r;
}

void uldiv_divmod(uint32_t* quot, uint32_t* rem, uint32_t dividend, uint32_t divisor)
{
    *quot = dividend / divisor;
    *rem = dividend % divisor;
}

uint32_t uldiv_normdiv(uint32_t* value, uint32_t divisor)
{
    uint32_t q = *value / divisor;
    *value %= divisor;
    return q;
}

uint32_t uldiv_normmod(uint32_t* value, uint32_t divisor)
{
    uint32_t r = *value % divisor;
    *value /= divisor;
    return r;
}

int cal_isGregorianLeapYear(int32_t year)
{
    return (lfmod(year, 4) == 0 && lfmod(year, 100) != 0) || lfmod(year, 400) == 0;
}

int cal_isJulianLeapYear(int32_t year)
{
    return lfmod(year, 4) == 0;
}

int cal_isLeapYear(int32_t year)
{
    return year > 1582 ? cal_isGregorianLeapYear(year) : cal_isJulianLeapYear(year);
}

int32_t cal_GDateToJDay(const cal_date* date)
{
    MarchDays md = DaysFromMarch(date);
    return md.days + GregorianCorrection(md.y) + CAL_JDAY_GREGORIAN_ORIGIN;
}

int32_t cal_JDateToJDay(const cal_date* date)
{
    return DaysFromMarch(date).days + CAL_JDAY_JULIAN_ORIGIN;
}

int32_t cal_DateToJDay(const cal_date* date)
{
    MarchDays md = DaysFromMarch(date);
    // 1582-10-15 gives 578053 and 1582-10-04 gives 578042. The counts between them are the skipped
    // days and have no day number; the two limits map to 2299161 and 2299160, so the numbering has
    // no gap.
    if (md.days >= 578053)
        return md.days + CAL_JDAY_GREGORIAN_ORIGIN + GregorianCorrection(md.y);
    if (md.days > 578042)
        return CAL_JDAY_INVALID;
    return md.days + CAL_JDAY_JULIAN_ORIGIN;
}

void cal_JDayToGDate(cal_date* date, int32_t jday)
{
    zonaril::cal::GDateFromJDay(date, jday);
}

void cal_JDayToJDate(cal_date* date, int32_t jday)
{
    BeginFill(date, jday);
    int32_t r = jday - CAL_JDAY_JULIAN_ORIGIN;
    int32_t q4 = lfdiv_normdiv(&r, 1461);
    int32_t q1 = lfdiv_normdiv(&r, 365);
    int32_t year = 4 * q4 + q1;
    bool leap = q1 == 0;
    // Only the last day of a 1461-day cycle, 29 February, gives q1 = 4 (1460 / 365). It belongs to
    // the fourth year as day 365, not to a fifth year.
    if (q1 == 4) {
        year = 4 * q4 + 3;
        r += 365;
        leap = true;
    }
    zonaril::cal::FillFromMarch(date, year, r, leap);
}

void cal_JDayToDate(cal_date* date, int32_t jday)
{
    if (jday > CAL_JDAY_LAST_JULIAN)
        cal_JDayToGDate(date, jday);
    else
        cal_JDayToJDate(date, jday);
}

void cal_GDateNormalize(cal_date* date)
{
    cal_JDayToGDate(date, cal_GDateToJDay(date));
}

void cal_JDateNormalize(cal_date* date)
{
    cal_JDayToJDate(date, cal_JDateToJDay(date));
}

// The ten days that 1582 skipped have no day number in the mixed calendar;
// such a date is counted on from 4 October like an overflowing day, so
// 1582-10-05 becomes 1582-10-15 and 1582-10-14 becomes 1582-10-24.
void cal_DateNormalize(cal_date* date)
{
    int32_t jday = cal_DateToJDay(date);
    if (jday == CAL_JDAY_INVALID)
        jday = cal_JDateToJDay(date);
    cal_JDayToDate(date, jday);
}

int32_t cal_JDayToDayOfWeek(int32_t jday)
{
    return lfmod(jday, 7) + 1;
}

int32_t cal_RataDieToDayOfWeek(int32_t rd)
{
    return lfmod(rd - 1, 7) + 1;
}

int32_t cal_RataDieToJDay(int32_t rd)
{
    return rd + CAL_RATA_DIE_OFFSET;
}

int32_t cal_JDayToRataDie(int32_t jday)
{
    return jday - CAL_RATA_DIE_OFFSET;
}

int32_t cal_UnixDayToJDay(int32_t uday)
{
    return uday + CAL_JDAY_UNIX_EPOCH;
}

int32_t cal_JDayToUnixDay(int32_t jday)
{
    return jday - CAL_JDAY_UNIX_EPOCH;
}

int32_t cal_MergeTimeToSecs(const cal_time* time)
{
    return time->sec + (time->min + time->hour * 60) * 60;
}

int32_t cal_SplitSecsToTime(cal_time* time, int32_t secs)
{
    return zonaril::cal::SplitSecs(time, secs);
}

// Each step keeps the remainder in its field and carries the quotient on: 23:59:60 becomes
// 00:00:00 with c = 1, and a second of -1 becomes 59 with a carry of -1.
int32_t cal_NormTime(cal_datetime* dt, cal_normalizer normalizer)
{
    int32_t c = dt->time.sec;
    dt->time.sec = static_cast<int16_t>(lfdiv_normmod(&c, 60));
    c += dt->time.min;
    dt->time.min = static_cast<int16_t>(lfdiv_normmod(&c, 60));
    c += dt->time.hour;
    dt->time.hour = static_cast<int16_t>(lfdiv_normmod(&c, 24));
    if (c == 0)
        return 0;
    // Without a normalizer the date stays untouched and the caller gets the days to carry;
    // otherwise they go into the day field and the result is 0.
    if (!normalizer)
        return c;
    dt->date.day = static_cast<int16_t>(dt->date.day + c);
    normalizer(dt);
    return 0;
}

} // extern "C"
