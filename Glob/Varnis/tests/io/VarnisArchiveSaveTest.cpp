// Saving the project file and adding and removing sub-archives.
#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/xml/UxXMLDOM.h"
#include "common/RecordingArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using varnistest::ArchiveTest;
using varnistest::FolderElement;
using varnistest::Entries;
using varnistest::MakeMeasuringPointFolder;
using varnistest::ProjectXml;
using varnistest::RecordingArchive;
using varnistest::TestArchive;

constexpr const char* kPoint = "0A1B2C3D-0000-4000-8000-00000000000A";

// xmllint's verdict on a file.
int Xmllint(const std::string& path)
{
    // Gives 0 only if xmllint ran and found the file well-formed, so a machine without xmllint
    // fails the check too. The path stands in single quotes and must not contain one itself.
    return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str());
}

TEST_F(ArchiveTest, FirstSaveOfANewProjectMakesTheDefaultSubArchive)
{
    // The message text is compared in German below. The language is set through a free function
    // and not on the archive, so the test sets it again once the message is checked.
    SetVarnisLanguage("de");
    RecordingArchive a;
    // The path has no extension, yet the save below produces Project(). Init alone writes nothing,
    // as the empty directory shows.
    ASSERT_EQ(VARNIS_OK, a.Init(m_Dir / "Plant"));
    EXPECT_TRUE(Entries(m_Dir.Path()).empty());
    EXPECT_EQ(0u, a.GetNextArchiveFolderNumber());

    a.SetModifiedFlag(1);
    ASSERT_EQ(VARNIS_OK, a.Save());
    EXPECT_EQ(0, a.IsModified());
    EXPECT_TRUE(PathExists(Project()));
    EXPECT_TRUE(PathExists(FolderPath(1)));
    EXPECT_EQ(0, Xmllint(Project()));
    ASSERT_EQ(1u, a.messages.size());
    EXPECT_EQ("Neues Teilarchiv Nr.1 erzeugt. URI='" + FolderPath(1) + "'.", a.messages[0]);
    SetVarnisLanguage("");

    TestArchive b;
    ASSERT_EQ(VARNIS_OK, b.Init(Project()));
    EXPECT_EQ("Plant", b.GetName());
    EXPECT_FALSE(b.IsRoundTripArchive());
    // The next number is one above the highest in use. Numbering starts at 1, so place 0 stays
    // null.
    ASSERT_EQ(2u, b.GetNextArchiveFolderNumber());
    EXPECT_EQ(nullptr, b.Folder(0));
    const CVarnisArchiveFolder* folder = b.Folder(1);
    ASSERT_NE(nullptr, folder);
    EXPECT_EQ(".\\PQArch01", folder->GetStoredPath());
    EXPECT_EQ(FolderPath(1), folder->GetPath());
    EXPECT_TRUE(folder->IsActive());
    EXPECT_EQ(CVarnisArchiveFolder::PQARCHIVE_MODE_REMAINING, folder->m_eMode);
    EXPECT_EQ(100u, folder->m_dwRemainingMegaBytes);
}

TEST_F(ArchiveTest, OwnSaveIsNotReadAgain)
{
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    ASSERT_EQ(VARNIS_OK, a.Save());
    CVarnisArchiveFolder* folder = a.Folder(1);
    // The saved file still has the default mode. If the update read it again, this unsaved change
    // would be lost, which makes the change a marker for a reread.
    folder->SetMode(CVarnisArchiveFolder::PQARCHIVE_MODE_MAXIMAL, 7); // in memory only
    ASSERT_EQ(VARNIS_OK, a.UpdateArchiveFolders());
    // The folder is fetched anew because a reread could have replaced the object behind the
    // earlier pointer.
    EXPECT_EQ(CVarnisArchiveFolder::PQARCHIVE_MODE_MAXIMAL, a.Folder(1)->m_eMode);
}

TEST_F(ArchiveTest, SaveAsKeepsTheNameAndMovesTheLock)
{
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    ASSERT_EQ(VARNIS_OK, a.Save());
    const std::string other = m_Dir / "Copy.PQArch";
    // Saving under another path changes the file name and the lock path but not the archive's own
    // name. Both project files lie in the same directory, so the relative sub-archive path still
    // leads to the same folder.
    ASSERT_EQ(VARNIS_OK, a.SaveAs(other));
    EXPECT_EQ(other, a.GetArchiveFileName());
    EXPECT_EQ(m_Dir / "Copy.Lock", a.GetLockPath());
    TestArchive b;
    ASSERT_EQ(VARNIS_OK, b.Init(other));
    EXPECT_EQ("Plant", b.GetName());
    EXPECT_EQ(FolderPath(1), b.Folder(1)->GetPath());
}

TEST_F(ArchiveTest, ResetLeavesTheSingleDefaultSubArchive)
{
    WriteProject(ProjectXml("1", "Plant", "true", {FolderElement(1), FolderElement(2, true), FolderElement(3)}));
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    // The second archive is read from Project(), which shows that Reset writes the project itself
    // and that its argument does not redirect the file.
    ASSERT_EQ(VARNIS_OK, a.Reset("anything"));
    TestArchive b;
    ASSERT_EQ(VARNIS_OK, b.Init(Project()));
    EXPECT_FALSE(b.IsRoundTripArchive());
    ASSERT_EQ(2u, b.GetNextArchiveFolderNumber());
    EXPECT_TRUE(b.Folder(1)->IsActive());
    EXPECT_EQ(".\\PQArch01", b.Folder(1)->GetStoredPath());
}

TEST_F(ArchiveTest, SerializeWithAFlag)
{
    WriteProject(ProjectXml("1", "Plant", "false", {FolderElement(1, true)}));
    TestArchive a;
    // Flag 0 reads the project from the given path. Flag 1 saves to the path the archive already
    // has, so the second argument does not matter then.
    ASSERT_EQ(VARNIS_OK, a.Serialize(0, Project().c_str()));
    ASSERT_NE(nullptr, a.Folder(1));
    a.SetRoundTripArchive(true);
    ASSERT_EQ(VARNIS_OK, a.Serialize(1, "ignored"));
    TestArchive b;
    ASSERT_EQ(VARNIS_OK, b.Init(Project()));
    EXPECT_TRUE(b.IsRoundTripArchive());
}

// The project path as the host document stores it: a counted string whose
// count takes 1, 3 or 7 bytes.
TEST_F(ArchiveTest, SerializeIntoTheHostDocumentsBytes)
{
    // Keeps the first case within a one-byte count and below the other lengths, so that the
    // padding `c.length - n` cannot wrap around.
    ASSERT_LT(Project().size(), 254u);
    struct Case {
        size_t length;
        std::vector<uint8_t> head; // the count's bytes
    };
    const size_t n = Project().size();
    // Counts up to 254 take one byte. From 255 on, 0xFF is followed by a 16-bit count, low byte
    // first, so 255 is FF FF 00 and 65534 is FF FE FF. From 65535 on, the 16-bit field is FFFF and
    // a 32-bit count follows.
    const std::vector<Case> cases = {
        {n, {uint8_t(n)}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {65534, {0xFF, 0xFE, 0xFF}},
        {65535, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string project = Project() + std::string(c.length - n, 'x');
        TestArchive a;
        a.SetArchiveFileName(project);
        // Starting at offset 1 behind a foreign byte shows that the position is honoured and that
        // the string is added after what is there.
        std::vector<uint8_t> bytes{0x42}; // the host's bytes before ours
        size_t at = 1;
        const EVarnisErrors stored = a.Serialize(true, bytes, at);
        // Only the unpadded length names the real project, so the result is checked for that case
        // alone. The bytes and the position must be right in every case.
        if (c.length == n) {
            EXPECT_EQ(VARNIS_OK, stored);
        }
        ASSERT_EQ(1 + c.head.size() + c.length, bytes.size());
        EXPECT_EQ(bytes.size(), at);
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), bytes.begin() + 1));
        EXPECT_TRUE(std::equal(project.begin(), project.end(), bytes.begin() + 1 + c.head.size()));

        TestArchive b;
        size_t from = 1;
        // One byte short, the string must be refused as a whole: the position stays at 1 and no
        // file name is taken over.
        std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
        EXPECT_EQ(VARNIS_INVALID, b.Serialize(false, cut, from));
        EXPECT_EQ(1u, from);
        EXPECT_TRUE(b.GetArchiveFileName().empty());
        if (c.length == n) {
            EXPECT_EQ(VARNIS_OK, b.Serialize(false, bytes, from));
            EXPECT_EQ(bytes.size(), from);
            EXPECT_EQ(project, b.GetArchiveFileName());
            EXPECT_NE(nullptr, b.Folder(1)); // the project was read
        }
    }
}

TEST_F(ArchiveTest, ASaveThatCannotBeWrittenIsReportedAndTheOldFileStays)
{
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    ASSERT_EQ(VARNIS_OK, a.Save());
    // Taken after a good save, so the comparison at the end shows that the failed one left the
    // contents as they were.
    const std::string before = testsupport::ReadFile(Project());
    a.SetModifiedFlag(1);
    a.SetName("both \" and '"); // no XML attribute holds both quotes
    EXPECT_EQ(VARNIS_CANNOT_WRITE, a.Save());
    // The flag stays set, so the change still counts as unsaved after the failure.
    EXPECT_EQ(1, a.IsModified());
    EXPECT_EQ(before, testsupport::ReadFile(Project()));
}

TEST_F(ArchiveTest, AddArchiveNumbersAndKeepsAnExistingOne)
{
    RecordingArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    CVarnisArchiveFolder* first = a.AddArchive(FolderPath(1), CVarnisArchiveFolder::PQARCHIVE_MODE_MAXIMAL, 40);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(1, first->GetNumber());
    EXPECT_TRUE(first->IsActive());
    EXPECT_TRUE(PathExists(FolderPath(1)));
    CVarnisArchiveFolder* second = a.AddArchive(FolderPath(2), CVarnisArchiveFolder::PQARCHIVE_MODE_REMAINING, 5);
    EXPECT_EQ(2, second->GetNumber());
    EXPECT_FALSE(second->IsActive());
    EXPECT_EQ(5u, second->m_dwRemainingMegaBytes);

    // A path already listed returns the existing object and ignores the mode and size passed: it
    // keeps MAXIMAL with 40, and the remaining size stays at 100, not 999.
    EXPECT_EQ(first, a.AddArchive(FolderPath(1), CVarnisArchiveFolder::PQARCHIVE_MODE_REMAINING, 999));
    EXPECT_EQ(CVarnisArchiveFolder::PQARCHIVE_MODE_MAXIMAL, first->m_eMode);
    EXPECT_EQ(40u, first->m_dwMaximalMegaBytes);
    EXPECT_EQ(100u, first->m_dwRemainingMegaBytes);
    // The repeated add used up no number and sent no message: two folders, next number 3, two
    // messages.
    EXPECT_EQ(3u, a.GetNextArchiveFolderNumber());
    EXPECT_EQ(2u, a.messages.size());
    EXPECT_FALSE(PathExists(Project())); // nothing saved
}

TEST_F(ArchiveTest, RemoveArchiveFolderOnlyOfAnEmptyInactiveOne)
{
    TestArchive a;
    ASSERT_EQ(VARNIS_OK, a.Init(Project()));
    CVarnisArchiveFolder* first = a.AddArchive(FolderPath(1), CVarnisArchiveFolder::PQARCHIVE_MODE_REMAINING, 1);
    CVarnisArchiveFolder* second = a.AddArchive(FolderPath(2), CVarnisArchiveFolder::PQARCHIVE_MODE_REMAINING, 1);
    CVarnisArchiveFolder* third = a.AddArchive(FolderPath(3), CVarnisArchiveFolder::PQARCHIVE_MODE_REMAINING, 1);
    MakeMeasuringPointFolder(FolderPath(2), kPoint);
    // Has the path and number of the third folder but is another object. Its refusal shows that a
    // folder is recognised by its address, not by its values.
    CVarnisArchiveFolder stranger(&a, FolderPath(3), 3);

    EXPECT_EQ(0, a.RemoveArchiveFolder(first));  // active
    EXPECT_EQ(0, a.RemoveArchiveFolder(second)); // holds data
    EXPECT_EQ(0, a.RemoveArchiveFolder(&stranger));
    EXPECT_EQ(0, a.RemoveArchiveFolder(nullptr));
    EXPECT_EQ(1, a.RemoveArchiveFolder(third));
    // Removal empties the place in the list only; the directory on disk stays.
    EXPECT_EQ(nullptr, a.Folder(3));
    EXPECT_TRUE(PathExists(FolderPath(3)));
    // The returned array leaves out null places, so its front is folder 1 although place 0 exists.
    EXPECT_EQ(a.Folder(1), a.GetArrayOfArchiveFolders().front());
    EXPECT_EQ(2u, a.GetArrayOfArchiveFolders().size());
}

} // namespace
