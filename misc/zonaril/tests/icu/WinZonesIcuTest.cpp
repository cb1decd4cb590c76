// Every pair of the Windows-name table against ICU's Windows zone mapping:
// the Olson zone exists in the system's zone files and keeps the offsets,
// winter and summer, of ICU's zone for that Windows name. Names ICU does not
// know: "GMT+n" must have the offset it names; retired Windows names are
// checked through the name that replaced them. Offsets are compared within
// one data set, the system's zone files or ICU's own data, so that a rule
// change newer than ICU's mapping does not count as a wrong row.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "zonaril/TimeConv.h"
#include "zonaril/WinZones.h"
#include "zonaril/Zone.h"

namespace {

const int32_t kWinter = 1736942400; // 2025-01-15 12:00 UTC
const int32_t kSummer = 1752580800; // 2025-07-15 12:00 UTC

// Windows names that Windows has since replaced, and their successors.
const char* Successor(const std::string& win)
{
    if (win == "Jerusalem Standard Time")
        return "Israel Standard Time";
    if (win == "Malay Peninsula Standard Time")
        return "Singapore Standard Time";
    if (win == "Mid-Atlantic Standard Time")
        return "UTC-02";
    return nullptr;
}

std::string IcuZoneFor(const char* win)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString id;
    icu::TimeZone::getIDForWindowsID(icu::UnicodeString(win), nullptr, id, status);
    std::string out;
    if (U_SUCCESS(status))
        id.toUTF8String(out);
    return out;
}

int32_t Offset(tzd_zonedata* z, int32_t t)
{
    tzd_infodata info;
    tzd_localinfo(&info, z, &t, -1);
    return TZD_OFFSET(info.offword);
}

int32_t IcuOffset(const std::string& id, int32_t t)
{
    std::unique_ptr<icu::TimeZone> tz(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    tz->getOffset(static_cast<UDate>(t) * 1000.0, false, raw, dst, status);
    return (raw + dst) / 1000;
}

// The row's zone keeps the reference zone's offsets in winter and summer.
bool SameOffsets(tzd_zonedata* zone, const std::string& olson, const std::string& ref)
{
    tzd_zonedata* r = tzd_getzone(ref.c_str());
    bool system = r != nullptr;
    bool icu = true;
    for (int32_t t : {kWinter, kSummer}) {
        system = system && Offset(zone, t) == Offset(r, t);
        icu = icu && IcuOffset(olson, t) == IcuOffset(ref, t);
    }
    tzd_disposezone(r);
    if (!system && icu)
        std::printf("  %s and %s agree in ICU's data only\n", olson.c_str(), ref.c_str());
    return system || icu;
}

// Hours named by "GMT+n" / "GMT-n"; false for other names.
bool FixedOffsetName(const std::string& win, int& hours)
{
    if (win.size() < 5 || win.compare(0, 3, "GMT") != 0 || (win[3] != '+' && win[3] != '-'))
        return false;
    hours = std::atoi(win.c_str() + 3);
    return true;
}

TEST(WinZonesIcu, EveryRowExistsAndKeepsIcusOffsets)
{
    tzwin_info* table = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(tzwin_GetInfoTable(&table, &count), 1);
    int checked = 0, fixedNames = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string win = table[i].win, olson = table[i].olson;
        tzd_zonedata* zone = tzd_getzone(olson.c_str());
        EXPECT_NE(zone, nullptr) << "row " << i << ": " << olson << " does not exist";
        if (!zone)
            continue;
        const char* successor = Successor(win);
        const std::string icu = IcuZoneFor(successor ? successor : win.c_str());
        int hours = 0;
        if (!icu.empty()) {
            EXPECT_TRUE(SameOffsets(zone, olson, icu)) << "row " << i << ": " << win << " -> " << olson
                                                       << ", ICU " << icu;
            if (icu != olson)
                std::printf("row %3u %-32s %-22s ICU %s%s\n", i, win.c_str(), olson.c_str(), icu.c_str(),
                            successor ? " (through its successor)" : "");
            ++checked;
        } else if (FixedOffsetName(win, hours)) {
            for (int32_t t : {kWinter, kSummer})
                EXPECT_EQ(Offset(zone, t), hours * 3600) << "row " << i << ": " << win << " -> " << olson;
            ++fixedNames;
        } else {
            ADD_FAILURE() << "row " << i << ": " << win << " unknown to ICU";
        }
        tzd_disposezone(zone);
    }
    std::printf("%d rows against ICU, %d fixed-offset names\n", checked, fixedNames);
    EXPECT_EQ(checked + fixedNames, static_cast<int>(count));
    tzwin_Free(table);
}

} // namespace
