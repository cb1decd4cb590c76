#pragma once
// The loaded form of a zone: one record with tables in one owned block.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zonaril/Zone.h"

enum : uint16_t {
    TZD_TYPE_DST = 1,
    TZD_TYPE_STD_IND = 2, // the file's standard-time indicator
    TZD_TYPE_UT_IND = 4,  // the file's UT indicator
};

struct tzd_typedata {
    int32_t utoff;
    uint16_t abbrind;
    uint16_t flags;
};

struct tzd_leapdata {
    int32_t time;  // as stored in the file
    int32_t tless; // time minus the correction of the record before
    int32_t corr;  // total correction after this time
};

struct tzd_cleanup {
    tzd_cleanup* next;
    tzd_cleanupfn fn;
    void* arg;
};

struct tzd_zonedata {
    int32_t refs; // changed atomically only
    tzd_cleanup* hooks;
    void* data;
    uint16_t leapcnt;
    uint16_t timecnt;
    uint8_t charcnt;
    uint8_t typecnt;
    uint8_t firststd;
    uint8_t firstdst;
    int32_t dstdelta;
    int32_t* transtimes;  // timecnt entries, ascending
    uint16_t* index;      // transitions before each bucket start (kBuckets + 1
                          // entries); nullptr when the times are not in order
    uint8_t* transtypes;  // two guards before [0] and two after [timecnt-1]
    tzd_typedata* types;
    tzd_leapdata* leaps;  // a sentinel before [0]
    char* chars;          // charcnt bytes and a zero byte
    char* name;
};

namespace zonaril {

// The 32-bit time range cut into buckets of 2^22 seconds for the index.
inline constexpr int kBucketShift = 22;
inline constexpr size_t kBuckets = size_t{1} << (32 - kBucketShift);

// Link files followed one after the other before a load gives up.
inline constexpr int kMaxLinks = 16;

// Builds a zone from the bytes of a TZif file; nullptr when they are not a
// sound zone file. The zone has reference count 0.
tzd_zonedata* ParseZone(const unsigned char* bytes, size_t size, const char* name);

// Builds a zone from a POSIX TZ rule ("CET-1CEST,M3.5.0,M10.5.0/3");
// nullptr when the text is not one. The zone has reference count 0.
tzd_zonedata* MakeRuleZone(std::string_view rule, const char* name);

// Frees the tables and the record (hooks are not run).
void FreeZone(tzd_zonedata* zone);

// A relative name that stays inside its directory: not empty, not absolute,
// no ".." component.
bool IsSafeZoneName(std::string_view name);

} // namespace zonaril
