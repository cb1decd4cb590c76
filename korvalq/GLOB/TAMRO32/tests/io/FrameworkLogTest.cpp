// The framework's own log file.
#include "Tamro32/Log.h"

#include "Util/Log.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Drives the framework's log through its whole life: switching output on and off, appending lines,
// refusing symbolic links, and losing lines when the file is gone or full. The tests name a file
// in a temporary directory, log to it and compare its exact bytes. The current name and the on/off
// state belong to the process, so they carry over from one call, and one test, to the next.
TEST(FrameworkLog, NullBeforeAnyNameLeavesOutputOff)
{
    // The log keeps the last name for the process: a process of its own
    // has never had one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations that fail in the child process are not counted in the parent, so the exit code
    // carries the result: 1 if anything failed, else 0.
    EXPECT_EXIT(
        {
            tamro::EnableLogOutput(nullptr);
            EXPECT_FALSE(tamro::IsLogOutputEnabled());
            TempDir dir;
            tamro::EnableLogOutput((dir / "fehlt/log.txt").c_str()); // cannot be created
            EXPECT_FALSE(tamro::IsLogOutputEnabled());
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FrameworkLog, LinesAppendToAnExistingFileWithoutAHeader)
{
    TempDir dir;
    const std::string log = dir / "tamro.log";
    WriteFile(log, "alt\r\n");
    tamro::EnableLogOutput(log.c_str());
    ASSERT_TRUE(tamro::IsLogOutputEnabled());
    tamro::LogMsgLn("x=%d", 5);
    tamro::LogMsg("x=%d", 5);
    // LogMsgLn ends its line with CR LF and LogMsg adds nothing, which is why the next text logged
    // joins this one as "x=5wieder".
    EXPECT_EQ(ReadFile(log), "alt\r\nx=5\r\nx=5");

    tamro::DisableLogOutput();
    tamro::LogMsgLn("weg");
    // Null turns output back on under the last name given. "weg" was logged while output was off
    // and must not appear.
    tamro::EnableLogOutput(nullptr); // the stored name again
    tamro::LogMsgLn("wieder");
    EXPECT_EQ(ReadFile(log), "alt\r\nx=5\r\nx=5wieder\r\n");
}

TEST(FrameworkLog, ANewFileIsForItsOwnerOnly)
{
    TempDir dir;
    const std::string log = dir / "tamro.log";
    // Under an empty umask the mode given at creation shows whole.
    const mode_t saved = ::umask(0);
    tamro::EnableLogOutput(log.c_str());
    ::umask(saved);
    struct stat st{};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission bits together with setuid, setgid
    // and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    tamro::DisableLogOutput();
}

TEST(FrameworkLog, ALinkInTheFilesPlaceIsNotFollowed)
{
    TempDir dir;
    const std::string kept = dir / "kept.txt", absent = dir / "absent.txt", report = dir / "zel.log";
    WriteFile(kept, "keep");
    ::EnableLogOutput(0xFFFFFFFFu, report.c_str());
    const std::string log = dir / "tamro.log";
    // The existing target shows that nothing is written through the link, the absent one that
    // nothing is created through it.
    for (const std::string& target : {kept, absent}) {
        SCOPED_TRACE(target);
        // Named to EnableLogOutput: refused, the output stays as it was.
        const std::string link = dir / "link.log";
        std::filesystem::create_symlink(target, link);
        tamro::EnableLogOutput(log.c_str());
        tamro::EnableLogOutput(link.c_str());
        tamro::LogMsgLn("a");
        EXPECT_EQ(ReadFile(log), "a\r\n");
        // Put in the file's place later: the line is dropped.
        ASSERT_EQ(::rename(link.c_str(), log.c_str()), 0);
        tamro::LogMsgLn("b");
        EXPECT_TRUE(std::filesystem::is_symlink(log));
        // Removes the link, not its target, so the next pass starts with a new log file and again
        // reads exactly one line.
        ASSERT_EQ(::unlink(log.c_str()), 0);
        const std::string text = ReadFile(report);
        for (const std::string& refused : {"tamro::EnableLogOutput - Log file refused: \"" + link + "\"",
                                           "tamro::LogMsg - Log file refused: \"" + log + "\""})
            EXPECT_NE(text.find(refused + " is a symbolic link."), std::string::npos) << refused << " in " << text;
        // Emptied so that the messages found in the second pass are its own.
        WriteFile(report, "");
    }
    ::DisableLogOutput();
    tamro::DisableLogOutput();
    EXPECT_EQ(ReadFile(kept), "keep");
    EXPECT_FALSE(std::filesystem::exists(absent)) << "nothing created through the link";
}

TEST(FrameworkLog, ADeletedFileDropsTheLine)
{
    TempDir dir;
    const std::string log = dir / "tamro.log";
    tamro::EnableLogOutput(log.c_str());
    ASSERT_EQ(::unlink(log.c_str()), 0);
    tamro::LogMsgLn("x=%d", 5);
    // The line must not bring the deleted file back.
    EXPECT_NE(::access(log.c_str(), F_OK), 0);
}

TEST(FrameworkLog, AFailingWriteDropsTheLineWithoutThrowing)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    // On Linux this device opens normally but every write to it fails for lack of space, so the
    // failure comes at the write and not at the opening.
    tamro::EnableLogOutput("/dev/full");
    EXPECT_NO_THROW(tamro::LogMsgLn("x=%d", 5));
}

TEST(FrameworkLog, LongTextsAreCutAndSystemErrorsDescribed)
{
    TempDir dir;
    const std::string log = dir / "tamro.log";
    tamro::EnableLogOutput(log.c_str());
    const std::string long1000(1000, 'a');
    tamro::LogMsgLn("%s", long1000.c_str());
    // With a line end, 515 of the 1000 characters survive, followed by CR LF; without one the cut
    // is at 512.
    EXPECT_EQ(ReadFile(log), std::string(515, 'a') + "\r\n");
    WriteFile(log, "");
    tamro::LogMsg("%s", long1000.c_str());
    EXPECT_EQ(ReadFile(log).size(), 512u);
    WriteFile(log, "");
    // Error 0 means success, so nothing is logged.
    tamro::LogSysErrMsg("Öffnen", 0);
    EXPECT_EQ(ReadFile(log), "");
    tamro::LogSysErrMsg("Öffnen", 2);
    EXPECT_EQ(ReadFile(log), "Öffnen - SysErr-Description: \"No such file or directory\".\r\n");
    WriteFile(log, "");
    tamro::TrcMsg("nichts %d", 1);
    tamro::TrcMsgLn("nichts");
    // The Trc functions do not write to the log file, even while output is on.
    EXPECT_EQ(ReadFile(log), "");
}

TEST(FrameworkLog, TheLastSystemErrorGoesToTheDebuggerOutput)
{
    TempDir dir;
    const std::string out = dir / "stderr.txt";
    // Empties the buffer first, so earlier text does not land in the redirected file.
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* f = std::fopen(out.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ::dup2(fileno(f), 2);
    errno = 0;
    tamro::TrcLastSysErrTxt();
    errno = ENOENT;
    tamro::TrcLastSysErrTxt();
    // Must come before descriptor 2 is restored, or buffered text would miss the file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(f);
    EXPECT_EQ(ReadFile(out), "ERROR_SUCCESS\r\nNo such file or directory\r\n");
}
