// The transition index built at load against a plain look at every
// transition, and the UTC to local breakdown against the calendar functions.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "common/TzifWriter.h"
#include "conv/ZoneTypes.h"
#include "zone/ZoneData.h"
#include "zonaril/Calendar.h"
#include "zonaril/TimeConv.h"

namespace {

using zonaril::test::TzifData;

// FreeZone releases the parsed zone, so an ASSERT that leaves a test early still frees it.
struct ZoneFree {
    void operator()(tzd_zonedata* z) const { zonaril::FreeZone(z); }
};
using ZonePtr = std::unique_ptr<tzd_zonedata, ZoneFree>;

ZonePtr Parse(const TzifData& d)
{
    std::string bytes = zonaril::test::TzifV1(d);
    return ZonePtr(zonaril::ParseZone(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "Test/Zone"));
}

// Two types alternating at the given times.
TzifData Alternating(std::vector<int64_t> times)
{
    // Each type holds an offset in seconds, a daylight flag and the position of its name in chars:
    // 0 finds "STD" and 4 finds "DST". The explicit length of 8 is needed because a plain C string
    // would end at the first NUL.
    TzifData d;
    d.types = {{3600, false, 0}, {7200, true, 4}};
    d.chars = std::string("STD\0DST\0", 8);
    // Even transitions switch to type 0 (3600) and odd ones to type 1 (7200), which the offset
    // check in the first test relies on. The loop reads the size of times, so the move has to come
    // after it.
    for (size_t i = 0; i < times.size(); ++i)
        d.idx.push_back(static_cast<uint8_t>(i % 2));
    d.times = std::move(times);
    return d;
}

// First second of bucket b. Buckets count up from INT32_MIN, so b = 0 gives INT32_MIN itself; the
// 64-bit type leaves room for edges beyond the 32-bit range.
int64_t BucketStart(int64_t b)
{
    return (b << zonaril::kBucketShift) + INT32_MIN;
}

// Transitions crowded into one bucket, on bucket edges, at the ends of the
// range and repeated; each probed a second before, at and after.
TEST(ZoneIndex, AgreesWithTheSearchOverAllTransitions)
{
    std::vector<int64_t> crowded;
    for (int k = 0; k < 40; ++k)
        crowded.push_back(BucketStart(600) + 3600 * k);
    std::vector<int64_t> edges;
    for (int64_t b : {1, 2, 3, 511, 512, 513, 1023})
        edges.push_back(BucketStart(b));
    const std::vector<std::vector<int64_t>> cases = {
        crowded,
        edges,
        {INT32_MIN, -1, 0, INT32_MAX},
        {INT32_MIN + 1, 100, 100, 100, 200, INT32_MAX - 1},
        {BucketStart(5) - 1, BucketStart(5), BucketStart(5) + 1, BucketStart(6) - 1},
        {1000},
        {10, 20, 30},
        {10, 20, 30, 40, 50},
    };
    for (const auto& times : cases) {
        ZonePtr z = Parse(Alternating(times));
        ASSERT_TRUE(z);
        // Without an index the comparison below would say nothing about the index lookup, so its
        // presence is required first.
        ASSERT_NE(z->index, nullptr);
        std::vector<int64_t> probes;
        for (int64_t t : times)
            probes.insert(probes.end(), {t - 1, t, t + 1});
        // Both sides of each bucket edge are probed too, including buckets that hold no
        // transition.
        for (int64_t b = 0; b <= 1024; b += 1)
            probes.insert(probes.end(), {BucketStart(b) - 1, BucketStart(b)});
        for (int64_t t : probes) {
            if (t < INT32_MIN || t > INT32_MAX)
                continue;
            // The plain scan keeps the last index whose time is not after t, and -1 before the
            // first transition. With 100 at indexes 1, 2 and 3, a probe at 100 expects 3 and one
            // at 99 expects 0.
            int expected = -1;
            for (size_t i = 0; i < times.size(); ++i)
                if (times[i] <= t)
                    expected = static_cast<int>(i);
            ASSERT_EQ(zonaril::FindTransition(z.get(), t), expected) << "at " << t << " of " << times.size();
            int32_t utc = static_cast<int32_t>(t);
            tzd_timedata td;
            ASSERT_EQ(tzd_localtime(&td, z.get(), &utc), 0);
            // Before the first transition type 0 applies. For {10, 20, 30}, t = 9 gives index -1
            // and 3600, while t = 20 gives index 1 and 7200.
            EXPECT_EQ(TZD_OFFSET(td.offword), expected < 0 ? 3600 : (expected % 2 ? 7200 : 3600)) << t;
        }
    }
}

// Times out of order get no index; the answers stay those of the search.
TEST(ZoneIndex, TimesOutOfOrderAreSearchedAsBefore)
{
    const std::vector<std::vector<int64_t>> cases = {
        {500, 100, 900},
        {INT32_MAX, 0, INT32_MIN},
        {0, 10, 20, 5, 30, 40, 35},
    };
    for (const auto& times : cases) {
        ZonePtr z = Parse(Alternating(times));
        ASSERT_TRUE(z);
        EXPECT_EQ(z->index, nullptr);
        // The expected value is whatever SearchTransition returns, not a particular index. The
        // probes are not cut to the 32-bit range here, so INT32_MIN - 1 and INT32_MAX + 1 are
        // looked up as well.
        for (int64_t t : times)
            for (int64_t p : {t - 1, t, t + 1})
                EXPECT_EQ(zonaril::FindTransition(z.get(), p), zonaril::SearchTransition(z.get(), p)) << p;
    }
}

// Every day of the 32-bit range at several offsets and times of day, with
// the date fields checked against the calendar's own functions.
TEST(ZoneIndex, BreakdownMatchesTheCalendarFunctions)
{
    // 86399 and -86399 are one second short of a day, so nearly every time falls on a neighbouring
    // local date. -45296 is -12:34:56, an offset with odd minutes and seconds.
    for (int32_t offset : {0, 3600, -18000, 86399, -86399, 50400, -45296}) {
        TzifData d;
        d.types = {{offset, false, 0}};
        d.chars = std::string("X\0", 2);
        ZonePtr z = Parse(d);
        ASSERT_TRUE(z);
        // INT32_MIN falls within day -24856 and INT32_MAX within day 24855, so the loop covers the
        // whole range; the parts of those two days outside it are skipped below.
        for (int64_t day = -24856; day <= 24855; ++day) {
            for (int64_t sod : {0, 1, 43261, 86399}) {
                int64_t t64 = day * 86400 + sod;
                if (t64 < INT32_MIN || t64 > INT32_MAX)
                    continue;
                int32_t t = static_cast<int32_t>(t64);
                tzd_timedata td;
                ASSERT_EQ(tzd_localtime(&td, z.get(), &t), 0);
                int64_t local = t64 + offset;
                // Division rounded down, since plain division would put times before 1970 on the
                // wrong day. For local = -1 it gives -(86400 / 86400) = -1, which leaves second
                // 86399 of the day, 23:59:59.
                int64_t ldays = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
                cal_datetime want{};
                cal_JDayToGDate(&want.date, static_cast<int32_t>(ldays) + CAL_JDAY_UNIX_EPOCH);
                cal_SplitSecsToTime(&want.time, static_cast<int32_t>(local - ldays * 86400));
                const cal_date& a = td.dt.date;
                const cal_date& b = want.date;
                // ASSERT stops at the first mismatch, which keeps a systematic error from printing
                // a message for each of more than a million combinations.
                ASSERT_TRUE(a.jday == b.jday && a.year == b.year && a.month == b.month && a.day == b.day &&
                            a.yday == b.yday && a.wday == b.wday && a.week == b.week)
                    << "offset " << offset << " at " << t << ": " << a.year << "-" << a.month << "-" << a.day
                    << " yday " << a.yday << " week " << int{a.week};
                ASSERT_TRUE(td.dt.time.hour == want.time.hour && td.dt.time.min == want.time.min &&
                            td.dt.time.sec == want.time.sec)
                    << "offset " << offset << " at " << t;
            }
        }
    }
}

} // namespace
