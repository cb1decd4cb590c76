#pragma once
/* Zones: loading zone files, the search path, the zone cache with reference
 * counts and the local zone. Functions give 0 or -1, or a pointer that is
 * NULL on failure. Every function may be called from any thread; the library
 * starts by itself on first use (tzd_init starts it explicitly). */
#include <stdint.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A loaded zone; callers read no field, they pass it to the conversions. */
typedef struct tzd_zonedata tzd_zonedata;

/* A clean-up hook registered on a zone. */
typedef struct tzd_cleanup tzd_cleanup;
typedef void (*tzd_cleanupfn)(tzd_zonedata* zone, void* arg);

/* Loads the zone file at path (following the library's own link files) as a
 * new zone with reference count 0 and the given name; NULL when the file
 * cannot be read or is not a sound zone file. */
tzd_zonedata* _tzd_loadfile(const char* path, const char* name, struct stat* info);
/* A UTC zone without any file, reference count 0. */
tzd_zonedata* _tzd_dummyutc(void);

/* Starts the library: environment directories (TZDIR, TZPATH), directories
 * beside the program, /usr/share/zoneinfo, the Windows name index and the
 * local zone. Runs again after tzd_finalize. */
void tzd_init(void);
/* Stops the library; zones that callers still hold stay valid. */
void tzd_finalize(void);

int tzd_addtopath(const char* dir);
tzd_zonedata* tzd_getzone(const char* name);
tzd_zonedata* tzd_dupzone(tzd_zonedata* zone);
tzd_zonedata* _tzd_attach(tzd_zonedata* zone);
void tzd_disposezone(tzd_zonedata* zone);
void _tzd_detach(tzd_zonedata* zone);
int tzd_setlocalzone(const char* name);
/* Forgets the local zone read so far: its next use (tzd_getzone with NULL or
 * "localtime") reads it again from TZ or the system, as the start does.
 * Zones that callers hold stay valid. */
void tzd_forgetlocalzone(void);
tzd_cleanup* tzd_addcleanup(tzd_zonedata* zone, tzd_cleanupfn fn, void* arg);
int tzd_remcleanup(tzd_zonedata* zone, tzd_cleanup* hook);
const char* tzd_getname(const tzd_zonedata* zone);

#ifdef __cplusplus
}
#endif
