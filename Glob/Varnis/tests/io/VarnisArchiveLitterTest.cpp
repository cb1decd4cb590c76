// What killed writers and readers leave in an archive goes when the archive
// is opened: read-lock files whose holder is gone (a living reader's stays,
// however old) and replace temporaries that no write touched for longer than
// a writer lives (younger ones and other names stay).
#include "Varnis/FileHelpers.h"
#include "Varnis/GUID.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisC.h"
#include "common/ArchiveFixture.h"
#include "common/CrashHarness.h"

#include "testsupport/ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::ChildProcess;

class VarnisArchiveLitterTest : public varnistest::ArchiveTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        ASSERT_TRUE(CreateFolderPath(Point() + "/"));
        WriteProject(varnistest::ProjectXml("1", "Plant", "false", {varnistest::FolderElement(1, true)}));
    }
    std::string Point() const { return FolderPath(1) + "/0C1D2E3F-4A5B-6C7D-8e9f-A0B1C2D3E4F5"; }

    // A process that holds a read lock of the sub-archive; killed, it leaves
    // its lock file.
    std::unique_ptr<ChildProcess> Reader()
    {
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{varnistest::PeerPath("varnis_peer"), "lock", FolderPath(1), "read"});
        EXPECT_EQ(child->ReadLine(), "held");
        return child;
    }
    std::vector<std::string> ReadLocks() const
    {
        std::vector<std::string> names;
        FindFiles(FolderPath(1), names, "*.Read", false);
        return names;
    }
    // A file last written `age` seconds ago (negative: ahead of now).
    static void Make(const std::string& path, long age)
    {
        testsupport::WriteFile(path, "x");
        Age(path, age);
    }
    static void Age(const std::string& path, long age)
    {
        const timespec then{std::time(nullptr) - age, 0};
        const timespec times[2] = {then, then};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    }
    static void Open(const std::string& project)
    {
        VRDBInstance archive = IVRDBRCreateInstance();
        EXPECT_EQ(0u, IVRDBRInitInstance(archive, project.c_str()));
        IVRDBRDestroyInstance(archive);
    }
};

TEST_F(VarnisArchiveLitterTest, OpeningRemovesStaleReadLocksAndKeepsLivingOnes)
{
    auto killed = Reader();
    killed->Kill();
    auto living = Reader();
    const std::vector<std::string> both = ReadLocks();
    ASSERT_EQ(both.size(), 2u);
    for (const std::string& name : both)
        Age(name, 3600); // age tells nothing: the flock does
    Open(Project());
    const std::vector<std::string> left = ReadLocks();
    ASSERT_EQ(left.size(), 1u);
    living->WriteLine("go");
    EXPECT_EQ(living->ReadLine(), "released");
    EXPECT_FALSE(PathExists(left[0])); // it was the living reader's
}

TEST_F(VarnisArchiveLitterTest, OpeningRemovesOnlyReplaceTemporariesOlderThanAWriter)
{
    struct Case {
        std::string path;
        long age;
        bool stays;
    } cases[] = {
        {m_Dir / "Plant.PQArch.~0a1b2c3d", 3600, false},
        {Point() + "/ConfData.Inf.~zz99aa00", 301 + 5, false},
        {Point() + "/00010101.Sam.~k3m4n5p6", 86400, false},
        {FolderPath(1) + "/x.~abcdefgh", 3600, false},
        {Point() + "/ConfData.Inf.~12345678", 60, true},       // a writer may be at it
        {Point() + "/ConfData.Inf.~abcdef01", -3600, true},    // stamped ahead of now
        {m_Dir / "Other.PQArch.~0a1b2c3d", 3600, true},        // not this project's
        {Point() + "/ConfData.Inf.~ABCDEF01", 3600, true},     // not a temporary's name
        {Point() + "/ConfData.Inf.~abcdef0", 3600, true},
        {Point() + "/ConfData.Inf", 3600, true},
    };
    for (const Case& c : cases)
        Make(c.path, c.age);
    Open(Project());
    for (const Case& c : cases)
        EXPECT_EQ(PathExists(c.path), c.stays) << c.path;
}

TEST_F(VarnisArchiveLitterTest, AnUnreachableSubArchiveDoesNotStopTheSweep)
{
    varnistest::FolderElement away(2);
    away.path = "D:\\Archive\\PQArch02";
    WriteProject(varnistest::ProjectXml("1", "Plant", "false", {varnistest::FolderElement(1, true), away}));
    const std::string temp = Point() + "/ConfData.Inf.~0a1b2c3d";
    Make(temp, 3600);
    Open(Project());
    EXPECT_FALSE(PathExists(temp));
}

} // namespace
