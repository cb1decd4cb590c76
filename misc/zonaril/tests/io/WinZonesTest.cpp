// Windows zone names: the table, its look-ups and the zone in force.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "common/LibEnv.h"
#include "zonaril/WinZones.h"
#include "zonaril/Zone.h"

// Checks the table that pairs Windows zone names with Olson names, and the functions built on it.
// Look-ups in both directions are compared as text through Str. One test fetches the whole table
// and sends each pair through both look-ups, which ties them to each other. The last tests cover
// record comparison, the registry calls, the Windows name worked out from the local zone, and a
// round trip made by C code. Only the local zone test changes the environment, so it alone holds a
// LibEnv.
extern "C" int zonaril_c_roundtrip(void);

namespace {

using zonaril::test::LibEnv;

// A look-up that finds nothing returns null, and a std::string must not be built from null, so
// null becomes a text that can be compared and printed.
std::string Str(const char* s)
{
    return s ? s : "(none)";
}

TEST(WinZones, WindowsToOlson)
{
    EXPECT_EQ(Str(tzwin_GetTZNameFromWinName("W. Europe Standard Time")), "Europe/Berlin");
    // Differs from the name above only in case, so the match is case-sensitive.
    EXPECT_EQ(Str(tzwin_GetTZNameFromWinName("w. europe standard time")), "(none)");
    EXPECT_EQ(Str(tzwin_GetTZNameFromWinName("GMT-0")), "GMT");
    EXPECT_EQ(Str(tzwin_GetTZNameFromWinName("GMT+0")), "GMT");
    EXPECT_EQ(Str(tzwin_GetTZNameFromWinName("Afghanistan Standard Time")), "Asia/Kabul");
    EXPECT_EQ(Str(tzwin_GetTZNameFromWinName("Yakutsk Standard Time")), "Asia/Yakutsk");
    EXPECT_EQ(Str(tzwin_GetTZNameFromWinName(nullptr)), "(none)");
    EXPECT_EQ(Str(tzwin_GetTZNameFromWinName("")), "(none)");
}

// "GMT+1" names the offset UTC+1, which the Etc zones spell Etc/GMT-1.
TEST(WinZones, FixedOffsetNamesMapToZonesOfThatOffset)
{
    EXPECT_EQ(Str(tzwin_GetTZNameFromWinName("GMT+1")), "Etc/GMT-1");
    EXPECT_EQ(Str(tzwin_GetTZNameFromWinName("GMT-5")), "Etc/GMT+5");
    EXPECT_EQ(Str(tzwin_GetTZNameFromWinName("GMT+14")), "Etc/GMT-14");
    EXPECT_EQ(Str(tzwin_GetTZNameFromWinName("GMT-12")), "Etc/GMT+12");
}

TEST(WinZones, OlsonToWindowsGivesTheFirstPairOfTheTable)
{
    EXPECT_EQ(Str(tzwin_GetWinNameFromTZName("Europe/Berlin")), "W. Europe Standard Time");
    EXPECT_EQ(Str(tzwin_GetWinNameFromTZName("Asia/Jerusalem")), "Israel Standard Time");
    EXPECT_EQ(Str(tzwin_GetWinNameFromTZName("Asia/Singapore")), "Malay Peninsula Standard Time");
    EXPECT_EQ(Str(tzwin_GetWinNameFromTZName("Europe/Paris")), "(none)");
}

TEST(WinZones, EveryPairIsFoundBothWays)
{
    tzwin_info* table = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(tzwin_GetInfoTable(&table, &count), 1);
    ASSERT_EQ(count, 103u);
    std::set<std::string> winNames;
    for (uint32_t i = 0; i < count; ++i) {
        // The second member is false when the name was there already, so this fails on a Windows
        // name listed twice.
        EXPECT_TRUE(winNames.insert(table[i].win).second) << table[i].win;
        EXPECT_EQ(Str(tzwin_GetTZNameFromWinName(table[i].win)), table[i].olson);
        const char* back = tzwin_GetWinNameFromTZName(table[i].olson);
        ASSERT_NE(back, nullptr);
        // The way back may give another Windows name than table[i].win, because GMT-0 and GMT+0
        // both stand for GMT. Only the Olson name has to survive the round trip.
        EXPECT_EQ(Str(tzwin_GetTZNameFromWinName(back)), table[i].olson);
        std::string text;
        for (const tzwin_wchar* p = table[i].text; *p; ++p)
            text += static_cast<char>(*p);
        // The text field carries at most 32 characters, so a longer Windows name is expected there
        // cut short.
        EXPECT_EQ(text, std::string(table[i].win).substr(0, 32));
    }
    tzwin_Free(table);
    // Without a place for the table the call fails and also resets count, which still held 103.
    EXPECT_EQ(tzwin_GetInfoTable(nullptr, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST(WinZones, RecordComparison)
{
    tzwin_tzi a{}, b{};
    a.bias = b.bias = -60;
    a.stdname[0] = b.stdname[0] = 'W';
    a.stddate.month = b.stddate.month = 10;
    EXPECT_EQ(tzwin_CmpWinTZI(&a, &b), 1);
    EXPECT_EQ(tzwin_CmpWinTZI(&a, &a), 1);
    b.dltdate.day = 5;
    EXPECT_EQ(tzwin_CmpWinTZI(&a, &b), 0);
    EXPECT_EQ(tzwin_CmpWinTZI(&a, nullptr), 0);
    // Two null records do not count as equal.
    EXPECT_EQ(tzwin_CmpWinTZI(nullptr, nullptr), 0);
}

TEST(WinZones, NoRegistryHere)
{
    tzwin_tzi tzi{};
    EXPECT_EQ(tzwin_GetWinTZI(nullptr, "W. Europe Standard Time", &tzi), 0);
    EXPECT_EQ(tzwin_RegReadString(nullptr, "Std"), nullptr);
    EXPECT_EQ(tzwin_RegEnumKey(nullptr, 0), nullptr);
    tzwin_Free(nullptr);
}

TEST(WinZones, ZoneInForceComesFromTheLocalZone)
{
    struct Case {
        const char* tz;
        const char* win;
    } cases[] = {
        {"Europe/Berlin", "W. Europe Standard Time"},
        {"Asia/Kolkata", "GMT+5"},   // not in the table, no DST: the offset's name
        {"America/Bogota", "SA Pacific Standard Time"},
        {"America/Phoenix", "GMT-7"},
        {"UTC", "GMT+0"},
        {"Europe/Paris", "(none)"},  // not in the table, with DST
    };
    LibEnv env;
    for (const Case& c : cases) {
        // There is no restart after the change of TZ, so each call has to take the zone from the
        // environment as it stands.
        setenv("TZ", c.tz, 1);
        char* name = tzwin_GetSystemTZIName();
        EXPECT_EQ(Str(name), c.win) << c.tz;
        // The caller owns the name. For Europe/Paris it is null, which tzwin_Free accepts.
        tzwin_Free(name);
    }
}

TEST(WinZones, CInterfaceFromC)
{
    EXPECT_EQ(zonaril_c_roundtrip(), 1);
}

} // namespace
