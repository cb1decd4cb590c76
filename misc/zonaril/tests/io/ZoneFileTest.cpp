// Loading zone files: sound files, refused files, link files.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <sys/stat.h>

#include "common/TzifWriter.h"
#include "testsupport/TempDir.h"
#include "zone/ZoneData.h"
#include "zonaril/TimeConv.h"
#include "zonaril/Zone.h"

namespace {

using namespace zonaril::test;
using testsupport::TempDir;
using testsupport::WriteFile;

// Owns a zone straight from the loader (reference count 0).
struct Loaded {
    // The duplicate raises the count from 0 to 1, so that the single release in the destructor is
    // the last one. A failed load stays null.
    explicit Loaded(tzd_zonedata* z) : zone(z ? tzd_dupzone(z) : nullptr) {}
    ~Loaded() { tzd_disposezone(zone); }
    // A copy would release the same reference a second time.
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    tzd_zonedata* zone;
};

class ZoneFileTest : public ::testing::Test {
protected:
    // Writes the bytes and loads them under the same name. A name with a slash needs its folder
    // made beforehand, and the result has no reference yet, so callers wrap it in Loaded.
    tzd_zonedata* Load(const std::string& name, const std::string& bytes)
    {
        WriteFile(dir / name, bytes);
        return _tzd_loadfile((dir / name).c_str(), name.c_str(), nullptr);
    }
    bool Loads(const std::string& bytes)
    {
        Loaded l(Load("Zone", bytes));
        return l.zone != nullptr;
    }
    TempDir dir;
};

TEST_F(ZoneFileTest, HeaderOnlyZoneWithoutTransitions)
{
    TzifData d;
    d.types = {{-18000, false, 0}};
    d.chars = std::string("EST\0", 4);
    std::string bytes = TzifV1(d);
    // A 44-byte header, one type of 6 bytes and the 4 characters of "EST" with its end; there are
    // no transitions to add.
    ASSERT_EQ(bytes.size(), 44u + 6 + 4);
    Loaded l(Load("EST", bytes));
    ASSERT_NE(l.zone, nullptr);
    EXPECT_EQ(l.zone->timecnt, 0);
    // Without transitions there is no table at all, so timecnt has to be looked at before
    // transtimes is read.
    EXPECT_EQ(l.zone->transtimes, nullptr);
    EXPECT_STREQ(tzd_getname(l.zone), "EST");
    tzd_timedata td;
    int32_t t = 0;
    ASSERT_EQ(tzd_localtime(&td, l.zone, &t), 0);
    // Time 0 less 18000 seconds is 19:00 on 31 December 1969.
    EXPECT_EQ(td.dt.time.hour, 19);
    EXPECT_EQ(td.dt.date.day, 31);
    EXPECT_STREQ(td.abbr, "EST");
}

TEST_F(ZoneFileTest, TablesAndGuardsOfAVersion1File)
{
    TzifData d = CetZone();
    d.indicators = true;
    // The second leap second is stored with the first one counted in. Its tless below is 94694401
    // less the earlier correction of 1, which is 94694400; the first has no correction before it
    // and stays as it is.
    d.leaps = {{78796800, 1}, {94694401, 2}};
    Loaded l(Load("Zone", TzifV1(d)));
    ASSERT_NE(l.zone, nullptr);
    const tzd_zonedata* z = l.zone;
    EXPECT_EQ(z->typecnt, 2);
    EXPECT_EQ(z->timecnt, 2);
    EXPECT_EQ(z->leapcnt, 2);
    EXPECT_EQ(z->charcnt, 9);
    EXPECT_EQ(z->firststd, 0);
    EXPECT_EQ(z->firstdst, 1);
    EXPECT_EQ(z->dstdelta, 3600);
    // The table has two guard entries before the first transition and two behind the last, here at
    // 2 and 3 as timecnt is 2. Code can look at the neighbours of a transition without a bounds
    // check, which would break if the guards were dropped.
    EXPECT_EQ(z->transtypes[-2], 0);
    EXPECT_EQ(z->transtypes[-1], 0);
    EXPECT_EQ(z->transtypes[2], 0);
    EXPECT_EQ(z->transtypes[3], 0);
    EXPECT_EQ(z->types[1].flags, TZD_TYPE_DST | TZD_TYPE_STD_IND | TZD_TYPE_UT_IND);
    // The leap table has a guard in front too: the earliest possible time with correction 0, so a
    // search backwards ends there.
    EXPECT_EQ(z->leaps[-1].time, INT32_MIN);
    EXPECT_EQ(z->leaps[-1].corr, 0);
    EXPECT_EQ(z->leaps[0].tless, 78796800);
    EXPECT_EQ(z->leaps[1].tless, 94694400);
    EXPECT_STREQ(z->chars + z->types[1].abbrind, "CEST");
}

TEST_F(ZoneFileTest, Version2ReadsTheFirstBlockAndIgnoresTheRest)
{
    TzifData d = CetZone();
    std::string v2 = TzifV2(d, "CET-1CEST,M3.5.0,M10.5.0/3");
    Loaded full(Load("Full", v2));
    ASSERT_NE(full.zone, nullptr);
    EXPECT_EQ(full.zone->timecnt, 2);
    // Cut after the first block it loads as well.
    std::string cut = v2.substr(0, 44 + TzifBlock(d, 4).size());
    // The cut keeps the 44-byte header and the block with 4-byte times. What follows is not
    // needed, so its absence is no error, whereas a version 1 file with a single extra byte is
    // refused.
    EXPECT_TRUE(Loads(cut));
    // Version 1 must match its size exactly.
    EXPECT_FALSE(Loads(TzifV1(d) + "x"));
}

TEST_F(ZoneFileTest, SlimFileIsReadFromThe64BitBlock)
{
    TzifData d = CetZone();
    // The first and last times lie outside the 32-bit range of -2147483648 to 2147483647, one on
    // each side.
    d.times = {-3000000000LL, 1080435600, 1099184400, 5000000000LL};
    d.idx = {0, 1, 0, 1};
    Loaded l(Load("Slim", TzifSlim(d, "CET-1CEST,M3.5.0,M10.5.0/3")));
    ASSERT_NE(l.zone, nullptr);
    ASSERT_EQ(l.zone->timecnt, 3); // early one moved to the 32-bit start, late one dropped
    EXPECT_EQ(l.zone->transtimes[0], INT32_MIN);
    EXPECT_EQ(l.zone->transtimes[1], 1080435600);
    tzd_timedata td;
    int32_t t = 1080435600;
    tzd_localtime(&td, l.zone, &t);
    EXPECT_STREQ(td.abbr, "CEST");
}

TEST_F(ZoneFileTest, RefusesBadFiles)
{
    TzifData good = CetZone();
    std::string v1 = TzifV1(good);
    // The untouched file has to load, otherwise the refusals of its damaged forms would prove
    // nothing.
    ASSERT_TRUE(Loads(v1));

    TzifData oneType;
    oneType.types = {{0, false, 0}};
    oneType.chars = std::string("UTC\0", 4);
    std::string noTypes = TzifHeader(oneType, '\0', 0) + oneType.chars;
    // The file really holds 256 types of 6 bytes, so its size agrees with the header and only the
    // count can be the reason to refuse it.
    std::string many = TzifHeader(oneType, '\0', 256) + std::string(6 * 256, '\0') + oneType.chars;

    TzifData badIndex = good;
    // With two types the valid indexes are 0 and 1, so 2 is the first one out of range.
    badIndex.idx = {1, 2};
    TzifData badAbbr = good;
    // The abbreviations take 9 characters with their ends, so index 10 lies behind them.
    badAbbr.types[1].abbr = 10;
    TzifData badInd = good;
    badInd.indicators = true;
    std::string indCount = TzifV1(badInd);
    // The counts start at byte 20 of the header as 4-byte big-endian numbers, so this is the
    // lowest byte of the first one.
    indCount[20 + 3] = 1; // UT indicator count 1 of 2 types

    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"one byte short", v1.substr(0, v1.size() - 1)},
        {"type count 0", noTypes},
        {"type count 256", many},
        {"transition type out of range", TzifV1(badIndex)},
        {"abbreviation index out of range", TzifV1(badAbbr)},
        {"indicator count neither 0 nor the type count", indCount},
        {"header only", v1.substr(0, 44)},
        {"short of a header", v1.substr(0, 30)},
        {"other magic", "TZiX" + v1.substr(4)},
        {"empty", ""},
        {"version 2 cut inside the first block", TzifV2(good).substr(0, 60)},
        {"slim file with a truncated second block", TzifSlim(good).substr(0, 120)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Loads(c.bytes)) << c.what;
}

TEST_F(ZoneFileTest, RefusesADirectory)
{
    ASSERT_EQ(mkdir((dir / "America").c_str(), 0700), 0);
    struct stat st;
    EXPECT_EQ(_tzd_loadfile((dir / "America").c_str(), "America", &st), nullptr);
    EXPECT_EQ(_tzd_loadfile((dir / "Missing").c_str(), "Missing", nullptr), nullptr);
}

TEST_F(ZoneFileTest, FollowsLinkFilesAndKeepsTheFirstName)
{
    ASSERT_EQ(mkdir((dir / "US").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "America").c_str(), 0700), 0);
    WriteFile(dir / "America/New_York", TzifV1(CetZone()));
    // The number tells how many characters to cut from the end of the link's own path before the
    // text is added. Cutting the 10 of "US/Eastern" leaves the zone directory.
    WriteFile(dir / "US/Eastern", LinkFile(10, "America/New_York"));
    // Cutting the 4 characters of "East" leaves "US/", so the text leads to US/Eastern, itself a
    // link.
    WriteFile(dir / "US/East", LinkFile(4, "Eastern")); // a link to a link
    struct stat st;
    Loaded l(_tzd_loadfile((dir / "US/East").c_str(), "US/East", &st));
    ASSERT_NE(l.zone, nullptr);
    EXPECT_STREQ(tzd_getname(l.zone), "US/East");
    EXPECT_EQ(l.zone->timecnt, 2);
    EXPECT_EQ(static_cast<size_t>(st.st_size), TzifV1(CetZone()).size()); // the last file opened
}

TEST_F(ZoneFileTest, LoopOfLinksEnds)
{
    const int n = 20;
    // Each file links to the next and L19 back to L0. The cut is the length of the file's own
    // name: 2 for L7, 3 for L12.
    for (int i = 0; i < n; ++i)
        WriteFile(dir / ("L" + std::to_string(i)), LinkFile(std::to_string(i).size() + 1,
                                                         "L" + std::to_string((i + 1) % n)));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(_tzd_loadfile((dir / "L0").c_str(), "L0", nullptr), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A short chain of the same kind loads.
    WriteFile(dir / "L3", TzifV1(CetZone()));
    // L3 is now a real zone, so L0 reaches it over three links.
    Loaded l(_tzd_loadfile((dir / "L0").c_str(), "L0", nullptr));
    EXPECT_NE(l.zone, nullptr);
}

TEST_F(ZoneFileTest, LinksNeverLeaveTheZoneDirectory)
{
    ASSERT_EQ(mkdir((dir / "zi").c_str(), 0700), 0);
    // Both targets are sound zone files, so a refusal below is due to the link and not to a
    // missing or bad target.
    WriteFile(dir / "Outside", TzifV1(CetZone()));
    WriteFile(dir / "zi/Inside", TzifV1(CetZone()));
    struct Case {
        const char* what;
        std::string link;
    } cases[] = {
        {"dot-dot component", LinkFile(4, "../Outside")},
        {"cut into the directory", LinkFile(7, "Outside")},
        {"absolute text", LinkFile(4, dir / "Outside")},
        {"count beyond the text", "TZl@4 40 Inside"},
        {"negative cut", LinkFile(0, "x").replace(4, 1, "-1")},
        {"no text", "TZl@4"},
        {"empty file after magic", "TZl@"},
    };
    for (const Case& c : cases) {
        // The zone is called "Link", so zi/ is its zone directory and 4 is the largest cut that
        // stays inside. A cut of 7 removes "zi/Link" and would reach the Outside file.
        WriteFile(dir / "zi/Link", c.link);
        Loaded l(_tzd_loadfile((dir / "zi/Link").c_str(), "Link", nullptr));
        EXPECT_EQ(l.zone, nullptr) << c.what;
    }
    // The counterpart: the same link with an allowed cut and a plain name loads.
    WriteFile(dir / "zi/Link", LinkFile(4, "Inside"));
    Loaded ok(_tzd_loadfile((dir / "zi/Link").c_str(), "Link", nullptr));
    EXPECT_NE(ok.zone, nullptr);
}

TEST(ZoneFile, DummyUtc)
{
    Loaded l(_tzd_dummyutc());
    ASSERT_NE(l.zone, nullptr);
    EXPECT_STREQ(tzd_getname(l.zone), "UTC");
    // The zone stores no abbreviation text, yet the conversion below still has to give "UTC".
    EXPECT_EQ(l.zone->charcnt, 0);
    EXPECT_EQ(l.zone->types[0].flags, TZD_TYPE_UT_IND);
    tzd_timedata td;
    // The last second of the first day: any offset east of UTC would move it past midnight.
    int32_t t = 86399;
    ASSERT_EQ(tzd_localtime(&td, l.zone, &t), 0);
    EXPECT_EQ(td.dt.time.hour, 23);
    EXPECT_STREQ(td.abbr, "UTC");
}

} // namespace
