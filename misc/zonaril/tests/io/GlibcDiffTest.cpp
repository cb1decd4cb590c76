// Every zone file of /usr/share/zoneinfo (posix/ and right/ included) against
// glibc's localtime_r on the same file: at each transition and leap second
// T of the file, T-1, T and T+1 give the same local date and time, offset,
// DST flag and abbreviation.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/LibEnv.h"
#include "lib/LibState.h"
#include "testsupport/TempDir.h"
#include "zone/ZoneData.h"
#include "zonaril/TimeConv.h"
#include "zonaril/Zone.h"

namespace {

using zonaril::test::LibEnv;

namespace fs = std::filesystem;
const char* const kZoneDir = "/usr/share/zoneinfo";

bool IsZoneFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && std::memcmp(magic, "TZif", 4) == 0;
}

std::vector<int32_t> Instants(const tzd_zonedata* z)
{
    std::set<int64_t> at;
    auto around = [&](int64_t t) {
        for (int64_t d : {-1, 0, 1})
            if (t + d >= INT32_MIN && t + d <= INT32_MAX)
                at.insert(t + d);
    };
    for (int i = 0; i < z->timecnt; ++i)
        around(z->transtimes[i]);
    for (int i = 0; i < z->leapcnt; ++i)
        around(z->leaps[i].time);
    around(0);
    return {at.begin(), at.end()};
}

// One difference, or "" when both agree.
std::string Compare(const tzd_timedata& ours, const struct tm& theirs)
{
    const cal_datetime& dt = ours.dt;
    bool same = dt.date.year == theirs.tm_year + 1900 && dt.date.month == theirs.tm_mon + 1 &&
                dt.date.day == theirs.tm_mday && dt.time.hour == theirs.tm_hour &&
                dt.time.min == theirs.tm_min && dt.time.sec == theirs.tm_sec &&
                dt.date.yday == theirs.tm_yday + 1 && dt.date.wday % 7 == theirs.tm_wday &&
                TZD_OFFSET(ours.offword) == theirs.tm_gmtoff &&
                TZD_GETDST(ours.flags) == (theirs.tm_isdst > 0 ? 1 : 0) &&
                std::strcmp(ours.abbr, theirs.tm_zone) == 0;
    if (same)
        return {};
    char buf[256];
    std::snprintf(buf, sizeof buf, "ours %04d-%02d-%02d %02d:%02d:%02d %+d dst %d %s, glibc %04d-%02d-%02d "
                  "%02d:%02d:%02d %+ld dst %d %s",
                  dt.date.year, dt.date.month, dt.date.day, dt.time.hour, dt.time.min, dt.time.sec,
                  TZD_OFFSET(ours.offword), TZD_GETDST(ours.flags), ours.abbr, theirs.tm_year + 1900,
                  theirs.tm_mon + 1, theirs.tm_mday, theirs.tm_hour, theirs.tm_min, theirs.tm_sec,
                  theirs.tm_gmtoff, theirs.tm_isdst, theirs.tm_zone);
    return buf;
}

TEST(GlibcDiff, EveryZoneAtEveryTransition)
{
    LibEnv env;
    std::vector<std::pair<fs::path, std::string>> zones;
    for (const auto& e : fs::recursive_directory_iterator(kZoneDir)) {
        if (!e.is_regular_file() || !IsZoneFile(e.path()))
            continue;
        zones.emplace_back(e.path(), fs::relative(e.path(), kZoneDir).string());
    }
    ASSERT_GT(zones.size(), 1000u);
    size_t instants = 0, mismatches = 0;
    for (const auto& [path, name] : zones) {
        tzd_zonedata* z = tzd_dupzone(_tzd_loadfile(path.c_str(), name.c_str(), nullptr));
        ASSERT_NE(z, nullptr) << name;
        setenv("TZ", (":" + path.string()).c_str(), 1);
        tzset();
        for (int32_t t : Instants(z)) {
            tzd_timedata ours;
            ASSERT_EQ(tzd_localtime(&ours, z, &t), 0);
            time_t tt = t;
            struct tm theirs{};
            ASSERT_NE(localtime_r(&tt, &theirs), nullptr);
            ++instants;
            std::string diff = Compare(ours, theirs);
            if (!diff.empty() && ++mismatches <= 20)
                ADD_FAILURE() << name << " at " << t << ": " << diff;
        }
        tzd_disposezone(z);
    }
    std::printf("%zu zones, %zu instants compared, %zu differences\n", zones.size(), instants, mismatches);
    RecordProperty("zones", static_cast<int>(zones.size()));
    RecordProperty("instants", static_cast<int>(instants));
    EXPECT_EQ(mismatches, 0u);
}

// The library's local zone, read from the environment it finds now, against
// glibc's localtime_r with TZ=glibcTZ: the zone's transitions T-1, T, T+1 and
// every five days from 1970 on. Returns the differences, the first few told.
size_t LocalZoneAgainstGlibc(const std::string& glibcTZ)
{
    tzd_finalize();
    tzd_init();
    tzd_zonedata* z = tzd_getzone(nullptr);
    EXPECT_NE(z, nullptr);
    if (!z)
        return 1;
    std::vector<int32_t> at;
    for (int32_t t : Instants(z))
        if (t >= 0)
            at.push_back(t);
    for (int64_t t = 0; t <= INT32_MAX; t += 5 * 86400 + 3607)
        at.push_back(static_cast<int32_t>(t));
    setenv("TZ", glibcTZ.c_str(), 1);
    tzset();
    size_t mismatches = 0;
    for (int32_t t : at) {
        tzd_timedata ours;
        time_t tt = t;
        struct tm theirs{};
        if (tzd_localtime(&ours, z, &t) != 0 || !localtime_r(&tt, &theirs)) {
            ADD_FAILURE() << glibcTZ << " at " << t << ": no local time";
            ++mismatches;
            continue;
        }
        std::string diff = Compare(ours, theirs);
        if (!diff.empty() && ++mismatches <= 5)
            ADD_FAILURE() << glibcTZ << " at " << t << ": " << diff;
    }
    tzd_disposezone(z);
    return mismatches;
}

TEST(GlibcDiff, LocalZoneFromAPosixRuleInTZ)
{
    LibEnv env;
    const char* const rules[] = {
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "EST5EDT4,M3.2.0/2:00:00,M11.1.0/2:00:00",
        "AEST-10AEDT,M10.1.0,M4.1.0/3",          // DST over the turn of the year
        "IST-1GMT0,M10.5.0,M3.5.0/1",           // "DST" in winter, as Dublin's
        "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",      // negative change times
        "<+0530>-5:30",                          // no DST
        "XXX3:30YYY,J60/1:30,300/25",            // Julian days with and without Feb 29
        // Changes that fall into the year before or after their own: each
        // year's two changes decide that year alone.
        "ABC3DEF,0/0,365/25",
        "ABC24DEF-24,J1/-167,J365/167",
        "ABC-3DEF,M12.5.6/167,M1.1.0/-167",
        "ABC3DEF,J365/167,J1/-167",
        "ABC-24DEF,M1.1.0/167,M12.5.6/-167",
        "ABC3DEF,M3.5.0/24,M3.5.0/25",
    };
    for (const char* rule : rules) {
        setenv("TZ", rule, 1);
        EXPECT_EQ(LocalZoneAgainstGlibc(rule), 0u) << rule;
        tzd_zonedata* z = tzd_getzone("localtime");
        EXPECT_STREQ(z ? tzd_getname(z) : "", rule);
        tzd_disposezone(z);
    }
}

TEST(GlibcDiff, LocalZoneFromACopiedLocaltime)
{
    LibEnv env;
    unsetenv("TZ");
    // Each copy in a folder of its own, all kept to the end: glibc reads a
    // file again only when its inode or time differs.
    std::vector<testsupport::TempDir> roots(3);
    size_t i = 0;
    for (const char* zone : {"Europe/Berlin", "America/Sao_Paulo", "Australia/Lord_Howe"}) {
        const testsupport::TempDir& root = roots[i++];
        ASSERT_EQ(mkdir((root / "etc").c_str(), 0755), 0);
        std::ifstream in(std::string(kZoneDir) + "/" + zone, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string copy = root / "etc/localtime";
        testsupport::WriteFile(copy, bytes.str());
        zonaril::SetLocalTimeLinkPath(copy.c_str());
        EXPECT_EQ(LocalZoneAgainstGlibc(":" + copy), 0u) << zone;
        unsetenv("TZ");
        tzd_zonedata* z = tzd_getzone(nullptr);
        EXPECT_STREQ(z ? tzd_getname(z) : "", "localtime");
        tzd_disposezone(z);
    }
}

} // namespace
