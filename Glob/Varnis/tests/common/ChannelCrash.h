#pragma once
// The crash test of channels: a writer (peer "channel_writer") appends
// 1-second batches to 20 channels, 10 of floats and 10 of events, and
// confirms each batch ("<channel> <second>") when its Save has returned; it
// is killed at random moments, and every confirmed batch must read back.
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/records/ArchiveRecords.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/samples/VarnisSample.h"

#include <cstdint>

namespace varnistest {

constexpr int kCrashChannels = 20;
constexpr uint32_t kCrashFloatsPerBatch = 10;
constexpr uint32_t kCrashEventsPerBatch = 3;

inline bool IsFloatChannel(int c)
{
    return c < kCrashChannels / 2;
}

inline SChannelID CrashChannelId(int c)
{
    return IsFloatChannel(c) ? SChannelID(CT_Voltage, EPhase(c + 1), MVT_Mean)
                             : SChannelID(CT_Current, EPhase(c - kCrashChannels / 2 + 1), MVT_MeanEvent);
}

// The first second written.
inline CPQUTCTimeStamp CrashBase()
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 3, 1, 0, 0, 0, 0);
}

// Value i of channel c's batch at second t (seconds since the base).
inline float CrashValue(int c, uint32_t t, uint32_t i)
{
    return float(c) * 1000.0f + float(t % 1000) + float(i) * 0.125f;
}

// The batch of channel c at second t.
inline CVarnisSample CrashBatch(int c, uint32_t t)
{
    const CPQUTCTimeStamp start = CrashBase() + CPQMSecTimeSpan(t, 0);
    const CPQUTCTimeStamp end = start + CPQMSecTimeSpan(1, 0);
    if (IsFloatChannel(c)) {
        float v[kCrashFloatsPerBatch];
        for (uint32_t i = 0; i < kCrashFloatsPerBatch; ++i)
            v[i] = CrashValue(c, t, i);
        return CVarnisSample(start, end, kCrashFloatsPerBatch, v);
    }
    SEvent e[kCrashEventsPerBatch];
    for (uint32_t i = 0; i < kCrashEventsPerBatch; ++i)
        e[i] = SEvent(start + CPQMSecTimeSpan(0, uint16_t(300 * i)), CrashValue(c, t, i), CrashValue(c, t, i + 1));
    return CVarnisSample(start, end, kCrashEventsPerBatch, e);
}

// Kills the writer `kills` times (a few in the io tests, many under "long").
void RunChannelCrashTest(int kills);

} // namespace varnistest
