#pragma once
// The measuring point and channels that capi_holder writes: channel c holds
// float values equal to their second (from At(0) on).
#include "Varnis/VarnisC.h"

namespace varnistest {

// Point 0, or (p = 1) a second one.
inline GUID HolderPoint(int p = 0)
{
    return StringToGUID(p == 0 ? "6f7a8b9c-0d1e-2f3a-4b5c-6d7e8f9a0b1c" : "1c2d3e4f-5a6b-7c8d-9e0f-1a2b3c4d5e6f");
}
inline SChannelID HolderChannel(int c)
{
    const EPhase phases[] = {PH_L1N, PH_L2N, PH_L3N};
    return SChannelID(CT_Voltage, phases[c % 3], MVT_Mean);
}
inline CPQUTCTimeStamp HolderTime(uint32_t second)
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp(2011, 5, 1, 0, 0, 0, 0) + CPQMSecTimeSpan(second, 0);
}

} // namespace varnistest
