// The measured-value record's bytes and the decimal and time fields of the
// device's objects.
#include "devsim/Record.h"
#include "model/Fields.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace devsim;
using namespace std::chrono;

// The fields follow one another low byte first: 2 bytes of id, 1 of kind, 4 of value bits, 3 of
// minutes and 2 of ms. 61500 is 0xF03C, so the record ends in 3C F0.
TEST(DevSimRecord, TwelveLittleEndianBytes)
{
    MeasRecord r;
    r.id = 0x1234;
    r.kind = 0x56;
    r.valueBits = 0x7F7FFFFF;
    r.minutes = 0x000001;
    r.ms = 61500;
    std::string bytes = EncodeRecord(r);
    // The length is given because the literal holds zero bytes, which would end the string early.
    EXPECT_EQ(bytes, std::string("\x34\x12\x56\xFF\xFF\x7F\x7F\x01\x00\x00\x3C\xF0", 12));
    // The ms field may run past a minute: 1 min + 61500 ms = 2 min + 1500 ms.
    EXPECT_EQ(r.Time(), sys_days(year(1999) / January / 1) + 2min + 1500ms) << "1999-01-01 00:02:01.500";
    EXPECT_EQ(DecodeRecords(bytes + bytes + "x"), (std::vector<MeasRecord>{r, r})) << "an incomplete tail is left";
}

TEST(DevSimRecord, MadeFromATimeAndAValue)
{
    auto when = sys_days(year(2024) / March / 5) + 7h + 9min + 59s + 250ms;
    MeasRecord r = MeasRecord::At(when, 7, 2, 230.5f);
    EXPECT_EQ(r.Time(), when);
    EXPECT_EQ(r.Value(), 230.5f);
    // The seconds go into ms with the fraction: 59 * 1000 + 250.
    EXPECT_EQ(r.ms, 59250u);
    r.SetValue(std::nanf(""));
    EXPECT_TRUE(std::isnan(r.Value()));
}

TEST(DevSimFields, DigitsAreCutToTheirCount)
{
    EXPECT_EQ(fields::Digits(7, 3), "007");
    EXPECT_EQ(fields::Digits(12345678, 7), "2345678") << "modulo 10^7";
    EXPECT_EQ(fields::ReadDigits("ab0042", 2, 4), 42u);
    EXPECT_FALSE(fields::ReadDigits("ab00x2", 2, 4));
    EXPECT_FALSE(fields::ReadDigits("ab004", 2, 4)) << "too short";
}

TEST(DevSimFields, DeviceTimes)
{
    // Fourteen digits from offset 6, day first: 03 02 2001 04 05 06.
    EXPECT_EQ(fields::ReadDeviceTime("K0001403022001040506", 6),
              sys_days(year(2001) / February / 3) + 4h + 5min + 6s);
    EXPECT_EQ(fields::ReadDeviceTime("29022024235959", 0), sys_days(year(2024) / February / 29) + 23h + 59min + 59s);
    // In turn: no leap year, day 0, month 0, hour 24, minute 60, second 60, one digit short, a
    // year before 1970.
    for (const char* bad : {"29022023000000", "00012024000000", "01002024000000", "01012024240000",
                            "01012024006000", "01012024000060", "0101202400000", "01011969000000"})
        EXPECT_FALSE(fields::ReadDeviceTime(bad, 0)) << bad;
    // The 999 ms are dropped, not rounded up.
    EXPECT_EQ(fields::FormatUtc(sys_days(year(2003) / February / 1) + 10h + 30min + 999ms), "2003-02-01 10:30:00");
}
