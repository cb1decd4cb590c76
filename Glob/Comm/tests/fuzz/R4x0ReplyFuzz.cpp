// The R4x0 reply parsers ('?', 'G', 'S', 'D') on arbitrary payloads; the
// first byte picks the parser.
#include "sibling/telquist/R4x0Requests.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace TelquistInternas;

// Runs one parser per input, chosen by the low two bits, and checks no result, so a failure shows
// only as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const R410Reply r(data + 1, static_cast<uint32_t>(size - 1));
    R400StartSelInfoTp info{};
    R400StartSelTriggerStatusTp status{};
    R400StartSelParamTp params{};
    std::vector<R4x0DirEntryTp> entries;
    std::string name;
    switch (data[0] & 3) {
    case 0: ParseStartSelTypes(r, 1, info); break;
    case 1: ParseStartSelStatus(r, 1, status); break;
    case 2:
        // Only parameters that parsed go on to the conversion.
        if (ParseStartSelParams(r, 1, params) == 0)
            DataSetStartSelParams(1, params.kind, params);
        break;
    // The upper six bits become an argument of 0 to 63: 0x17 lands here with 5.
    default: ParseDir(r, 1, data[0] >> 2, entries, name); break;
    }
    return 0;
}
