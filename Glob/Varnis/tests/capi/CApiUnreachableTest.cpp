// A sub-archive whose stored path does not resolve here (empty, a bare
// relative name, a drive path of an existing installation) counts as empty:
// reads, the channel list and the configuration check go on with the
// sub-archives that are there, and the error log says so once. A relative
// path given to IVRDBMAddArchive lies in the project's folder.
#include "capi/CApiFixture.h"

#include "Varnis/FileHelpers.h"
#include "Varnis/PQMessageBox.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using varnistest::CApiTest;
using varnistest::Floats;
using varnistest::FolderElement;
using varnistest::ProjectXml;
using varnistest::ReadFloats;
using varnistest::Sequence;

using varnistest::kChannel;
using varnistest::kPoint;

class CApiUnreachableTest : public CApiTest {
protected:
    void SetUp() override
    {
        CApiTest::SetUp();
        CPQMessageBox::RerouteMessageBoxToLogArray(&shown_);
    }
    void TearDown() override { CPQMessageBox::RerouteMessageBoxToLogArray(nullptr); }

    std::vector<std::string> shown_;
};

TEST_F(CApiUnreachableTest, ASubArchiveThatDoesNotResolveCountsAsEmpty)
{
    VRDBInstance writer = Open();
    CVarnisSampleArray samples;
    samples.Add(Floats(0, 5));
    ASSERT_EQ(0u, IVRDBMAddSample(writer, &kPoint, &kChannel, &samples));
    IVRDBMDestroyInstance(writer);

    for (const std::string stored : {"", "PQArch02", "D:\\Archive\\PQArch02"}) {
        SCOPED_TRACE("path '" + stored + "'");
        FolderElement second(2);
        second.path = stored.empty() ? "EMPTY" : stored;
        second.mode = 1; // a size rule: no room can be asked of a drive that is not there
        std::string xml = ProjectXml("1", "Plant", "false", {FolderElement(1, true), second});
        if (stored.empty())
            xml.replace(xml.find("EMPTY"), 5, "");
        WriteProject(xml);
        VRDBInstance reader = Open();
        EXPECT_EQ(Sequence(0, 5), ReadFloats(reader, kPoint, kChannel));
        SChannelID* ids = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(0u, IVRDBRGetChannelIDs(reader, &kPoint, &ids, &count));
        std::unique_ptr<SChannelID[]> owned(ids);
        EXPECT_EQ(1u, count);
        int32_t empty = 1;
        const CPQUTCTimeStamp from = CPQUTCTimeStamp::MinTS();
        const CPQUTCTimeStamp to = CPQUTCTimeStamp::MaxTS();
        EXPECT_EQ(0u, IVRDBRIsMeasuringPointEmpty(reader, &kPoint, &from, &to, &empty));
        EXPECT_EQ(0, empty);
        shown_.clear();
        EXPECT_EQ(0u, IVRDBMCheckConfiguration(reader));
        EXPECT_TRUE(shown_.empty()) << shown_.front();
        // Told once, whatever asked about it.
        EXPECT_EQ(1u, LogLines("'" + Project() + "': sub-archive 2 (path '" + stored + "') does not resolve here"))
            << ErrorLog();
        IVRDBMDestroyInstance(reader);
    }
}

// When the active sub-archive itself cannot be reached, nothing can be
// written: the check fails.
TEST_F(CApiUnreachableTest, AnUnreachableActiveSubArchiveFailsTheCheck)
{
    FolderElement active(2, true);
    active.path = "D:\\Archive\\PQArch02";
    WriteProject(ProjectXml("1", "Plant", "false", {FolderElement(1), active}));
    VRDBInstance archive = Open();
    EXPECT_EQ(600u, IVRDBMCheckConfiguration(archive));
    EXPECT_EQ(1u, shown_.size());
    IVRDBMDestroyInstance(archive);
}

// A sub-archive that cannot be reached is no candidate when the active one
// is full: nothing to switch to.
TEST_F(CApiUnreachableTest, AnUnreachableSubArchiveIsNotSwitchedTo)
{
    FolderElement full(1, true);
    full.mode = 1;
    full.maximal = 0;
    FolderElement drive(2);
    drive.path = "D:\\Archive\\PQArch02";
    WriteProject(ProjectXml("1", "Plant", "false", {full, drive}));
    VRDBInstance archive = Open();
    EXPECT_EQ(600u, IVRDBMCheckConfiguration(archive));
    CVarnisArchiveFolder* now = nullptr;
    ASSERT_EQ(0u, IVRDBMGetActiveFolder(archive, &now));
    ASSERT_NE(nullptr, now);
    EXPECT_EQ(1, now->GetNumber());
    IVRDBMDestroyInstance(archive);
}

// The process's working folder is elsewhere: the new sub-archive lies in
// the project's folder all the same.
TEST_F(CApiUnreachableTest, ARelativePathIsAddedInTheProjectsFolder)
{
    testsupport::TempDir elsewhere;
    char cwd[4096];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, ::chdir(elsewhere.Path().c_str()));
    VRDBInstance archive = Open();
    CVarnisArchiveFolder* folder = nullptr;
    const uint32_t added = IVRDBMAddArchive(archive, "PQArch02", 0, 10, &folder);
    CVarnisArchiveFolder* dotted = nullptr;
    const uint32_t addedDotted = IVRDBMAddArchive(archive, ".\\PQArch03", 0, 10, &dotted);
    // The same folder named again is the same sub-archive.
    CVarnisArchiveFolder* again = nullptr;
    const uint32_t addedAgain = IVRDBMAddArchive(archive, "PQArch02", 0, 10, &again);
    // A drive or a share names no folder here: nothing is added or made.
    CVarnisArchiveFolder* drive = folder;
    const uint32_t addedDrive = IVRDBMAddArchive(archive, "D:\\Archive\\PQArch04", 0, 10, &drive);
    CVarnisArchiveFolder* share = folder;
    const uint32_t addedShare = IVRDBMAddArchive(archive, "\\\\server\\share\\PQArch05", 0, 10, &share);
    ASSERT_EQ(0, ::chdir(cwd));

    EXPECT_TRUE(::rmdir(elsewhere.Path().c_str()) == 0) << "something was made in the working folder";
    EXPECT_EQ(0u, added);
    ASSERT_NE(nullptr, folder);
    EXPECT_EQ(FolderPath(2), folder->GetPath());
    EXPECT_TRUE(PathExists(FolderPath(2)));
    EXPECT_EQ(0u, addedDotted);
    ASSERT_NE(nullptr, dotted);
    EXPECT_EQ(FolderPath(3), dotted->GetPath());
    EXPECT_EQ(0u, addedAgain);
    EXPECT_EQ(folder, again);
    EXPECT_EQ(0u, addedDrive);
    EXPECT_EQ(nullptr, drive);
    EXPECT_EQ(0u, addedShare);
    EXPECT_EQ(nullptr, share);
    CVarnisArchiveFolder* const* folders = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(0u, IVRDBMGetArrayOfArchiveFolders(archive, &folders, &count));
    EXPECT_EQ(3u, count); // 1, 2 and 3
    IVRDBMDestroyInstance(archive);
}

} // namespace
