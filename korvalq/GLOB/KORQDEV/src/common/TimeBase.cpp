/*
 * Holds the recorder time bases for 50 Hz and 60 Hz mains as two constant tables and looks rows up
 * in them. The caller's frequency code picks the table, then a linear search returns the first row
 * whose code, half periods or milliseconds equal the wanted value. The rows are in static storage,
 * so a returned pointer stays valid and must not be freed. A search without a match gives null,
 * which TimeBaseText accepts.
 */
#include "KorQDev/common/TimeBase.h"

// The rows from 1 s are the same in both tables except the half periods.
#define KOR_TIMEBASE_FROM_1S(hp)                                              \
    {15, 1000, 100 * (hp) / 10, "1 s", 1, 1, 1, 1, 1, 0},                     \
    {16, 2000, 200 * (hp) / 10, "2 s", 1, 1, 1, 1, 1, 0},                     \
    {17, 5000, 500 * (hp) / 10, "5 s", 1, 1, 1, 1, 1, 0},                     \
    {18, 6000, 600 * (hp) / 10, "6 s", 1, 1, 1, 1, 1, 0},                     \
    {19, 10000, 1000 * (hp) / 10, "10 s", 1, 1, 1, 1, 1, 0},                  \
    {20, 15000, 1500 * (hp) / 10, "15 s", 1, 1, 1, 1, 1, 0},                  \
    {21, 30000, 3000 * (hp) / 10, "30 s", 1, 1, 1, 1, 1, 0},                  \
    {22, 60000, 6000 * (hp) / 10, "1 min", 1, 1, 1, 1, 1, 1},                 \
    {23, 120000, 12000 * (hp) / 10, "2 min", 0, 0, 1, 1, 1, 1},               \
    {24, 300000, 30000 * (hp) / 10, "5 min", 0, 0, 1, 1, 1, 1},               \
    {25, 360000, 36000 * (hp) / 10, "6 min", 0, 0, 1, 1, 1, 1},               \
    {26, 600000, 60000 * (hp) / 10, "10 min", 0, 0, 1, 1, 1, 1},              \
    {27, 900000, 90000 * (hp) / 10, "15 min", 0, 0, 1, 1, 1, 1},              \
    {28, 1800000, 180000 * (hp) / 10, "30 min", 0, 0, 1, 1, 1, 1},            \
    {29, 3600000, 360000 * (hp) / 10, "1 h", 0, 0, 1, 1, 1, 1},               \
    {30, 600000, 60000 * (hp) / 10, "10 min", 0, 0, 0, 0, 0, 0},              \
    {31, 7200000, 720000 * (hp) / 10, "2 h", 0, 0, 0, 0, 0, 0}

// The "160 ms" row takes code 13, free in this table; code 8 stays "120 ms".
const TimeBaseEntry TimeBaseTable50Hz[30] = {
    {1, 10, 1, "10 ms", 0, 0, 0, 1, 0, 0},
    {2, 20, 2, "20 ms", 1, 0, 0, 1, 0, 0},
    {3, 40, 4, "40 ms", 1, 0, 0, 1, 0, 0},
    {4, 50, 5, "50 ms", 0, 0, 0, 1, 0, 0},
    {5, 60, 6, "60 ms", 1, 0, 0, 1, 0, 0},
    {6, 80, 8, "80 ms", 1, 0, 0, 1, 0, 0},
    {7, 100, 10, "100 ms", 1, 0, 0, 1, 0, 0},
    {8, 120, 12, "120 ms", 1, 0, 0, 1, 0, 0},
    {9, 140, 14, "140 ms", 1, 0, 0, 1, 0, 0},
    {13, 160, 16, "160 ms", 1, 0, 0, 1, 0, 0},
    {10, 180, 18, "180 ms", 1, 0, 0, 1, 0, 0},
    {11, 200, 20, "200 ms", 1, 0, 0, 1, 0, 0},
    {12, 500, 50, "500 ms", 1, 0, 0, 1, 0, 0},
    KOR_TIMEBASE_FROM_1S(10),
};

// A half period lasts 8.33 ms here, and the milliseconds are cut to whole numbers: 4 half periods
// are 33.3 ms and stand as 33, 20 are 166.7 ms and stand as 166. The shared rows get 12 as factor,
// so 1 s is 100 * 12 / 10 = 120 half periods; multiplying before dividing keeps the integer result
// exact.
const TimeBaseEntry TimeBaseTable60Hz[31] = {
    {1, 8, 1, "8 ms", 0, 0, 0, 1, 0, 0},
    {2, 16, 2, "16 ms", 1, 0, 0, 1, 0, 0},
    {3, 33, 4, "33 ms", 1, 0, 0, 1, 0, 0},
    {4, 50, 6, "50 ms", 1, 0, 0, 1, 0, 0},
    {5, 66, 8, "66 ms", 1, 0, 0, 1, 0, 0},
    {6, 83, 10, "83 ms", 1, 0, 0, 1, 0, 0},
    {7, 100, 12, "100 ms", 1, 0, 0, 1, 0, 0},
    {8, 116, 14, "116 ms", 1, 0, 0, 1, 0, 0},
    {9, 133, 16, "133 ms", 1, 0, 0, 1, 0, 0},
    {10, 150, 18, "150 ms", 1, 0, 0, 1, 0, 0},
    {11, 166, 20, "166 ms", 1, 0, 0, 1, 0, 0},
    {12, 183, 22, "183 ms", 1, 0, 0, 1, 0, 0},
    {13, 200, 24, "200 ms", 1, 0, 0, 1, 0, 0},
    {14, 500, 60, "500 ms", 1, 0, 0, 1, 0, 0},
    KOR_TIMEBASE_FROM_1S(12),
};

#undef KOR_TIMEBASE_FROM_1S

namespace kordev {

namespace {

// Table order decides between equal rows. 600000 ms stands under code 26 and again under code 30,
// so a search by time or half periods gives code 26; code 30 is found by its code alone.
template <typename Match>
const TimeBaseEntry* FindFirst(int frequencyCode, Match match)
{
    for (const auto& row : TimeBaseTable(frequencyCode))
        if (match(row))
            return &row;
    return nullptr;
}

} // namespace

// Any code other than kFrequency50Hz gets the 60 Hz table; there is no error result.
std::span<const TimeBaseEntry> TimeBaseTable(int frequencyCode)
{
    if (frequencyCode == kFrequency50Hz)
        return TimeBaseTable50Hz;
    return TimeBaseTable60Hz;
}

// A code means something only together with its frequency: 13 is 160 ms at 50 Hz but 200 ms at 60
// Hz, and 14 exists at 60 Hz only.
const TimeBaseEntry* FindTimeBaseByCode(int frequencyCode, uint32_t code)
{
    return FindFirst(frequencyCode, [code](const TimeBaseEntry& r) { return r.Code == code; });
}

const TimeBaseEntry* FindTimeBaseByHalfPeriods(int frequencyCode, uint32_t halfPeriods)
{
    return FindFirst(frequencyCode, [halfPeriods](const TimeBaseEntry& r) { return r.HalfPeriods == halfPeriods; });
}

// The match is exact, without rounding: at 60 Hz 166 finds a row and 167 gives null.
const TimeBaseEntry* FindTimeBaseByMilliseconds(int frequencyCode, uint32_t milliseconds)
{
    return FindFirst(frequencyCode,
                     [milliseconds](const TimeBaseEntry& r) { return r.Milliseconds == milliseconds; });
}

const char* TimeBaseText(const TimeBaseEntry* row)
{
    return row ? row->Text : "";
}

} // namespace kordev
