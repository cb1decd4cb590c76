// One instance used by a host's two threads: queued batches of one channel
// and direct batches of another, as the value buffers of a host store
// them. Each direct batch is stored when its call returned, whatever the
// working thread is doing.
#include "capi/CApiFixture.h"

#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace varnistest;

const SChannelID kQueued(CT_Voltage, PH_L2N, MVT_Mean);
const SChannelID kDirect(CT_Voltage, PH_L3N, MVT_Mean);

uint32_t Add(VRDBInstance archive, const SChannelID& channel, uint32_t second, bool queue)
{
    CVarnisSampleArray samples;
    samples.Add(Floats(second, 1));
    return queue ? IVRDBWAddSample(archive, &kPoint, &channel, &samples)
                 : IVRDBMAddSample(archive, &kPoint, &channel, &samples);
}

TEST_F(CApiTest, QueuedAndDirectBatchesOfOneInstanceAreAllStored)
{
    constexpr uint32_t kBatches = 1500, kReadEvery = 250;
    // The reader's refreshes and the writer's batches meet on the files'
    // locks: their waits run on the real clock.
    sys::SystemClock system;
    sys::ScopedClock real(system);
    VRDBInstance archive = Open();
    VRDBInstance reader = Open();
    ASSERT_EQ(0u, Lock(archive));
    // Both channels exist before the threads run: no reader meets the
    // measuring point's files being written.
    ASSERT_EQ(0u, Add(archive, kQueued, 0, false));
    ASSERT_EQ(0u, Add(archive, kDirect, 0, false));
    std::thread queued([&] {
        for (uint32_t s = 1; s < kBatches; ++s)
            ASSERT_EQ(0u, Add(archive, kQueued, s, true)) << s;
    });
    for (uint32_t s = 1; s < kBatches; ++s) {
        ASSERT_EQ(0u, Add(archive, kDirect, s, false)) << s;
        if (s % kReadEvery == 0) {
            ASSERT_EQ(Sequence(0, s + 1), ReadFloats(reader, kPoint, kDirect)) << s;
        }
    }
    queued.join();
    EXPECT_EQ(0u, Unlock(archive));
    EXPECT_TRUE(notes_.Entries().empty());
    EXPECT_EQ(Sequence(0, kBatches), ReadFloats(reader, kPoint, kQueued));
    EXPECT_EQ(Sequence(0, kBatches), ReadFloats(reader, kPoint, kDirect));
    EXPECT_EQ(0u, IVRDBMDestroyInstance(reader));
    EXPECT_EQ(0u, IVRDBMDestroyInstance(archive));
}

} // namespace
