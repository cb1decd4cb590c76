// Zones from POSIX TZ rules: the bounds of each field, and text that is no
// rule.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zone/ZoneData.h"

namespace {

struct ZoneRef {
    explicit ZoneRef(const std::string& rule) : z(tzd_dupzone(zonaril::MakeRuleZone(rule, rule.c_str()))) {}
    ~ZoneRef() { tzd_disposezone(z); }
    ZoneRef(const ZoneRef&) = delete;
    ZoneRef& operator=(const ZoneRef&) = delete;
    tzd_zonedata* z;
};

TEST(PosixRule, FieldsAtTheirBounds)
{
    struct Case {
        const char* rule;
        const char* stdName;
        int32_t stdOff; // east of Greenwich
        std::optional<int32_t> dstOff;
    } cases[] = {
        {"ABC24", "ABC", -24 * 3600, {}},
        {"ABC-24", "ABC", 24 * 3600, {}},
        {"ABC+0:59:59", "ABC", -3599, {}},
        {"ABC-000000000000000000000001", "ABC", 3600, {}},
        {"<A1+->-5:30", "A1+-", 5 * 3600 + 1800, {}},
        {"ABC3DEF", "ABC", -3 * 3600, -2 * 3600},               // default rule, an hour ahead
        {"ABC3DEF-24,J1,J365", "ABC", -3 * 3600, 24 * 3600},
        {"ABC3DEF,0,365", "ABC", -3 * 3600, -2 * 3600},
        {"ABC3DEF,M1.1.0,M12.5.6", "ABC", -3 * 3600, -2 * 3600},
        {"ABC3DEF,M1.1.0/167,M12.5.6/-167", "ABC", -3 * 3600, -2 * 3600},
        {"ABC3DEF,J60/1:02:03,300/-0:59:59", "ABC", -3 * 3600, -2 * 3600},
    };
    for (const Case& c : cases) {
        ZoneRef zone(c.rule);
        ASSERT_NE(zone.z, nullptr) << c.rule;
        EXPECT_STREQ(zone.z->chars + zone.z->types[0].abbrind, c.stdName) << c.rule;
        EXPECT_EQ(zone.z->types[0].utoff, c.stdOff) << c.rule;
        ASSERT_EQ(zone.z->typecnt, c.dstOff ? 2 : 1) << c.rule;
        if (c.dstOff)
            EXPECT_EQ(zone.z->types[1].utoff, *c.dstOff) << c.rule;
        if (c.dstOff)
            EXPECT_GT(zone.z->timecnt, 100) << c.rule; // two changes a year to 2037
    }
}

TEST(PosixRule, TextThatIsNoRule)
{
    const std::string longName(254, 'A');
    const std::string cases[] = {
        "",
        "AB3",                           // a name of two letters
        "ABC",                           // no offset
        "A1C3",                          // a digit outside <>
        "<AB>3",                         // two letters quoted
        "<ABC3",                         // no closing >
        "<A_C>3",                        // a character not allowed in <>
        "ABC25",                         // hours beyond 24
        "ABC3:60",                       // minutes beyond 59
        "ABC3:00:60",                    // seconds beyond 59
        "ABC3:",                         // a colon and nothing
        "ABC99999999999999999999",       // too big a number, no overflow
        "ABC3x",                         // something after the offset
        "ABC3DEF,",                      // no start
        "ABC3DEF,M3.1.0",                // no end
        "ABC3DEF,M3.1.0,M10.1.0,",       // something after the end
        "ABC3DEF,J0,J1",                 // Julian days are 1..365
        "ABC3DEF,J366,J1",
        "ABC3DEF,366,1",                 // zero-based days are 0..365
        "ABC3DEF,M0.1.0,M10.1.0",        // months are 1..12
        "ABC3DEF,M13.1.0,M10.1.0",
        "ABC3DEF,M3.0.0,M10.1.0",        // weeks are 1..5
        "ABC3DEF,M3.6.0,M10.1.0",
        "ABC3DEF,M3.1.7,M10.1.0",        // weekdays are 0..6
        "ABC3DEF,M3.1.0/168,M10.1.0",    // change hours are -167..167
        "ABC3DEF,M3.1.0,M10.1.0/-168",
        "ABC3DEF,M3.1,M10.1.0",          // no weekday
        "ABC3" + longName,               // names beyond the zone's abbreviation table
    };
    for (const std::string& rule : cases) {
        ZoneRef zone(rule);
        EXPECT_EQ(zone.z, nullptr) << rule;
    }
}

} // namespace
