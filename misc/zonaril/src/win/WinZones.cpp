// Windows zone names and Olson names: the pair table, its two sorted
// indexes, and the Windows zone in force, which this system takes from the
// local zone.
#include "zonaril/WinZones.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <numeric>
#include <string>

#include "conv/ZoneTypes.h"
#include "lib/LibState.h"
#include "zone/ZoneData.h"

namespace {

struct Pair {
    const char* win;
    const char* olson;
};

// "GMT+n" names the offset UTC+n (the name made for a zone without daylight
// saving), which the Etc zones spell Etc/GMT-n.
const Pair kPairs[TZWIN_PAIRS] = {
    {"Afghanistan Standard Time", "Asia/Kabul"}, // 0
    {"Alaskan Standard Time", "US/Alaska"}, // 1
    {"Arab Standard Time", "Asia/Riyadh"}, // 2
    {"Arabian Standard Time", "Asia/Muscat"}, // 3
    {"Arabic Standard Time", "Asia/Baghdad"}, // 4
    {"Atlantic Standard Time", "Canada/Atlantic"}, // 5
    {"AUS Central Standard Time", "Australia/Darwin"}, // 6
    {"AUS Eastern Standard Time", "Australia/Sydney"}, // 7
    {"Azores Standard Time", "Atlantic/Azores"}, // 8
    {"Canada Central Standard Time", "Canada/Saskatchewan"}, // 9
    {"Cape Verde Standard Time", "Atlantic/Cape_Verde"}, // 10
    {"Caucasus Standard Time", "Asia/Baku"}, // 11
    {"Cen. Australia Standard Time", "Australia/Adelaide"}, // 12
    {"Central America Standard Time", "America/Guatemala"}, // 13
    {"Central Asia Standard Time", "Asia/Dhaka"}, // 14
    {"Central Europe Standard Time", "Europe/Belgrade"}, // 15
    {"Central European Standard Time", "Europe/Warsaw"}, // 16
    {"Central Pacific Standard Time", "Asia/Magadan"}, // 17
    {"Central Standard Time", "Canada/Central"}, // 18
    {"China Standard Time", "Asia/Hong_Kong"}, // 19
    {"Dateline Standard Time", "Etc/GMT+12"}, // 20
    {"E. Africa Standard Time", "Africa/Nairobi"}, // 21
    {"E. Australia Standard Time", "Australia/Brisbane"}, // 22
    {"E. Europe Standard Time", "Europe/Bucharest"}, // 23
    {"E. South America Standard Time", "America/Sao_Paulo"}, // 24
    {"Eastern Standard Time", "Canada/Eastern"}, // 25
    {"Egypt Standard Time", "Africa/Cairo"}, // 26
    {"Ekaterinburg Standard Time", "Asia/Yekaterinburg"}, // 27
    {"Fiji Standard Time", "Asia/Kamchatka"}, // 28
    {"FLE Standard Time", "Europe/Riga"}, // 29
    {"GMT Standard Time", "Europe/London"}, // 30
    {"Greenland Standard Time", "America/Godthab"}, // 31
    {"Greenwich Standard Time", "Africa/Monrovia"}, // 32
    {"GTB Standard Time", "Europe/Athens"}, // 33
    {"Hawaiian Standard Time", "US/Hawaii"}, // 34
    {"India Standard Time", "Asia/Calcutta"}, // 35
    {"Iran Standard Time", "Asia/Tehran"}, // 36
    {"Israel Standard Time", "Asia/Jerusalem"}, // 37
    {"Jerusalem Standard Time", "Asia/Jerusalem"}, // 38
    {"Korea Standard Time", "Asia/Seoul"}, // 39
    {"Mid-Atlantic Standard Time", "Etc/GMT+2"}, // 40
    {"Mountain Standard Time", "Canada/Mountain"}, // 41
    {"Myanmar Standard Time", "Asia/Rangoon"}, // 42
    {"N. Central Asia Standard Time", "Asia/Novosibirsk"}, // 43
    {"Nepal Standard Time", "Asia/Katmandu"}, // 44
    {"New Zealand Standard Time", "Pacific/Auckland"}, // 45
    {"Newfoundland Standard Time", "Canada/Newfoundland"}, // 46
    {"North Asia East Standard Time", "Asia/Irkutsk"}, // 47
    {"North Asia Standard Time", "Asia/Krasnoyarsk"}, // 48
    {"Pacific SA Standard Time", "America/Santiago"}, // 49
    {"Pacific Standard Time", "America/Tijuana"}, // 50
    {"Romance Standard Time", "Europe/Brussels"}, // 51
    {"Russian Standard Time", "Europe/Moscow"}, // 52
    {"SA Eastern Standard Time", "America/Buenos_Aires"}, // 53
    {"SA Pacific Standard Time", "America/Bogota"}, // 54
    {"SA Western Standard Time", "America/Caracas"}, // 55
    {"Samoa Standard Time", "Pacific/Apia"}, // 56
    {"SE Asia Standard Time", "Asia/Bangkok"}, // 57
    {"Malay Peninsula Standard Time", "Asia/Singapore"}, // 58
    {"Singapore Standard Time", "Asia/Singapore"}, // 59
    {"South Africa Standard Time", "Africa/Harare"}, // 60
    {"Sri Lanka Standard Time", "Asia/Colombo"}, // 61
    {"Taipei Standard Time", "Asia/Taipei"}, // 62
    {"Tasmania Standard Time", "Australia/Hobart"}, // 63
    {"Tokyo Standard Time", "Asia/Tokyo"}, // 64
    {"Tonga Standard Time", "Pacific/Tongatapu"}, // 65
    {"US Eastern Standard Time", "America/Indianapolis"}, // 66
    {"US Mountain Standard Time", "US/Arizona"}, // 67
    {"Vladivostok Standard Time", "Asia/Vladivostok"}, // 68
    {"W. Australia Standard Time", "Australia/Perth"}, // 69
    {"W. Central Africa Standard Time", "Africa/Lagos"}, // 70
    {"W. Europe Standard Time", "Europe/Berlin"}, // 71
    {"West Asia Standard Time", "Asia/Tashkent"}, // 72
    {"West Pacific Standard Time", "Pacific/Guam"}, // 73
    {"Yakutsk Standard Time", "Asia/Yakutsk"}, // 74
    {"GMT+14", "Etc/GMT-14"}, // 75
    {"GMT+13", "Etc/GMT-13"}, // 76
    {"GMT+12", "Etc/GMT-12"}, // 77
    {"GMT+11", "Etc/GMT-11"}, // 78
    {"GMT+10", "Etc/GMT-10"}, // 79
    {"GMT+9", "Etc/GMT-9"}, // 80
    {"GMT+8", "Etc/GMT-8"}, // 81
    {"GMT+7", "Etc/GMT-7"}, // 82
    {"GMT+6", "Etc/GMT-6"}, // 83
    {"GMT+5", "Etc/GMT-5"}, // 84
    {"GMT+4", "Etc/GMT-4"}, // 85
    {"GMT+3", "Etc/GMT-3"}, // 86
    {"GMT+2", "Etc/GMT-2"}, // 87
    {"GMT+1", "Etc/GMT-1"}, // 88
    {"GMT-0", "GMT"}, // 89
    {"GMT+0", "GMT"}, // 90
    {"GMT-1", "Etc/GMT+1"}, // 91
    {"GMT-2", "Etc/GMT+2"}, // 92
    {"GMT-3", "Etc/GMT+3"}, // 93
    {"GMT-4", "Etc/GMT+4"}, // 94
    {"GMT-5", "Etc/GMT+5"}, // 95
    {"GMT-6", "Etc/GMT+6"}, // 96
    {"GMT-7", "Etc/GMT+7"}, // 97
    {"GMT-8", "Etc/GMT+8"}, // 98
    {"GMT-9", "Etc/GMT+9"}, // 99
    {"GMT-10", "Etc/GMT+10"}, // 100
    {"GMT-11", "Etc/GMT+11"}, // 101
    {"GMT-12", "Etc/GMT+12"}, // 102
};

uint16_t g_byWin[TZWIN_PAIRS];
uint16_t g_byOlson[TZWIN_PAIRS];
std::once_flag g_indexOnce;

void BuildIndex()
{
    std::iota(std::begin(g_byWin), std::end(g_byWin), 0);
    std::iota(std::begin(g_byOlson), std::end(g_byOlson), 0);
    // Stable: among pairs of the same name the first in table order leads.
    std::stable_sort(std::begin(g_byWin), std::end(g_byWin),
                     [](uint16_t a, uint16_t b) { return std::strcmp(kPairs[a].win, kPairs[b].win) < 0; });
    std::stable_sort(std::begin(g_byOlson), std::end(g_byOlson), [](uint16_t a, uint16_t b) {
        return std::strcmp(kPairs[a].olson, kPairs[b].olson) < 0;
    });
}

// The first pair (in table order) whose field equals name, or nullptr.
const Pair* Lookup(const uint16_t* index, const char* Pair::*field, const char* name)
{
    if (!name)
        return nullptr;
    tzwin_MakeIndex();
    const uint16_t* end = index + TZWIN_PAIRS;
    const uint16_t* it = std::lower_bound(index, end, name, [field](uint16_t i, const char* n) {
        return std::strcmp(kPairs[i].*field, n) < 0;
    });
    return it != end && std::strcmp(kPairs[*it].*field, name) == 0 ? &kPairs[*it] : nullptr;
}

char* Duplicate(const char* text)
{
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

int32_t Now32()
{
    time_t now = std::time(nullptr);
    return static_cast<int32_t>(std::clamp<time_t>(now, INT32_MIN, INT32_MAX));
}

// True when the zone keeps one standard offset from now on.
bool WithoutDaylightSaving(const tzd_zonedata* z, int32_t now)
{
    if (zonaril::IsDst(z, zonaril::UtcType(z, now, -1)))
        return false;
    for (int i = zonaril::FindTransition(z, now) + 1; i < z->timecnt; ++i)
        if (zonaril::IsDst(z, z->transtypes[i]))
            return false;
    return true;
}

// "GMT+1" and the like for a zone without daylight saving, else nullptr.
char* FixedOffsetName(const std::string& olson)
{
    tzd_zonedata* z = tzd_getzone(olson.c_str());
    if (!z)
        return nullptr;
    char* name = nullptr;
    const int32_t now = Now32();
    if (WithoutDaylightSaving(z, now)) {
        int hours = z->types[zonaril::UtcType(z, now, -1)].utoff / 3600;
        char buf[16];
        std::snprintf(buf, sizeof buf, "GMT%+d", hours);
        name = Duplicate(buf);
    }
    tzd_disposezone(z);
    return name;
}

void Widen(tzwin_wchar* out, const char* text, size_t max)
{
    size_t i = 0;
    for (; i < max && text[i]; ++i)
        out[i] = static_cast<unsigned char>(text[i]);
    out[i] = 0;
}

bool SameWide(const tzwin_wchar* a, const tzwin_wchar* b)
{
    for (size_t i = 0; i < 32; ++i) {
        if (a[i] != b[i])
            return false;
        if (a[i] == 0)
            return true;
    }
    return true;
}

} // namespace

extern "C" {

void tzwin_MakeIndex(void)
{
    std::call_once(g_indexOnce, BuildIndex);
}

const char* tzwin_GetTZNameFromWinName(const char* winname)
{
    const Pair* p = Lookup(g_byWin, &Pair::win, winname);
    return p ? p->olson : nullptr;
}

const char* tzwin_GetWinNameFromTZName(const char* olson)
{
    const Pair* p = Lookup(g_byOlson, &Pair::olson, olson);
    return p ? p->win : nullptr;
}

char* tzwin_GetSystemTZIName(void)
{
    const std::string olson = zonaril::LocalZoneName();
    if (const char* win = tzwin_GetWinNameFromTZName(olson.c_str()))
        return Duplicate(win);
    return FixedOffsetName(olson);
}

// There is no registry here: no key can be opened, so nothing is read.
int tzwin_GetWinTZI(tzwin_regkey, const char*, tzwin_tzi*)
{
    return 0;
}

char* tzwin_RegReadString(tzwin_regkey, const char*)
{
    return nullptr;
}

char* tzwin_RegEnumKey(tzwin_regkey, uint32_t)
{
    return nullptr;
}

int tzwin_CmpWinTZI(const tzwin_tzi* a, const tzwin_tzi* b)
{
    if (a == b)
        return a != nullptr;
    if (!a || !b)
        return 0;
    return SameWide(a->stdname, b->stdname) && SameWide(a->dltname, b->dltname) &&
           a->bias == b->bias && a->stdbias == b->stdbias && a->dltbias == b->dltbias &&
           std::memcmp(&a->stddate, &b->stddate, sizeof a->stddate) == 0 &&
           std::memcmp(&a->dltdate, &b->dltdate, sizeof a->dltdate) == 0;
}

// Without registry keys every display text is the Windows name itself.
int tzwin_GetInfoTable(tzwin_info** table, uint32_t* count)
{
    if (table)
        *table = nullptr;
    if (count)
        *count = 0;
    if (!table || !count)
        return 0;
    const size_t bytes = TZWIN_PAIRS * (sizeof(tzwin_info) + TZWIN_TEXT_CHARS * sizeof(tzwin_wchar));
    auto* t = static_cast<tzwin_info*>(std::calloc(1, bytes));
    if (!t)
        return 0;
    auto* texts = reinterpret_cast<tzwin_wchar*>(t + TZWIN_PAIRS);
    for (size_t i = 0; i < TZWIN_PAIRS; ++i) {
        tzwin_wchar* text = texts + i * TZWIN_TEXT_CHARS;
        Widen(text, kPairs[i].win, TZWIN_TEXT_CHARS - 1);
        t[i] = {kPairs[i].olson, kPairs[i].win, text};
    }
    *table = t;
    *count = TZWIN_PAIRS;
    return 1;
}

void tzwin_Free(void* buffer)
{
    std::free(buffer);
}

} // extern "C"
