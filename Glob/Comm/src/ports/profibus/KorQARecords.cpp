/*
 * Turns a device's answer into packed records with absolute timestamps. ConvertRecords takes year
 * and month from the answer's header, joins them with each record's own day, hour, minute and
 * milliseconds, and has SecondsSince1970 turn the result into seconds. Nothing is kept between
 * calls, and the caller's vector is only appended to.
 */
#include "KorQARecords.h"

namespace korqa {

namespace {

constexpr size_t kAnswerDay = 9;
constexpr size_t kAnswerMonth = 10;
constexpr size_t kAnswerYear = 11;
constexpr unsigned kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool Leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned MonthLength(unsigned year, unsigned monthIndex)
{
    return kMonthDays[monthIndex] + (monthIndex == 1 && Leap(year) ? 1 : 0);
}

} // namespace

uint32_t SecondsSince1970(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                          unsigned second)
{
    uint64_t days = 0;
    for (unsigned y = 1970; y < year; ++y)
        days += Leap(y) ? 366 : 365;
    // Keeps the index inside kMonthDays for a month out of range; month 0 becomes 11, December.
    unsigned monthIndex = (month + 11) % 12;
    for (unsigned m = 0; m < monthIndex; ++m)
        days += MonthLength(year, m);
    if (day > 1)
        days += (day - 1) % MonthLength(year, monthIndex);
    uint64_t seconds = days * 86400 + (hour % 24) * 3600 + (minute % 60) * 60 + second % 60;
    return static_cast<uint32_t>(seconds);
}

size_t ConvertRecords(const uint8_t* answer, size_t delivered, std::vector<uint8_t>& out)
{
    if (!answer || delivered < kFirstRecord)
        return 0;
    unsigned answerDay = answer[kAnswerDay] & 0x1F;
    unsigned answerMonth = answer[kAnswerMonth] & 0x0F;
    unsigned yearByte = answer[kAnswerYear] & 0x7F;
    // Two-digit years split at 80: 24 becomes 2024, 95 becomes 1995.
    unsigned answerYear = yearByte < 80 ? 2000 + yearByte : 1900 + yearByte;
    size_t count = 0;
    // A record cut off by the end of the data is left out: 30 bytes delivered hold one record,
    // since 24 + 12 exceeds 30.
    for (size_t at = kFirstRecord; count < kMaxRecords && at + kAnswerRecordLen <= delivered;
         at += kAnswerRecordLen, ++count) {
        const uint8_t* r = answer + at;
        if (r[0] == 0 && r[1] == 0)
            break;
        unsigned msInMinute = r[7] | r[8] << 8;
        unsigned minute = r[9] & 0x3F;
        unsigned hour = r[10] & 0x1F;
        unsigned day = r[11] & 0x1F;
        unsigned year = answerYear;
        unsigned month = answerMonth;
        // A record of the month's end in an answer of the 1st: the month before.
        if (day >= 28 && answerDay == 1) {
            if (month <= 1) {
                month = 12;
                // An answer of 1 January 2024 thus dates a record of day 31 to 31 December 2023.
                --year;
            } else {
                --month;
            }
        }
        uint32_t stamp = SecondsSince1970(year, month, day, hour, minute, msInMinute / 1000);
        uint16_t ms = static_cast<uint16_t>(msInMinute % 1000);
        // Seven copied bytes, four of seconds and two of milliseconds, low byte first, make the
        // 13.
        out.insert(out.end(), r, r + 7); // identifier, third byte, value
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(stamp >> (8 * i)));
        out.push_back(static_cast<uint8_t>(ms & 0xFF));
        out.push_back(static_cast<uint8_t>(ms >> 8));
    }
    return count;
}

} // namespace korqa
