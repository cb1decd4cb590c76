/* Uses the C interface from C; the unit tests call this. */
#include <string.h>

#include "zonaril/zonaril.h"

/* Converts 1080435600 to 03:00 CEST in Berlin and back, then checks a Windows zone name and the
   day number of 2000-01-01. The && chain stops at the first failure, so td is read only once
   filled. */
int zonaril_c_roundtrip(void)
{
    tzd_zonedata* zone = tzd_getzone("Europe/Berlin");
    tzd_timedata td;
    int32_t utc = 1080435600, back = 0;
    int ok = zone != NULL && tzd_localtime(&td, zone, &utc) == 0 && td.dt.time.hour == 3 &&
             TZD_GETDST(td.flags) == 1 && strcmp(td.abbr, "CEST") == 0 &&
             tzd_maketime(&back, zone, &td) == 0 && back == utc &&
             strcmp(tzwin_GetTZNameFromWinName("W. Europe Standard Time"), "Europe/Berlin") == 0;
    cal_date d;
    memset(&d, 0, sizeof d);
    d.year = 2000;
    d.month = 1;
    d.day = 1;
    ok = ok && cal_GDateToJDay(&d) == 2451545;
    tzd_disposezone(zone);
    return ok;
}
