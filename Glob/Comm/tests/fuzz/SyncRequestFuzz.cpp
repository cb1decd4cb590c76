// The UDP clock request reader on arbitrary datagrams: an accepted request
// is 40 bytes of type 1 whose time, built again, reads back the same.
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
    // A field may be written in more than one way (bytes 28, 29, the day of
    // the week, are not read at all): the time built again must read back
    // as the same time.
    unsigned char again[comm::kSyncRequestSize];
    comm::BuildSyncRequest(utc, again);
    std::chrono::system_clock::time_point back;
    if (!comm::DecodeSyncRequest(again, comm::kSyncRequestSize, back) || back != utc)
        std::abort();
    return 0;
}
