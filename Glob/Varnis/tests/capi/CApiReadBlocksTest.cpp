// Reading blocks through the C interface: events of a later batch that are
// earlier than those stored, and a damaged samples file beside intact ones.
#include "capi/CApiFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using varnistest::At;
using varnistest::CApiTest;
using varnistest::Floats;

using varnistest::kChannel;
using varnistest::kPoint;

// Stores batches through one instance, destroys it, and reads them back through a second one
// opened afterwards. ReadValues reduces each answer to its result code and a flat list of values,
// so the tests check both what comes back and in which order. The damage test changes the
// channel's samples file between the two instances, when neither is open.
const SChannelID kEvents(CT_Voltage, PH_L1N, MVT_MeanEvent);
const SChannelID kCurrent(CT_Current, PH_L1, MVT_Mean);

// One event per second given, each with its second as its value.
CVarnisSample* Events(const std::vector<uint32_t>& seconds)
{
    std::vector<SEvent> events;
    for (uint32_t s : seconds)
        events.emplace_back(At(s), 0.0f, float(s));
    // The seconds must be ascending and not empty, as the first and last become the sample's start
    // and end: {50, 55, 60} gives three events from At(50) to At(60).
    return new CVarnisSample(At(seconds.front()), At(seconds.back()), long(events.size()), events.data());
}

// A refused batch fails the test, but the fatal assertion leaves only this helper: the caller goes
// on.
void Add(VRDBInstance archive, const SChannelID& channel, CVarnisSample* sample)
{
    CVarnisSampleArray samples;
    samples.Add(sample);
    ASSERT_EQ(0u, IVRDBMAddSample(archive, &kPoint, &channel, &samples));
}

struct Read {
    uint32_t result = 0;
    std::vector<float> values; // the samples' values in the order handed back
    size_t samples = 0;
};

// The result is kept beside the values because a failed read may still hand some back, as the
// damaged channel does with 264.
Read ReadValues(VRDBInstance archive, const SChannelID& channel, const CPQUTCTimeStamp& from,
                const CPQUTCTimeStamp& to)
{
    Read read;
    CVarnisSample* samples = nullptr;
    uint32_t count = 0;
    read.result = IVRDBRGetSamples(archive, &kPoint, &channel, &from, &to, &samples, &count);
    // The array belongs to the caller and is freed with delete[]; when the call hands none back,
    // the pointer is null and nothing is freed.
    const std::unique_ptr<CVarnisSample[]> owned(samples);
    read.samples = count;
    // Only kEvents is read as events; any other channel is taken as floats, so a second event
    // channel would need its own case here.
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < owned[i].GetNrOfValues(); ++k)
            read.values.push_back(channel == kEvents ? owned[i].GetSEventArray()[k].GetActualValue()
                                                     : owned[i].GetFLOATArray()[k]);
    return read;
}

TEST_F(CApiTest, EventsOfALaterBatchThatAreEarlierThanThoseStoredAreRead)
{
    VRDBInstance writer = Open();
    Add(writer, kEvents, Events({50, 55, 60}));
    Add(writer, kEvents, Events({2, 3}));   // earlier than every stored event
    Add(writer, kEvents, Events({52, 58})); // continues the second batch's block
    IVRDBMDestroyInstance(writer);

    VRDBInstance reader = Open();
    // The later block now runs from second 2 to 58, yet a range ending at 10 gives only 2 and 3:
    // the read cuts inside a block.
    const Read early = ReadValues(reader, kEvents, At(0), At(10));
    EXPECT_EQ(0u, early.result);
    EXPECT_EQ((std::vector<float>{2, 3}), early.values);
    const Read all = ReadValues(reader, kEvents, At(0), At(100));
    EXPECT_EQ(0u, all.result);
    EXPECT_EQ((std::vector<float>{2, 3, 52, 58, 50, 55, 60}), all.values) << "blocks in the order of their starts";

    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS(), last = first;
    ASSERT_EQ(0u, IVRDBRGetChannelTimeRange(reader, &kPoint, &kEvents, &first, &last));
    // The start comes from the block stored second and the end from the one stored first.
    EXPECT_EQ(At(2), first);
    EXPECT_EQ(At(60), last);
    first = last = CPQUTCTimeStamp::InvalidTS();
    ASSERT_EQ(0u, IVRDBRGetMeasuringPointTimeRange(reader, &kPoint, &first, &last));
    EXPECT_EQ(At(2), first);
    EXPECT_EQ(At(60), last);
    IVRDBMDestroyInstance(reader);
}

TEST_F(CApiTest, ADamagedChannelGives264WithWhatItStillHoldsAndTheOthersReadOn)
{
    VRDBInstance writer = Open();
    for (uint32_t first : {0u, 100u, 200u}) // three blocks
        Add(writer, kChannel, Floats(first, 4));
    Add(writer, kCurrent, Floats(0, 4));
    IVRDBMDestroyInstance(writer);
    // The second block's records said to begin inside the data file's header.
    const std::string sam =
        FolderPath(1) + "/" + GUIDToString(kPoint) + "/" + kChannel.GetFileNamePart() + ".Sam";
    std::string bytes = testsupport::ReadFile(sam);
    // 80 bytes of header and 25 for each of the three blocks. With another layout the test stops
    // here, before the patch below could hit the wrong bytes.
    ASSERT_EQ(80u + 3 * 25, bytes.size());
    const uint32_t inside = 4;
    // 80 + 25 skips the header and the first block's entry, and 1 more byte leads to the data
    // position, so bytes 106 to 109 become 4.
    std::memcpy(&bytes[80 + 25 + 1], &inside, 4);
    testsupport::WriteFile(sam, bytes);

    VRDBInstance reader = Open();
    const Read damaged = ReadValues(reader, kChannel, CPQUTCTimeStamp::MinTS(), CPQUTCTimeStamp::MaxTS());
    EXPECT_EQ(264u, damaged.result);
    EXPECT_EQ((std::vector<float>{0, 1, 2, 3, 200, 201, 202, 203}), damaged.values);
    // Blocks are counted from 0 in the log, so block 1 is the second one, whose values 100 to 103
    // are missing above.
    EXPECT_EQ(1u, LogLines("'" + sam + "': 1 of 3 blocks left out; block 1: data position 4 lies inside the "
                                       "data file's header"))
        << ErrorLog();
    const Read other = ReadValues(reader, kCurrent, CPQUTCTimeStamp::MinTS(), CPQUTCTimeStamp::MaxTS());
    EXPECT_EQ(0u, other.result);
    EXPECT_EQ((std::vector<float>{0, 1, 2, 3}), other.values);
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS(), last = first;
    // The damage does not touch the time range: it gives 0 and ends at 204, the last block's start
    // of 200 plus its four samples.
    EXPECT_EQ(0u, IVRDBRGetChannelTimeRange(reader, &kPoint, &kChannel, &first, &last));
    EXPECT_EQ(At(0), first);
    EXPECT_EQ(At(204), last);
    IVRDBMDestroyInstance(reader);
}

} // namespace
