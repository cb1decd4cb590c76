// UTC and local time in real zones of the system's zone files.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "common/TzifWriter.h"
#include "testsupport/TempDir.h"
#include "zone/ZoneData.h"
#include "zonaril/TimeConv.h"
#include "zonaril/Zone.h"

namespace {

// Checks conversions between UTC and local readings at known instants, on a hand-built zone file,
// by round trips and by comparing the cached conversion with the plain one. Zone owns what
// tzd_getzone returns and disposes of it at the end of the test; get() is null when the lookup
// failed, which several tests assert on first. Local builds readings to feed tzd_maketime, and
// SameReading compares two converted ones. Apart from the hand-built file, named zones come from
// the system's data, so the expected values depend on its rules.
class Zone {
public:
    explicit Zone(const char* name) : z_(tzd_getzone(name)) {}
    ~Zone() { tzd_disposezone(z_); }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;
    tzd_zonedata* get() const { return z_; }

private:
    tzd_zonedata* z_;
};

// The derived fields jday, yday, wday and week count as well, so both sides need them filled in,
// not just year, month and day.
bool SameReading(const cal_datetime& a, const cal_datetime& b)
{
    return a.date.jday == b.date.jday && a.date.year == b.date.year && a.date.month == b.date.month &&
           a.date.day == b.date.day && a.date.yday == b.date.yday && a.date.wday == b.date.wday &&
           a.date.week == b.date.week && a.time.hour == b.time.hour && a.time.min == b.time.min &&
           a.time.sec == b.time.sec;
}

// Sets only the calendar date, the time and the DST state; derived date fields stay zero. A dst of
// 1 means DST, 0 standard time and -1 not known.
tzd_timedata Local(int year, int month, int day, int hour, int min, int sec, int dst)
{
    tzd_timedata td{};
    td.dt.date.year = static_cast<int16_t>(year);
    td.dt.date.month = static_cast<int16_t>(month);
    td.dt.date.day = static_cast<int16_t>(day);
    // The initialiser runs from seconds to hours, the reverse of the parameters.
    td.dt.time = {static_cast<int16_t>(sec), static_cast<int16_t>(min), static_cast<int16_t>(hour)};
    td.flags = TZD_SETDST(0, dst);
    return td;
}

TEST(Conversion, BerlinSpringForward)
{
    Zone berlin("Europe/Berlin");
    ASSERT_NE(berlin.get(), nullptr);
    tzd_timedata td;
    // One second before 2004-03-28 01:00 UTC, when Berlin's clocks jump from 02:00 to 03:00; the
    // next second must therefore read 03:00:00.
    int32_t t = 1080435599;
    ASSERT_EQ(tzd_localtime(&td, berlin.get(), &t), 0);
    EXPECT_EQ(td.dt.date.year, 2004);
    EXPECT_EQ(td.dt.date.month, 3);
    EXPECT_EQ(td.dt.date.day, 28);
    EXPECT_EQ(td.dt.time.hour, 1);
    EXPECT_EQ(td.dt.time.min, 59);
    EXPECT_EQ(td.dt.time.sec, 59);
    EXPECT_STREQ(td.abbr, "CET");
    EXPECT_EQ(TZD_OFFSET(td.offword), 3600);
    EXPECT_EQ(TZD_OFFSET_DST(td.offword), 0);
    EXPECT_EQ(TZD_GETDST(td.flags), 0);
    EXPECT_EQ(TZD_GETLEAP(td.flags), 0);

    t = 1080435600;
    ASSERT_EQ(tzd_localtime(&td, berlin.get(), &t), 0);
    EXPECT_EQ(td.dt.time.hour, 3);
    EXPECT_EQ(td.dt.time.min, 0);
    EXPECT_EQ(td.dt.time.sec, 0);
    EXPECT_STREQ(td.abbr, "CEST");
    EXPECT_EQ(TZD_OFFSET(td.offword), 7200);
    EXPECT_EQ(TZD_OFFSET_DST(td.offword), 1);
    EXPECT_EQ(TZD_GETDST(td.flags), 1);
    // That day was a Sunday, so Sunday counts as 7 here, not 0.
    EXPECT_EQ(td.dt.date.wday, 7);
}

TEST(Conversion, BerlinGapAndOverlap)
{
    Zone berlin("Europe/Berlin");
    const int32_t gapStart = 1080435600;  // 2004-03-28 01:00 UTC
    const int32_t backStart = 1099184400; // 2004-10-31 01:00 UTC
    // Each case gives a local reading, the expected return code and the expected output. The last
    // row reads noon in July as standard time (+1), so it expects 11:00 UTC although DST was in
    // force.
    struct Case {
        const char* what;
        tzd_timedata td;
        int rc;
        int32_t utc;
    } cases[] = {
        {"gap, no DST state", Local(2004, 3, 28, 2, 30, 0, -1), -1, 0},
        // 02:30 as standard time (+1) is 01:30 UTC, as DST (+2) 00:30 UTC.
        {"gap as standard time", Local(2004, 3, 28, 2, 30, 0, 0), 0, gapStart + 1800},
        {"gap as DST", Local(2004, 3, 28, 2, 30, 0, 1), 0, gapStart - 1800},
        {"overlap, no DST state", Local(2004, 10, 31, 2, 30, 0, -1), -1, 0},
        {"overlap as DST: the earlier", Local(2004, 10, 31, 2, 30, 0, 1), 0, backStart - 1800},
        {"overlap as standard: the later", Local(2004, 10, 31, 2, 30, 0, 0), 0, backStart + 1800},
        {"before the gap", Local(2004, 3, 28, 1, 59, 59, -1), 0, gapStart - 1},
        {"after the gap", Local(2004, 3, 28, 3, 0, 0, -1), 0, gapStart},
        {"after the overlap", Local(2004, 10, 31, 3, 0, 0, -1), 0, backStart + 3600},
        {"summer read as standard time", Local(2004, 7, 1, 12, 0, 0, 0), 0, 1088679600},
    };
    for (const Case& c : cases) {
        // No case expects 12345, so a call that leaves out untouched fails the test. The error
        // cases expect 0 to be written.
        int32_t out = 12345;
        EXPECT_EQ(tzd_maketime(&out, berlin.get(), &c.td), c.rc) << c.what;
        EXPECT_EQ(out, c.utc) << c.what;
    }
}

TEST(Conversion, BeforeTheFirstTransitionUsesTheFirstStandardType)
{
    zonaril::test::TzifData d;
    // The DST type comes first on purpose: falling back on type 0 before the first transition
    // would give CEST, while the first standard type is number 1. The abbreviation index 4 skips
    // "CET" and its zero.
    d.types = {{7200, true, 4}, {3600, false, 0}};
    // The explicit length keeps the embedded zeros, at which a plain C string would end.
    d.chars = std::string("CET\0CEST\0", 9);
    d.times = {1080435600};
    d.idx = {0};
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "Z", zonaril::test::TzifV1(d));
    tzd_zonedata* z = tzd_dupzone(_tzd_loadfile((dir / "Z").c_str(), "Z", nullptr));
    ASSERT_NE(z, nullptr);
    int32_t t = 1080435599;
    tzd_timedata td;
    tzd_localtime(&td, z, &t);
    EXPECT_STREQ(td.abbr, "CET");
    // 00:59:59 UTC is 01:59:59 at +1 but 02:59:59 at +2, so the hour tells the two types apart.
    EXPECT_EQ(td.dt.time.hour, 1);
    t = 1080435600;
    tzd_localtime(&td, z, &t);
    EXPECT_STREQ(td.abbr, "CEST");
    tzd_disposezone(z);
}

TEST(Conversion, RoundTripOverTwoYearsOfBerlinAndNewYork)
{
    // Lord Howe Island shifts by only half an hour for DST, which catches code that assumes a full
    // hour.
    for (const char* name : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe"}) {
        Zone zone(name);
        // From 2004-01-01 to 2006-01-01 UTC. A step just short of ten minutes lands several times
        // in every repeated hour and drifts through the minutes instead of hitting the same ones.
        // The DST state left by tzd_localtime is what makes repeated readings convert back to the
        // right instant.
        for (int32_t t = 1072915200; t < 1136073600; t += 599) {
            tzd_timedata td;
            tzd_localtime(&td, zone.get(), &t);
            int32_t back = 0;
            ASSERT_EQ(tzd_maketime(&back, zone.get(), &td), 0) << name << " " << t;
            ASSERT_EQ(back, t) << name;
        }
    }
}

TEST(Conversion, RightUtcLeapSecond)
{
    Zone right("right/UTC");
    ASSERT_NE(right.get(), nullptr);
    // The "right" zones count leap seconds, so 1999-01-01 00:00:00, plainly 915148800, comes 22
    // seconds later, and the second before it is the inserted one.
    const int32_t leap = 915148800 + 21; // 1998-12-31 23:59:60 with 21 earlier leap seconds
    tzd_timedata td;
    ASSERT_EQ(tzd_localtime(&td, right.get(), &leap), 0);
    EXPECT_EQ(td.dt.date.year, 1998);
    EXPECT_EQ(td.dt.date.month, 12);
    EXPECT_EQ(td.dt.date.day, 31);
    EXPECT_EQ(td.dt.time.hour, 23);
    EXPECT_EQ(td.dt.time.min, 59);
    EXPECT_EQ(td.dt.time.sec, 60);
    EXPECT_EQ(TZD_GETLEAP(td.flags), 1);

    tzd_timedata back = td;
    // With the leap state unknown, second 60 alone has to lead back to the leap second.
    back.flags = TZD_SETLEAP(back.flags, -1);
    int32_t utc = 0;
    ASSERT_EQ(tzd_maketime(&utc, right.get(), &back), 0);
    EXPECT_EQ(utc, leap);

    int32_t next = leap + 1;
    tzd_localtime(&td, right.get(), &next);
    EXPECT_EQ(td.dt.date.year, 1999);
    EXPECT_EQ(td.dt.time.sec, 0);
    EXPECT_EQ(TZD_GETLEAP(td.flags), 0);
    int32_t before = leap - 1;
    tzd_localtime(&td, right.get(), &before);
    EXPECT_EQ(td.dt.time.sec, 59);

    int n = -1;
    // The leap second already counts itself: 21 earlier ones plus this one make 22, and n is 1 at
    // the inserted second.
    EXPECT_EQ(tzd_unaccountls(right.get(), &leap, &n), 22);
    EXPECT_EQ(n, 1);
    tzd_infodata info;
    tzd_localinfo(&info, right.get(), &leap, -1);
    EXPECT_EQ(info.leapcorr, -22);
    EXPECT_EQ(info.leapno, 1u);
}

TEST(Conversion, MaketimeLimitsWithoutZone)
{
    int32_t out = 0;
    // One second past 2038-01-19 03:14:07, the last a signed 32-bit count can hold; the call fails
    // but still writes the nearest limit.
    tzd_timedata td = Local(2038, 1, 19, 3, 14, 8, -1);
    EXPECT_EQ(tzd_maketime(&out, nullptr, &td), -1);
    EXPECT_EQ(out, INT32_MAX);
    // Exactly INT32_MIN, so the lower limit itself must be accepted.
    td = Local(1901, 12, 13, 20, 45, 52, -1);
    EXPECT_EQ(tzd_maketime(&out, nullptr, &td), 0);
    EXPECT_EQ(out, INT32_MIN);
    td = Local(2100, 1, 1, 0, 0, 0, -1);
    EXPECT_EQ(tzd_maketime(&out, nullptr, &td), -1);
    EXPECT_EQ(out, INT32_MAX);
    td = Local(1800, 1, 1, 0, 0, 0, -1);
    EXPECT_EQ(tzd_maketime(&out, nullptr, &td), -1);
    EXPECT_EQ(out, INT32_MIN);
    // In a zone east of UTC the local 2038-01-19 04:14:07 is still in range.
    Zone berlin("Europe/Berlin");
    td = Local(2038, 1, 19, 4, 14, 7, -1);
    EXPECT_EQ(tzd_maketime(&out, berlin.get(), &td), 0);
    EXPECT_EQ(out, INT32_MAX);
}

TEST(Conversion, InfoFunctions)
{
    tzd_infodata info;
    // Filled with a nonzero pattern so that the null abbr and zero offword below must have been
    // written by the call.
    std::memset(&info, 0xAB, sizeof info);
    int32_t t = 0;
    EXPECT_EQ(tzd_localinfo(&info, nullptr, &t, -1), 0);
    EXPECT_EQ(info.abbr, nullptr);
    EXPECT_EQ(info.offword, 0u);
    EXPECT_EQ(tzd_makeinfo(&info, nullptr, &t, -1, 0), -1);

    Zone berlin("Europe/Berlin");
    int32_t winter = 1072915200; // 2004-01-01
    ASSERT_EQ(tzd_localinfo(&info, berlin.get(), &winter, 1), 0);
    EXPECT_STREQ(info.abbr, "CEST"); // the wish picks the neighbouring DST type
    ASSERT_EQ(tzd_localinfo(&info, berlin.get(), &winter, -1), 0);
    EXPECT_STREQ(info.abbr, "CET");
    int32_t gap = 1080440000; // about 02:13 local on 2004-03-28, a gap
    EXPECT_EQ(tzd_makeinfo(&info, berlin.get(), &gap, -1, 0), -1);
    // The same reading that fails without a DST state resolves once DST is wished for, with the +2
    // offset.
    EXPECT_EQ(tzd_makeinfo(&info, berlin.get(), &gap, 1, 0), 0);
    EXPECT_EQ(TZD_OFFSET(info.offword), 7200);
}

TEST(Conversion, PeriodicExtendAlignsToThePeriod)
{
    Zone utc("posix/UTC");
    int32_t t = 7205, phase = 0, out = 0;
    ASSERT_EQ(tzd_periodicextend(&out, utc.get(), &t, &phase, -1, 3600, 0), 0);
    EXPECT_EQ(out, 7200);
    // 7205 already lies on the grid 5, 3605, 7205, yet 3605 is expected: the result is strictly
    // earlier than the given time.
    phase = 5;
    ASSERT_EQ(tzd_periodicextend(&out, utc.get(), &t, &phase, -1, 3600, 0), 0);
    EXPECT_EQ(out, 3605);
    EXPECT_EQ(tzd_periodicextend(&out, utc.get(), &t, &phase, -1, 0, 0), -1);
}

// The cached conversion, normalised, reads as the plain one, also in blocks
// that hold a transition or a leap second.
TEST(Conversion, FastConversionMatchesPlainConversion)
{
    auto norm = [](cal_datetime* dt) { cal_GDateNormalize(&dt->date); };
    // A fixed seed repeats the same instants on each run.
    std::mt19937 rng(7);
    for (const char* name : {"Europe/Berlin", "Asia/Kolkata", "right/Europe/London", "UTC"}) {
        Zone zone(name);
        tzd_fastconv fc;
        ASSERT_EQ(tzd_fastconv_init(&fc, zone.get()), 0);
        EXPECT_GT(fc.blocklen, 0u);
        std::uniform_int_distribution<int32_t> near(-5000, 5000);
        const tzd_zonedata* z = zone.get();
        for (int k = 0; k < 20000; ++k) {
            // Cycles through the zone's transitions, or spreads over time when it has none. Where
            // there are leap seconds, every third round starts from one of those instead, and up
            // to 5000 seconds either way covers both sides of the change.
            int32_t base = z->timecnt ? z->transtimes[static_cast<size_t>(k) % z->timecnt] : k * 4000;
            if (z->leapcnt && k % 3 == 0)
                base = z->leaps[k % z->leapcnt].time;
            // 64-bit, as a transition near the ends of the range plus the random distance may not
            // fit in 32 bits.
            int64_t t64 = int64_t{base} + near(rng);
            if (t64 < INT32_MIN || t64 > INT32_MAX)
                continue;
            int32_t t = static_cast<int32_t>(t64);
            tzd_timedata fast, plain;
            ASSERT_EQ(tzd_fastconv_localtime(&fast, &fc, &t), 0);
            tzd_localtime(&plain, z, &t);
            // Normalising would carry second 60 into the next minute, whereas the plain conversion
            // keeps it, so leap seconds are compared as they are.
            if (TZD_GETLEAP(plain.flags) == 0) // a leap second reads as second 60 as it is
                cal_NormTime(&fast.dt, norm);
            ASSERT_TRUE(SameReading(fast.dt, plain.dt)) << name << " " << t;
            ASSERT_EQ(fast.offword, plain.offword) << name << " " << t;
            ASSERT_EQ(fast.flags, plain.flags) << name << " " << t;
        }
        // However many blocks the 20000 rounds touched, the cache may hold no more than 8 entries.
        EXPECT_LE(fc.entries.count, 8u);
        EXPECT_EQ(tzd_fastconv_clear(&fc, nullptr), 0);
        EXPECT_EQ(fc.entries.count, 0u);
        EXPECT_EQ(tzd_fastconv_kill(&fc), 0);
        // A second kill on the same object must report failure instead of releasing it again.
        EXPECT_EQ(tzd_fastconv_kill(&fc), -1);
    }
    tzd_timedata td;
    int32_t t = 0;
    EXPECT_EQ(tzd_fastconv_localtime(&td, nullptr, &t), -1);
    EXPECT_EQ(tzd_fastconv_init(nullptr, nullptr), -1);
}

} // namespace
