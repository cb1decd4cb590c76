#pragma once
// The measuring point and channels that capi_holder writes: channel c holds
// float values equal to their second (from At(0) on).
#include "Varnis/VarnisC.h"

namespace varnistest {

inline GUID HolderPoint()
{
    return StringToGUID("6f7a8b9c-0d1e-2f3a-4b5c-6d7e8f9a0b1c");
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
