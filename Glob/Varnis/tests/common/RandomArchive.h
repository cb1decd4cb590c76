#pragma once
// What the programs of the randomised archive test share: their measuring
// points, channels and values. Each second of a channel has one value,
// which names the second, the point and the channel.
#include "Varnis/GUID.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/samples/VarnisSample.h"

#include <cstdint>
#include <string>

namespace varnistest {

inline constexpr int kRandomPoints = 2;
inline constexpr int kRandomChannels = 3;
// Writer numbers, restarts included: second = n * kRandomWriters + writer.
inline constexpr uint32_t kRandomWriters = 64;

inline GUID RandomPoint(int p)
{
    return StringToGUID("5e1f0a2b-3c4d-4e5f-8a9b-0c1d2e3f40" + std::to_string(10 + p));
}

inline SChannelID RandomChannel(int c)
{
    return SChannelID(CT_Voltage, static_cast<EPhase>(PH_L1N + c), MVT_Mean);
}

inline CPQUTCTimeStamp RandomBase()
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp(2013, 3, 1, 0, 0, 0, 0);
}

inline float RandomValue(int point, int channel, uint32_t second)
{
    return static_cast<float>(second * 8 + static_cast<uint32_t>(point) * 4 + static_cast<uint32_t>(channel));
}

// Whether each value of `samples` (one value a second) is the one of its
// second; `bad` gets the first second that is not, `value` what it held.
inline bool ValuesRight(const CVarnisSample* samples, uint32_t count, int point, int channel, uint32_t& bad,
                        float& value)
{
    const uint32_t base = RandomBase().GetSecondsSince1970();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t first = samples[i].GetStartTime().GetSecondsSince1970() - base;
        for (uint32_t k = 0; k < samples[i].GetNrOfValues(); ++k)
            if (samples[i].GetFLOATArray()[k] != RandomValue(point, channel, first + k)) {
                bad = first + k;
                value = samples[i].GetFLOATArray()[k];
                return false;
            }
    }
    return true;
}

} // namespace varnistest
