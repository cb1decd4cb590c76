/*
 * Checks the path and file helpers: splitting and resolving paths is tested on text alone, the
 * rest on real files in temporary folders. Rules with many small cases are tables walked by a loop
 * that names the input when a check fails. Two rules run through the tests: masks ignore letter
 * case, and the part of a path after its last slash counts as a file name. Results differ between
 * helpers, some giving 0 or -1 and others true or false, and what a missing path means is settled
 * for each helper separately.
 */
#include "Varnis/FileHelpers.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Asks the system directly, so the check does not lean on the helpers under test. A missing path
// gives false.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Folders are listed in no fixed order, so both sides are sorted before they are compared. The
// list is taken by value and the caller's stays as it was.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST(SplitPathTest, SplitAndMakeTable)
{
    // The folder part runs through the last slash, and the extension starts at the last dot after
    // it, dot included. So NAME.EXT.BAK splits into NAME.EXT and .BAK, the dot in /a.b/c belongs
    // to the folder, and .hidden is all extension with an empty name.
    const struct {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    } cases[] = {
        {"/DIR/SUB/NAME.EXT.BAK", "/DIR/SUB/", "NAME.EXT", ".BAK"},
        {"name", "", "name", ""},
        {"rel/dir/", "rel/dir/", "", ""},
        {"/a.b/c", "/a.b/", "c", ""},
        {"/a/.hidden", "/a/", "", ".hidden"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        CSplitPath s(c.path);
        EXPECT_EQ(s.m_strDrive, "") << c.path;
        EXPECT_EQ(s.m_strDir, c.dir) << c.path;
        EXPECT_EQ(s.m_strFName, c.name) << c.path;
        EXPECT_EQ(s.m_strExt, c.ext) << c.path;
        // Joining the untouched parts must give back the very text that was split.
        s.MakePath();
        EXPECT_EQ(s.m_strPath, c.path);
    }
    CSplitPath lock("/DIR/SUB/NAME.EXT.BAK");
    // Given without a dot, which is added. Only the last extension is replaced, so .EXT stays in
    // the name.
    lock.SetExtension("Lock");
    lock.MakePath();
    EXPECT_EQ(lock.m_strPath, "/DIR/SUB/NAME.EXT.Lock");
    CSplitPath copy(lock);
    copy.SetFileName("Other");
    // Set directly and without its closing slash; MakePath has to put one before the name.
    copy.m_strDir = "/no/slash";
    copy.MakePath();
    EXPECT_EQ(copy.m_strPath, "/no/slash/Other.Lock");
    std::string dir;
    EXPECT_EQ(copy.GetDirectory(dir), 0);
    EXPECT_EQ(dir, "/no/slash");
}

TEST(SplitPathTest, FullPathResolvesDotsByText)
{
    // Relative paths are resolved against the current folder, so the expected text is built from
    // it.
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    // None of these paths needs to exist. A step up at the root stays there: /x/../../y loses x,
    // then has nothing more to drop and gives /y. A closing slash is kept, and /a/b/.. ends as the
    // folder /a/.
    const struct {
        std::string given;
        std::string full;
    } cases[] = {
        {"/x/../../y", "/y"},
        {"/a/./b//c.txt", "/a/b/c.txt"},
        {"/a/b/", "/a/b/"},
        {"/a/b/..", "/a/"},
        {"/", "/"},
        {"sub/../file.Lock", here + "/file.Lock"},
    };
    for (const auto& c : cases) {
        CSplitPath s;
        ASSERT_EQ(s.SetFullPath(c.given), 0) << c.given;
        EXPECT_EQ(s.m_strPath, c.full) << c.given;
    }
}

TEST(FileHelpersTest, CreateFolderPathTable)
{
    // What follows the last slash is not made, so A/B makes only A, while A/B/ makes both. Dots
    // are resolved before anything is created: A/../C/x makes C and leaves no A behind.
    const struct {
        const char* path;
        std::vector<const char*> made;
        std::vector<const char*> notMade;
    } cases[] = {
        {"A/B/file.txt", {"A", "A/B"}, {"A/B/file.txt"}},
        {"A/B", {"A"}, {"A/B"}},
        {"A/B/", {"A", "A/B"}, {}},
        {"A/../C/x", {"C"}, {"A"}},
        {"D/../../outside/", {}, {"D"}},
    };
    for (const auto& c : cases) {
        // The rows reuse names such as A, so each gets a new folder; one left by an earlier row
        // would upset the checks for what must not be made.
        TempDir dir;
        EXPECT_TRUE(CreateFolderPath(dir / c.path)) << c.path;
        for (const char* m : c.made)
            EXPECT_TRUE(IsFolder(dir / m)) << c.path << ": " << m;
        for (const char* m : c.notMade)
            EXPECT_FALSE(PathExists(dir / m)) << c.path << ": " << m;
    }
    // Nothing can be created below /proc, yet the result is true. It is no proof that the folder
    // exists.
    EXPECT_TRUE(CreateFolderPath("/proc/no/such/folder/"));
}

TEST(FileHelpersTest, DeleteFolderLeavesReadOnlyFilesAndNeverFollowsLinks)
{
    TempDir dir, outside;
    WriteFile(outside / "keep.txt", "not ours");
    CreateFolderPath(dir / "arch/sub/deep/");
    WriteFile(dir / "arch/a.Sam", "a");
    WriteFile(dir / "arch/sub/b.Dat", "b");
    WriteFile(dir / "arch/sub/ro.Dat", "r");
    // The link leads out of the tree to be deleted. The link itself must go, but the file behind
    // it must stay.
    ASSERT_EQ(::symlink(outside.Path().c_str(), (dir / "arch/link").c_str()), 0);
    // On POSIX systems a file's own mode does not prevent its removal, so it is DeleteFolder that
    // has to spare read-only files.
    ASSERT_TRUE(ChangeFileAttributes(true, dir / "arch/sub/ro.Dat", FILE_ATTRIBUTE_READONLY));

    // One spared file makes the result false, but the deletion goes on around it; only that file
    // and the folders above it remain.
    EXPECT_FALSE(DeleteFolder(dir / "arch"));
    EXPECT_TRUE(PathExists(dir / "arch/sub/ro.Dat"));
    EXPECT_FALSE(PathExists(dir / "arch/a.Sam"));
    EXPECT_FALSE(PathExists(dir / "arch/sub/b.Dat"));
    EXPECT_FALSE(PathExists(dir / "arch/sub/deep"));
    EXPECT_FALSE(PathExists(dir / "arch/link"));
    EXPECT_EQ(ReadFile(outside / "keep.txt"), "not ours");

    ASSERT_TRUE(ChangeFileAttributes(false, dir / "arch/sub/ro.Dat", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(DeleteFolder(dir / "arch"));
    EXPECT_FALSE(PathExists(dir / "arch"));

    // A missing folder is a failure to delete, but counts as already emptied.
    EXPECT_FALSE(DeleteFolder(dir / "missing"));
    EXPECT_TRUE(DeleteFolderContents(dir / "missing"));
}

TEST(FileHelpersTest, DeleteSubfoldersKeepsFiles)
{
    TempDir dir;
    CreateFolderPath(dir / "one/two/");
    WriteFile(dir / "file.Sam", "x");
    EXPECT_TRUE(DeleteSubfolders(dir.Path()));
    EXPECT_FALSE(PathExists(dir / "one"));
    EXPECT_TRUE(PathExists(dir / "file.Sam"));
    // Removes the remaining file too, but not the folder itself.
    EXPECT_TRUE(DeleteFolderContents(dir.Path()));
    EXPECT_FALSE(PathExists(dir / "file.Sam"));
    EXPECT_TRUE(PathExists(dir.Path()));
}

TEST(FileHelpersTest, ListingTable)
{
    TempDir dir;
    WriteFile(dir / "0001.Sam", "");
    WriteFile(dir / "0002.SAM", "");
    WriteFile(dir / "x.dat", "");
    CreateFolderPath(dir / "SUB/");
    WriteFile(dir / "SUB/0003.Sam", "");
    // A folder whose name fits a file mask, to show how the listing treats it with and without
    // recursion.
    CreateFolderPath(dir / "In.Sam/");
    WriteFile(dir / "In.Sam/0004.Sam", "");
    WriteFile(dir / "In.Sam/y.dat", "");
    CreateFolderPath(dir / "0A1B2C3D-4E5F-6a7b-8C9D-AEBFC0D1E2F3/");
    WriteFile(dir / "0A1B2C3D-4E5F-6a7b-8C9D-AEBFC0D1E2F3.Read", "");

    // With recursion only folders that fit the mask are entered, and they are not listed
    // themselves: *.Sam finds In.Sam/0004.Sam but not SUB/0003.Sam. Without it the folder In.Sam
    // is listed like a file.
    const struct {
        const char* mask;
        bool recurse;
        std::vector<std::string> found;
    } files[] = {
        {"*.Sam", true, {dir / "0001.Sam", dir / "0002.SAM", dir / "In.Sam/0004.Sam"}},
        {"*.sam", false, {dir / "0001.Sam", dir / "0002.SAM", dir / "In.Sam"}},
        {"000?.*", false, {dir / "0001.Sam", dir / "0002.SAM"}},
        {"*.Dat", true, {dir / "x.dat"}},
        {"nothing*", true, {}},
    };
    for (const auto& c : files) {
        // An entry already in the list must survive, as FindFiles adds to the list and does not
        // clear it.
        std::vector<std::string> found{"kept"};
        EXPECT_EQ(FindFiles(dir.Path(), found, c.mask, c.recurse), 0) << c.mask;
        std::vector<std::string> want{"kept"};
        want.insert(want.end(), c.found.begin(), c.found.end());
        EXPECT_EQ(Sorted(found), Sorted(want)) << c.mask;
    }

    std::vector<std::string> folders;
    const std::string guidMask = std::string(8, '?') + "-" + std::string(4, '?') + "-" +
                                 std::string(4, '?') + "-" + std::string(4, '?') + "-" +
                                 std::string(12, '?');
    EXPECT_EQ(FindSubfolders(dir.Path(), folders, guidMask), 0);
    // Subfolders are given by name alone, whereas FindFiles gives full paths.
    EXPECT_EQ(folders, std::vector<std::string>{"0A1B2C3D-4E5F-6a7b-8C9D-AEBFC0D1E2F3"});
    folders.clear();
    // As a mask for folders, *.* also fits names without a dot, such as SUB.
    EXPECT_EQ(FindSubfolders(dir.Path(), folders, "*.*"), 0);
    EXPECT_EQ(Sorted(folders), Sorted({"0A1B2C3D-4E5F-6a7b-8C9D-AEBFC0D1E2F3", "In.Sam", "SUB"}));

    std::vector<std::string> none;
    EXPECT_EQ(FindFiles(dir / "missing", none, "*", true), 0);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(FolderHasEntry(dir.Path(), "*.READ"));
    EXPECT_FALSE(FolderHasEntry(dir.Path(), "*.Lock"));
    EXPECT_FALSE(FolderHasEntry(dir / "missing", "*"));
}

TEST(FileHelpersTest, MoveRemoveAndSize)
{
    TempDir dir;
    WriteFile(dir / "a.Dat", "12345");
    WriteFile(dir / "b.Dat", "x");
    EXPECT_EQ(GetFileLength(dir / "a.Dat"), 5);
    EXPECT_EQ(GetFileLength(dir / "missing"), 0);

    // An existing target is not replaced, unlike with a plain POSIX rename.
    EXPECT_EQ(MovePath(dir / "a.Dat", dir / "b.Dat"), -1);
    EXPECT_EQ(ReadFile(dir / "b.Dat"), "x");
    EXPECT_EQ(MovePath(dir / "missing", dir / "c.Dat"), -1);
    // The missing folders of the target are made on the way.
    EXPECT_EQ(MovePath(dir / "a.Dat", dir / "new/folder/a.Dat"), 0);
    EXPECT_EQ(ReadFile(dir / "new/folder/a.Dat"), "12345");
    EXPECT_EQ(RenamePath(dir / "new", dir / "moved_DELETED"), 0);
    EXPECT_TRUE(PathExists(dir / "moved_DELETED/folder/a.Dat"));

    // A file that is already gone counts as removed; a folder, tried below, is refused.
    EXPECT_EQ(RemoveFile(dir / "missing"), 0);
    EXPECT_EQ(RemoveFile(dir / "b.Dat"), 0);
    EXPECT_FALSE(PathExists(dir / "b.Dat"));
    EXPECT_EQ(RemoveFile(dir / "moved_DELETED"), -1);

    WriteFile(dir / "1.Read", "");
    WriteFile(dir / "2.read", "");
    WriteFile(dir / "3.Sam", "");
    EXPECT_EQ(RemoveFiles(dir.Path(), "*.Read"), 0);
    EXPECT_FALSE(PathExists(dir / "1.Read"));
    EXPECT_FALSE(PathExists(dir / "2.read"));
    EXPECT_TRUE(PathExists(dir / "3.Sam"));
}

TEST(FileHelpersTest, AttributesAndVolumes)
{
    TempDir dir;
    WriteFile(dir / "f", "");
    EXPECT_TRUE(ChangeFileAttributes(true, dir / "missing", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(ChangeFileAttributes(true, dir / "f", FILE_ATTRIBUTE_READONLY));
    // Root may write whatever the mode bits say, so write access is expected exactly when the test
    // runs as root.
    EXPECT_EQ(::access((dir / "f").c_str(), W_OK) == 0, ::geteuid() == 0);
    EXPECT_TRUE(ChangeFileAttributes(false, dir / "f", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(::access((dir / "f").c_str(), W_OK), 0);

    for (const char* p : {"C:", "relative/path", "\\\\SERVER\\SHARE\\X", "/abs/path/"})
        EXPECT_EQ(GetUNCPath(p), p);

    const uint32_t here = GetVolumeSerialNumber(dir / "f");
    EXPECT_NE(here, 0u);
    // For a path that does not exist yet the answer comes from the volume it would lie on. A
    // relative path gives 0.
    EXPECT_EQ(GetVolumeSerialNumber(dir / "not/yet/there"), here);
    EXPECT_EQ(GetVolumeSerialNumber("relative/path"), 0u);
    // /proc is a file system of its own, so its number must differ.
    EXPECT_NE(GetVolumeSerialNumber("/proc/self"), here);
}

} // namespace
