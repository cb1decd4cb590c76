// The archive object: binding to its project file, reading and re-reading
// it, its measuring-point connectors, and writing the project file.
#include "Varnis/FileHelpers.h"
#include "Varnis/GUID.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/mpoint/VarnisMeasuringPoint.h"
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"
#include "Varnis/xml/UxXMLDOM.h"
#include "common/ArchiveFixture.h"
#include "common/ProjectCrash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using varnistest::ArchiveTest;
using varnistest::FolderElement;
using varnistest::ProjectXml;
using varnistest::TestArchive;

// Used to show that a folder is empty, for instance that no lock or project file was left behind.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    FindFiles(folder, names, "*", false);
    return names;
}

// A modification time one second later than the file's.
void Touch(const std::string& path)
{
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The new time is counted from the file's own time and not from the clock, so it differs even
    // when the file was written a moment ago. The access time is passed back as it was.
    times[1].tv_sec += 1;
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

TEST(VarnisArchiveObjectTest, ANewObjectIsUnbound)
{
    CVarnisArchive a;
    EXPECT_EQ("", a.GetFilePath());
    EXPECT_EQ("", a.GetName());
    EXPECT_EQ(0u, a.GetNextArchiveFolderNumber());
    EXPECT_TRUE(a.GetArrayOfMeasuringPointConnectors().empty());
    // The lock path follows from the file name alone, with the extension replaced: Plant.PQArch
    // gives Plant.Lock in the same folder.
    a.SetArchiveFileName("/data/Plant.PQArch");
    EXPECT_EQ("/data/Plant.Lock", a.GetLockPath());
}

TEST(VarnisArchiveObjectTest, PostMessageWithoutAHostWindow)
{
    CVarnisArchive a;
    EXPECT_EQ(VARNIS_INVALID, a.PostMessage(VARNIS_ARCHIVE_FULL, VARNIS_MSG_NONE));
    EXPECT_FALSE(a.WasStopArchivingCalled());
    // Without a host window the post fails, yet the stop is still recorded. The flag hangs on the
    // second argument, as the call before it with VARNIS_MSG_NONE left it false.
    EXPECT_EQ(VARNIS_INVALID, a.PostMessage(VARNIS_FAILED, VARNIS_MSG_ARCHIVING_STOPPED));
    EXPECT_TRUE(a.WasStopArchivingCalled());

    // Keeps the last message and answers with `ok`, so the test can play a window that accepts a
    // message and one that refuses it.
    struct Window : IVarnisHostWindow {
        bool Post(uint32_t m, uintptr_t r, intptr_t c) override
        {
            posted = {m, r, c};
            return ok;
        }
        std::tuple<uint32_t, uintptr_t, intptr_t> posted{};
        bool ok = true;
    } window;
    a.SetHostWindow(&window, 0x8001);
    EXPECT_EQ(VARNIS_OK, a.PostMessage(VARNIS_ARCHIVE_FULL, VARNIS_MSG_NONE));
    // The window gets the message number it was registered with, then the two arguments as plain
    // numbers: VARNIS_ARCHIVE_FULL arrives as 500 and VARNIS_MSG_NONE as 0.
    EXPECT_EQ(std::make_tuple(0x8001u, uintptr_t{500}, intptr_t{0}), window.posted);
    window.ok = false;
    // A window that refuses gives VARNIS_FAILED, apart from the VARNIS_INVALID of having no window
    // at all. The VARNIS_OK passed in is the content of the message and has no bearing on the
    // result.
    EXPECT_EQ(VARNIS_FAILED, a.PostMessage(VARNIS_OK, VARNIS_MSG_NONE));
}

TEST_F(ArchiveTest, InitBindsProjectLockAndNameAndCreatesNothing)
{
    // A foreign extension, no extension and a detour through a folder that does not exist all lead
    // to Plant.PQArch. With no project file to read, the name is taken from the file name.
    for (const char* given : {"Plant.xyz", "Plant", "sub/../Plant.PQArch"}) {
        SCOPED_TRACE(given);
        TestArchive a;
        EXPECT_EQ(VARNIS_OK, a.Init(m_Dir / given));
        EXPECT_EQ(m_Dir / "Plant.PQArch", a.GetFilePath());
        EXPECT_EQ(m_Dir / "Plant.Lock", a.GetLockPath());
        EXPECT_EQ("Plant", a.GetName());
        EXPECT_EQ(0u, a.GetNextArchiveFolderNumber());
    }
    EXPECT_TRUE(Entries(m_Dir.Path()).empty());
}

TEST_F(ArchiveTest, APathThatCannotBeMadeAbsoluteGives278)
{
    // A relative path in a current folder that no longer exists.
    const std::string gone = m_Dir / "gone";
    ASSERT_EQ(0, ::mkdir(gone.c_str(), 0700));
    char previous[4096];
    ASSERT_NE(nullptr, ::getcwd(previous, sizeof previous));
    // The current folder belongs to the whole process. It is changed just around Init and restored
    // before the result is checked, so that a failed check cannot leave later tests in a deleted
    // folder.
    ASSERT_EQ(0, ::chdir(gone.c_str()));
    ASSERT_EQ(0, ::rmdir(gone.c_str()));
    TestArchive a;
    const EVarnisErrors rc = a.Init("Plant.xyz");
    ASSERT_EQ(0, ::chdir(previous));
    EXPECT_EQ(VARNIS_INVALID, rc);
    EXPECT_EQ("", a.GetFilePath());
    EXPECT_EQ("", a.GetLockPath());
    EXPECT_EQ(VARNIS_INVALID, TestArchive().Init(""));
    EXPECT_TRUE(Entries(m_Dir.Path()).empty());
}

TEST_F(ArchiveTest, ProjectVersions)
{
    // `folders` is the next free number, one above the highest: sub-archives 1 and 2 give 3, and 0
    // means that none was taken over.
    struct Case {
        const char* version;
        size_t folders;
        bool roundTrip;
        EVarnisErrors result;
    };
    // Version 0 keeps the round-trip flag as it was (set before Init here);
    // an unknown version is a damaged file.
    const Case cases[] = {{"0", 3, true, VARNIS_OK},
                          {"1", 3, false, VARNIS_OK},
                          {"2", 0, true, VARNIS_UNKNOWN_CONTENT},
                          {"", 0, true, VARNIS_UNKNOWN_CONTENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        WriteProject(ProjectXml(c.version, "Werk", "false", {{1}, {2, true}}));
        TestArchive a;
        // The file says "false", so a flag that is still true after Init was not taken from the
        // file.
        a.SetRoundTripArchive(true);
        EXPECT_EQ(c.result, a.Init(Project()));
        EXPECT_EQ(c.folders, a.GetNextArchiveFolderNumber());
        EXPECT_EQ(c.roundTrip, a.IsRoundTripArchive());
        EXPECT_EQ("Werk", a.GetName()); // read whatever the version
    }
}

TEST_F(ArchiveTest, RoundTripArchiveIsTrueInAnyCaseAndNothingElse)
{
    const std::pair<const char*, bool> cases[] = {{"TRUE", true}, {"True", true}, {"yes", false}, {"1", false}};
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        WriteProject(ProjectXml("1", "Werk", text, {{1}}));
        TestArchive a;
        // Starts from the opposite value, so the expected one can come from the file alone. "yes"
        // and "1" therefore have to turn a true flag to false, not just leave it alone.
        a.SetRoundTripArchive(!expected);
        ASSERT_EQ(VARNIS_OK, a.Init(Project()));
        EXPECT_EQ(expected, a.IsRoundTripArchive());
    }
}

TEST_F(ArchiveTest, TheFirstSubArchiveBecomesActiveWhenNoneIs)
{
    // Neither element is marked active. After Init the flag of the folder object and
    // GetActiveArchiveFolder have to agree on sub-archive 1.
    WriteProject(ProjectXml("1", "Werk", "false", {{1}, {2}}));
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    ASSERT_NE(nullptr, a.Folder(1));
    EXPECT_TRUE(a.Folder(1)->IsActive());
    EXPECT_FALSE(a.Folder(2)->IsActive());
    EXPECT_EQ(a.Folder(1), a.GetActiveArchiveFolder());
}

TEST_F(ArchiveTest, AnUnchangedProjectIsNotParsedAgainAndATouchedOneIs)
{
    WriteProject(ProjectXml("1", "Werk", "false", {{1}}));
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    // The name in memory serves as a marker: it survives as long as the file is not parsed and is
    // overwritten by "Werk" once it is. Touch leaves the content alone, so the new modification
    // time is enough to cause a parse.
    a.SetName("changed in memory");
    EXPECT_EQ(VARNIS_OK, a.UpdateArchiveFolders());
    EXPECT_EQ("changed in memory", a.GetName()); // not parsed
    Touch(Project());
    EXPECT_EQ(VARNIS_OK, a.UpdateArchiveFolders());
    EXPECT_EQ("Werk", a.GetName()); // parsed again
}

TEST_F(ArchiveTest, AnUnreadableProjectGives264OnceUntilItChanges)
{
    // The root element is not closed, so the text is no complete XML. The failure is reported once
    // for this state of the file, and a caller that asks again gets VARNIS_OK although no
    // sub-archive was read.
    WriteProject("<CVarnisArchive Version=\"1\"");
    TestArchive a;
    EXPECT_EQ(VARNIS_UNKNOWN_CONTENT, a.Init(Project()));
    EXPECT_EQ(VARNIS_OK, a.UpdateArchiveFolders()); // unchanged: not parsed again
    WriteProject(ProjectXml("1", "Werk", "true", {{1}}));
    EXPECT_EQ(VARNIS_OK, a.UpdateArchiveFolders());
    EXPECT_EQ(2u, a.GetNextArchiveFolderNumber());
    ::chmod(Project().c_str(), 0);
    // Root can read the file whatever its mode, so access() decides whether the check makes sense.
    // Touch is needed because chmod does not alter the modification time, and an unchanged file
    // would not be opened for parsing again.
    if (::access(Project().c_str(), R_OK) != 0) { // not when the tests run as root
        Touch(Project());
        EXPECT_EQ(VARNIS_CANNOT_READ, a.UpdateArchiveFolders());
    }
}

// Code that holds a folder pointer relies on this: a re-read changes the objects in place and does
// not replace them. A number that has vanished from the file keeps its object, and the next free
// number follows the highest one known, here 3 + 1 = 4.
TEST_F(ArchiveTest, AReReadMergesSubArchivesByNumberIntoTheObjectsThereAre)
{
    WriteProject(ProjectXml("1", "Werk", "false", {{1, true}, {2}}));
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    CVarnisArchiveFolder* first = a.Folder(1);
    CVarnisArchiveFolder* second = a.Folder(2);
    ASSERT_NE(nullptr, first);

    // Another program changed sub-archive 1, dropped 2 and added 3.
    FolderElement changed{1, true};
    changed.mode = 1;
    changed.maximal = 500;
    WriteProject(ProjectXml("1", "Werk", "false", {changed, {3}}));
    Touch(Project());
    ASSERT_EQ(VARNIS_OK, a.UpdateArchiveFolders());
    EXPECT_EQ(first, a.Folder(1)); // the same object, with the new values
    EXPECT_EQ(CVarnisArchiveFolder::PQARCHIVE_MODE_MAXIMAL, first->m_eMode);
    EXPECT_EQ(500u, first->m_dwMaximalMegaBytes);
    EXPECT_EQ(second, a.Folder(2)); // no longer listed, still there
    ASSERT_NE(nullptr, a.Folder(3));
    EXPECT_EQ(4u, a.GetNextArchiveFolderNumber());
}

TEST_F(ArchiveTest, RefreshAddsASubArchiveAnotherProgramAdded)
{
    WriteProject(ProjectXml("1", "Werk", "false", {{1, true}}));
    // Sub-archive 1 gets a real folder so that there is a place where Refresh could leave a lock
    // behind; the last check looks for one there.
    CreateFolderPath(FolderPath(1) + "/");
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    WriteProject(ProjectXml("1", "Werk", "false", {{1, true}, {2}}));
    Touch(Project());
    a.Refresh();
    ASSERT_NE(nullptr, a.Folder(2));
    // The project stores the path relative to its own folder, and the new object already holds the
    // full path.
    EXPECT_EQ(FolderPath(2), a.Folder(2)->GetPath());
    EXPECT_TRUE(Entries(FolderPath(1)).empty()); // the read locks are gone again
}

// One bad attribute drops the whole element. Number 2 is in range, but its MaximalMegaBytes of
// 99999999999 does not fit in 32 bits, so sub-archive 2 becomes a hole. The next number is 4, from
// sub-archive 3; had 2000000000 been accepted, it would be 2000000001.
TEST_F(ArchiveTest, ElementsOutOfRangeAreSkipped)
{
    WriteProject("<CVarnisArchive Version=\"1\" Name=\"Werk\">\n" + FolderElement{1}.Xml() +
                 "<Archive Version=\"2\" Path=\".\\X\" Number=\"-3\"/>\n"
                 "<Archive Version=\"2\" Path=\".\\Y\" Number=\"2000000000\"/>\n"
                 "<Archive Version=\"2\" Path=\".\\Z\" Number=\"2\" MaximalMegaBytes=\"99999999999\"/>\n"
                 "<Other Number=\"5\"/>\n" +
                 FolderElement{3}.Xml() + "</CVarnisArchive>\n");
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    EXPECT_EQ(4u, a.GetNextArchiveFolderNumber());
    EXPECT_NE(nullptr, a.Folder(1));
    EXPECT_EQ(nullptr, a.Folder(2));
    EXPECT_NE(nullptr, a.Folder(3));
}

TEST_F(ArchiveTest, ARepeatedNumberIsRefusedAndTheFirstSubArchiveStays)
{
    // Within one reading of the file a number counts once and the later element is refused, unlike
    // a re-read, where the same number updates the object. The log counts elements from 0, so the
    // second one is "element 1", and it shows the path resolved against the project's folder.
    FolderElement repeated{1};
    repeated.path = ".\\Other";
    WriteProject(ProjectXml("1", "Werk", "false", {{1, true}, repeated, {2}}));
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    ASSERT_NE(nullptr, a.Folder(1));
    EXPECT_EQ(FolderPath(1), a.Folder(1)->GetPath());
    EXPECT_TRUE(a.Folder(1)->IsActive());
    ASSERT_NE(nullptr, a.Folder(2));
    const std::string log = testsupport::ReadFile(GetVarnisApp().ErrorLogPath());
    EXPECT_NE(log.find("'" + Project() + "': sub-archive element 1 repeats the number 1 ('" + (m_Dir / "Other") +
                       "'), skipped"),
              std::string::npos)
        << log;
}

TEST_F(ArchiveTest, OneConnectorPerMeasuringPointFolderAcrossSubArchives)
{
    WriteProject(ProjectXml("1", "Werk", "false", {{1, true}, {2}}));
    const GUID g1 = CreateGUID(), g2 = CreateGUID();
    // Five folders give two connectors. g1 lies in both sub-archives and shares one connector, g2
    // lies in the second. The other two names are no GUIDs, one for its letter G, which is no hex
    // digit, the other for the suffix "_DELETED".
    for (const std::string& folder : {FolderPath(1) + "/" + GUIDToString(g1), FolderPath(2) + "/" + GUIDToString(g1),
                                      FolderPath(2) + "/" + GUIDToString(g2),
                                      FolderPath(2) + "/0123456G-89AB-cdef-0123-456789ABCDEF",
                                      FolderPath(2) + "/" + GUIDToString(g2) + "_DELETED"})
        CreateFolderPath(folder + "/");
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    ASSERT_EQ(2u, a.GetArrayOfMeasuringPointConnectors().size());
    ASSERT_NE(nullptr, a.GetMeasuringPointConnector(g1));
    ASSERT_NE(nullptr, a.GetMeasuringPointConnector(g2));
    EXPECT_EQ(nullptr, a.GetMeasuringPointConnector(CreateGUID()));
    // The shared connector holds one measuring point per sub-archive, hence 2 for g1.
    EXPECT_EQ(2u, a.GetMeasuringPointConnector(g1)->GetArrayMeasuringPoints().size());
}

TEST_F(ArchiveTest, CreateMeasuringPointGivesOneObjectPerGUIDAndRootPath)
{
    WriteProject(ProjectXml("1", "Werk", "false", {{1, true}}));
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    const GUID g = CreateGUID();
    CVarnisMeasuringPoint* p = a.CreateMeasuringPoint(g, FolderPath(1));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(p, a.CreateMeasuringPoint(g, FolderPath(1)));
    // The root path is part of the key: the same GUID under another path is another object. The
    // project does not list sub-archive 2, so the path need not belong to a known one.
    EXPECT_NE(p, a.CreateMeasuringPoint(g, FolderPath(2)));
}

TEST_F(ArchiveTest, TheWrittenProjectReadsBackEqual)
{
    // The numbers leave a hole at 2, which has to survive the writing: read back, Folder(2) is
    // still null and the next number is 4. The ü in the new name checks that text outside ASCII is
    // written as it is.
    WriteProject(ProjectXml("1", "Werk", "true", {{1}, {3, true}}));
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    a.SetName("Werk Süd");
    ASSERT_EQ(VARNIS_OK, a.WriteProjectFile());

    const std::string text = testsupport::ReadFile(Project());
    EXPECT_NE(std::string::npos, text.find("<CVarnisArchive Version=\"1\" Name=\"Werk Süd\" RoundTripArchive=\"true\">"))
        << text;
    // xmllint judges the file independently of the archive's own parser, which might accept its
    // own mistakes. The tool has to be installed, as a command that is not found also gives a
    // result other than 0.
    const std::string check = "xmllint --noout '" + Project() + "' 2>/dev/null";
    EXPECT_EQ(0, std::system(check.c_str())) << text;

    // A second object knows nothing but the file, so what it reports was really written and is not
    // left over in memory.
    TestArchive b;
    ASSERT_EQ(VARNIS_OK, b.Init(Project()));
    EXPECT_EQ("Werk Süd", b.GetName());
    EXPECT_TRUE(b.IsRoundTripArchive());
    EXPECT_EQ(4u, b.GetNextArchiveFolderNumber());
    EXPECT_EQ(nullptr, b.Folder(2));
    ASSERT_NE(nullptr, b.Folder(3));
    EXPECT_TRUE(b.Folder(3)->IsActive());
    EXPECT_EQ(FolderPath(3), b.Folder(3)->GetPath());
}

TEST_F(ArchiveTest, ACopyHasTheProjectButItsOwnSubArchiveObjects)
{
    WriteProject(ProjectXml("1", "Werk", "true", {{1, true}, {2}}));
    // The measuring point folder exists before Init, so the source has a connector to pass on; the
    // 1 below shows that the copy has it too.
    CreateFolderPath(FolderPath(2) + "/" + GUIDToString(CreateGUID()) + "/");
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    const CVarnisArchive copy(a);
    EXPECT_EQ(a.GetFilePath(), copy.GetFilePath());
    EXPECT_EQ("Werk", copy.GetName());
    EXPECT_TRUE(copy.IsRoundTripArchive());
    EXPECT_EQ(3u, copy.GetNextArchiveFolderNumber());
    EXPECT_EQ(1u, copy.GetArrayOfMeasuringPointConnectors().size());
}

} // namespace

namespace {

// A plain TEST without the ArchiveTest fixture: the helper gets no project path, just the number
// of rounds.
TEST(ProjectCrashTest, ProjectWriterKilled20TimesLeavesAProjectThatParses)
{
    varnistest::RunProjectCrashTest(20);
}

} // namespace
