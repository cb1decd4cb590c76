// Exporting a time range into a new archive: its project and single
// sub-archive, its name, the samples of the range and the parameter sets in
// force from its start (also when they lie in an earlier sub-archive); the
// first failure of any step returned; targets inside the source refused.
#include "Varnis/FileHelpers.h"
#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/params/VarnisParameterSet.h"
#include "Varnis/records/ChannelID.h"
#include "common/ArchiveData.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <utility>

#include <vector>

namespace {

using varnistest::ArchiveTime;
using varnistest::FloatValues;
using varnistest::FolderElement;
using varnistest::SecondFloats;

const GUID kPoint = StringToGUID("0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5");
const SChannelID kChannel(CT_Voltage, PH_L1N, MVT_Mean);
const SChannelID kCurrent(CT_Current, PH_L1, MVT_Mean);

CVarnisParameterSet Set(const char* name, uint32_t nominal)
{
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    if (name)
        set.SetParameter("MeasuringPointName", std::string(name));
    if (nominal)
        set.SetParameter(kChannel, "NominalValue", nominal);
    return set;
}

std::string Local(uint32_t seconds)
{
    return ArchiveTime(seconds).ToLocalTime().Format(std::string("%d.%m.%Y %H:%M:%S"));
}

class VarnisArchiveExportTest : public varnistest::ArchiveWithFoldersTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        WriteFolders({FolderElement(1, true), FolderElement(2)});
    }
    // Samples 0..99 of two channels; the name and nominal value set at 0,
    // the nominal value changed at 30; at 50 sub-archive 2 takes over; the
    // name changed at 60 and the nominal value at 200.
    void WriteSource()
    {
        varnistest::TestArchive w;
        ASSERT_EQ(VARNIS_OK, w.Init(Project()));
        Store(w, 0, Set("Feeder", 230));
        Store(w, 30, Set(nullptr, 400));
        ASSERT_EQ(VARNIS_OK, w.SaveSamples(kPoint, kChannel, *SecondFloats(0, 50)));
        ASSERT_EQ(VARNIS_OK, w.SaveSamples(kPoint, kCurrent, *SecondFloats(0, 50)));
        ASSERT_EQ(VARNIS_OK, w.SwitchArchiveActivation(w.Folder(1), w.Folder(2)));
        Store(w, 60, Set("Feeder 2", 0));
        ASSERT_EQ(VARNIS_OK, w.SaveSamples(kPoint, kChannel, *SecondFloats(50, 50)));
        ASSERT_EQ(VARNIS_OK, w.SaveSamples(kPoint, kCurrent, *SecondFloats(50, 50)));
        Store(w, 200, Set(nullptr, 500));
    }
    static void Store(CVarnisArchive& archive, uint32_t at, CVarnisParameterSet set)
    {
        ASSERT_EQ(VARNIS_OK, archive.SaveParameterSet(kPoint, ArchiveTime(at), set));
    }
    EVarnisErrors Export(CVarnisArchive& source, const std::string& folder, uint32_t from, uint32_t to)
    {
        return source.Export(folder, ArchiveTime(from), ArchiveTime(to),
                             {nullptr, source.GetMeasuringPointConnector(kPoint)});
    }

    testsupport::TempDir out_;
};

TEST_F(VarnisArchiveExportTest, ARangeBecomesANewArchiveWithTheParametersInForceAtItsStart)
{
    WriteSource();
    CVarnisArchive source;
    ASSERT_EQ(VARNIS_OK, source.Init(Project()));
    ASSERT_EQ(VARNIS_OK, Export(source, out_ / "Week1", 45, 85));

    const std::string project = out_ / "Week1/Week1.PQArch";
    ASSERT_TRUE(PathExists(project));
    varnistest::TestArchive exported;
    ASSERT_EQ(VARNIS_OK, exported.Init(project));
    EXPECT_EQ("Plant-Export " + Local(45) + " - " + Local(85), exported.GetName());
    EXPECT_EQ(2u, exported.GetNextArchiveFolderNumber());
    ASSERT_NE(nullptr, exported.Folder(1));
    EXPECT_EQ(".", exported.Folder(1)->GetStoredPath());
    EXPECT_EQ(out_ / "Week1", exported.Folder(1)->GetPath());

    for (const SChannelID& id : {kChannel, kCurrent}) {
        CVarnisSampleArray samples;
        ASSERT_EQ(VARNIS_OK, exported.GetSamplesForTimeRange(kPoint, id, ArchiveTime(0), ArchiveTime(300), samples));
        // The value at 85 lasts until 86, past the range.
        std::vector<float> expected;
        for (uint32_t s = 45; s < 85; ++s)
            expected.push_back(static_cast<float>(s));
        EXPECT_EQ(expected, FloatValues(samples)) << id.GetFileNamePart();
    }

    struct InForce {
        uint32_t at;
        bool valid;
        const char* name;
        uint32_t nominal;
    };
    for (const InForce& c : {InForce{44, false, "", 0}, InForce{45, true, "Feeder", 400},
                             InForce{59, true, "Feeder", 400}, InForce{60, true, "Feeder 2", 400},
                             InForce{300, true, "Feeder 2", 400}}) {
        const CVarnisParameterSet set = exported.GetParameterSet(kPoint, ArchiveTime(c.at));
        ASSERT_EQ(c.valid, set.IsValid()) << c.at;
        if (!c.valid)
            continue;
        std::string name;
        uint32_t nominal = 0;
        EXPECT_EQ(VARNIS_OK, set.GetParameter("MeasuringPointName", name)) << c.at;
        EXPECT_EQ(VARNIS_OK, set.GetParameter(kChannel, "NominalValue", nominal)) << c.at;
        EXPECT_EQ(c.name, name) << c.at;
        EXPECT_EQ(c.nominal, nominal) << c.at;
    }
}

// A second range exported into the same folder goes into the same
// sub-archive: the project does not list its folder twice.
TEST_F(VarnisArchiveExportTest, ASecondExportIntoTheFolderAddsToItsSubArchive)
{
    WriteSource();
    CVarnisArchive source;
    ASSERT_EQ(VARNIS_OK, source.Init(Project()));
    ASSERT_EQ(VARNIS_OK, Export(source, out_ / "Week1", 10, 20));
    ASSERT_EQ(VARNIS_OK, Export(source, out_ / "Week1", 70, 80));

    CVarnisArchive exported;
    ASSERT_EQ(VARNIS_OK, exported.Init(out_ / "Week1/Week1.PQArch"));
    EXPECT_EQ(2u, exported.GetNextArchiveFolderNumber());
    CVarnisSampleArray samples;
    ASSERT_EQ(VARNIS_OK, exported.GetSamplesForTimeRange(kPoint, kChannel, ArchiveTime(0), ArchiveTime(300), samples));
    std::vector<float> expected;
    for (uint32_t s : {10u, 70u})
        for (uint32_t k = 0; k < 10; ++k)
            expected.push_back(static_cast<float>(s + k));
    EXPECT_EQ(expected, FloatValues(samples));
}

// A file the export must write is blocked by a folder of its name: the
// export stops with that failure (a caught exception as 262) instead of
// reporting success; what was written before stays.
TEST_F(VarnisArchiveExportTest, TheFirstFailureOfAParameterSetOrAChannelIsReturned)
{
    WriteSource();
    const std::string point = "Week1/" + GUIDToString(kPoint) + "/";
    const struct {
        std::string blocked;
        EVarnisErrors result;
    } cases[] = {{point + "ConfData.Inf", VARNIS_CANNOT_WRITE},
                 {point + kCurrent.GetFileNamePart() + ".Sam", VARNIS_EXCEPTION}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        testsupport::TempDir out;
        ASSERT_TRUE(CreateFolderPath(out / c.blocked + "/"));
        CVarnisArchive source;
        ASSERT_EQ(VARNIS_OK, source.Init(Project()));
        EXPECT_EQ(c.result, source.Export(out / "Week1", ArchiveTime(0), ArchiveTime(99),
                                          {source.GetMeasuringPointConnector(kPoint)}));
        EXPECT_TRUE(PathExists(out / "Week1/Week1.PQArch"));
    }
}

// A damaged channel gives what it still holds; the export goes on with the
// others and tells of the damage with 264.
TEST_F(VarnisArchiveExportTest, ADamagedChannelIsExportedAsFarAsItReadsAndTheRestGoesOn)
{
    WriteSource();
    // Sub-archive 1's block of the voltage channel said to begin inside the data file's header.
    const std::string sam = FolderPath(1) + "/" + GUIDToString(kPoint) + "/" + kChannel.GetFileNamePart() + ".Sam";
    std::string bytes = testsupport::ReadFile(sam);
    ASSERT_EQ(80u + 25, bytes.size());
    const uint32_t inside = 4;
    std::memcpy(&bytes[80 + 1], &inside, 4);
    testsupport::WriteFile(sam, bytes);

    CVarnisArchive source;
    ASSERT_EQ(VARNIS_OK, source.Init(Project()));
    EXPECT_EQ(VARNIS_UNKNOWN_CONTENT, Export(source, out_ / "Week1", 0, 99));
    CVarnisArchive exported;
    ASSERT_EQ(VARNIS_OK, exported.Init(out_ / "Week1/Week1.PQArch"));
    for (const auto& [id, first] : {std::pair{kChannel, 50u}, std::pair{kCurrent, 0u}}) {
        CVarnisSampleArray samples;
        EXPECT_EQ(VARNIS_OK, exported.GetSamplesForTimeRange(kPoint, id, ArchiveTime(0), ArchiveTime(300), samples));
        std::vector<float> expected;
        for (uint32_t s = first; s < 99; ++s)
            expected.push_back(static_cast<float>(s));
        EXPECT_EQ(expected, FloatValues(samples)) << id.GetFileNamePart();
    }
}

// A damaged "ConfData.Inf" in sub-archive 2: the sets of sub-archive 1 and
// the channels are exported, and the export tells of the damage with 264.
TEST_F(VarnisArchiveExportTest, ADamagedConfigurationIsExportedAsFarAsItReadsAndTheRestGoesOn)
{
    WriteSource();
    const std::string inf = FolderPath(2) + "/" + GUIDToString(kPoint) + "/ConfData.Inf";
    std::string bytes = testsupport::ReadFile(inf);
    ASSERT_GT(bytes.size(), 32u);
    bytes[32] = '9'; // an unknown version
    testsupport::WriteFile(inf, bytes);

    CVarnisArchive source;
    ASSERT_EQ(VARNIS_OK, source.Init(Project()));
    EXPECT_EQ(VARNIS_UNKNOWN_CONTENT, Export(source, out_ / "Week1", 0, 99));
    CVarnisArchive exported;
    ASSERT_EQ(VARNIS_OK, exported.Init(out_ / "Week1/Week1.PQArch"));
    std::string name;
    uint32_t nominal = 0;
    const CVarnisParameterSet set = exported.GetParameterSet(kPoint, ArchiveTime(99));
    EXPECT_EQ(VARNIS_OK, set.GetParameter("MeasuringPointName", name));
    EXPECT_EQ("Feeder", name);
    EXPECT_EQ(VARNIS_OK, set.GetParameter(kChannel, "NominalValue", nominal));
    EXPECT_EQ(400u, nominal);
    CVarnisSampleArray samples;
    EXPECT_EQ(VARNIS_OK, exported.GetSamplesForTimeRange(kPoint, kCurrent, ArchiveTime(0), ArchiveTime(300), samples));
    EXPECT_EQ(99u, FloatValues(samples).size()); // 0 up to 99
}

// Sub-archive 3 lies outside the project's folder, and "link" leads into it.
TEST_F(VarnisArchiveExportTest, ATargetInsideTheSourceOrWithoutANameIsRefused)
{
    testsupport::TempDir elsewhere;
    FolderElement outside(3);
    outside.path = elsewhere.Path();
    WriteFolders({FolderElement(1, true), outside});
    ASSERT_EQ(0, ::symlink(elsewhere.Path().c_str(), (out_ / "link").c_str()));
    for (const std::string& folder : {m_Dir / "Week1", FolderPath(1), elsewhere / "Week1",
                                      out_ / "link/Exports/Week1", std::string("/")}) {
        SCOPED_TRACE(folder);
        CVarnisArchive source;
        ASSERT_EQ(VARNIS_OK, source.Init(Project()));
        EXPECT_EQ(VARNIS_INVALID, Export(source, folder, 0, 99));
        EXPECT_FALSE(PathExists(folder + "/Week1.PQArch"));
    }
    EXPECT_FALSE(PathExists(FolderPath(1) + "/PQArch01/PQArch01.PQArch"));
    CVarnisArchive source;
    ASSERT_EQ(VARNIS_OK, source.Init(Project()));
    EXPECT_EQ(VARNIS_OK, Export(source, out_ / "Week1/", 0, 99));
    EXPECT_TRUE(PathExists(out_ / "Week1/Week1.PQArch"));
}

} // namespace
