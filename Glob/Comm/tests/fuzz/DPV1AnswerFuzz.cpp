// The DP-V1 port's reading of the master library's answers on arbitrary
// bytes: byte 0 is the caller's room, then a read request as the library
// left it (delivered length, error record).
#include "Comm/ProfiBusDPV1Port.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + dpc2::kRwSize)
        return 0;
    uint32_t room = data[0];
    dpc2::RwReqTp request;
    std::memcpy(request.head, data + 1, dpc2::kRwSize);
    uint32_t got = DPC2ReadLength(request, dpc2::kMaxData, room);
    if (got > room || got > dpc2::kMaxData || got > request.head[dpc2::kRwLengthAt])
        std::abort();
    uint32_t code = CProfiBusDPC2DLL::DPC2EC(dpc2::ReadError(request.head + dpc2::kRwErrorAt));
    if (code != 0 && (code >> 16) != 2)
        std::abort();
    return 0;
}
