// The parameter set in force at a time is the newest one up to that time
// across all sub-archives, also when writing went back to a sub-archive
// written before.
#include "capi/CApiFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using varnistest::At;
using varnistest::CApiTest;
using varnistest::FolderElement;
using varnistest::ProjectXml;

using varnistest::kPoint;

// Stores one limit each at seconds 0, 100 and 200, switching from the first sub-archive to the
// second and back in between, and then asks for the limit on and between those seconds. SetLimit
// goes through the C interface, while LimitAt asks the archive object directly. The lookups run on
// the instance that wrote and on one opened afterwards, so a right answer cannot rest on the
// writer's memory alone.
class CApiParameterHistoryTest : public CApiTest {
protected:
    void SetUp() override
    {
        CApiTest::SetUp();
        ::mkdir(FolderPath(2).c_str(), 0777);
        WriteProject(ProjectXml("1", "Plant", "false", {FolderElement(1, true), FolderElement(2)}));
    }
    static void SetLimit(VRDBInstance archive, uint32_t seconds, uint32_t limit)
    {
        CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
        ASSERT_EQ(VARNIS_OK, set.SetParameter("Limit", limit));
        const CPQUTCTimeStamp time = At(seconds);
        ASSERT_EQ(0u, IVRDBMSetParameterSet(archive, &kPoint, &time, &set));
    }
    static uint32_t LimitAt(VRDBInstance archive, uint32_t seconds)
    {
        const CVarnisParameterSet set = archive->GetParameterSet(kPoint, At(seconds));
        uint32_t limit = 0;
        // A set without a limit fails here and yields 0, which matches none of the expected
        // limits.
        EXPECT_EQ(VARNIS_OK, set.GetParameter("Limit", limit)) << "at " << seconds;
        return limit;
    }
};

TEST_F(CApiParameterHistoryTest, TheSetInForceIsFoundByTimeAcrossSubArchives)
{
    VRDBInstance writer = Open();
    const std::vector<CVarnisArchiveFolder*> folders = varnistest::Folders(writer);
    ASSERT_EQ(2u, folders.size());
    CVarnisArchiveFolder* first = folders[0];
    CVarnisArchiveFolder* second = folders[1];
    SetLimit(writer, 0, 100);
    ASSERT_EQ(0u, IVRDBMSwitchArchiveActivation(writer, first, second));
    SetLimit(writer, 100, 200);
    ASSERT_EQ(0u, IVRDBMSwitchArchiveActivation(writer, second, first));
    SetLimit(writer, 200, 300);

    VRDBInstance reader = Open();
    for (VRDBInstance archive : {writer, reader}) {
        // At 150 the answer is the set of second 100 in the second sub-archive, although the first
        // holds both an older and a later one.
        const std::vector<std::pair<uint32_t, uint32_t>> expected = {
            {0, 100}, {50, 100}, {100, 200}, {150, 200}, {200, 300}, {250, 300}};
        for (const auto& [seconds, limit] : expected)
            EXPECT_EQ(limit, LimitAt(archive, seconds)) << "at " << seconds;
    }
    IVRDBMDestroyInstance(reader);
    IVRDBMDestroyInstance(writer);
}

} // namespace
