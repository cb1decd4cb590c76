#pragma once
// Inline forms of the division and calendar steps, so that the conversions
// divide by constants the compiler can turn into multiplications.
#include <cstdint>

#include "zonaril/Calendar.h"

namespace zonaril::cal {

inline int32_t FloorDiv(int32_t a, int32_t b)
{
    int32_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

inline int32_t FloorMod(int32_t a, int32_t b)
{
    int32_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

// Returns the quotient and leaves the remainder in v.
inline int32_t NormDiv(int32_t& v, int32_t b)
{
    int32_t q = FloorDiv(v, b);
    v -= q * b;
    return q;
}

// Fills the date fields from r days since 1 March of year, leap flag given.
inline void FillFromMarch(cal_date* d, int32_t year, int32_t r, bool leap)
{
    int32_t yday = r + 1;
    int32_t m = FloorDiv(5 * r + 2, 153);
    d->day = static_cast<int16_t>(FloorDiv(FloorMod(5 * r + 2, 153), 5) + 1);
    if (m <= 9) {
        d->month = static_cast<int16_t>(m + 3);
        yday += leap ? 60 : 59;
    } else {
        ++year;
        d->month = static_cast<int16_t>(m - 9);
        yday -= 306;
    }
    d->year = static_cast<int16_t>(year);
    d->yday = static_cast<int16_t>(yday);
    d->week = static_cast<uint8_t>(FloorDiv(yday - d->wday + 10, 7));
}

inline void GDateFromJDay(cal_date* d, int32_t jday)
{
    d->jday = jday;
    d->wday = static_cast<uint8_t>(FloorMod(jday, 7) + 1);
    int32_t r = jday - CAL_JDAY_GREGORIAN_ORIGIN;
    int32_t q400 = NormDiv(r, 146097);
    int32_t q100 = NormDiv(r, 36524);
    int32_t q4 = NormDiv(r, 1461);
    int32_t q1 = NormDiv(r, 365);
    int32_t year = 400 * q400 + 100 * q100 + 4 * q4 + q1;
    bool leap;
    if (q100 == 4 || q1 == 4) {
        --year;
        r += 365;
        leap = true;
    } else {
        leap = q1 == 0 && (q4 != 0 || q100 == 0);
    }
    FillFromMarch(d, year, r, leap);
}

// Splits seconds into a time of day; returns the whole days.
inline int32_t SplitSecs(cal_time* t, int32_t secs)
{
    int32_t s = secs;
    int32_t m = NormDiv(s, 60);
    t->sec = static_cast<int16_t>(s);
    int32_t h = NormDiv(m, 60);
    t->min = static_cast<int16_t>(m);
    int32_t days = NormDiv(h, 24);
    t->hour = static_cast<int16_t>(h);
    return days;
}

// Date and time of day of secs seconds from 1970-01-01 00:00, for
// |secs| < 2^34 (about 500 years either side): the day count from 1 March
// of year 0 stays positive, so every step is unsigned arithmetic on
// constants. Century, year of century and day of year come from scaled
// multiplications (Neri and Schneider's Euclidean affine functions); the
// January/February fix-up is selected, not branched.
inline void SplitUnixSecs(cal_datetime* dt, int64_t secs)
{
    constexpr uint32_t kDay = 86400;
    constexpr int64_t kEpochDay = CAL_JDAY_UNIX_EPOCH - CAL_JDAY_GREGORIAN_ORIGIN;
    const uint64_t u = static_cast<uint64_t>(secs + kEpochDay * kDay);
    const uint32_t r = static_cast<uint32_t>(u / kDay);
    const uint32_t sod = static_cast<uint32_t>(u - uint64_t{r} * kDay);
    const uint32_t hour = sod / 3600;
    const uint32_t mins = sod - hour * 3600;
    dt->time.hour = static_cast<int16_t>(hour);
    dt->time.min = static_cast<int16_t>(mins / 60);
    dt->time.sec = static_cast<int16_t>(mins % 60);

    cal_date* d = &dt->date;
    const uint32_t jday = r + CAL_JDAY_GREGORIAN_ORIGIN;
    d->jday = static_cast<int32_t>(jday);
    const uint32_t wday = jday % 7 + 1;
    d->wday = static_cast<uint8_t>(wday);
    const uint32_t n1 = 4 * r + 3;
    const uint32_t century = n1 / 146097;
    const uint32_t n2 = (n1 % 146097) | 3; // 4 * day of century + 3
    const uint64_t p2 = uint64_t{2939745} * n2;
    const uint32_t yoc = static_cast<uint32_t>(p2 >> 32);
    const uint32_t doy = static_cast<uint32_t>(p2) / 11758980; // from 1 March
    const uint32_t n3 = 2141 * doy + 197913;
    const uint32_t janFeb = doy >= 306 ? 1 : 0;
    const uint32_t leap = (yoc != 0 ? yoc % 4 : century % 4) == 0 ? 1 : 0;
    const uint32_t yday = doy + 1 + (janFeb ? 0u - 306 : 59 + leap);
    d->month = static_cast<int16_t>((n3 >> 16) - 12 * janFeb);
    d->day = static_cast<int16_t>((n3 & 0xFFFF) / 2141 + 1);
    d->year = static_cast<int16_t>(100 * century + yoc + janFeb);
    d->yday = static_cast<int16_t>(yday);
    d->week = static_cast<uint8_t>((yday + 10 - wday) / 7);
}

} // namespace zonaril::cal
