// Names and parameter texts: UTF-8 is taken as it is, bytes that are not
// UTF-8 as Windows-1252; both read back as the same UTF-8 text, and the
// measuring point's file holds them in Windows-1252 as its format has it.
#include "capi/CApiFixture.h"

#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using varnistest::At;
using varnistest::CApiTest;

using varnistest::kPoint;

struct TextCase {
    const char* given;
    const char* utf8;
    const char* stored; // the bytes in "ConfData.Inf"
};

const std::vector<TextCase> kTexts = {
    {"M\xC3\xBCnchen S\xC3\xBC"
     "d",
     "M\xC3\xBCnchen S\xC3\xBC"
     "d",
     "M\xFCnchen S\xFC"
     "d"}, // UTF-8
    {"M\xFCnchen S\xFC"
     "d",
     "M\xC3\xBCnchen S\xC3\xBC"
     "d",
     "M\xFCnchen S\xFC"
     "d"},                                                                      // Windows-1252
    {"\x80 5 \xB0" "C", "\xE2\x82\xAC 5 \xC2\xB0" "C", "\x80 5 \xB0" "C"},      // euro and degree signs
    {"Gr\xC3\xB6\xDF" "e", "Gr\xC3\xB6\xC3\x9F" "e", "Gr\xF6\xDF" "e"},         // both in one text
};

using CApiTextTest = CApiTest;

TEST_F(CApiTextTest, AMeasuringPointsNameReadsBackAsUtf8)
{
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(c.utf8);
        VRDBInstance writer = Open();
        ASSERT_EQ(0u, IVRDBMSetMeasuringPointName(writer, &kPoint, c.given));
        IVRDBMDestroyInstance(writer);
        const std::string file = testsupport::ReadFile(FolderPath(1) + "/" + GUIDToString(kPoint) + "/ConfData.Inf");
        EXPECT_NE(std::string::npos, file.find(c.stored));

        VRDBInstance reader = Open();
        CVarnisMeasuringPointConnector* point = reader->GetMeasuringPointConnector(kPoint);
        ASSERT_NE(nullptr, point);
        EXPECT_EQ(c.utf8, point->GetName());
        IVRDBMDestroyInstance(reader);
    }
}

TEST_F(CApiTextTest, ParameterNamesAndTextsReadBackAsUtf8)
{
    VRDBInstance writer = Open();
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    for (const TextCase& c : kTexts)
        ASSERT_EQ(VARNIS_OK, set.SetParameter(std::string("Text ") + c.given, std::string(c.given)));
    // Either form of a name finds the value before and after storing.
    std::string value;
    EXPECT_EQ(VARNIS_OK, set.GetParameter(std::string("Text ") + kTexts[1].utf8, value));
    EXPECT_EQ(kTexts[1].utf8, value);
    const CPQUTCTimeStamp time = At(0);
    ASSERT_EQ(0u, IVRDBMSetParameterSet(writer, &kPoint, &time, &set));
    IVRDBMDestroyInstance(writer);

    VRDBInstance reader = Open();
    const CVarnisParameterSet read = reader->GetParameterSet(kPoint, At(10));
    ASSERT_TRUE(read.IsValid());
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(c.utf8);
        for (const std::string& name : {std::string("Text ") + c.utf8, std::string("Text ") + c.given}) {
            value.clear();
            EXPECT_EQ(VARNIS_OK, read.GetParameter(name, value));
            EXPECT_EQ(c.utf8, value);
        }
    }
    IVRDBMDestroyInstance(reader);
}

TEST_F(CApiTextTest, AnArchiveNameReadsBackAsUtf8)
{
    for (const TextCase& c : kTexts) {
        SCOPED_TRACE(c.utf8);
        VRDBInstance writer = Open();
        ASSERT_EQ(0u, IVRDBMSetArchiveName(writer, c.given));
        ASSERT_EQ(0u, IVRDBMSerialize_1(writer, 1, nullptr));
        IVRDBMDestroyInstance(writer);
        VRDBInstance reader = Open();
        EXPECT_EQ(c.utf8, reader->GetName());
        IVRDBMDestroyInstance(reader);
    }
}

} // namespace
