// Every entry point of the C interface with a live instance and arguments
// that are null or do not fit (a sub-archive of another instance, a mode
// that does not exist, a set that is not valid, an empty buffer): each call
// returns the archive's code and leaves the archive usable.
#include "capi/CApiFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using varnistest::At;
using varnistest::CApiTest;
using varnistest::FolderElement;
using varnistest::Folders;
using varnistest::ProjectXml;

using varnistest::kChannel;
using varnistest::kPoint;

// One row of the table: the closure is stored when the table is built and runs only in the loop at
// the end of the test, where its result is compared with `expected` and `name` tells which row
// failed.
struct Call {
    std::string name;
    uint32_t expected;
    std::function<uint32_t()> call;
};

// Takes `more` by value, so a braced list or the result of NullRows can be given directly and its
// strings and closures can be moved on instead of copied.
void Append(std::vector<Call>& calls, std::vector<Call> more)
{
    calls.insert(calls.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// A call of (instance, guid, second, third) with each pointer null in turn:
// 278 for each.
template <class Second, class Third>
std::vector<Call> NullRows(const std::string& name, uint32_t (*fn)(VRDBInstance, const GUID*, Second*, Third*),
                           VRDBInstance a, const GUID* g, std::type_identity_t<Second>* second,
                           std::type_identity_t<Third>* third, const char* secondName = "channel",
                           const char* thirdName = "record")
{
    // The closures copy the pointers, because they run after this function has returned. What the
    // pointers refer to is not copied and must live until the rows have run. Each row nulls one
    // argument and keeps the other two as given, so a 278 can be put down to that argument.
    return {{name + " guid", 278, [=] { return fn(a, nullptr, second, third); }},
            {name + " " + secondName, 278, [=] { return fn(a, g, nullptr, third); }},
            {name + " " + thirdName, 278, [=] { return fn(a, g, second, nullptr); }}};
}

// Adds to the base fixture a project with two sub-archives and a second live instance, whose
// active sub-archive serves as a valid pointer that belongs to the wrong archive.
class CApiArgumentTest : public CApiTest {
protected:
    void SetUp() override
    {
        // Must come first: it starts the library and writes a project with a single sub-archive,
        // which is replaced below.
        CApiTest::SetUp();
        // Two sub-archives, the second one active.
        ::mkdir(FolderPath(2).c_str(), 0777);
        // Replaces the base fixture's project. Tests call Open() afterwards, so their instances
        // read this version.
        WriteProject(ProjectXml("1", "Plant", "false", {FolderElement(1), FolderElement(2, true)}));
        // Another archive, whose sub-archive is no argument for this one.
        const std::string other = m_Dir / "Other";
        ::mkdir(other.c_str(), 0777);
        ::mkdir((other + "/PQArch01").c_str(), 0777);
        testsupport::WriteFile(other + "/Other.PQArch",
                               ProjectXml("1", "Other", "false", {FolderElement(1, true)}));
        // This instance stays open for the whole test, because the test still reads a flag through
        // `foreign_` after all calls are done.
        other_ = IVRDBMCreateInstance();
        ASSERT_EQ(0u, IVRDBMInitInstance(other_, (other + "/Other.PQArch").c_str()));
        ASSERT_EQ(0u, IVRDBMGetActiveFolder(other_, &foreign_));
        ASSERT_NE(nullptr, foreign_);
    }
    void TearDown() override { IVRDBMDestroyInstance(other_); }

    // A new instance of the project finds sub-archive `number` active.
    void ExpectActiveInProject(int number)
    {
        // A second instance shares no object with the caller's, so the number it reports comes
        // from the project as stored and not from the state of the instance under test.
        VRDBInstance again = Open();
        CVarnisArchiveFolder* active = nullptr;
        EXPECT_EQ(0u, IVRDBMGetActiveFolder(again, &active));
        // Without an active sub-archive the pointer stays null and -1 is compared, which gives a
        // failed expectation instead of a crash.
        EXPECT_EQ(number, active ? active->GetNumber() : -1);
        IVRDBMDestroyInstance(again);
    }

    VRDBInstance other_ = nullptr;
    // Obtained from `other_`, so it is used only while that instance lives.
    CVarnisArchiveFolder* foreign_ = nullptr;
};

// Builds one table of calls, runs it against a single instance and then checks that the instance
// and the project are as they were. Since the rows share the instance, a change made by one of
// them would carry over to the later rows and to the final checks.
TEST_F(CApiArgumentTest, NullAndUnfitArgumentsGiveTheArchivesCode)
{
    VRDBInstance a = Open();
    const std::vector<CVarnisArchiveFolder*> own = Folders(a);
    ASSERT_EQ(2u, own.size());
    // Sub-archive 1, inactive; `second` is sub-archive 2, the active one. The switch rows below
    // rely on these roles.
    CVarnisArchiveFolder* first = own[0];
    CVarnisArchiveFolder* second = own[1];

    // The closures hold these locals by reference or by pointer, so they must be declared outside
    // the table and stay in scope until the loop has run.
    const GUID g = kPoint;
    const SChannelID c = kChannel;
    const CPQUTCTimeStamp t = At(0);
    const CPQUTCTimeStamp later = At(100);
    SBinary_BYTE byte;
    SBinary_Text text;
    // Stays empty on purpose: in the NullRows calls it is just a pointer that is not null, and the
    // row "W AddSample empty array" needs it without samples.
    CVarnisSampleArray samples;
    CVarnisSampleArray withNull;
    // An array with one element that is null, as opposed to an empty array or a null array
    // pointer.
    withNull.Add(nullptr);
    CVarnisParameterSet set = CVarnisParameterSet::CreateParameterSet();
    set.SetParameter("Kind", std::string("feeder"));
    CVarnisParameterSet invalidSet = CVarnisParameterSet::GetInvalidHandle();
    SProgramInfo info;
    CVarnisArchiveFolder* folder = nullptr;
    CVarnisArchiveFolder* const* folders = nullptr;
    uint32_t count = 0;
    SChannelID* ids = nullptr;
    CVarnisSample* read = nullptr;
    CPQUTCTimeStamp first_t = t, last_t = t;
    int32_t flag = 0;
    char buffer[64];
    uint8_t bytes[8] = {};
    uint32_t used = 0;
    // This folder is not created here. Were one of the AddArchive rows to succeed, the comparison
    // of the sub-archive list after the loop would show it.
    const std::string added = m_Dir / "PQArch03";

    // The first row calls InitInstance on an instance that is already bound to a project; the
    // refused call must leave that binding intact, as all later rows use it. The AddArchive rows
    // differ in one argument each, and mode 7 stands against mode 0 in the others.
    std::vector<Call> calls = {
        {"InitInstance path", 278, [&] { return IVRDBMInitInstance(a, nullptr); }},
        {"AddArchive path", 278, [&] { return IVRDBMAddArchive(a, nullptr, 0, 1, &folder); }},
        {"AddArchive empty path", 278, [&] { return IVRDBMAddArchive(a, "", 0, 1, &folder); }},
        {"AddArchive out", 278, [&] { return IVRDBMAddArchive(a, added.c_str(), 0, 1, nullptr); }},
        {"AddArchive mode", 278, [&] { return IVRDBMAddArchive(a, added.c_str(), 7, 1, &folder); }},
    };
    Append(calls, NullRows("AddMessageBinaryByte", IVRDBMAddMessageBinaryByte, a, &g, &c, &byte));
    Append(calls, NullRows("AddMessageBinaryText", IVRDBMAddMessageBinaryText, a, &g, &c, &text));
    // The last two arguments replace the default names "channel" and "record", so that a failure
    // names the argument that was null.
    Append(calls, NullRows("AddSample", IVRDBMAddSample, a, &g, &c, &samples, "channel", "array"));
    // A null element is not treated like a null argument: AddSample returns 0 for it. Serialize_0
    // is called with 0 to load and 1 to store. Loading refuses a null buffer as well as a length
    // of 0, and storing refuses a null pointer for the number of bytes used.
    Append(calls, {
        {"AddSample null sample", 0, [&] { return IVRDBMAddSample(a, &g, &c, &withNull); }},
        {"GetActiveFolder out", 278, [&] { return IVRDBMGetActiveFolder(a, nullptr); }},
        {"GetArrayOfArchiveFolders array", 278, [&] { return IVRDBMGetArrayOfArchiveFolders(a, nullptr, &count); }},
        {"GetArrayOfArchiveFolders count", 278, [&] { return IVRDBMGetArrayOfArchiveFolders(a, &folders, nullptr); }},
        {"Serialize_0 load buffer", 278, [&] { return IVRDBMSerialize_0(a, 0, nullptr, 8, &used); }},
        {"Serialize_0 load no bytes", 278, [&] { return IVRDBMSerialize_0(a, 0, bytes, 0, &used); }},
        {"Serialize_0 store used", 278, [&] { return IVRDBMSerialize_0(a, 1, bytes, sizeof bytes, nullptr); }},
        {"Serialize_1 load path", 278, [&] { return IVRDBMSerialize_1(a, 0, nullptr); }},
        {"SetArchiveFilePath", 278, [&] { return IVRDBMSetArchiveFilePath(a, nullptr); }},
        {"SetArchiveName", 278, [&] { return IVRDBMSetArchiveName(a, nullptr); }},
        {"SetMeasuringPointName guid", 278, [&] { return IVRDBMSetMeasuringPointName(a, nullptr, "x"); }},
        {"SetMeasuringPointName name", 278, [&] { return IVRDBMSetMeasuringPointName(a, &g, nullptr); }},
        {"SetParameterProgramInfo guid", 278, [&] { return IVRDBMSetParameterProgramInfo(a, nullptr, &info); }},
        {"SetParameterProgramInfo info", 278, [&] { return IVRDBMSetParameterProgramInfo(a, &g, nullptr); }},
    });
    Append(calls, NullRows("SetParameterSet", IVRDBMSetParameterSet, a, &g, &t, &set, "time", "set"));
    // The switch call takes the sub-archive to leave first and the one to activate second. A null
    // target gives 278 whatever stands in the first place, and a foreign sub-archive is refused on
    // either side. A time range that runs backwards, from At(100) to At(0), is no error:
    // GetSamples returns 0 for it.
    Append(calls, {
        {"SetParameterSet invalid set", 278, [&] { return IVRDBMSetParameterSet(a, &g, &t, &invalidSet); }},
        {"Switch activate null", 278, [&] { return IVRDBMSwitchArchiveActivation(a, second, nullptr); }},
        {"Switch both null", 278, [&] { return IVRDBMSwitchArchiveActivation(a, nullptr, nullptr); }},
        {"Switch activate foreign", 278, [&] { return IVRDBMSwitchArchiveActivation(a, second, foreign_); }},
        {"Switch leave foreign", 278, [&] { return IVRDBMSwitchArchiveActivation(a, foreign_, first); }},
        {"GetArchiveFilePath buffer", 278, [&] { return IVRDBRGetArchiveFilePath(a, nullptr, 10); }},
        {"GetArchiveFilePath size", 278, [&] { return IVRDBRGetArchiveFilePath(a, buffer, 0); }},
        {"GetActiveFolderPath buffer", 278, [&] { return IVRDBRGetActiveFolderPath(a, nullptr, 10); }},
        {"GetChannelIDs guid", 278, [&] { return IVRDBRGetChannelIDs(a, nullptr, &ids, &count); }},
        {"GetChannelIDs array", 278, [&] { return IVRDBRGetChannelIDs(a, &g, nullptr, &count); }},
        {"GetChannelIDs count", 278, [&] { return IVRDBRGetChannelIDs(a, &g, &ids, nullptr); }},
        {"GetMeasuringPointTimeRange guid", 278,
         [&] { return IVRDBRGetMeasuringPointTimeRange(a, nullptr, &first_t, &last_t); }},
        {"GetMeasuringPointTimeRange first", 278,
         [&] { return IVRDBRGetMeasuringPointTimeRange(a, &g, nullptr, &last_t); }},
        {"GetMeasuringPointTimeRange last", 278,
         [&] { return IVRDBRGetMeasuringPointTimeRange(a, &g, &first_t, nullptr); }},
        {"GetChannelTimeRange guid", 278,
         [&] { return IVRDBRGetChannelTimeRange(a, nullptr, &c, &first_t, &last_t); }},
        {"GetChannelTimeRange channel", 278,
         [&] { return IVRDBRGetChannelTimeRange(a, &g, nullptr, &first_t, &last_t); }},
        {"GetChannelTimeRange first", 278, [&] { return IVRDBRGetChannelTimeRange(a, &g, &c, nullptr, &last_t); }},
        {"GetChannelTimeRange last", 278, [&] { return IVRDBRGetChannelTimeRange(a, &g, &c, &first_t, nullptr); }},
        {"GetSamples guid", 278, [&] { return IVRDBRGetSamples(a, nullptr, &c, &t, &later, &read, &count); }},
        {"GetSamples channel", 278, [&] { return IVRDBRGetSamples(a, &g, nullptr, &t, &later, &read, &count); }},
        {"GetSamples from", 278, [&] { return IVRDBRGetSamples(a, &g, &c, nullptr, &later, &read, &count); }},
        {"GetSamples to", 278, [&] { return IVRDBRGetSamples(a, &g, &c, &t, nullptr, &read, &count); }},
        {"GetSamples array", 278, [&] { return IVRDBRGetSamples(a, &g, &c, &t, &later, nullptr, &count); }},
        {"GetSamples count", 278, [&] { return IVRDBRGetSamples(a, &g, &c, &t, &later, &read, nullptr); }},
        {"GetSamples backwards", 0, [&] { return IVRDBRGetSamples(a, &g, &c, &later, &t, &read, &count); }},
        {"IsMeasuringPointEmpty guid", 278, [&] { return IVRDBRIsMeasuringPointEmpty(a, nullptr, &t, &t, &flag); }},
        {"IsMeasuringPointEmpty from", 278, [&] { return IVRDBRIsMeasuringPointEmpty(a, &g, nullptr, &t, &flag); }},
        {"IsMeasuringPointEmpty to", 278, [&] { return IVRDBRIsMeasuringPointEmpty(a, &g, &t, nullptr, &flag); }},
        {"IsMeasuringPointEmpty out", 278, [&] { return IVRDBRIsMeasuringPointEmpty(a, &g, &t, &t, nullptr); }},
        {"IsArchiveLocked out", 278, [&] { return IVRDBWIsArchiveLocked(a, nullptr); }},
    });
    // No working thread runs in this test, yet these rows expect 278 and not the 507 of the row "W
    // queued without a thread": arguments are checked before the state of the queue.
    Append(calls, NullRows("W AddMessageBinaryByte", IVRDBWAddMessageBinaryByte, a, &g, &c, &byte));
    Append(calls, NullRows("W AddMessageBinaryText", IVRDBWAddMessageBinaryText, a, &g, &c, &text));
    Append(calls, NullRows("W AddSample", IVRDBWAddSample, a, &g, &c, &samples, "channel", "array"));
    // All pointers are valid here; it is the array without samples that is refused.
    Append(calls, {
        {"W AddSample empty array", 278, [&] { return IVRDBWAddSample(a, &g, &c, &samples); }},
    });
    Append(calls, NullRows("W SetParameterSet", IVRDBWSetParameterSet, a, &g, &t, &set, "time", "set"));
    // The last two rows have valid arguments and fail on state alone, so they hold only as long as
    // nothing in this test has locked the archive before.
    Append(calls, {
        {"W SetParameterSet invalid set", 278, [&] { return IVRDBWSetParameterSet(a, &g, &t, &invalidSet); }},
        {"W queued without a thread", 507, [&] { return IVRDBWAddMessageBinaryByte(a, &g, &c, &byte); }},
        {"W unlock without a lock", 504, [&] { return Unlock(a); }},
    });
    // EXPECT instead of ASSERT lets the remaining rows run after a failure.
    for (const Call& call : calls)
        EXPECT_EQ(call.expected, call.call()) << call.name;

    // Nothing of the above was added or changed: sub-archive 2 is active
    // and the foreign one kept its flag.
    EXPECT_EQ(own, Folders(a));
    CVarnisArchiveFolder* active = nullptr;
    ASSERT_EQ(0u, IVRDBMGetActiveFolder(a, &active));
    // Compares pointers: the instance must still hold the very object it listed at the start, not
    // merely one with the same number.
    EXPECT_EQ(second, active);
    EXPECT_TRUE(foreign_->IsActive());
    // The checks above look at the objects in memory; this one reads the project again, so a
    // refused switch that had still been saved would show.
    ExpectActiveInProject(2);
    IVRDBMDestroyInstance(a);
}

// Nothing active yet (a project whose sub-archives are all inactive): the
// natural call names no sub-archive to leave.
TEST_F(CApiArgumentTest, SwitchingWithNothingToLeaveActivatesTheFolder)
{
    // Written before Open(), so the new instance starts without an active sub-archive.
    WriteProject(ProjectXml("1", "Plant", "false", {FolderElement(1), FolderElement(2)}));
    VRDBInstance a = Open();
    const std::vector<CVarnisArchiveFolder*> own = Folders(a);
    ASSERT_EQ(2u, own.size());
    // Null as the sub-archive to leave is accepted here, while the same null together with a null
    // target gives 278 in the test above.
    ASSERT_EQ(0u, IVRDBMSwitchArchiveActivation(a, nullptr, own[1]));
    CVarnisArchiveFolder* active = nullptr;
    ASSERT_EQ(0u, IVRDBMGetActiveFolder(a, &active));
    EXPECT_EQ(own[1], active);
    // Only the named sub-archive becomes active; the other one stays as it was.
    EXPECT_FALSE(own[0]->IsActive());
    ExpectActiveInProject(2); // written to the project
    IVRDBMDestroyInstance(a);
}

} // namespace
