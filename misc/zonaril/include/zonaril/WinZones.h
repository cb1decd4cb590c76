#pragma once
/* Windows zone names and their Olson names. This system has no registry:
 * the registry functions find no key, and the Windows zone in force is the
 * Windows name of the local zone. Texts these functions allocate are freed
 * with tzwin_Free. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TZWIN_PAIRS 103
#define TZWIN_TEXT_CHARS 33

typedef uint16_t tzwin_wchar; /* UTF-16 unit */
typedef void* tzwin_regkey;

typedef struct tzwin_systemtime {
    uint16_t year, month, dayofweek, day, hour, minute, second, milliseconds;
} tzwin_systemtime;

/* The fields of a Windows zone record. */
typedef struct tzwin_tzi {
    int32_t bias;
    tzwin_wchar stdname[32];
    tzwin_systemtime stddate;
    int32_t stdbias;
    tzwin_wchar dltname[32];
    tzwin_systemtime dltdate;
    int32_t dltbias;
} tzwin_tzi;

typedef struct tzwin_info {
    const char* olson;
    const char* win;
    const tzwin_wchar* text;
} tzwin_info;

void tzwin_MakeIndex(void);
const char* tzwin_GetTZNameFromWinName(const char* winname);
const char* tzwin_GetWinNameFromTZName(const char* olson);
char* tzwin_GetSystemTZIName(void);
int tzwin_GetWinTZI(tzwin_regkey key, const char* subkey, tzwin_tzi* tzi);
int tzwin_CmpWinTZI(const tzwin_tzi* a, const tzwin_tzi* b);
char* tzwin_RegReadString(tzwin_regkey key, const char* value);
char* tzwin_RegEnumKey(tzwin_regkey key, uint32_t index);
int tzwin_GetInfoTable(tzwin_info** table, uint32_t* count);
void tzwin_Free(void* buffer);

#ifdef __cplusplus
}
#endif
