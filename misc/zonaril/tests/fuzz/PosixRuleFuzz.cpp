// POSIX TZ rules from arbitrary text: no read outside the text, no crash, and
// a zone that loads converts at its transitions.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zone/ZoneData.h"
#include "zonaril/TimeConv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tzd_zonedata* z = tzd_dupzone(zonaril::MakeRuleZone(text, "Fuzz/Rule"));
    if (!z)
        return 0;
    tzd_timedata td;
    for (int i = 0; i < z->timecnt; i += 7) {
        int32_t t = z->transtimes[i];
        tzd_localtime(&td, z, &t);
        int32_t back = 0;
        tzd_maketime(&back, z, &td);
    }
    tzd_disposezone(z);
    return 0;
}
