#pragma once
/* Division rounding towards minus infinity and calendar arithmetic through
 * Julian day numbers (proleptic Gregorian, Julian and the mixed calendar that
 * switches in October 1582). */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A calendar date. */
typedef struct cal_date {
    int32_t jday;  /* Julian day number (1970-01-01 is 2440588) */
    int16_t year;  /* astronomical numbering: 1 BC is 0 */
    int16_t month; /* 1..12 */
    int16_t day;   /* 1..31 */
    int16_t yday;  /* 1..366 */
    uint8_t wday;  /* 1 Monday .. 7 Sunday */
    uint8_t week;  /* ISO week within the calendar year, 0..53 */
} cal_date;

/* A time of day. */
typedef struct cal_time {
    int16_t sec;
    int16_t min;
    int16_t hour;
} cal_time;

typedef struct cal_datetime {
    cal_date date;
    cal_time time;
} cal_datetime;

/* Carries an out-of-range day field into the other date fields. */
typedef void (*cal_normalizer)(cal_datetime* dt);

#define CAL_JDAY_GREGORIAN_ORIGIN 1721120 /* 1 March of year 0, Gregorian */
#define CAL_JDAY_JULIAN_ORIGIN 1721118    /* 1 March of year 0, Julian */
#define CAL_JDAY_UNIX_EPOCH 2440588       /* 1970-01-01 */
#define CAL_RATA_DIE_OFFSET 1721425
#define CAL_JDAY_LAST_JULIAN 2299160      /* 1582-10-04 */
#define CAL_JDAY_INVALID ((int32_t)0x80000000)

int32_t lfdiv(int32_t dividend, int32_t divisor);
int32_t lfmod(int32_t dividend, int32_t divisor);
void lfdiv_divmod(int32_t* quot, int32_t* rem, int32_t dividend, int32_t divisor);
int32_t lfdiv_normdiv(int32_t* value, int32_t divisor);
int32_t lfdiv_normmod(int32_t* value, int32_t divisor);
void uldiv_divmod(uint32_t* quot, uint32_t* rem, uint32_t dividend, uint32_t divisor);
uint32_t uldiv_normdiv(uint32_t* value, uint32_t divisor);
uint32_t uldiv_normmod(uint32_t* value, uint32_t divisor);

int cal_isGregorianLeapYear(int32_t year);
int cal_isJulianLeapYear(int32_t year);
int cal_isLeapYear(int32_t year);

int32_t cal_GDateToJDay(const cal_date* date);
int32_t cal_JDateToJDay(const cal_date* date);
int32_t cal_DateToJDay(const cal_date* date);
void cal_JDayToGDate(cal_date* date, int32_t jday);
void cal_JDayToJDate(cal_date* date, int32_t jday);
void cal_JDayToDate(cal_date* date, int32_t jday);
void cal_GDateNormalize(cal_date* date);
void cal_JDateNormalize(cal_date* date);
void cal_DateNormalize(cal_date* date);

int32_t cal_JDayToDayOfWeek(int32_t jday);
int32_t cal_RataDieToDayOfWeek(int32_t rd);
int32_t cal_RataDieToJDay(int32_t rd);
int32_t cal_JDayToRataDie(int32_t jday);
int32_t cal_UnixDayToJDay(int32_t uday);
int32_t cal_JDayToUnixDay(int32_t jday);

int32_t cal_MergeTimeToSecs(const cal_time* time);
int32_t cal_SplitSecsToTime(cal_time* time, int32_t secs);
int32_t cal_NormTime(cal_datetime* dt, cal_normalizer normalizer);

#ifdef __cplusplus
}
#endif
