// Reading an archive by measuring point: what an unknown GUID gives.
#include "Varnis/params/VarnisParameterSet.h"
#include "Varnis/records/ChannelID.h"
#include "Varnis/samples/VarnisSample.h"
#include "common/ArchiveFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds a time stamp the given number of seconds after the 1970 base, with no milliseconds.
CPQUTCTimeStamp At(uint32_t seconds)
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(seconds, 0);
}

using varnistest::ArchiveTest;
using varnistest::FolderElement;
using varnistest::ProjectXml;

using VarnisArchiveReadTest = ArchiveTest;

TEST_F(VarnisArchiveReadTest, AnUnknownMeasuringPointHasNothingToRead)
{
    // The project has an active sub-archive but no data for the GUID, so the failures below come
    // from the unknown point and not from an empty project.
    WriteProject(ProjectXml("1", "Plant", "false", {FolderElement(1, true)}));
    CVarnisArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    const GUID guid = StringToGUID("0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5");
    const SChannelID id(0x00010203UL);
    CPQUTCTimeStamp first = At(1000);
    CPQUTCTimeStamp last = At(2000);
    int empty = 0;
    std::vector<SChannelID> ids;
    CVarnisSampleArray out;
    // The codes differ by query: time range and emptiness give VARNIS_INVALID, with or without a
    // channel, while channel list and samples give VARNIS_FAILED.
    EXPECT_EQ(VARNIS_INVALID, a.GetTimeRange(guid, first, last));
    EXPECT_EQ(VARNIS_INVALID, a.GetTimeRange(guid, id, first, last));
    EXPECT_EQ(VARNIS_INVALID, a.IsEmpty(guid, first, last, empty));
    EXPECT_EQ(VARNIS_INVALID, a.IsEmpty(guid, id, first, last, empty));
    EXPECT_EQ(VARNIS_FAILED, a.GetArrayChannelsIDs(guid, ids));
    EXPECT_EQ(VARNIS_FAILED, a.GetSamplesForTimeRange(guid, id, first, last, out));
    EXPECT_EQ(0, out.GetSize());
    // This call has no error code; the invalid parameter set it returns is the only sign that
    // nothing was found.
    EXPECT_FALSE(a.GetParameterSet(guid, first).IsValid());
}

} // namespace
