#pragma once
// Float samples of one second each through the archive's writing and
// reading operations (SaveSamples, GetSamplesForTimeRange): the channels of
// the tests, values that name their channel and second, and reading a
// channel back second by second.
#include "Varnis/GUID.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/samples/VarnisSample.h"

#include <algorithm>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CVarnisArchive;

namespace varnistest {

// Second 0 of the samples.
inline CPQUTCTimeStamp SampleBase()
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 2, 1, 0, 0, 0, 0);
}

inline CPQUTCTimeStamp SampleTime(uint32_t second)
{
    return SampleBase() + CPQMSecTimeSpan(second, 0);
}

inline SChannelID SampleChannelId(int c)
{
    return SChannelID(ECharacteristicType(CT_HarmonicVoltage + c), PH_L1N, MVT_Mean);
}

// The value of channel c at second t (exact in a float for c below 160).
inline float SampleValue(int c, uint32_t t)
{
    return float(uint32_t(c) * 100000u + t % 100000u);
}

// Appends the seconds first .. first + count - 1 of channel c as samples of
// `perSample` values each (the last one shorter).
inline void AddSeconds(CVarnisSampleArray& array, int c, uint32_t first, uint32_t count, uint32_t perSample)
{
    std::vector<float> values;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(perSample, count - done);
        values.clear();
        for (uint32_t i = 0; i < n; ++i)
            values.push_back(SampleValue(c, first + done + i));
        array.Add(new CVarnisSample(SampleTime(first + done), CPQMSecTimeSpan(1, 0), long(n), values.data()));
        done += n;
    }
}

// (second, value) of every value of channel c that the archive gives for
// seconds from .. to - 1, in the order given. The samples must be runs of
// one value a second; anything else fails the test.
using SecondValues = std::vector<std::pair<uint32_t, float>>;
void ReadSeconds(CVarnisArchive& archive, const GUID& guid, int c, uint32_t from, uint32_t to,
                 SecondValues& out);

} // namespace varnistest
