// The UDP clock request reader on arbitrary datagrams: an accepted request
// is 40 bytes of type 1 whose time encodes back to the same fields.
#include "Comm/ClockSync.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::chrono::system_clock::time_point utc;
    if (!comm::DecodeSyncRequest(data, static_cast<uint32_t>(size), utc))
        return 0;
    if (size != comm::kSyncRequestSize)
        std::abort();
    unsigned char again[comm::kSyncRequestSize];
    comm::BuildSyncRequest(utc, again);
    // The day of the week (bytes 28, 29) is not read; the rest must agree.
    if (std::memcmp(again + 24, data + 24, 4) != 0 || std::memcmp(again + 30, data + 30, 10) != 0)
        std::abort();
    return 0;
}
