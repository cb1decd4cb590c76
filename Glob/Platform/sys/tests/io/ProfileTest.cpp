/*
 * Exercises reading and writing of ini files through the sys profile functions, on real files in a
 * temporary directory made by each test. The first tests compare look-ups and exact file bytes
 * with expected text, covering names, quotes, buffer sizes, line ends and batches of writes. Later
 * ones check file modes and writers running at the same time in threads and processes. The last
 * ones start a child while a reader or writer has files open and ask it which of them it
 * inherited.
 */
#include "platform/sys/Profile.h"

#include "io/FileModes.h"
#include "io/TwoWriters.h"
#include "platform/sys/LockFile.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using filemodes::ModeOf;
using filemodes::ScopedUmask;

TEST(Profile, ReadsLikeTheWindowsProfileFunctions)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    // The section Logging comes twice in different case, and the last line has no line end; both
    // matter to the look-ups below.
    WriteFile(ini, "; comment\r\n[Logging]\r\n  enabled = 12abc \r\nLogFile = \"/tmp/x y.log\"\r\n"
                   "Quoted='a'\r\nMixed=\"b'\r\n[logging]\r\nEnabled=99\r\n[Trace]\r\nEnabled=-3\r\n"
                   "Empty=\r\nText=abc");
    // The value "12abc" is read as far as its digits go, giving 12. The 99 in the second [logging]
    // is not reached.
    EXPECT_EQ(sys::GetPrivateProfileInt("LOGGING", "Enabled", 7, ini), 12);
    EXPECT_EQ(sys::GetPrivateProfileString("Logging", "logfile", "", ini), "/tmp/x y.log");
    EXPECT_EQ(sys::GetPrivateProfileString("Logging", "Quoted", "", ini), "a");
    // Quotes are removed only as a matching pair; this value opens with one kind and closes with
    // the other, so both stay.
    EXPECT_EQ(sys::GetPrivateProfileString("Logging", "Mixed", "", ini), "\"b'");
    EXPECT_EQ(sys::GetPrivateProfileInt("Trace", "Enabled", 7, ini), -3);
    // A key that is present but has no number gives 0. The default 7 is only for a key that is
    // absent, as in the next check.
    EXPECT_EQ(sys::GetPrivateProfileInt("Trace", "Text", 7, ini), 0);
    EXPECT_EQ(sys::GetPrivateProfileInt("Trace", "Missing", 7, ini), 7);
    EXPECT_EQ(sys::GetPrivateProfileString("Trace", "Empty", "d", ini), "");
    EXPECT_EQ(sys::GetPrivateProfileString("Trace", "Missing", "d", ini), "d");
    EXPECT_EQ(sys::GetPrivateProfileString("Nope", "Enabled", "d", ini), "d");
    EXPECT_EQ(sys::GetPrivateProfileString("Trace", "Enabled", "d", dir / "missing.ini"), "d");
}

TEST(Profile, WritesKeepTheRestOfTheFile)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    WriteFile(ini, "[A]\r\nx=1\r\n; note\r\n\r\n[B]\r\ny=2\r\n");
    // A changed key keeps its place but takes the caller's spelling, so x=1 becomes X=10. A new
    // key goes after the section's last line that is not blank, here the note, so the blank line
    // before [B] stays. A null value deletes the key and leaves the header.
    ASSERT_TRUE(sys::WritePrivateProfileString("a", "X", "10", ini));
    ASSERT_TRUE(sys::WritePrivateProfileString("A", "z", "3", ini));
    ASSERT_TRUE(sys::WritePrivateProfileString("C", "w", "4", ini));
    ASSERT_TRUE(sys::WritePrivateProfileString("B", "y", nullptr, ini));
    EXPECT_EQ(ReadFile(ini), "[A]\r\nX=10\r\n; note\r\nz=3\r\n\r\n[B]\r\n[C]\r\nw=4\r\n");
    // A null key deletes the whole section, header included.
    ASSERT_TRUE(sys::WritePrivateProfileString("B", nullptr, nullptr, ini));
    EXPECT_EQ(ReadFile(ini), "[A]\r\nX=10\r\n; note\r\nz=3\r\n\r\n[C]\r\nw=4\r\n");

    const std::string fresh = dir / "new.ini";
    ASSERT_TRUE(sys::WritePrivateProfileString("S", "k", "v", fresh));
    EXPECT_EQ(ReadFile(fresh), "[S]\r\nk=v\r\n");
    EXPECT_FALSE(sys::WritePrivateProfileString("S", "k", "v", dir / "no/such/dir.ini"));
}

namespace {

// Descriptors of this process open on `path`.
int OpenCount(const std::string& path)
{
    // Each entry of /proc/self/fd is a link to the open file, so the given path must be spelled as
    // the system reports it.
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor may be closed by another thread during the walk. With an error code the
        // failed read gives an empty path, which does not match, instead of an exception.
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec) == path)
            ++count;
    }
    return count;
}

// The files under `dir` that a child process started now has open.
std::vector<std::string> InheritedFrom(const std::string& dir)
{
    // The child prints one open file per line and finishes with "end". It is a separate program,
    // so it sees only descriptors that survive exec.
    testsupport::ChildProcess child({testsupport::ProgramDir() + "/profile_peer", "fds"});
    std::vector<std::string> found;
    for (std::string line = child.ReadLine(); line != "end"; line = child.ReadLine()) {
        // An empty line counts as a broken list; without this check a child that died early could
        // keep the loop running forever.
        if (line.empty()) {
            ADD_FAILURE() << "the child's list of descriptors ended early";
            break;
        }
        // The slash keeps a sibling directory whose name merely begins the same from matching.
        if (line.rfind(dir + "/", 0) == 0)
            found.push_back(line);
    }
    EXPECT_EQ(child.Wait(), 0);
    return found;
}

} // namespace

TEST(Profile, ReadsTheDocumentedWindowsCases)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    WriteFile(ini, "top=before any section\r\n"
                   "[ Main ]\r\n"
                   "\tPadded\t=  \t two words \t \r\n"
                   "Dq=\"  in quotes  \"\r\n"
                   "Sq='single'\r\n"
                   "Half=\"open\r\n"
                   "Inner=a \"b\" c\r\n"
                   "Empty=\r\n"
                   "Blank=   \r\n"
                   "First=1\r\n"
                   "first=2\r\n"
                   "Eq=a=b\r\n"
                   "[main]\r\n"
                   "Second=x\r\n"
                   "[Other]\n"
                   "k=v\r\n");
    // Section and key names are trimmed and compared without case, so " MAIN\t" finds "[ Main ]".
    // Of two equal keys the first wins: "first" gives 1, not 2. A default loses its trailing
    // blanks but keeps leading ones, and a line above the first section cannot be found.
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* want;
    } cases[] = {
        {"main", "PADDED", "", "two words"},
        {" MAIN\t", " padded ", "", "two words"},
        {"Main", "Dq", "", "  in quotes  "},
        {"Main", "Sq", "", "single"},
        {"Main", "Half", "", "\"open"},
        {"Main", "Inner", "", "a \"b\" c"},
        {"Main", "Empty", "d", ""},
        {"Main", "Blank", "d", ""},
        {"Main", "first", "", "1"},
        {"Main", "Eq", "", "a=b"},
        {"Main", "Second", "none", "none"}, // the first section of a name counts
        {"Main", "top", "none", "none"},
        {"OTHER", "K", "", "v"},
        {"Main", "Missing", "default  \t ", "default"},
        {"Main", "Missing", "  lead", "  lead"},
        {"Nope", "k", "d ", "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(sys::GetPrivateProfileString(c.section, c.key, c.def, ini), c.want);
        char buf[64];
        // The buffer form returns the length without the terminating zero, so it equals strlen of
        // the text.
        EXPECT_EQ(sys::GetPrivateProfileString(c.section, c.key, c.def, buf, sizeof buf, ini),
                  std::strlen(c.want));
        EXPECT_STREQ(buf, c.want);
    }
}

TEST(Profile, BufferFormCutsValuesAndListsNames)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    WriteFile(ini, "[One]\r\na=1\r\nlonger=12345\r\nA=dup\r\n[two]\r\n[]\r\n[ONE]\r\nx=y\r\n");
    using namespace std::string_literals;
    // A cut value returns size minus 1: "12345" in 5 bytes becomes "1234" and 4. A list ends with
    // two zeros, and its result counts all but the last: One and two take 3+1+3+1 = 8. Cut to 8
    // bytes it becomes "One", zero, "tw" and two zeros, with result 6, which is size minus 2.
    // Repeated names and the empty section name are not listed.
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        unsigned long size;
        // A std::string made with the s suffix keeps the zero bytes inside; a plain character
        // pointer would end at the first one.
        std::string want; // the bytes written
        unsigned long result;
    } cases[] = {
        {"One", "longer", "", 6, "12345\0"s, 5},
        {"One", "longer", "", 5, "1234\0"s, 4},
        {"One", "longer", "", 1, "\0"s, 0},
        {"One", "missing", "default   ", 4, "def\0"s, 3},
        {"One", "missing", nullptr, 8, "\0"s, 0},
        {nullptr, nullptr, "", 32, "One\0two\0\0"s, 8},
        {nullptr, "a", "", 32, "One\0two\0\0"s, 8},
        {nullptr, nullptr, "", 9, "One\0two\0\0"s, 8},
        {nullptr, nullptr, "", 8, "One\0tw\0\0"s, 6},
        {nullptr, nullptr, "", 5, "One\0\0"s, 3},
        {nullptr, nullptr, "", 2, "\0\0"s, 0},
        {"one", nullptr, "", 32, "a\0longer\0\0"s, 9},
        {"one", nullptr, "", 8, "a\0long\0\0"s, 6},
        {"two", nullptr, "d", 8, "\0\0"s, 0},
        {"three", nullptr, "d", 8, "\0\0"s, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "/" +
                     (c.key ? c.key : "(null)") + " size " + std::to_string(c.size));
        char buf[64];
        // The filler makes a write past the given size visible. Sizes in the table must stay below
        // 64, since the byte at that index is read afterwards.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(sys::GetPrivateProfileString(c.section, c.key, c.def, buf, c.size, ini), c.result);
        EXPECT_EQ(std::string(buf, c.want.size()), c.want);
        EXPECT_EQ(buf[c.size], 'x') << "written past the buffer";
    }
    char none = 'x';
    // With a size of 0 there is no room even for the terminating zero, so nothing may be written.
    EXPECT_EQ(sys::GetPrivateProfileString("One", "a", "", &none, 0, ini), 0u);
    EXPECT_EQ(none, 'x');
}

TEST(Profile, WritesChangeOnlyWhatTheyName)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    // Deleting what does not exist succeeds and makes no file. Added lines use the file's own line
    // ends, and CRLF where it has none; a last line without an end gets one first. Blanks around a
    // value are written as given, while those around names are dropped.
    struct Case {
        const char* before; // nullptr: no file
        const char* section;
        const char* key;
        const char* value;
        const char* after; // nullptr: no file
    } cases[] = {
        {nullptr, "S", "k", nullptr, nullptr},
        {nullptr, "S", nullptr, nullptr, nullptr},
        {"[A]\nx=1\n", "B", nullptr, nullptr, "[A]\nx=1\n"},
        {"[A]\nx=1\n", "a", "y", nullptr, "[A]\nx=1\n"},
        {"[A]\nx=1\n", " a ", " X ", "2", "[A]\nX=2\n"},
        {"[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
        {"", "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"[A]\r\nx=1\r\n\r\n[B]\r\n", "A", "y", " padded ", "[A]\r\nx=1\r\ny= padded \r\n\r\n[B]\r\n"},
        {"k=top\r\n[A]\r\n", "A", "k", "1", "k=top\r\n[A]\r\nk=1\r\n"},
        {"[A]\r\nx=1\r\n[B]\r\ny=2\r\n", "a", nullptr, nullptr, "[B]\r\ny=2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before ? c.before : "(no file)") + " " + c.section + "/" +
                     (c.key ? c.key : "(null)") + "=" + (c.value ? c.value : "(null)"));
        std::filesystem::remove(ini);
        if (c.before)
            WriteFile(ini, c.before);
        EXPECT_TRUE(sys::WritePrivateProfileString(c.section, c.key, c.value, ini));
        EXPECT_EQ(std::filesystem::exists(ini), c.after != nullptr);
        if (c.after) {
            EXPECT_EQ(ReadFile(ini), c.after);
        }
    }
    WriteFile(ini, "[A]\r\n");
    // Without a section name the write fails and must leave the file's bytes alone.
    EXPECT_FALSE(sys::WritePrivateProfileString(nullptr, "k", "v", ini));
    EXPECT_EQ(ReadFile(ini), "[A]\r\n");
}

TEST(Profile, ABatchOfWritesReplacesTheFileOnceAndADocumentReadsLikeTheFile)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    WriteFile(ini, "[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
    // The writes apply in order, and an empty optional means what a null pointer means in the
    // single form. x becomes 10, C is added, B goes as a whole, w is added, and the last entry
    // removes x again, which leaves w=5 and the section C.
    const std::vector<sys::ProfileWrite> writes = {
        {"A", "x", "10"}, {"C", "z", " \"q\" "}, {"B", {}, {}}, {"A", "w", "5"}, {"A", "x", {}}};
    ASSERT_TRUE(sys::WritePrivateProfileStrings(writes, ini));
    EXPECT_EQ(ReadFile(ini), "[A]\r\nw=5\r\n[C]\r\nz= \"q\" \r\n");
    EXPECT_FALSE(std::filesystem::exists(ini + ".tmp"));

    // The same changes in memory give the same text and the same look-ups.
    sys::ProfileDocument doc("[A]\r\nx=1\r\n[B]\r\ny=2\r\n");
    // Empty optionals are turned into null pointers, so Apply gets the same delete requests as the
    // batch.
    for (const auto& w : writes)
        doc.Apply(w.section.c_str(), w.key ? w.key->c_str() : nullptr,
                  w.value ? w.value->c_str() : nullptr);
    EXPECT_EQ(doc.Text(), ReadFile(ini));
    EXPECT_EQ(doc.Find("c", "Z"), sys::ReadProfileValue("c", "Z", ini));
    // The text holds the quotes and blanks as written; a look-up trims the blanks first and then
    // removes the pair of quotes, leaving q.
    EXPECT_EQ(doc.Find("C", "z"), std::optional<std::string>("q"));
    EXPECT_EQ(doc.Find("B", "y"), std::nullopt);

    // Nothing to change: the file stays as it is; a file in a missing folder fails.
    EXPECT_TRUE(sys::WritePrivateProfileStrings({{"Q", "k", {}}}, ini));
    EXPECT_FALSE(sys::WritePrivateProfileStrings({{"A", "k", "v"}}, dir / "fehlt/a.ini"));
}

TEST(Profile, NewFilesFollowTheUmaskAndPrivateFilesStayPrivate)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    // A new shared file gets 0666 less the umask: 0666 without 022 is 0644. An existing shared
    // file keeps its mode whatever the umask. A private file ends at 0600 even if it was wider
    // before.
    struct Case {
        mode_t umask;
        mode_t before; // 0: no file
        sys::ProfileFile file;
        mode_t after;
    } cases[] = {
        {022, 0, sys::ProfileFile::Shared, 0644},
        {002, 0, sys::ProfileFile::Shared, 0664},
        {077, 0, sys::ProfileFile::Shared, 0600},
        {000, 0, sys::ProfileFile::Private, 0600},
        {022, 0644, sys::ProfileFile::Private, 0600},
        {000, 0666, sys::ProfileFile::Private, 0600},
        {000, 0600, sys::ProfileFile::Shared, 0600},
        {022, 0664, sys::ProfileFile::Shared, 0664},
        {077, 0640, sys::ProfileFile::Shared, 0640},
    };
    for (const Case& c : cases) {
        // std::to_string prints the modes in decimal, so 0644 shows up as 420 in a failure
        // message.
        SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.before) + " -> " +
                     std::to_string(c.after));
        ScopedUmask mask(c.umask);
        std::filesystem::remove(ini);
        if (c.before) {
            WriteFile(ini, "[S]\r\nold=1\r\n");
            // The mode is set explicitly because the umask in force would cut the one the file was
            // created with.
            ASSERT_EQ(chmod(ini.c_str(), c.before), 0);
        }
        ASSERT_TRUE(sys::WritePrivateProfileString("S", "k", "v", ini, c.file));
        EXPECT_EQ(ModeOf(ini), c.after);
        // This rewrite does not say which kind of file it is, so a private file must keep its 0600
        // through the default as well.
        ASSERT_TRUE(sys::WritePrivateProfileString("S", "k", nullptr, ini));
        EXPECT_EQ(ModeOf(ini), c.after) << "after a rewrite";
    }
}

TEST(Profile, TwoThreadsWritingAtOnceLoseNoKey)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    // Every write reads the whole file and puts back a changed text. Two writers that both read
    // the old text would each drop the other's key, and the check for every key would show it.
    twowriters::FromTwoThreads([&](const std::string& k, const std::string& v) {
        return sys::WritePrivateProfileString("S", k.c_str(), v.c_str(), ini);
    });
    twowriters::ExpectEveryKey(ini, "S");
}

TEST(Profile, TwoProcessesWritingAtOnceLoseNoKey)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    // Separate processes share no memory, so only a lock that works through the file system can
    // keep them apart here.
    twowriters::FromTwoProcesses({"write", ini, "S"});
    twowriters::ExpectEveryKey(ini, "S");
}

TEST(Profile, AWriterWaitsForTheLockAndLeavesNothingToAChild)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    const std::string lockPath = sys::LockFile::PathFor(ini);
    // The test takes the writer's lock by hand, on the same lock file. Close-on-exec keeps this
    // descriptor out of the child's list, so anything found there comes from the writer.
    int held = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::atomic<bool> written{false};
    std::thread writer([&] { written = sys::WritePrivateProfileString("S", "k", "v", ini); });
    // The writer has its own descriptor of the lock file and waits on it.
    EXPECT_TRUE(testsupport::Eventually([&] { return OpenCount(lockPath) == 2; }));
    // The writer is stuck waiting for the lock at this point, so the child certainly starts while
    // the lock file is open.
    EXPECT_EQ(InheritedFrom(dir.Path()), std::vector<std::string>{});
    EXPECT_FALSE(written.load());
    EXPECT_FALSE(std::filesystem::exists(ini));
    // Closing the only descriptor of this open file ends its flock and lets the writer go on. A
    // copy inherited by a child would keep the lock held, which is why none may leak.
    close(held);
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_EQ(sys::GetPrivateProfileString("S", "k", "", ini), "v");
}

TEST(Profile, AReaderLeavesNothingToAChild)
{
    TempDir dir;
    const std::string fifo = dir / "a.ini";
    // A FIFO holds the reader at a known point: the file is open, but its text has not come yet.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened for writing as well, so the reader's open does not wait for us.
    int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    std::string value;
    std::thread reader([&] { value = sys::GetPrivateProfileString("S", "k", "none", fifo); });
    // The reader waits for the file's text with the file open.
    EXPECT_TRUE(testsupport::Eventually([&] { return OpenCount(fifo) == 2; }));
    EXPECT_EQ(InheritedFrom(dir.Path()), std::vector<std::string>{});
    const std::string text = "[S]\r\nk=v\r\n";
    EXPECT_EQ(write(feed, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The reader sees the end of the file only when no writer is left, so this close is what lets
    // it finish.
    close(feed);
    reader.join();
    EXPECT_EQ(value, "v");
}

TEST(Profile, TemporaryFilesOfWritesAreNotInherited)
{
    TempDir dir;
    const std::string ini = dir / "a.ini";
    // A value of 256 KiB makes each write take longer, which raises the chance that a child starts
    // during one.
    const std::string big(256 * 1024, 'x');
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    // The running number changes the value after each success, so the next call has something new
    // to write.
    std::thread writer([&] {
        while (!stop)
            if (sys::WritePrivateProfileString("S", "k", (big + std::to_string(writes)).c_str(), ini))
                ++writes;
    });
    // Children started while the writer has its temporary file open.
    std::vector<std::string> seen;
    // Whether a child starts during a write is a matter of timing, so there are 40 tries and one
    // leaked file in any of them fails the test.
    for (int i = 0; i < 40; ++i) {
        auto found = InheritedFrom(dir.Path());
        seen.insert(seen.end(), found.begin(), found.end());
    }
    stop = true;
    writer.join();
    EXPECT_EQ(seen, std::vector<std::string>{});
    // Shows that writes did succeed meanwhile; an empty list from an idle writer would mean
    // nothing.
    EXPECT_GT(writes.load(), 0);
}
