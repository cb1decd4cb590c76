#pragma once
/* UTC seconds to local time in a zone and back, zone information per
 * instant, period alignment and a small cache for repeated conversions. */
#include <stdint.h>

#include "zonaril/Calendar.h"
#include "zonaril/DList.h"
#include "zonaril/Zone.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A broken-down local time. */
typedef struct tzd_timedata {
    cal_datetime dt;
    uint16_t flags;   /* bits 0-2 leap field, bits 3-4 DST state (signed) */
    const char* abbr; /* into the zone's abbreviations, NULL when no type */
    uint32_t offword; /* bits 0-23 UT offset (signed), bit 24 DST */
} tzd_timedata;

/* Zone information of one instant. */
typedef struct tzd_infodata {
    const char* abbr;
    uint32_t offword;
    int32_t leapcorr;
    uint32_t leapno;
} tzd_infodata;

#define TZD_LEAP_MASK 0x0007u
#define TZD_DST_MASK 0x0018u
#define TZD_DST_SHIFT 3
/* Signed leap field and DST state of a flags word. */
#define TZD_GETLEAP(f) ((int)(((f) & TZD_LEAP_MASK) ^ 4u) - 4)
#define TZD_GETDST(f) ((int)((((f) & TZD_DST_MASK) >> TZD_DST_SHIFT) ^ 2u) - 2)
#define TZD_SETLEAP(f, v) ((uint16_t)(((f) & ~TZD_LEAP_MASK) | ((unsigned)(v) & TZD_LEAP_MASK)))
#define TZD_SETDST(f, v) \
    ((uint16_t)(((f) & ~TZD_DST_MASK) | (((unsigned)(v) << TZD_DST_SHIFT) & TZD_DST_MASK)))
/* UT offset and DST flag of an offset word. */
#define TZD_OFFSET(w) ((int32_t)((((uint32_t)(w) & 0xFFFFFFu) ^ 0x800000u)) - 0x800000)
#define TZD_OFFSET_DST(w) ((int)(((uint32_t)(w) >> 24) & 1u))

#define TZD_FASTCONV_ENTRIES 8

typedef struct tzd_fastconv_entry {
    dlist_node node;
    tzd_timedata td;  /* local time at the start of the block */
    int32_t block;    /* UTC time divided by the block length */
    int32_t result;
    int64_t validto;  /* first UTC second the entry no longer describes */
} tzd_fastconv_entry;

typedef struct tzd_fastconv {
    tzd_zonedata* zone;
    uint32_t blocklen;
    dlist_head entries; /* used entries, most recently used first */
    tzd_fastconv_entry entry[TZD_FASTCONV_ENTRIES];
} tzd_fastconv;

int tzd_localtime(tzd_timedata* td, const tzd_zonedata* zone, const int32_t* utc);
int tzd_maketime(int32_t* utc, const tzd_zonedata* zone, const tzd_timedata* td);
int tzd_localinfo(tzd_infodata* info, const tzd_zonedata* zone, const int32_t* utc, int dstwish);
int tzd_makeinfo(tzd_infodata* info, const tzd_zonedata* zone, const int32_t* local, int dstwish,
                 int leapwanted);
int32_t tzd_accountls(const tzd_zonedata* zone, const int32_t* secs, int* leapno);
int32_t tzd_unaccountls(const tzd_zonedata* zone, const int32_t* secs, int* leapno);
int tzd_periodicextend(int32_t* result, const tzd_zonedata* zone, const int32_t* secs,
                       const int32_t* phase, int dstwish, int32_t period, int32_t shift);

int tzd_fastconv_init(tzd_fastconv* fc, tzd_zonedata* zone);
int tzd_fastconv_clear(tzd_fastconv* fc, tzd_zonedata* zone);
int tzd_fastconv_kill(tzd_fastconv* fc);
int tzd_fastconv_localtime(tzd_timedata* td, tzd_fastconv* fc, const int32_t* utc);

#ifdef __cplusplus
}
#endif
