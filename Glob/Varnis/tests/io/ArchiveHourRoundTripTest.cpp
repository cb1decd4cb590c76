// An hour of one-second values for 50 channels written through the archive
// (SaveSamples, as the working thread writes) while the active sub-archive
// fills up and switches, read back through GetSamplesForTimeRange: every
// value equal and in order, across the two sub-archives.
#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/samples/VarnisSample.h"
#include "common/ArchiveFixture.h"
#include "common/ArchiveSamples.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using varnistest::ArchiveTest;
using varnistest::FolderElement;
using varnistest::TestArchive;

constexpr int kChannels = 50;
constexpr uint32_t kHour = 3600;
constexpr uint32_t kRound = 60; // seconds per write of a channel
const GUID kPoint = StringToGUID("5A0E1C2B-3D4F-4A6B-8C9D-0E1F2A3B4C5D");
const GUID kEarlier = StringToGUID("5A0E1C2B-3D4F-4A6B-8C9D-0E1F2A3B4C5E");

class ArchiveHourRoundTripTest : public ArchiveTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        // Sub-archives of 1 MB each; the first already holds 800 kB of an
        // earlier measuring point, so that the hour (about 750 kB) fills it.
        std::vector<FolderElement> folders{FolderElement(1, true), FolderElement(2), FolderElement(3)};
        for (FolderElement& f : folders) {
            f.mode = 1;
            f.maximal = 1;
            ::mkdir(FolderPath(f.number).c_str(), 0777);
        }
        WriteProject(varnistest::ProjectXml("1", "Plant", "false", folders));
        ASSERT_EQ(VARNIS_OK, writer_.Init(Project()));
        ASSERT_EQ(VARNIS_OK, writer_.LockForWriting(nullptr, 0, 0));
        CVarnisSampleArray earlier;
        varnistest::AddSeconds(earlier, 0, 0, 200000, kHour);
        ASSERT_EQ(VARNIS_OK, writer_.SaveSamples(kEarlier, varnistest::SampleChannelId(0), earlier));
        ASSERT_EQ(1, writer_.GetActiveArchiveFolder()->GetNumber());
    }

    // The minute `m` of channel c: even channels as an array of one-second
    // samples, odd ones as one sample of the minute.
    EVarnisErrors WriteMinute(int c, uint32_t m)
    {
        CVarnisSampleArray samples;
        varnistest::AddSeconds(samples, c, m * kRound, kRound, c % 2 == 0 ? 1 : kRound);
        if (c % 2 == 0)
            return writer_.SaveSamples(kPoint, varnistest::SampleChannelId(c), samples);
        return writer_.SaveSamples(kPoint, varnistest::SampleChannelId(c), *samples[0]);
    }

    TestArchive writer_;
};

TEST_F(ArchiveHourRoundTripTest, AnHourOf50ChannelsReadsBackEqualAndInOrderAcrossTheSwitch)
{
    for (uint32_t m = 0; m < kHour / kRound; ++m)
        for (int c = 0; c < kChannels; ++c)
            ASSERT_EQ(VARNIS_OK, WriteMinute(c, m)) << "channel " << c << " minute " << m;
    EXPECT_EQ(VARNIS_OK, writer_.RemoveLockForWriting());

    // The hour begins in the first sub-archive and goes on in the next.
    const std::string file = "/" + GUIDToString(kPoint) + "/" +
                             varnistest::SampleChannelId(kChannels - 1).GetFileNamePart() + ".Sam";
    EXPECT_TRUE(PathExists(FolderPath(1) + file));
    EXPECT_TRUE(PathExists(FolderPath(2) + file));

    TestArchive reader;
    ASSERT_EQ(VARNIS_OK, reader.Init(Project()));
    EXPECT_LT(1, reader.GetActiveArchiveFolder()->GetNumber());
    varnistest::SecondValues expected;
    for (int c = 0; c < kChannels; ++c) {
        expected.clear();
        for (uint32_t t = 0; t < kHour; ++t)
            expected.emplace_back(t, varnistest::SampleValue(c, t));
        varnistest::SecondValues read;
        varnistest::ReadSeconds(reader, kPoint, c, 0, kHour, read);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(expected, read) << "channel " << c;
    }
}

} // namespace
