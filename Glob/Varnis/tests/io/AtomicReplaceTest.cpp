/*
 * Exercises ReplaceFileAtomically on files in a temporary folder of each test's own. The tests
 * replace content through a string or a callback, then look at what the path holds, at its mode
 * bits and at the folder listing, where a leftover temporary file would show up. They cover a new
 * file, an existing one, a callback that throws, a missing folder and a reader that is still open.
 * The last test hands over to a shared helper that kills the writer.
 */
#include "Varnis/FileHelpers.h"
#include "Varnis/VarnisException.h"
#include "Varnis/VarnisFile.h"
#include "common/ReplaceCrash.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::vector<std::string> Entries(const TempDir& dir)
{
    std::vector<std::string> names;
    FindFiles(dir.Path(), names, "*", false);
    return names;
}

TEST(AtomicReplaceTest, NewFileFollowsTheUmaskAndAReplacedOneKeepsItsMode)
{
    TempDir dir;
    const std::string path = dir / "Archive.PQArch";
    // The umask belongs to the whole process, so it is put back right after the call. 0666 without
    // the bits of 022 gives the 0644 expected below.
    const mode_t mask = ::umask(022);
    ReplaceFileAtomically(path, std::string_view("first"));
    ::umask(mask);
    EXPECT_EQ(ReadFile(path), "first");
    EXPECT_EQ(ModeOf(path), 0644u);

    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ReplaceFileAtomically(path, std::string_view("second, longer"));
    EXPECT_EQ(ReadFile(path), "second, longer");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{path});
}

TEST(AtomicReplaceTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    TempDir dir;
    const std::string path = dir / "Archive.PQArch";
    WriteFile(path, "old");
    // The callback fails after seven bytes are written, and its own exception type must reach the
    // caller.
    EXPECT_THROW(ReplaceFileAtomically(path,
                                       [](CVarnisFile& f) {
                                           f.Write("partial", 7);
                                           throw std::runtime_error("disk full");
                                       }),
                 std::runtime_error);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{path});
}

TEST(AtomicReplaceTest, MissingFolderThrowsAndCreatesNothing)
{
    TempDir dir;
    EXPECT_THROW(ReplaceFileAtomically(dir / "no/such/file", std::string_view("x")),
                 CVarnisException);
    EXPECT_TRUE(Entries(dir).empty());
}

TEST(AtomicReplaceTest, AReaderKeepsTheContentItOpened)
{
    TempDir dir;
    const std::string path = dir / "ConfData.Inf";
    WriteFile(path, "old content");
    CVarnisFile reader;
    ASSERT_TRUE(reader.Open(path, CFile::modeRead));
    // The reader opened the path before this call, so it must go on seeing the old content while
    // the path already leads to the new one.
    ReplaceFileAtomically(path, std::string_view("new content, written while read"));
    char buf[64] = {};
    EXPECT_EQ(std::string(buf, reader.Read(buf, sizeof buf)), "old content");
    EXPECT_EQ(ReadFile(path), "new content, written while read");
}

TEST(AtomicReplaceTest, WriterKilledAtRandomMomentsLeavesAWholeVersion)
{
    varnistest::RunReplaceCrashTest(20);
}

} // namespace
