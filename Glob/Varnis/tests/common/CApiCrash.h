#pragma once
// The crash test of the C interface: capi_writer streams one-value samples
// (value = seconds since the base time) through the working thread and
// unlocks and relocks every 100 ms, or after each burst of 1000 samples that
// keeps its queue full; "<n>" confirms that the first n seconds were queued
// before an unlock that returned. Mixed, a second thread of the same
// instance stores samples of another channel directly beside it, each
// confirmed as "d<n>" once its call returned. The test kills it and reads
// back.
#include "Varnis/VarnisC.h"

namespace varnistest {

inline GUID CApiCrashPoint()
{
    return StringToGUID("5e6f7a8b-9c0d-1e2f-3a4b-5c6d7e8f9a0b");
}
inline SChannelID CApiCrashChannel()
{
    return SChannelID(CT_Frequency, PH_None, MVT_Mean);
}
inline SChannelID CApiCrashDirectChannel()
{
    return SChannelID(CT_Frequency, PH_None, MVT_Maximum);
}
inline CPQUTCTimeStamp CApiCrashBase()
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp(2010, 3, 1, 0, 0, 0, 0);
}

enum class CApiPace { Steady, Burst, Mixed };

// `kills` rounds of capi_writer on one archive in a temporary folder.
void RunCApiCrashTest(int kills, CApiPace pace = CApiPace::Steady);

} // namespace varnistest
