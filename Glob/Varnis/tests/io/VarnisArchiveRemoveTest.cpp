// Removing a measuring point from the archive: its objects in memory and its
// folder in every sub-archive, a folder with a foreign file moved aside, and
// the first sub-archive that fails ending the removal.
#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"
#include "Varnis/records/ChannelID.h"
#include "common/ArchiveData.h"
#include "common/RecordingArchive.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using varnistest::ArchiveTime;
using varnistest::FolderElement;
using varnistest::SecondFloats;

const GUID kPoint = StringToGUID("0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5");
const GUID kOther = StringToGUID("0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f6");
const SChannelID kChannel(CT_Voltage, PH_L1N, MVT_Mean);

// Counts the measuring-point objects the archive holds for a GUID.
class CountingArchive : public varnistest::TestArchive {
public:
    size_t PointsOf(const GUID& guid) const
    {
        return static_cast<size_t>(std::count_if(m_arrMeasuringPoints.begin(), m_arrMeasuringPoints.end(),
                                                 [&](const auto& p) { return p->GetGUID() == guid; }));
    }
};

class VarnisArchiveRemoveTest : public varnistest::ArchiveWithFoldersTest {
protected:
    void SetUp() override { ASSERT_TRUE(StartVarnis()); }
    std::string PointFolder(int number, const GUID& guid) const
    {
        return FolderPath(number) + "/" + GUIDToString(guid);
    }
    void Write(CVarnisArchive& archive, const GUID& guid, uint32_t start)
    {
        ASSERT_EQ(VARNIS_OK, archive.SaveSamples(guid, kChannel, *SecondFloats(start, 10)));
    }
};

TEST_F(VarnisArchiveRemoveTest, TheMeasuringPointGoesFromMemoryAndEverySubArchive)
{
    WriteFolders({FolderElement(1, true), FolderElement(2)});
    {
        varnistest::TestArchive writer;
        ASSERT_EQ(VARNIS_OK, writer.Init(Project()));
        Write(writer, kPoint, 0);
        Write(writer, kOther, 0);
        ASSERT_EQ(VARNIS_OK, writer.SwitchArchiveActivation(writer.Folder(1), writer.Folder(2)));
        Write(writer, kPoint, 100);
    }
    testsupport::WriteFile(PointFolder(2, kPoint) + "/notes.txt", "the user's notes\n");

    CountingArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    CPQUTCTimeStamp first = CPQUTCTimeStamp::InvalidTS(), last = first;
    ASSERT_EQ(VARNIS_OK, a.GetTimeRange(kPoint, kChannel, first, last));
    EXPECT_EQ(ArchiveTime(110), last);
    a.GetParameterSet(kPoint, last);
    ASSERT_EQ(2u, a.PointsOf(kPoint));

    EXPECT_EQ(VARNIS_OK, a.RemoveMeasuringPoint(kPoint));
    EXPECT_EQ(nullptr, a.GetMeasuringPointConnector(kPoint));
    EXPECT_EQ(0u, a.PointsOf(kPoint));
    EXPECT_EQ(VARNIS_INVALID, a.GetTimeRange(kPoint, kChannel, first, last));
    EXPECT_FALSE(PathExists(PointFolder(1, kPoint)));
    EXPECT_FALSE(PathExists(PointFolder(2, kPoint)));
    EXPECT_EQ(std::vector<std::string>{PointFolder(2, kPoint) + "_DELETED/notes.txt"},
              varnistest::Entries(PointFolder(2, kPoint) + "_DELETED"));
    first = last = CPQUTCTimeStamp::InvalidTS(); // the range is widened from these
    ASSERT_EQ(VARNIS_OK, a.GetTimeRange(kOther, kChannel, first, last));
    EXPECT_EQ(ArchiveTime(10), last);

    CVarnisArchive reader;
    ASSERT_EQ(VARNIS_OK, reader.Init(Project()));
    EXPECT_EQ(nullptr, reader.GetMeasuringPointConnector(kPoint));
    EXPECT_NE(nullptr, reader.GetMeasuringPointConnector(kOther));
}

// Folders the archive object has not seen (made after it was read) are
// removed all the same; what it knows of other points stays.
TEST_F(VarnisArchiveRemoveTest, AnUnknownMeasuringPointIsStillRemovedFromEverySubArchive)
{
    WriteFolders({FolderElement(1, true), FolderElement(2)});
    CountingArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    Write(a, kOther, 0);
    const size_t connectors = a.GetMeasuringPointCount();
    const size_t points = a.PointsOf(kOther);
    ASSERT_EQ(1u, connectors);
    varnistest::MakeMeasuringPointFolder(FolderPath(1), GUIDToString(kPoint));
    varnistest::MakeMeasuringPointFolder(FolderPath(2), GUIDToString(kPoint));

    EXPECT_EQ(VARNIS_OK, a.RemoveMeasuringPoint(kPoint));
    EXPECT_FALSE(PathExists(PointFolder(1, kPoint)));
    EXPECT_FALSE(PathExists(PointFolder(2, kPoint)));
    EXPECT_EQ(connectors, a.GetMeasuringPointCount());
    EXPECT_EQ(points, a.PointsOf(kOther));
    EXPECT_TRUE(PathExists(PointFolder(1, kOther)));
}

// Sub-archive 2 cannot be reached here: its code ends the removal, and
// sub-archive 3 keeps its data while the objects in memory are gone.
TEST_F(VarnisArchiveRemoveTest, TheFirstFailingSubArchiveEndsTheRemoval)
{
    FolderElement unreachable(2);
    unreachable.path = "D:\\Data\\PQArch02";
    WriteFolders({FolderElement(1), unreachable, FolderElement(3, true)});
    {
        CVarnisArchive writer;
        ASSERT_EQ(VARNIS_OK, writer.Init(Project()));
        Write(writer, kPoint, 0);
    }
    varnistest::MakeMeasuringPointFolder(FolderPath(1), GUIDToString(kPoint));
    CountingArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    ASSERT_NE(nullptr, a.GetMeasuringPointConnector(kPoint));
    ASSERT_NE(nullptr, a.GetActiveMeasuringPoint(kPoint));
    ASSERT_EQ(2u, a.PointsOf(kPoint)); // sub-archives 1 and 3; 2 counts as empty

    EXPECT_EQ(VARNIS_LOCKED, a.RemoveMeasuringPoint(kPoint));
    EXPECT_FALSE(PathExists(PointFolder(1, kPoint)));
    EXPECT_TRUE(PathExists(PointFolder(3, kPoint) + "/" + kChannel.GetFileNamePart() + ".Sam"));
    EXPECT_EQ(nullptr, a.GetMeasuringPointConnector(kPoint));
    EXPECT_EQ(0u, a.PointsOf(kPoint));
}

} // namespace
