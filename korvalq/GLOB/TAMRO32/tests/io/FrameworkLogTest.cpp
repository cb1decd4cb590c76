// The framework's own log file.
#include "Tamro32/Log.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(FrameworkLog, NullBeforeAnyNameLeavesOutputOff)
{
    tamro::EnableLogOutput(nullptr);
    EXPECT_FALSE(tamro::IsLogOutputEnabled());
    TempDir dir;
    tamro::EnableLogOutput((dir / "fehlt/log.txt").c_str()); // cannot be created
    EXPECT_FALSE(tamro::IsLogOutputEnabled());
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
    EXPECT_EQ(ReadFile(log), "alt\r\nx=5\r\nx=5");

    tamro::DisableLogOutput();
    tamro::LogMsgLn("weg");
    tamro::EnableLogOutput(nullptr); // the stored name again
    tamro::LogMsgLn("wieder");
    EXPECT_EQ(ReadFile(log), "alt\r\nx=5\r\nx=5wieder\r\n");
}

TEST(FrameworkLog, ADeletedFileDropsTheLine)
{
    TempDir dir;
    const std::string log = dir / "tamro.log";
    tamro::EnableLogOutput(log.c_str());
    ASSERT_EQ(::unlink(log.c_str()), 0);
    tamro::LogMsgLn("x=%d", 5);
    EXPECT_NE(::access(log.c_str(), F_OK), 0);
}

TEST(FrameworkLog, AFailingWriteDropsTheLineWithoutThrowing)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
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
    EXPECT_EQ(ReadFile(log), std::string(515, 'a') + "\r\n");
    WriteFile(log, "");
    tamro::LogMsg("%s", long1000.c_str());
    EXPECT_EQ(ReadFile(log).size(), 512u);
    WriteFile(log, "");
    tamro::LogSysErrMsg("Öffnen", 0);
    EXPECT_EQ(ReadFile(log), "");
    tamro::LogSysErrMsg("Öffnen", 2);
    EXPECT_EQ(ReadFile(log), "Öffnen - SysErr-Description: \"No such file or directory\".\r\n");
    WriteFile(log, "");
    tamro::TrcMsg("nichts %d", 1);
    tamro::TrcMsgLn("nichts");
    EXPECT_EQ(ReadFile(log), "");
}

TEST(FrameworkLog, TheLastSystemErrorGoesToTheDebuggerOutput)
{
    TempDir dir;
    const std::string out = dir / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* f = std::fopen(out.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ::dup2(fileno(f), 2);
    errno = 0;
    tamro::TrcLastSysErrTxt();
    errno = ENOENT;
    tamro::TrcLastSysErrTxt();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(f);
    EXPECT_EQ(ReadFile(out), "ERROR_SUCCESS\r\nNo such file or directory\r\n");
}
