// The time-base tables: their shape and the lookups by code and by length.
#include "KorQDev/common/TimeBase.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace kordev;

namespace {
// Code 1 picks the 50 Hz table. The 2 here is just one of the codes that fall through to the 60 Hz
// table, as 0 and 7 do further down.
constexpr int k50 = kFrequency50Hz, k60 = 2;
}

TEST(TimeBaseTest, EachTableHasUniqueCodesAndItsOwnHalfPeriods)
{
    for (int f : {k50, k60}) {
        std::set<uint32_t> codes;
        for (const auto& row : TimeBaseTable(f)) {
            EXPECT_TRUE(codes.insert(row.Code).second) << row.Code;
            // Text is a fixed-size array, so a label that filled it would leave no terminator and
            // the string compares in the lookup test would run past its end.
            EXPECT_EQ(row.Text[sizeof row.Text - 1], '\0') << row.Code;
            // Shorter rows carry rounded labels and can't be derived this way: at 60 Hz the 133 ms
            // row has 16 half periods, but 133 * 12 / 100 gives 15 in integers.
            if (row.Milliseconds >= 1000) {
                // A second holds 100 half periods at 50 Hz and 120 at 60 Hz, so 7200000 ms must
                // give 720000 and 864000.
                EXPECT_EQ(row.HalfPeriods, f == k50 ? row.Milliseconds / 10 : row.Milliseconds * 12 / 100);
            }
        }
    }
    EXPECT_EQ(TimeBaseTable(k50).size(), 30u);
    EXPECT_EQ(TimeBaseTable(k60).size(), 31u);
    // Every code other than 1 takes the 60 Hz table.
    EXPECT_EQ(TimeBaseTable(0).data(), TimeBaseTable60Hz);
    EXPECT_EQ(TimeBaseTable(7).data(), TimeBaseTable60Hz);
}

TEST(TimeBaseTest, LookupsTakeTheFirstMatchingRow)
{
    struct Case {
        int frequency;
        char by; // c: code, h: half periods, m: milliseconds
        uint32_t value;
        const char* text; // nullptr: no row
        uint32_t code;
    };
    // Codes mean different rows per frequency: 13 is 160 ms at 50 Hz but 200 ms at 60 Hz, and 14
    // exists only at 60 Hz. Ten minutes appears under codes 26 and 30, so the search by
    // milliseconds must stop at 26, while 30 is reached only by its code.
    const Case cases[] = {
        {k50, 'h', 16, "160 ms", 13},  {k50, 'c', 13, "160 ms", 13}, {k50, 'c', 8, "120 ms", 8},
        {k50, 'c', 14, nullptr, 0},    {k60, 'c', 13, "200 ms", 13}, {k60, 'c', 14, "500 ms", 14},
        {k50, 'm', 600000, "10 min", 26}, {k60, 'm', 600000, "10 min", 26},
        {k50, 'c', 30, "10 min", 30},  {k50, 'm', 7200000, "2 h", 31}, {k60, 'h', 864000, "2 h", 31},
        {k50, 'c', 7, "100 ms", 7},    {k60, 'c', 7, "100 ms", 7},   {k50, 'c', 1, "10 ms", 1},
        {k60, 'c', 1, "8 ms", 1},      {k50, 'h', 32320, nullptr, 0}, {k50, 'c', 0, nullptr, 0},
        {k60, 'h', 16, "133 ms", 9},   {k50, 'm', 1000, "1 s", 15},
    };
    for (const auto& c : cases) {
        const TimeBaseEntry* row = c.by == 'c'   ? FindTimeBaseByCode(c.frequency, c.value)
                                   : c.by == 'h' ? FindTimeBaseByHalfPeriods(c.frequency, c.value)
                                                 : FindTimeBaseByMilliseconds(c.frequency, c.value);
        SCOPED_TRACE(std::string(1, c.by) + std::to_string(c.value) + " at " + std::to_string(c.frequency));
        // A failed lookup gives a null row, which TimeBaseText must turn into an empty string. The
        // continue keeps the null away from the dereferences below.
        if (!c.text) {
            EXPECT_EQ(row, nullptr);
            EXPECT_STREQ(TimeBaseText(row), "");
            continue;
        }
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->Text, c.text);
        EXPECT_EQ(row->Code, c.code);
    }
}

TEST(TimeBaseTest, ListFlagsOfferTheRowsOfEachList)
{
    // The member pointer selects which list flag is read. Texts are joined in table order with a
    // comma after each, so the expected strings pin the order as well and end in a comma.
    auto offered = [](int f, uint32_t TimeBaseEntry::*flag) {
        std::string texts;
        for (const auto& row : TimeBaseTable(f))
            if (row.*flag)
                texts += std::string(row.Text) + ",";
        return texts;
    };
    EXPECT_EQ(offered(k50, &TimeBaseEntry::ForMinMaxUI),
              "20 ms,40 ms,60 ms,80 ms,100 ms,120 ms,140 ms,160 ms,180 ms,200 ms,500 ms,"
              "1 s,2 s,5 s,6 s,10 s,15 s,30 s,1 min,");
    EXPECT_EQ(offered(k60, &TimeBaseEntry::ForMinMaxOther), "1 s,2 s,5 s,6 s,10 s,15 s,30 s,1 min,");
    EXPECT_EQ(offered(k50, &TimeBaseEntry::ForWork), "1 min,2 min,5 min,6 min,10 min,15 min,30 min,1 h,");
    // Codes 30 and 31 are in no list.
    for (int f : {k50, k60})
        for (uint32_t code : {30u, 31u}) {
            const auto* row = FindTimeBaseByCode(f, code);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->ForMinMaxUI + row->ForMinMaxOther + row->ForContinuous + row->ForEventFirst +
                          row->ForEventSecond + row->ForWork,
                      0u);
        }
}
