// A measuring point removed by another instance while the host writes its
// channels directly: every batch the host begins after the removal returned
// is either reported failed or read back at the point's path.
#include "capi/CApiFixture.h"

#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace varnistest;

// The values of a channel at the point's path; none when it has none.
std::vector<float> ValuesAt(VRDBInstance archive, const GUID& point, const SChannelID& channel)
{
    const CPQUTCTimeStamp from = CPQUTCTimeStamp::MinTS();
    const CPQUTCTimeStamp to = CPQUTCTimeStamp::MaxTS();
    CVarnisSample* samples = nullptr;
    uint32_t count = 0;
    std::vector<float> values;
    if (IVRDBRGetSamples(archive, &point, &channel, &from, &to, &samples, &count) != 0)
        return values;
    std::unique_ptr<CVarnisSample[]> owned(samples);
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < owned[i].GetNrOfValues(); ++k)
            values.push_back(owned[i].GetFLOATArray()[k]);
    return values;
}

TEST_F(CApiTest, BatchesBegunAfterARemovalAreReadAtThePointsPathOrReportedFailed)
{
    // Rounds and channels widen the window in which the host makes a
    // channel's files anew while the removal is under way.
    constexpr int kRounds = 40, kChannels = 8, kAfter = 3 * kChannels;
    sys::SystemClock system;
    sys::ScopedClock real(system);
    VRDBInstance host = Open();
    ASSERT_EQ(0u, Lock(host));
    std::vector<SChannelID> channels;
    for (int c = 0; c < kChannels; ++c)
        channels.emplace_back(CT_Voltage, static_cast<EPhase>(PH_L1N + c % 3), static_cast<EMeasurementValueType>(MVT_Mean + c / 3));
    for (int round = 0; round < kRounds; ++round) {
        const GUID point = CreateGUID();
        for (const SChannelID& channel : channels) {
            CVarnisSampleArray samples;
            samples.Add(Floats(0, 1));
            ASSERT_EQ(0u, IVRDBMAddSample(host, &point, &channel, &samples));
        }
        std::atomic<bool> started{false}, removed{false};
        std::thread remover([&] {
            VRDBInstance other = Open();
            while (!started.load())
                std::this_thread::yield();
            EXPECT_EQ(0u, IVRDBMRemoveMeasuringPoint(other, point));
            removed = true;
            EXPECT_EQ(0u, IVRDBMDestroyInstance(other));
        });
        // Batch s goes to channel s % kChannels and holds the value s.
        std::vector<std::vector<float>> stored(kChannels);
        int after = 0;
        for (uint32_t s = 1; after < kAfter; ++s) {
            const bool begunAfter = removed.load();
            const SChannelID& channel = channels[s % kChannels];
            CVarnisSampleArray samples;
            samples.Add(Floats(s, 1));
            const uint32_t rc = IVRDBMAddSample(host, &point, &channel, &samples);
            started = true;
            if (begunAfter) {
                ++after;
                if (rc == 0)
                    stored[s % kChannels].push_back(static_cast<float>(s));
            }
        }
        remover.join();
        VRDBInstance reader = Open();
        for (int c = 0; c < kChannels; ++c) {
            const std::vector<float> read = ValuesAt(reader, point, channels[static_cast<size_t>(c)]);
            for (float v : stored[static_cast<size_t>(c)])
                EXPECT_NE(std::find(read.begin(), read.end(), v), read.end())
                    << "round " << round << ": batch " << v << " reported stored, not read";
        }
        EXPECT_EQ(0u, IVRDBMDestroyInstance(reader));
        if (HasFailure())
            break;
    }
    EXPECT_EQ(0u, Unlock(host));
    EXPECT_EQ(0u, IVRDBMDestroyInstance(host));
}

} // namespace
