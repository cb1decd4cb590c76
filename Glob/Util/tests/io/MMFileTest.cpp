/*
 * Checks CFile, CMMFile and the ini reader of CPropertyMap against real files in temporary
 * directories. A CMMFile is exercised over a descriptor, over a caller's memory block and over its
 * own mapped view, and ReadLn and GetProfileString run on a file and a block with the same
 * expected results. Some refusals arrive as an exception with a cause, others as false or a null
 * view, and the tests pin down which call does which. Inner scopes matter: they let destructors
 * close a file before its descriptor or its content is checked.
 */
#include "Util/MMFile.h"
#include "Util/PropertyMap.h"

#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Asks the kernel instead of touching the memory: msync fails on an address range that is not
// mapped, so a released view can be probed without a fault. The address has to be page-aligned, as
// the start of a mapping is.
bool IsMapped(void* view)
{
    const long page = sysconf(_SC_PAGESIZE);
    return msync(view, static_cast<size_t>(page), MS_ASYNC) == 0;
}

// The i / 251 term shifts the sequence a little further all the time, so neighbouring 256-byte
// blocks differ: byte 0 is 0, byte 256 is 1. A copy that repeats or swaps such blocks would not
// compare equal.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// Temporary files of the test go into its own directory.
class TempFiles : public ::testing::Test {
protected:
    // Runs after both members are constructed, so tmpDir exists before TMPDIR is changed here.
    // Members are destroyed in reverse order, tmpDir before dir.
    void SetUp() override { setenv("TMPDIR", dir.Path().c_str(), 1); }
    TempDir dir;
    testsupport::ScopedEnv tmpDir{"TMPDIR"};
};

// Reads a file through a view of its whole length.
class MappedReader : public CMMFile {
public:
    // view is a reference to the caller's pointer and is filled during construction, so the test
    // can look at the mapping from outside, even after Close.
    MappedReader(const char* name, void*& view) : CMMFile(name, modeRead, FILE_MAP_READ, view, false) {}
};

} // namespace

TEST(FileTest, OpenFailuresCarryCauseErrnoAndName)
{
    TempDir dir;
    const std::string missing = dir / "missing.txt";
    CFile f;
    // One exception object serves all the failing calls below, so each of them has to overwrite
    // the cause left by the one before.
    CFileException e;
    EXPECT_FALSE(f.Open(missing.c_str(), CFile::modeRead, &e));
    EXPECT_EQ(e.GetCause(), CFileException::fileNotFound);
    EXPECT_EQ(e.GetOsError(), ENOENT);
    EXPECT_EQ(e.GetFileName(), missing);
    EXPECT_FALSE(f.IsOpen());

    // A plain read-only open() of a directory succeeds on POSIX, so this refusal cannot simply be
    // passed on from that call.
    EXPECT_FALSE(f.Open(dir.Path().c_str(), CFile::modeRead, &e)); // a directory
    EXPECT_EQ(e.GetCause(), CFileException::accessDenied);
    // modeCreate makes the file but not the missing directory "x" above it, hence fileNotFound
    // although creation was asked for.
    EXPECT_FALSE(f.Open((dir / "x/y").c_str(), CFile::modeReadWrite | CFile::modeCreate, &e));
    EXPECT_EQ(e.GetCause(), CFileException::fileNotFound);
    EXPECT_FALSE(f.Open((dir / "f").c_str(), 3, &e)); // no such access mode
    EXPECT_EQ(e.GetCause(), CFileException::generic);

    // The constructor has no return value to report with, so the same failure arrives as a thrown
    // exception. FAIL also leaves the test function at once.
    try {
        CFile thrown(missing.c_str(), CFile::modeRead);
        FAIL() << "no exception";
    } catch (const CFileException& ex) {
        EXPECT_EQ(ex.GetCause(), CFileException::fileNotFound);
    }
    EXPECT_THROW(CMMFile(missing.c_str(), CFile::modeRead), CFileException);
}

TEST(FileTest, ReadWriteSeekAndLength)
{
    TempDir dir;
    const std::string path = dir / "data.bin";
    {
        CFile f(path.c_str(), CFile::modeReadWrite | CFile::modeCreate | CFile::shareDenyWrite);
        // With the close-on-exec flag set, a program started by this process does not inherit the
        // descriptor.
        EXPECT_NE(fcntl(f.GetHandle(), F_GETFD) & FD_CLOEXEC, 0);
        f.Write("hello world", 11);
        EXPECT_EQ(f.GetLength(), 11u);
        EXPECT_EQ(f.GetPosition(), 11u);
        // Length 11 minus 5 gives position 6, the start of "world". For a file the offset from the
        // end is signed, so going back needs a negative value.
        EXPECT_EQ(f.Seek(-5, CFile::end), 6u);
        char buf[16] = {};
        // Asking for 16 bytes with 5 left returns 5 and no error. The zeroed buffer supplies the
        // terminator that EXPECT_STREQ needs.
        EXPECT_EQ(f.Read(buf, sizeof buf), 5u);
        EXPECT_STREQ(buf, "world");
        // The read left the position at 11, so 3 back is 8.
        EXPECT_EQ(f.Seek(-3, CFile::current), 8u);
        EXPECT_EQ(f.Seek(2, CFile::begin), 2u);
        // Cuts "hello world" to "hell", which is read back by path after the scope ends.
        f.SetLength(4);
        EXPECT_EQ(f.GetLength(), 4u);
        f.Flush();
        EXPECT_EQ(f.GetFilePath(), path);
        EXPECT_EQ(f.GetFileName(), "data.bin");
        EXPECT_EQ(f.GetFileTitle(), "data");
        try {
            f.Seek(-1, CFile::begin);
            FAIL() << "no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.GetCause(), CFileException::badSeek);
        }
        // 7 is none of the three origins; an unknown origin throws even with offset 0.
        EXPECT_THROW(f.Seek(0, 7), CFileException);
        f.Close();
        EXPECT_FALSE(f.IsOpen());
        // Calls on a closed file report invalidFile instead of returning a length of 0.
        try {
            f.GetLength();
            FAIL() << "no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.GetCause(), CFileException::invalidFile);
        }
    }
    EXPECT_EQ(ReadFile(path), "hell");
    {
        // modeCreate alone empties an existing file; modeNoTruncate keeps it. Opening cut while
        // keep is still open shows both: keep sees 4 bytes first and 0 afterwards, as the length
        // comes from the file itself and not from a stored value.
        CFile keep(path.c_str(), CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate);
        EXPECT_EQ(keep.GetLength(), 4u);
        CFile cut(path.c_str(), CFile::modeWrite | CFile::modeCreate);
        EXPECT_EQ(keep.GetLength(), 0u);
    }
    {
        CFile ro(path.c_str(), CFile::modeRead);
        // The file may be written by its owner, but this object was opened for reading only; that
        // mismatch is reported as accessDenied.
        try {
            ro.Write("x", 1);
            FAIL() << "no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.GetCause(), CFileException::accessDenied);
        }
    }
}

TEST(FileTest, DescriptorsDuplicatesAndLocks)
{
    TempDir dir;
    const std::string path = dir / "f";
    WriteFile(path, "0123456789");
    // Declared outside the block so that the number can still be checked after f is destroyed.
    int fd;
    {
        CFile f(path.c_str(), CFile::modeReadWrite);
        fd = f.GetHandle();
        auto dup = f.Duplicate();
        f.Seek(4, CFile::begin);
        EXPECT_EQ(dup->GetPosition(), 4u); // the position is shared
        EXPECT_EQ(dup->GetFilePath(), f.GetFilePath());

        // A second, independent open of the same file. Classic fcntl locks belong to the process
        // and would never conflict here, so the test requires locks that belong to the open file.
        CFile other(path.c_str(), CFile::modeReadWrite);
        // Locks bytes 0 to 4. The request for bytes 2 and 3 overlaps and fails, while bytes 5 to 9
        // only touch the range and can be locked.
        f.LockRange(0, 5);
        try {
            other.LockRange(2, 2);
            FAIL() << "no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.GetCause(), CFileException::lockViolation);
        }
        other.LockRange(5, 5);
        f.UnlockRange(0, 5);
        // The same range that was refused above is free once f has unlocked it.
        other.LockRange(2, 2);
    }
    EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed by the destructor

    const int raw = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        // Built on an existing descriptor, the object reads through it but does not own it: the
        // destructor leaves raw open, and the test has to close it.
        CMMFile over(raw);
        char c = 0;
        EXPECT_EQ(over.Read(&c, 1), 1u);
        EXPECT_EQ(c, '0');
    }
    EXPECT_NE(fcntl(raw, F_GETFD), -1); // a given descriptor stays the caller's
    close(raw);
}

TEST(MMFileTest, MemoryBlockSeekAndRead)
{
    const char block[5] = {'a', 'b', 'c', 'd', 'e'};
    // Origins are 0 for the beginning, 1 for the current position and 2 for the end. From the end
    // of a block the sign of the offset is ignored: both 1 and -1 lead to 5 - 1 = 4, and both 6
    // and -6 are bad seeks. The position just behind the last byte, 5, is still valid.
    struct Case {
        long long start; // position before the seek
        long long offset;
        unsigned from;
        long long expected; // -1: bad seek
    } cases[] = {
        {0, 2, 0, 2},   {0, 1, 2, 4},   {0, -1, 2, 4},  {0, 6, 0, -1},  {0, 5, 0, 5},
        {0, 0, 2, 5},   {0, 5, 2, 0},   {0, 6, 2, -1},  {0, -6, 2, -1}, {2, 3, 1, 5},
        {2, 4, 1, -1},  {2, -2, 1, 0},  {2, -3, 1, -1}, {0, -1, 0, -1}, {0, 0, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.offset << " " << c.from);
        CMMFile f(CMMFile::MemoryBlock{block, sizeof block});
        f.Seek(c.start, CFile::begin);
        if (c.expected < 0) {
            try {
                f.Seek(c.offset, c.from);
                ADD_FAILURE() << "no exception";
            } catch (const CFileException& e) {
                EXPECT_EQ(e.GetCause(), CFileException::badSeek);
            }
            // A refused seek leaves the position where it was.
            EXPECT_EQ(f.GetPosition(), static_cast<uint64_t>(c.start));
        } else {
            EXPECT_EQ(f.Seek(c.offset, c.from), static_cast<uint64_t>(c.expected));
            EXPECT_EQ(f.GetPosition(), static_cast<uint64_t>(c.expected));
        }
    }

    CMMFile f(CMMFile::MemoryBlock{block, sizeof block});
    EXPECT_TRUE(f.IsMemoryBacked());
    EXPECT_TRUE(f.IsReadOnly());
    EXPECT_EQ(f.GetLength(), 5u);
    f.Seek(2, CFile::begin);
    char buf[10] = {};
    // Preset to the opposite of the expected result, so the call must really write it: only 3 of
    // the 10 bytes asked for are left after position 2.
    bool full = true;
    EXPECT_EQ(f.Read(buf, 10, full), 3u);
    EXPECT_FALSE(full);
    EXPECT_EQ(std::string(buf, 3), "cde");
    // Reading at the end gives 0 bytes, not an exception.
    EXPECT_EQ(f.Read(buf, 10), 0u);
    f.Seek(0, CFile::begin);
    // The flag can also be an int, which is set to 1 when the whole amount was read.
    int fullInt = 0;
    EXPECT_EQ(f.Read(buf, 2, fullInt), 2u);
    EXPECT_EQ(fullInt, 1);
}

TEST(MMFileTest, MemoryBlockRefusesFileOperations)
{
    const char block[] = "xyz";
    // Length 3 leaves out the terminator of the literal; the block is taken by its length, not as
    // a C string.
    CMMFile f(CMMFile::MemoryBlock{block, 3});
    EXPECT_THROW(f.Write("a", 1), CNotSupportedException);
    EXPECT_THROW(f.SetLength(1), CNotSupportedException);
    EXPECT_THROW(f.Duplicate(), CNotSupportedException);
    EXPECT_THROW(f.LockRange(0, 1), CNotSupportedException);
    EXPECT_THROW(f.UnlockRange(0, 1), CNotSupportedException);
    // The operations that would change, duplicate or lock a file throw, but Flush is accepted, so
    // general code may call it on a block too.
    EXPECT_NO_THROW(f.Flush());
    EXPECT_EQ(f.GetFileName(), "");
    EXPECT_EQ(f.GetFilePath(), "");
    EXPECT_EQ(f.GetFileTitle(), "");
    // Filled with old values on purpose: the failed Open has to reset cause, error number and
    // name, not only return false.
    CFileException e(CFileException::diskFull, 5, "old");
    EXPECT_FALSE(f.Open("/dev/null", CFile::modeRead, &e));
    EXPECT_EQ(e.GetCause(), CFileException::generic);
    EXPECT_EQ(e.GetOsError(), 0);
    EXPECT_EQ(e.GetFileName(), "");
    // These two report refusal by returning false, unlike Write and SetLength above, which throw.
    EXPECT_FALSE(f.CreateTempFile("PQ_"));
    EXPECT_FALSE(f.AddBlock("a", 1));

    void* view = nullptr;
    unsigned int size = 0;
    // No mapping is made for a block: the view is the caller's own memory, so the map count stays
    // 0 and there is nothing to release.
    f.MapIt(CMMFile::FILE_MAP_READ, view, &size);
    EXPECT_EQ(view, static_cast<const void*>(block));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(f.GetMapCount(), 0);
    // The block is read-only, so write access is refused by clearing both outputs, which still
    // held the results of the call before.
    f.MapIt(CMMFile::FILE_MAP_WRITE, view, &size);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(size, 0u);

    f.Close(); // forgets the block
    EXPECT_FALSE(f.IsMemoryBacked());
    EXPECT_THROW(f.GetLength(), CFileException);
    try {
        // A null address with a nonzero length is refused at construction, before a read could
        // follow it.
        CMMFile bad(CMMFile::MemoryBlock{nullptr, 4});
        FAIL() << "no exception";
    } catch (const CFileException& ex) {
        EXPECT_EQ(ex.GetCause(), CFileException::generic);
    }
}

TEST(MMFileTest, MappingIsCountedAndShared)
{
    TempDir dir;
    const std::string empty = dir / "empty", data = dir / "data";
    WriteFile(empty, "");
    WriteFile(data, "mapped text");

    CMMFile e(empty.c_str(), CFile::modeRead);
    // Both outputs start with false values, so the checks prove that MapIt clears them. An empty
    // file cannot be mapped, since mmap rejects length 0, and the refused attempt is not counted.
    void* view = &e;
    unsigned int size = 9;
    e.MapIt(CMMFile::FILE_MAP_READ, view, &size);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(e.GetMapCount(), 0);

    CMMFile closed;
    closed.MapIt(CMMFile::FILE_MAP_READ, view, &size);
    EXPECT_EQ(view, nullptr);

    CMMFile f(data.c_str(), CFile::modeRead);
    void* first = nullptr;
    void* second = nullptr;
    f.MapIt(CMMFile::FILE_MAP_READ, first, &size);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(std::string(static_cast<char*>(first), size), "mapped text");
    // A caller asking for more access still gets the read-only view made first, so the access
    // passed here says nothing about whether the memory may be written. The size output is
    // optional.
    f.MapIt(CMMFile::FILE_MAP_ALL_ACCESS, second, nullptr); // the existing view, whatever the access
    EXPECT_EQ(second, first);
    EXPECT_EQ(f.GetMapCount(), 2);
    // Each MapIt needs its own UnMapIt. The first release only lowers the count from 2 to 1, and
    // the view stays readable for the other user; the second one unmaps it.
    f.UnMapIt();
    EXPECT_EQ(f.GetMapCount(), 1);
    EXPECT_TRUE(IsMapped(first));
    EXPECT_EQ(static_cast<char*>(first)[0], 'm');
    f.UnMapIt();
    EXPECT_EQ(f.GetMapCount(), 0);
    EXPECT_FALSE(IsMapped(first));
    f.UnMapIt(); // never below 0
    EXPECT_EQ(f.GetMapCount(), 0);

    f.MapIt(CMMFile::FILE_MAP_READ, first, &size);
    f.MapIt(CMMFile::FILE_MAP_READ, second, &size);
    // Two mappings are outstanding, yet one Close drops both. Pointers obtained from MapIt must
    // not be used after it.
    f.Close(); // releases every mapping
    EXPECT_FALSE(IsMapped(first));
    EXPECT_EQ(f.GetMapCount(), 0);
}

TEST(MMFileTest, MappingAccessModes)
{
    TempDir dir;
    const std::string path = dir / "data";
    WriteFile(path, "abcdef");
    {
        CMMFile ro(path.c_str(), CFile::modeRead);
        EXPECT_TRUE(ro.IsReadOnly());
        void* view = nullptr;
        ro.MapIt(CMMFile::FILE_MAP_WRITE, view, nullptr); // needs write access
        EXPECT_EQ(view, nullptr);
        // Copy access works on a file opened for reading because the changes stay in private
        // pages; the 'X' written below never reaches the file.
        ro.MapIt(CMMFile::FILE_MAP_COPY, view, nullptr); // a private copy
        ASSERT_NE(view, nullptr);
        static_cast<char*>(view)[0] = 'X';
        ro.UnMapIt();
    }
    EXPECT_EQ(ReadFile(path), "abcdef");
    {
        // Mapping needs a descriptor that can be read, even for a view meant for writing, so a
        // write-only file yields no view.
        CMMFile wo(path.c_str(), CFile::modeWrite);
        void* view = &wo;
        wo.MapIt(CMMFile::FILE_MAP_READ, view, nullptr);
        EXPECT_EQ(view, nullptr);
    }
    {
        CMMFile rw(path.c_str(), CFile::modeReadWrite);
        EXPECT_FALSE(rw.IsReadOnly());
        void* view = nullptr;
        unsigned int size = 0;
        rw.MapIt(CMMFile::FILE_MAP_WRITE, view, &size);
        ASSERT_NE(view, nullptr);
        // Written through the shared view, this turns "abcdef" into "aBcdef" in the file itself.
        static_cast<char*>(view)[1] = 'B';
        // A file cut below its view would fault the view's readers: refused.
        try {
            rw.SetLength(2);
            FAIL() << "no exception";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.GetCause(), CFileException::sharingViolation);
        }
        rw.SetLength(8); // growing is fine; the shared view keeps its length
        void* again = nullptr;
        // The file now has 8 bytes, but the existing view is handed out again with the 6 bytes it
        // was made with. Seeing the new length takes a release of all users and a new MapIt.
        rw.MapIt(CMMFile::FILE_MAP_READ, again, &size);
        EXPECT_EQ(again, view);
        EXPECT_EQ(size, 6u);
        // Two calls, one for each MapIt that succeeded. SetLength(6) then drops the two bytes that
        // growing added, so the final comparison sees six characters.
        rw.UnMapIt();
        rw.UnMapIt();
        rw.SetLength(6);
    }
    EXPECT_EQ(ReadFile(path), "aBcdef");
}

TEST(MMFileTest, ReadsThroughItsOwnView)
{
    TempDir dir;
    const std::string path = dir / "script.prg";
    WriteFile(path, "first\r\nsecond");
    void* view = nullptr;
    MappedReader r(path.c_str(), view);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(r.IsMemoryBacked());
    // 5 characters, 2 for the line end and 6 more make 13.
    EXPECT_EQ(r.GetLength(), 13u);
    std::string line;
    bool end = false;
    r.ReadLn(line, end);
    EXPECT_EQ(line, "first");
    r.ReadLn(line, end);
    EXPECT_EQ(line, "second");
    EXPECT_TRUE(end);
    // The reader holds its own mapping, so Close must release it without an UnMapIt from the
    // caller.
    r.Close();
    EXPECT_FALSE(IsMapped(view));
}

TEST(MMFileTest, ReadLnOverFileAndBlock)
{
    TempDir dir;
    // What one ReadLn call should give. consumed counts the line ends skipped before the text,
    // while the line end behind the text is left for the next call: in "a\r\n\r\nb" the first call
    // takes 1 byte, the second 4 + 1 = 5. Empty lines are therefore never returned as such. A zero
    // byte ends the data, and what follows it is not read.
    struct Line {
        std::string text;
        bool end;
        unsigned int consumed;
    };
    // Longer than the 1024 characters one call returns. The rest, 1500 - 1024 = 476, comes from
    // the next call with no mark that it continues the same line.
    const std::string longLine(1500, 'x');
    struct Case {
        std::string content;
        std::vector<Line> lines;
    } cases[] = {
        {"a\r\n\r\nb", {{"a", false, 1}, {"b", true, 5}}},
        {"a\n", {{"a", false, 1}, {"", true, 1}}},
        {"", {{"", true, 0}}},
        {"\r\n\n", {{"", true, 3}}},
        {std::string("one\0two", 7), {{"one", false, 3}, {"", true, 1}}},
        {std::string("\n\0x", 3), {{"", true, 2}}},
        {longLine + "\r\nend", {{std::string(1024, 'x'), false, 1024}, {std::string(476, 'x'), false, 476}, {"end", true, 5}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string path = dir / ("lines" + std::to_string(n++));
        WriteFile(path, c.content);
        CMMFile file(path.c_str(), CFile::modeRead);
        // The block points into c.content, which has to stay alive and unchanged while the object
        // is used.
        CMMFile block(CMMFile::MemoryBlock{c.content.data(), c.content.size()});
        for (CMMFile* f : {&file, &block}) {
            for (const Line& expected : c.lines) {
                // Old text and a fresh flag for each call show that ReadLn replaces the string
                // rather than appending to it, and sets end itself.
                std::string line = "old";
                bool end = false;
                EXPECT_EQ(f->ReadLn(line, end), expected.consumed);
                EXPECT_EQ(line, expected.text);
                EXPECT_EQ(end, expected.end);
            }
        }
    }
}

TEST(MMFileTest, GetProfileStringMatchesKeysLiterally)
{
    TempDir dir;
    const std::string path = dir / "ErrTest.Txt";
    // Holds near misses on purpose: "[ 2 ]" is a different section from "[2]", "UKX" comes before
    // "UK", and "UX" comes before "U." in section 3, so a look-up that trims section names,
    // compares prefixes or treats the dot as a pattern would return the wrong value.
    const std::string ini = "[1]\r\nUK=one\r\n[ 2 ]\r\nUK=spaced\r\n[2]\r\nUKX=1\r\nUK = \"abc\"\r\nU.=dot\r\n"
                            "GR=  'quoted'  \r\n[3]\r\nUX=1\r\nU.=three";
    WriteFile(path, ini);
    CMMFile file(path.c_str(), CFile::modeRead);
    file.Seek(5, CFile::begin);
    CMMFile block(CMMFile::MemoryBlock{ini.data(), ini.size()});
    // Keys match without regard to case, and blanks and one pair of quotes around a value are
    // removed. A missing section or key, or a null one, leads to the default, and a null default
    // counts as empty.
    struct Case {
        const char* section;
        const char* key;
        const char* dflt;
        const char* value;
    } cases[] = {
        {"2", "uk", "-", "abc"},
        {"2", "U.", "-", "dot"},
        {"2", "GR", "-", "quoted"},
        {"3", "U.", "-", "three"},   // last line without a line end
        {"3", "U*", "-", "-"},       // no pattern: "U*" is not "UX"
        {"3", "UK", "-", "-"},
        {"1", "UK", "-", "one"},
        {"4", "UK", " \"d\" ", "d"}, // the default is cleaned like a value
        {"", "UK", "-", "-"},
        {nullptr, "UK", "-", "-"},
        {"2", nullptr, nullptr, ""},
    };
    for (CMMFile* f : {&file, &block}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "/" + (c.key ? c.key : "(null)"));
            char buf[64];
            // The result is the length of the text without its terminator.
            EXPECT_EQ(f->GetProfileString(c.section, c.key, c.dflt, buf, sizeof buf), std::strlen(c.value));
            EXPECT_STREQ(buf, c.value);
        }
    }
    EXPECT_EQ(file.GetPosition(), 5u); // the look-up does not move the file

    char small[3] = {'z', 'z', 'z'};
    // Three bytes hold two characters and the terminator, so "abc" is cut to "ab" and the count is
    // of what was stored. With size 0 nothing is written, not even a terminator.
    EXPECT_EQ(file.GetProfileString("2", "UK", "", small, 3), 2u);
    EXPECT_STREQ(small, "ab");
    small[0] = 'z';
    EXPECT_EQ(file.GetProfileString("2", "UK", "", small, 0), 0u);
    EXPECT_EQ(small[0], 'z');

    // A file cut by someone else is read as it is now.
    WriteFile(path, "[2]\nUK=new\n");
    char buf[16];
    // The file object has stayed open since before the rewrite, so the look-up must take length
    // and content anew and not keep them from earlier calls.
    EXPECT_EQ(file.GetProfileString("2", "UK", "", buf, sizeof buf), 3u);
    EXPECT_STREQ(buf, "new");
    CMMFile closed;
    // A closed file is no error here; the caller simply gets the default.
    EXPECT_EQ(closed.GetProfileString("2", "UK", "dflt", buf, sizeof buf), 4u);
}

TEST_F(TempFiles, CreateTempFileAndAddBlock)
{
    CMMFile t;
    // Only the first three characters of the prefix are used, so the name has the directory, a
    // slash, "PQ_" and six generated characters, as the size check below adds up.
    ASSERT_TRUE(t.CreateTempFile("PQ_LONGER"));
    const std::string path = t.GetFilePath();
    // rfind with position 0 tests only the start of the string, so this means "begins with".
    EXPECT_EQ(path.rfind(dir.Path() + "/PQ_", 0), 0u) << path;
    EXPECT_EQ(path.size(), dir.Path().size() + 1 + 3 + 6);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_NE(fcntl(t.GetHandle(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_FALSE(t.IsReadOnly());
    EXPECT_FALSE(t.CreateTempFile("PQ_")); // already open

    EXPECT_TRUE(t.AddBlock("abc", 3));
    t.Seek(0, CFile::begin);
    EXPECT_TRUE(t.AddBlock("de", 2)); // at the end, wherever the position is
    EXPECT_TRUE(t.AddBlock(nullptr, 0));
    // A null pointer is accepted with length 0 only.
    EXPECT_FALSE(t.AddBlock(nullptr, 1));
    t.Close();
    EXPECT_EQ(ReadFile(path), "abcde"); // stays after Close
    EXPECT_FALSE(t.AddBlock("x", 1));

    CMMFile other, slash;
    ASSERT_TRUE(other.CreateTempFile("PQ_"));
    EXPECT_NE(other.GetFilePath(), path);
    // The slash in the prefix becomes an underscore, so "../" turns into ".._" and the file still
    // lands inside the temporary directory.
    ASSERT_TRUE(slash.CreateTempFile("../"));
    EXPECT_EQ(slash.GetFilePath().rfind(dir.Path() + "/.._", 0), 0u) << slash.GetFilePath();

    CMMFile ro(path.c_str(), CFile::modeRead);
    EXPECT_FALSE(ro.AddBlock("x", 1));

    // TMPDIR is looked up at each call. A directory that does not exist makes creation fail; there
    // is no fallback to another place.
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    CMMFile none;
    EXPECT_FALSE(none.CreateTempFile("PQ_"));
}

TEST_F(TempFiles, CopyFromFileKeepsTheSourcePosition)
{
    const std::string source = dir / "source.bin";
    const std::string content = Pattern(65536);
    WriteFile(source, content);
    CFile src(source.c_str(), CFile::modeRead);
    // A position in the middle shows two things: the copy still covers the source from its first
    // byte, and the source is put back to 1234 afterwards.
    src.Seek(1234, CFile::begin);

    CMMFile copy;
    // The target is not open, so CopyFromFile creates a temporary file for it, recognisable by its
    // "PQ_" prefix.
    ASSERT_TRUE(copy.CopyFromFile(src));
    EXPECT_EQ(src.GetPosition(), 1234u);
    const std::string copyPath = copy.GetFilePath();
    EXPECT_EQ(copyPath.rfind(dir.Path() + "/PQ_", 0), 0u) << copyPath;
    EXPECT_EQ(copy.GetLength(), 65536u);
    copy.Close();
    // Compared inside EXPECT_TRUE so that a mismatch does not print 64 KiB of binary data.
    EXPECT_TRUE(ReadFile(copyPath) == content);

    // Into an open, longer file: replaced, not overlaid.
    const std::string target = dir / "target.bin";
    WriteFile(target, Pattern(100000));
    const std::string small = dir / "small.bin";
    WriteFile(small, "short");
    {
        // The target holds 100000 bytes and the source 5. Without cutting the target, 99995 old
        // bytes would remain behind "short".
        CMMFile t(target.c_str(), CFile::modeReadWrite);
        CFile s(small.c_str(), CFile::modeRead);
        ASSERT_TRUE(t.CopyFromFile(s));
        EXPECT_EQ(s.GetPosition(), 0u);
    }
    EXPECT_EQ(ReadFile(target), "short");

    CFile closedSource;
    CMMFile t2;
    // The source is checked before a target is created, so the failed call leaves no open
    // temporary file in t2.
    EXPECT_FALSE(t2.CopyFromFile(closedSource));
    EXPECT_FALSE(t2.IsOpen());
    CMMFile block(CMMFile::MemoryBlock{"abc", 3});
    EXPECT_FALSE(block.CopyFromFile(src));
    EXPECT_EQ(src.GetPosition(), 1234u);
}

TEST(PropertyMapIni, ReadIniFile)
{
    TempDir dir;
    const std::string path = dir / "Port.ini";
    WriteFile(path, "Top=0\r\n"
                    "[Other]\r\nBaud=1\r\n"
                    "  [ Port ]  \r\n"
                    "; comment\r\n"
                    "Baudrate = 9600\r\n"
                    "2bad=1\r\n"
                    "Tabbed = a\\tb\r\n"
                    "Path = C:\\\\temp\\\\\r\n"
                    "List = x, Second=2\r\n"
                    "\r\n\r\n"
                    "[other]\r\nLate=1\r\n"
                    "[port]\r\nKey=1");
    CPropertyMap map;
    // The section name ignores case and blanks, and sections of the same name are merged: "[ Port
    // ]" and the later "[port]" both contribute. Keys are stored in upper case, "2bad" is dropped,
    // backslash escapes in values are decoded, and a comma starts another property, so the List
    // line yields LIST and SECOND. Blank lines do not end a section; the next header does.
    EXPECT_EQ(map.ReadIniFile(path.c_str(), "PORT"), 0u);
    EXPECT_EQ(map.Entries(), (std::map<std::string, std::string>{{"BAUDRATE", "9600"},
                                                                  {"TABBED", "a\tb"},
                                                                  {"PATH", "C:\\temp\\"},
                                                                  {"LIST", "x"},
                                                                  {"SECOND", "2"},
                                                                  {"KEY", "1"}}));
    CPropertyMap all;
    // A null section takes the entries of all sections, including "Top", which stands before the
    // first header.
    EXPECT_EQ(all.ReadIniFile(path.c_str(), nullptr), 0u);
    EXPECT_EQ(all["Top"], "0");
    EXPECT_EQ(all["Late"], "1");
    EXPECT_EQ(all["Baud"], "1");
    EXPECT_EQ(all["Key"], "1");

    CPropertyMap none;
    EXPECT_EQ(none.ReadIniFile((dir / "missing.ini").c_str(), "Port"), PM_ERR_FILE_OPEN);
    EXPECT_EQ(none.ReadIniFile(dir.Path().c_str(), "Port"), PM_ERR_FILE_OPEN);
    // A null file name or an empty section name is not an error but reads nothing, which the count
    // of 0 confirms. An empty section thus differs from a null one.
    EXPECT_EQ(none.ReadIniFile(nullptr, "Port"), 0u);
    EXPECT_EQ(none.ReadIniFile(path.c_str(), ""), 0u);
    EXPECT_EQ(none.GetCount(), 0u);

    const std::string lastLine = dir / "last.ini";
    // The last line has no line end and must still be taken.
    WriteFile(lastLine, "[S]\nKey=1");
    EXPECT_EQ(none.ReadIniFile(lastLine.c_str(), "s"), 0u);
    EXPECT_EQ(none["KEY"], "1");
}
