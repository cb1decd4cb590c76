// Zone-file parsing from arbitrary bytes, then conversions in every zone
// that loads: no read outside the data, no crash, no hang.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "conv/ZoneTypes.h"
#include "zone/ZoneData.h"
#include "zonaril/TimeConv.h"

namespace {

// Parses the input as a zone file and, if a zone results, runs Exercise at fixed instants, around
// transitions and at leap seconds, then sweeps the cached conversion. Exercise aborts when
// FindTransition and SearchTransition disagree; the conversions are run only for their memory
// accesses and termination, so their results go unchecked.
void Exercise(tzd_zonedata* z, int32_t t)
{
    if (zonaril::FindTransition(z, t) != zonaril::SearchTransition(z, t))
        std::abort(); // the index must give the search's answer
    tzd_timedata td;
    tzd_localtime(&td, z, &t);
    int32_t back = 0;
    tzd_maketime(&back, z, &td);
    // Clears the DST state that tzd_localtime filled in, so the same reading is also converted
    // without that hint.
    td.flags = TZD_SETDST(td.flags, -1);
    tzd_maketime(&back, z, &td);
    tzd_infodata info;
    tzd_localinfo(&info, z, &t, 1);
    tzd_makeinfo(&info, z, &t, 0, 1);
    int32_t phase = 30, out = 0;
    tzd_periodicextend(&out, z, &t, &phase, -1, 900, 7);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tzd_zonedata* z = tzd_dupzone(zonaril::ParseZone(data, size, "Fuzz/Zone"));
    if (!z)
        return 0;
    const int32_t fixed[] = {INT32_MIN, -1, 0, 1, 1080435600, INT32_MAX};
    for (int32_t t : fixed)
        Exercise(z, t);
    // At most 64 transitions keep a large file quick. The 64-bit sums filter out INT32_MIN - 1 and
    // INT32_MAX + 1 before the 32-bit addition could overflow.
    for (int i = 0; i < z->timecnt && i < 64; ++i)
        for (int d : {-1, 0, 1})
            if (int64_t{z->transtimes[i]} + d >= INT32_MIN && int64_t{z->transtimes[i]} + d <= INT32_MAX)
                Exercise(z, z->transtimes[i] + d);
    for (int i = 0; i < z->leapcnt && i < 16; ++i)
        Exercise(z, z->leaps[i].time);
    tzd_fastconv fc;
    tzd_fastconv_init(&fc, z);
    tzd_timedata td;
    for (int32_t t = -100000; t < 100000; t += 3333)
        tzd_fastconv_localtime(&td, &fc, &t);
    tzd_fastconv_kill(&fc);
    tzd_disposezone(z);
    return 0;
}
