// The devsim program's options, as a person uses them.
#include "common/RawLine.h"

#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

using namespace devsim;
using namespace devsim::test;
using testsupport::ChildProcess;

namespace {

// Starts the devsim program as a child process with different options and checks what it prints,
// how it exits and what it answers on its line. The tests that talk to it follow one order: start
// the child, take the pty path from its first output line, open a RawLine and send requests. That
// first line must be read before any other output, or the path is lost. Each test starts its own
// child processes, so no device state passes from one test to the next.
std::string Program() { return testsupport::ProgramDir() + "/devsim"; }

// The pty a started program prints.
std::string PtyOf(ChildProcess& child)
{
    std::string line = child.ReadLine(5000);
    // "PTY /dev/pts/3" gives "/dev/pts/3". Any other line gives an empty string, which the tests
    // assert against before they use the path.
    return line.rfind("PTY ", 0) == 0 ? line.substr(4) : std::string();
}

} // namespace

TEST(DevSimProgram, HelpNamesEveryOption)
{
    ChildProcess child({Program(), "--help"});
    // The text ends with the line of --help (it has blank lines of its own).
    std::string text;
    // The limit of 100 lines ends the loop if --help never appears. An option printed after that
    // line would not be in the text and would fail the check below.
    for (int i = 0; i < 100 && text.find("--help") == std::string::npos; ++i)
        text += child.ReadLine(5000) + "\n";
    EXPECT_EQ(child.Wait(), 0);
    for (const char* option : {"--pty", "--device", "--tcp", "--link", "--address", "--files", "--block-size",
                               "--restart-ms", "--record-ms", "--capacity", "--busy", "--silent", "--fault",
                               "--delay", "--delay-growth", "--noise", "--wrong-answers", "--answer"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

TEST(DevSimProgram, RefusesBadOptions)
{
    // The numbers lie just outside their ranges: 254 is one below the block size of 255 that
    // another test starts with. For --answer, "G=g00010" announces ten data bytes and brings none,
    // and "G=g0000" is one character short of an object's six-character head.
    const std::vector<std::vector<std::string>> cases = {
        {"--nonsense"}, {"--address", "256"}, {"--address"}, {"--block-size", "254"}, {"--block-size", "1025"},
        {"--restart-ms", "-1"}, {"--fault", "melt"}, {"--tcp", "0", "--link", "/tmp/x"}, {"--files", "/nonexistent/dir"},
        {"--delay"}, {"--delay", "soon"}, {"--delay", "600001"}, {"--delay-growth", "600001"}, {"--wrong-answers", "-1"},
        {"--answer"}, {"--answer", "G"}, {"--answer", "G=g00010"}, {"--answer", "=g00000"}, {"--answer", "Gg00000"},
        {"--answer", "G=g0000"}};
    for (auto args : cases) {
        // The loop copies each case so that the program's path can go in front. args[1] is then
        // the option under test, which the failure messages name.
        args.insert(args.begin(), Program());
        ChildProcess child(args, true);
        // Only a hang takes this long.
        auto rc = child.WaitFor(60000);
        // A child that is still running gives no exit code, so the test must stop here before *rc
        // is read.
        ASSERT_TRUE(rc) << args[1];
        EXPECT_NE(*rc, 0) << args[1];
    }
}

TEST(DevSimProgram, ServesItsFilesThroughAStableLink)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "device.ini", "[A]\rK=1\r");
    std::string link = dir / "devsim-port";
    ChildProcess child({Program(), "--files", dir.Path(), "--link", link, "--block-size", "255"});
    std::string pty = PtyOf(child);
    ASSERT_FALSE(pty.empty());
    // The LINK line follows the PTY line, so this read has to come after PtyOf.
    EXPECT_EQ(child.ReadLine(5000), "LINK " + link);
    EXPECT_EQ(std::filesystem::read_symlink(link), pty);
    {
        // The RawLine lives only in this block, so it is gone before the program is told to stop.
        RawLine line(link);
        ASSERT_TRUE(line.IsOpen());
        Fetched f = FetchFile(line, kDeviceParameters);
        // The last seven digits are the file's size: "[A]\rK=1\r" has 8 bytes.
        EXPECT_EQ(f.header, "xF001001B0000008");
        EXPECT_EQ(f.data, "[A]\rK=1\r");
        EXPECT_EQ(FetchFile(line, kCommParameters).header, "xE0000") << "no comm.ini";
    }
    ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
    EXPECT_EQ(child.WaitFor(5000), 0);
    // symlink_status looks at the link itself. A check that followed it would also report nothing
    // when the link was left behind and only the pty had gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the link goes with it";
}

TEST(DevSimProgram, ReplacesAnOldLinkButNoFile)
{
    testsupport::TempDir dir;
    std::string link = dir / "port";
    std::filesystem::create_symlink("/dev/null", link);
    {
        ChildProcess child({Program(), "--link", link});
        std::string pty = PtyOf(child);
        ASSERT_FALSE(pty.empty());
        EXPECT_EQ(std::filesystem::read_symlink(link), pty);
    }
    // The first child's scope has ended here. Removing a link that is already gone is no error,
    // while one still there would send the next write to its target instead of making a plain
    // file.
    std::filesystem::remove(link);
    testsupport::WriteFile(link, "keep me");
    ChildProcess child({Program(), "--link", link}, true);
    EXPECT_NE(child.WaitFor(5000), 0);
    EXPECT_EQ(testsupport::ReadFile(link), "keep me");
}

TEST(DevSimProgram, MisbehavesOnRequest)
{
    // --fault can be given more than once, and both faults act in the same run: the device at
    // address 7 answers as 8, and the end of a transfer gets xE0000 in place of the
    // acknowledgement.
    ChildProcess child({Program(), "--address", "7", "--fault", "other-address", "--fault", "no-end-ack"});
    std::string pty = PtyOf(child);
    ASSERT_FALSE(pty.empty());
    RawLine line(pty);
    ASSERT_TRUE(line.Send("XF001000A0000000", 7));
    auto answer = line.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->address, 8u);
    EXPECT_EQ(line.Ask("XE0000", 7), "xE0000");
}

TEST(DevSimProgram, AnswersLateAndOfAnotherTypeOnRequest)
{
    ChildProcess child({Program(), "--delay", "300", "--noise", "--wrong-answers", "1"});
    std::string pty = PtyOf(child);
    ASSERT_FALSE(pty.empty());
    RawLine line(pty);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(line.Ask("G00000"), "a00000") << "the first answer is of another type";
    EXPECT_EQ(line.Ask("G00000"), IdentificationObject(1)) << "behind its stray bytes";
    // Two answers delayed by 300 ms each make at least 600 ms, as the second request goes out only
    // after the first answer. The clock starts before the first request.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600)) << "each answer late";
}

TEST(DevSimProgram, AnswersARequestTypeAsTold)
{
    // The letter before "=" picks the request type. L is given twice, so x00000 replaces e00000,
    // and it answers both L00008 and L10000 below because only the first letter counts.
    ChildProcess child({Program(), "--answer", "G=g00010ABCDEFGHIJ", "--answer", "L=e00000", "--answer", "L=x00000"});
    std::string pty = PtyOf(child);
    ASSERT_FALSE(pty.empty());
    RawLine line(pty);
    EXPECT_EQ(line.Ask("G00000"), "g00010ABCDEFGHIJ");
    EXPECT_EQ(line.Ask("L00008abc     "), "x00000") << "the last one for a type";
    EXPECT_EQ(line.Ask("L10000"), "x00000");
    EXPECT_EQ(line.Ask("M20000"), "a00000") << "other types as ever";
}
