// The C interface's instances, management and reading: the null-instance
// table, a round trip across the three families, results of the check and
// of adding sub-archives, archive exceptions, empty answers and deep copies.
#include "capi/CApiFixture.h"

#include "common/CrashHarness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Calls the C functions as a host would and compares their numeric results, outputs and log
// entries with fixed expectations. Most tests open an instance on the fixture's project, act on it
// and destroy it; those about stored or serialized data then look at it through a second instance.
// Outputs are often filled with a marker beforehand, which tells an answer written by the call
// from an argument left alone. One test hands the whole sequence to a caller written in C, which
// is declared here.
extern "C" int varnis_c_messages(const char* project);
// C has no delete[], so a C caller needs this function to free an array of channel IDs that was
// made with new[]. Null is accepted.
extern "C" void varnis_c_release_ids(SChannelID* ids)
{
    delete[] ids;
}

namespace {

using varnistest::At;
using varnistest::CApiTest;
using varnistest::Floats;
using varnistest::ReadFloats;

using varnistest::kChannel;
using varnistest::kPoint;

// Needs no fixture, since no instance is ever made.
TEST(CApiNullInstanceTest, EveryFunctionGives278)
{
    const GUID g = kPoint;
    const SChannelID c = kChannel;
    const CPQUTCTimeStamp t = At(0);
    SBinary_BYTE byte;
    SBinary_Text text;
    CVarnisSampleArray samples;
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    SProgramInfo info;
    CVarnisArchiveFolder* folder = nullptr;
    CVarnisArchiveFolder* const* folders = nullptr;
    SChannelID* ids = nullptr;
    CVarnisSample* read = nullptr;
    CPQUTCTimeStamp first = t, last = t;
    uint32_t count = 0;
    int32_t flag = 0;
    char buffer[64];
    uint8_t bytes[8] = {};
    const VRDBInstance n = nullptr;
    // The lambdas defer the calls to the loop below, which names the function that fails. A
    // function is checked only if it has an entry here.
    const std::vector<std::pair<const char*, std::function<uint32_t()>>> calls = {
        {"IVRDBMInitInstance", [&] { return IVRDBMInitInstance(n, "x"); }},
        {"IVRDBRInitInstance", [&] { return IVRDBRInitInstance(n, "x"); }},
        {"IVRDBWInitInstance", [&] { return IVRDBWInitInstance(n, "x"); }},
        {"IVRDBMDestroyInstance", [&] { return IVRDBMDestroyInstance(n); }},
        {"IVRDBRDestroyInstance", [&] { return IVRDBRDestroyInstance(n); }},
        {"IVRDBWDestroyInstance", [&] { return IVRDBWDestroyInstance(n); }},
        {"IVRDBMAddArchive", [&] { return IVRDBMAddArchive(n, "x", 0, 1, &folder); }},
        {"IVRDBMAddMessageBinaryByte", [&] { return IVRDBMAddMessageBinaryByte(n, &g, &c, &byte); }},
        {"IVRDBMAddMessageBinaryText", [&] { return IVRDBMAddMessageBinaryText(n, &g, &c, &text); }},
        {"IVRDBMAddSample", [&] { return IVRDBMAddSample(n, &g, &c, &samples); }},
        {"IVRDBMCheckConfiguration", [&] { return IVRDBMCheckConfiguration(n); }},
        {"IVRDBMGetActiveFolder", [&] { return IVRDBMGetActiveFolder(n, &folder); }},
        {"IVRDBMGetArrayOfArchiveFolders", [&] { return IVRDBMGetArrayOfArchiveFolders(n, &folders, &count); }},
        {"IVRDBMRemoveMeasuringPoint", [&] { return IVRDBMRemoveMeasuringPoint(n, g); }},
        {"IVRDBMSerialize_0", [&] { return IVRDBMSerialize_0(n, 1, bytes, sizeof bytes, &count); }},
        {"IVRDBMSerialize_1", [&] { return IVRDBMSerialize_1(n, 1, "x"); }},
        {"IVRDBMSetArchiveFilePath", [&] { return IVRDBMSetArchiveFilePath(n, "x"); }},
        {"IVRDBMSetArchiveName", [&] { return IVRDBMSetArchiveName(n, "x"); }},
        {"IVRDBMSetMeasuringPointName", [&] { return IVRDBMSetMeasuringPointName(n, &g, "x"); }},
        {"IVRDBMSetParameterProgramInfo", [&] { return IVRDBMSetParameterProgramInfo(n, &g, &info); }},
        {"IVRDBMSetParameterSet", [&] { return IVRDBMSetParameterSet(n, &g, &t, &set); }},
        {"IVRDBMSetRoundTripArchive", [&] { return IVRDBMSetRoundTripArchive(n, 1); }},
        {"IVRDBMSwitchArchiveActivation", [&] { return IVRDBMSwitchArchiveActivation(n, folder, folder); }},
        {"IVRDBRRefresh", [&] { return IVRDBRRefresh(n); }},
        {"IVRDBRGetArchiveFilePath", [&] { return IVRDBRGetArchiveFilePath(n, buffer, sizeof buffer); }},
        {"IVRDBRGetActiveFolderPath", [&] { return IVRDBRGetActiveFolderPath(n, buffer, sizeof buffer); }},
        {"IVRDBRGetChannelIDs", [&] { return IVRDBRGetChannelIDs(n, &g, &ids, &count); }},
        {"IVRDBRGetMeasuringPointTimeRange", [&] { return IVRDBRGetMeasuringPointTimeRange(n, &g, &first, &last); }},
        {"IVRDBRGetChannelTimeRange", [&] { return IVRDBRGetChannelTimeRange(n, &g, &c, &first, &last); }},
        {"IVRDBRGetSamples", [&] { return IVRDBRGetSamples(n, &g, &c, &t, &t, &read, &count); }},
        {"IVRDBRIsMeasuringPointEmpty", [&] { return IVRDBRIsMeasuringPointEmpty(n, &g, &t, &t, &flag); }},
        {"IVRDBWSetArchiveLock lock", [&] { return IVRDBWSetArchiveLock(n, 1, nullptr, nullptr, 0); }},
        {"IVRDBWSetArchiveLock unlock", [&] { return IVRDBWSetArchiveLock(n, 0, nullptr, nullptr, 0); }},
        {"IVRDBWIsArchiveLocked", [&] { return IVRDBWIsArchiveLocked(n, &flag); }},
        {"IVRDBWAddMessageBinaryByte", [&] { return IVRDBWAddMessageBinaryByte(n, &g, &c, &byte); }},
        {"IVRDBWAddMessageBinaryText", [&] { return IVRDBWAddMessageBinaryText(n, &g, &c, &text); }},
        {"IVRDBWAddSample", [&] { return IVRDBWAddSample(n, &g, &c, &samples); }},
        {"IVRDBWSetParameterSet", [&] { return IVRDBWSetParameterSet(n, &g, &t, &set); }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_EQ(278u, call()) << name;
    // Both still hold their first values: no refused call wrote an array or a count.
    EXPECT_EQ(nullptr, folders);
    EXPECT_EQ(0u, count);
}

TEST_F(CApiTest, AnInstanceOfOneFamilyServesTheOthersAndItsSamplesReadBack)
{
    // One handle passes through all three families: made by an IVRDBR function, initialised and
    // written by IVRDBM functions, and destroyed by an IVRDBW one.
    VRDBInstance archive = IVRDBRCreateInstance();
    ASSERT_NE(nullptr, archive);
    ASSERT_EQ(0u, IVRDBMInitInstance(archive, Project().c_str()));
    CVarnisSampleArray samples;
    samples.Add(Floats(100, 10));
    samples.Add(Floats(110, 5));
    ASSERT_EQ(0u, IVRDBMAddSample(archive, &kPoint, &kChannel, &samples));
    EXPECT_EQ(2, samples.GetSize()); // the caller's still
    // The lock is still held when the instance is destroyed; the check of the second instance's
    // lock below rests on that.
    ASSERT_EQ(0u, Lock(archive));
    ASSERT_EQ(0u, IVRDBWDestroyInstance(archive));

    VRDBInstance reader = Open();
    std::vector<float> expected;
    // Ten values from 100 and five from 110 join without a gap to 100 up to 114.
    for (int v = 100; v < 115; ++v)
        expected.push_back(static_cast<float>(v));
    EXPECT_EQ(expected, ReadFloats(reader, kPoint, kChannel));
    // Destroying released the write lock: another instance takes it at once.
    EXPECT_EQ(0u, Lock(reader));
    // Had the lock been waited for, the test's clock would have recorded a sleep.
    EXPECT_TRUE(clock_.Sleeps().empty());
    EXPECT_EQ(0u, Unlock(reader));
    EXPECT_EQ(0u, IVRDBRDestroyInstance(reader));
}

TEST_F(CApiTest, ACallerWrittenInCLocksQueuesAndReadsBack)
{
    EXPECT_EQ(1, varnis_c_messages(Project().c_str()));
}

TEST_F(CApiTest, TheConfigurationCheckGives600OnAFault)
{
    VRDBInstance archive = Open();
    EXPECT_EQ(0u, IVRDBMCheckConfiguration(archive));
    IVRDBMDestroyInstance(archive);
    WriteProject(varnistest::ProjectXml("1", "Plant", "false", {})); // no sub-archive at all
    archive = Open();
    // An instance can be opened without a sub-archive; the fault shows as the check's own 600, not
    // as the 278 of a missing instance.
    EXPECT_EQ(600u, IVRDBMCheckConfiguration(archive));
    IVRDBMDestroyInstance(archive);
}

TEST_F(CApiTest, AddingASubArchiveGives0AlsoWhenNoneWasAdded)
{
    VRDBInstance archive = Open();
    CVarnisArchiveFolder* folder = nullptr;
    EXPECT_EQ(0u, IVRDBMAddArchive(archive, (m_Dir / "PQArch02").c_str(), 1, 10, &folder));
    ASSERT_NE(nullptr, folder);
    CVarnisArchiveFolder* again = nullptr;
    // Naming the same path again gives 0 and the folder that already exists, so the result alone
    // does not tell whether one was added.
    EXPECT_EQ(0u, IVRDBMAddArchive(archive, folder->GetPath().c_str(), 1, 10, &again));
    EXPECT_EQ(folder, again);
    CVarnisArchiveFolder* const* folders = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(0u, IVRDBMGetArrayOfArchiveFolders(archive, &folders, &count));
    // The project's own sub-archive and the added one behind it; the repeated call made no third
    // entry.
    ASSERT_EQ(2u, count);
    EXPECT_EQ(folder, folders[1]);
    IVRDBMDestroyInstance(archive);
}

TEST_F(CApiTest, AnArchiveExceptionWhileStoringGives262AndOneLogEntry)
{
    // Has to outlive the write below, which fails because the channel is held.
    auto holder = varnistest::HoldChannel(FolderPath(1), kPoint, kChannel);
    VRDBInstance archive = Open();
    CVarnisSampleArray samples;
    samples.Add(Floats(0, 3));
    const size_t before = LogLines("Exception: file = ");
    EXPECT_EQ(262u, IVRDBMAddSample(archive, &kPoint, &kChannel, &samples));
    EXPECT_EQ(before + 1, LogLines("Exception: file = ")) << ErrorLog();
    // The exception is logged once, without a second entry under the function's name. A failed
    // removal does add such an entry, as the next test shows.
    EXPECT_EQ(0u, LogLines("'IVRDBMAddSample'")) << ErrorLog();
    // After a failed write, too, the sample stays in the caller's array.
    EXPECT_EQ(1, samples.GetSize());
    IVRDBMDestroyInstance(archive);
}

TEST_F(CApiTest, RemovingAMeasuringPointAndAnArchiveExceptionThereGives6AndTwoLogEntries)
{
    VRDBInstance archive = Open();
    CVarnisSampleArray samples;
    samples.Add(Floats(0, 3));
    ASSERT_EQ(0u, IVRDBMAddSample(archive, &kPoint, &kChannel, &samples));
    ASSERT_EQ(0u, IVRDBMRemoveMeasuringPoint(archive, kPoint));
    SChannelID* ids = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(6u, IVRDBRGetChannelIDs(archive, &kPoint, &ids, &count));

    // The point exists again, so the 6 from the second removal cannot mean that there was nothing
    // to remove.
    ASSERT_EQ(0u, IVRDBMAddSample(archive, &kPoint, &kChannel, &samples));
    // Another process deletes in the sub-archive for longer than the wait.
    testsupport::ChildProcess deleter(
        {varnistest::PeerPath("varnis_peer"), "lock", FolderPath(1), "delete"});
    // Waits until the other process reports that it holds the lock; otherwise the removal could
    // get in first and succeed.
    ASSERT_EQ("held", deleter.ReadLine());
    const size_t thrown = LogLines("Exception: file = ");
    EXPECT_EQ(6u, IVRDBMRemoveMeasuringPoint(archive, kPoint));
    // An unknown point and a failed removal both give 6, so only the log tells them apart: one
    // entry for the exception and one naming the function.
    EXPECT_EQ(thrown + 1, LogLines("Exception: file = ")) << ErrorLog();
    EXPECT_EQ(1u, LogLines("CVarnisException in 'IVRDBMRemoveMeasuringPoint' = ''")) << ErrorLog();
    IVRDBMDestroyInstance(archive);
}

TEST_F(CApiTest, AMeasuringPointWithoutChannelsGivesNoArray)
{
    VRDBInstance archive = Open();
    // Naming the point is enough to make it known while it still has no channels.
    ASSERT_EQ(0u, IVRDBMSetMeasuringPointName(archive, &kPoint, "Feeder 1"));
    SChannelID kept;
    // A real address and a count of 9 show whether the call wrote its outputs: an empty answer
    // replaces them with null and 0, a failed one leaves both.
    SChannelID* ids = &kept;
    uint32_t count = 9;
    EXPECT_EQ(0u, IVRDBRGetChannelIDs(archive, &kPoint, &ids, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(nullptr, ids);
    // An unknown measuring point: the archive's result, the arguments kept.
    ids = &kept;
    count = 9;
    const GUID unknown = StringToGUID("11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(6u, IVRDBRGetChannelIDs(archive, &unknown, &ids, &count));
    EXPECT_EQ(&kept, ids);
    EXPECT_EQ(9u, count);
    IVRDBMDestroyInstance(archive);
}

TEST_F(CApiTest, AnEmptyRangeGivesNoSamplesAndReadSamplesAreDeepCopies)
{
    VRDBInstance archive = Open();
    CVarnisSampleArray in;
    in.Add(Floats(100, 4));
    ASSERT_EQ(0u, IVRDBMAddSample(archive, &kPoint, &kChannel, &in));
    CVarnisSample kept;
    CVarnisSample* samples = &kept;
    uint32_t count = 9;
    // The stored sample starts at second 100 and holds four values, so this range lies wholly
    // behind it.
    const CPQUTCTimeStamp from = At(500);
    const CPQUTCTimeStamp to = At(600);
    EXPECT_EQ(0u, IVRDBRGetSamples(archive, &kPoint, &kChannel, &from, &to, &samples, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(nullptr, samples);

    // With the end still at 600, this range takes in the whole sample.
    const CPQUTCTimeStamp all = At(0);
    ASSERT_EQ(0u, IVRDBRGetSamples(archive, &kPoint, &kChannel, &all, &to, &samples, &count));
    ASSERT_EQ(1u, count);
    std::unique_ptr<CVarnisSample[]> owned(samples);
    std::unique_ptr<CVarnisSample> written(in[0]);
    // The pointer leaves the array before the sample is deleted, so the array never holds a
    // dangling one.
    in.RemoveAt(0, 1);
    written.reset(); // nothing of the read sample is shared with the written one
    EXPECT_EQ(4u, owned[0].GetNrOfValues());
    // The fourth value of 100 to 103. A copy sharing its buffer with the written sample would read
    // freed memory here.
    EXPECT_EQ(103.0f, owned[0].GetFLOATArray()[3]);
    IVRDBMDestroyInstance(archive);
}

TEST_F(CApiTest, PathsAndNullArguments)
{
    VRDBInstance archive = Open();
    char buffer[512];
    ASSERT_EQ(0u, IVRDBRGetArchiveFilePath(archive, buffer, sizeof buffer));
    EXPECT_EQ(Project(), buffer);
    char small[4];
    // Four bytes take three characters and the terminator. The call gives 278 but still fills the
    // buffer with the cut path.
    EXPECT_EQ(278u, IVRDBRGetArchiveFilePath(archive, small, sizeof small));
    EXPECT_EQ(std::string(Project(), 0, 3), small);
    ASSERT_EQ(0u, IVRDBRGetActiveFolderPath(archive, buffer, sizeof buffer));
    EXPECT_NE(std::string(buffer).find("PQArch01"), std::string::npos) << buffer;
    // A null argument gives the same 278 as a null instance.
    EXPECT_EQ(278u, IVRDBMAddSample(archive, nullptr, &kChannel, nullptr));
    EXPECT_EQ(278u, IVRDBMInitInstance(archive, nullptr));
    IVRDBMDestroyInstance(archive);

    WriteProject(varnistest::ProjectXml("1", "Plant", "false", {}));
    archive = Open();
    std::strcpy(buffer, "kept");
    // With no active folder the buffer stays as it was, unlike the one that was too small, which
    // received part of the path.
    EXPECT_EQ(502u, IVRDBRGetActiveFolderPath(archive, buffer, sizeof buffer));
    EXPECT_STREQ("kept", buffer);
    IVRDBMDestroyInstance(archive);
}

TEST_F(CApiTest, TheHostDocumentsBytesCarryTheProjectPath)
{
    VRDBInstance archive = Open();
    uint8_t small[4];
    uint32_t used = 0;
    EXPECT_EQ(278u, IVRDBMSerialize_0(archive, 1, small, sizeof small, &used));
    // The size needed is reported even though the call failed, so a caller can size its buffer
    // from it: one length byte and the path's characters.
    EXPECT_EQ(1 + Project().size(), used);
    uint8_t bytes[512];
    ASSERT_EQ(0u, IVRDBMSerialize_0(archive, 1, bytes, sizeof bytes, &used));
    ASSERT_EQ(1 + Project().size(), used);
    // The length sits in a single byte, so this comparison needs a project path of at most 255
    // characters.
    EXPECT_EQ(Project().size(), bytes[0]);
    IVRDBMDestroyInstance(archive);

    VRDBInstance loaded = IVRDBMCreateInstance();
    uint32_t taken = 0;
    // One byte short, the document is refused, and the same instance can still load the whole one
    // afterwards.
    EXPECT_EQ(278u, IVRDBMSerialize_0(loaded, 0, bytes, used - 1, &taken));
    // The buffer may be longer than the document; the last argument tells how many bytes were
    // taken from it.
    ASSERT_EQ(0u, IVRDBMSerialize_0(loaded, 0, bytes, sizeof bytes, &taken));
    EXPECT_EQ(used, taken);
    char path[512];
    // This instance was never initialised with a project, so the path can only come from the
    // bytes.
    ASSERT_EQ(0u, IVRDBRGetArchiveFilePath(loaded, path, sizeof path));
    EXPECT_EQ(Project(), path);
    IVRDBMDestroyInstance(loaded);
}

TEST_F(CApiTest, AProjectThatCannotBeSavedIsReportedBySerialize)
{
    VRDBInstance archive = Open();
    ASSERT_EQ(0u, IVRDBMSetArchiveName(archive, "both \" and '")); // no XML attribute holds both quotes
    // The name was accepted when it was set; the failure appears only on saving, as 265.
    EXPECT_EQ(265u, IVRDBMSerialize_1(archive, 1, nullptr));
    IVRDBMDestroyInstance(archive);
}

} // namespace
