/*
 * Checks the logging functions by reading back what reaches the log files and stderr. Start writes
 * a settings file beside a made-up library path and hands that path to CLogStuff::Init; the same
 * path names the shared segment, so child processes launched with it meet this process in one
 * table. SetLogState addresses a change to a process by its id, and the process applies it before
 * it writes its next line. Tests that start peers wait for their "ready" or "ok" replies to keep
 * the order of events fixed.
 */
#include "Util/Log.h"
#include "log/LogState.h"

#include "platform/sys/SharedSegment.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using testsupport::ChildProcess;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Logging started from a library path inside a temporary directory, so each
// test has its own settings file and its own shared table.
class LogTest : public ::testing::Test {
protected:
    // Logging state outlives a single test within the process, so it is cleared before the new
    // path is set. The library file itself is never created; its path alone is used.
    void SetUp() override
    {
        zel::log::ResetProcessState();
        module_ = dir_ / "Zel_Util.so";
    }
    // The peers are ended first because they share the segment, then this process drops its own
    // state, and last the segment is removed by name.
    void TearDown() override
    {
        for (auto& c : peers_)
            c->Kill();
        zel::log::ResetProcessState();
        sys::SharedSegment::Unlink(zel::log::SegmentNameFor(module_));
    }

    // The settings must be on disk before Init, which is given only the library path and finds the
    // file beside it.
    void Start(const std::string& ini)
    {
        WriteFile(dir_ / "Zel_Util.Ini", ini);
        CLogStuff::GetInstance()->Init(module_.c_str());
    }

    // The peers are held through unique_ptr so that a returned reference stays valid when the
    // vector grows. The process may not be running yet on return; ReadyPid waits for its first
    // line.
    ChildProcess& Peer()
    {
        peers_.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{testsupport::ProgramDir() + "/log_peer", module_}));
        return *peers_.back();
    }

    // The line reads "ready 1234"; the prefix is six characters long, so the number starts at
    // index 6. A shorter line is recorded as a failure and yields 0.
    static uint32_t ReadyPid(ChildProcess& c)
    {
        std::string line = c.ReadLine();
        EXPECT_EQ(line.rfind("ready ", 0), 0u) << line;
        return line.size() > 6 ? static_cast<uint32_t>(std::stoul(line.substr(6))) : 0;
    }

    std::string LogIni(const std::string& file, int mask = 4, int trace = 0)
    {
        return "[Trace]\r\nEnabled=" + std::to_string(trace) + "\r\n[Logging]\r\nEnabled=" +
               std::to_string(mask) + "\r\nLogFile=" + file + "\r\n";
    }

    TempDir dir_;
    std::string module_;
    std::vector<std::unique_ptr<ChildProcess>> peers_;
};

TEST_F(LogTest, SettingsFileChoosesWhatIsWritten)
{
    const std::string log = dir_ / "a.log";
    Start(LogIni(log));
    // The settings hold the mask 4. Class 2 shares no bit with it and is dropped, class 6 contains
    // it and is written, and a message without a class is written as well.
    LogMsgLn(2, "x");
    EXPECT_EQ(ReadFile(log), "");
    LogMsgLn(6, "x");
    LogMsgLn("y");
    LogMsg(4, "%d", 7);
    EXPECT_EQ(ReadFile(log), "x\r\ny\r\n7");
}

TEST_F(LogTest, MaskWithoutFileOrFileWithoutMaskIsOff)
{
    Start("[Logging]\r\nEnabled=4\r\n");
    testing::internal::CaptureStderr();
    LogMsgLn(4, "x");
    LogMsgLn("y");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The state is reset so that the second Init takes up the new settings in the same process.
    zel::log::ResetProcessState();
    const std::string log = dir_ / "b.log";
    Start("[Logging]\r\nEnabled=0\r\nLogFile=" + log + "\r\n");
    LogMsgLn("y");
    EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(LogTest, TraceWithoutLogGoesToDebugOutputOnly)
{
    Start("[Trace]\r\nEnabled=1\r\n");
    testing::internal::CaptureStderr();
    // With tracing on, the text reaches stderr even though no log file or mask is set.
    LogMsgLn(2, "t%d", 1);
    TrcMsg("u");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "t1\r\nu");
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
        EXPECT_EQ(e.path().filename(), "Zel_Util.Ini"); // no log file appeared
}

TEST_F(LogTest, LongTextsAreCut)
{
    const std::string log = dir_ / "a.log";
    Start(LogIni(log, -1));
    // 600 characters exceed each limit: 515 for LogMsgLn and for LogMsg with a class, 511 for
    // LogMsg without one. The line end is added after the cut, so a shortened line is still
    // closed.
    const std::string text(600, 'k');
    LogMsgLn("%s", text.c_str());
    EXPECT_EQ(ReadFile(log), std::string(515, 'k') + "\r\n");
    // Removing the file lets the next check see one message alone; logging creates the file again.
    std::filesystem::remove(log);
    LogMsg("%s", text.c_str());
    EXPECT_EQ(ReadFile(log), std::string(511, 'k'));
    std::filesystem::remove(log);
    LogMsg(1, "%s", text.c_str());
    EXPECT_EQ(ReadFile(log), std::string(515, 'k'));
}

TEST_F(LogTest, EnableLogOutputWritesHeaderOnlyIntoEmptyFile)
{
    Start("");
    const std::string log = dir_ / "new.log";
    EnableLogOutput(log.c_str());
    const std::string header = ReadFile(log);
    EXPECT_TRUE(std::regex_match(header, std::regex("Zel-Logfile - created on [A-Z][a-z]{2} [A-Z][a-z]{2} "
                                                    "[ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\\.\r\n\r\n")))
        << header;
    LogMsg("a");
    // The file already holds the header and "a", so enabling it again must append without a second
    // header.
    EnableLogOutput(log.c_str());
    LogMsg("b");
    EXPECT_EQ(ReadFile(log), header + "ab");

    DisableLogOutput();
    LogMsg("c");
    EXPECT_EQ(ReadFile(log), header + "ab");
}

TEST_F(LogTest, EnableLogOutputOnUnopenableFileKeepsThePath)
{
    const std::string log = dir_ / "a.log";
    Start(LogIni(log));
    // The call fails to change the file but its mask 1 takes effect: under the mask 4 from the
    // settings, a class 1 message would have been dropped.
    EnableLogOutput(1, (dir_ / "missing/dir/x.log").c_str());
    LogMsgLn(1, "still here");
    EXPECT_EQ(ReadFile(log), "still here\r\n");
}

TEST_F(LogTest, NewLogFilesAreForTheirOwnerOnly)
{
    // Under an empty umask the mode given at creation shows whole.
    const mode_t saved = ::umask(0);
    // The two files are created in different ways, one by the first logged line and one by
    // EnableLogOutput, and both must end up with the same mode.
    const std::string fromSettings = dir_ / "a.log", enabled = dir_ / "b.log";
    Start(LogIni(fromSettings));
    LogMsgLn("x");
    EnableLogOutput(enabled.c_str());
    ::umask(saved);
    for (const std::string& log : {fromSettings, enabled}) {
        struct stat st{};
        ASSERT_EQ(::stat(log.c_str(), &st), 0) << log;
        // 07777 strips the file type and keeps the permission and special bits.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << log;
    }
}

TEST_F(LogTest, ALinkInTheLogsPlaceIsNotFollowed)
{
    const std::string kept = dir_ / "kept.txt", absent = dir_ / "absent.txt";
    WriteFile(kept, "keep");
    // One link points to an existing file and the other to nothing, so both appending through a
    // link and creating a file through it would show.
    const std::string toKept = dir_ / "to-kept.log", toAbsent = dir_ / "to-absent.log";
    std::filesystem::create_symlink(kept, toKept);
    std::filesystem::create_symlink(absent, toAbsent);
    for (const std::string& link : {toKept, toAbsent}) {
        SCOPED_TRACE(link);
        zel::log::ResetProcessState();
        // Named in the settings: every line is lost, the link reported once.
        Start(LogIni(link));
        testing::internal::CaptureStderr();
        LogMsgLn("one");
        LogMsgLn("two");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "LogMsg - Log file refused: \"" + link + "\" is a symbolic link.\r\n");
        // Named to EnableLogOutput: refused, the log stays where it was.
        const std::string log = dir_ / "a.log";
        // An ordinary log is set first, so that the refused call has a working log to leave in
        // place.
        EnableLogOutput(log.c_str());
        testing::internal::CaptureStderr();
        EnableLogOutput(link.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "EnableLogOutput - Log file refused: \"" + link + "\" is a symbolic link.\r\n");
        LogMsgLn("three");
        // EnableLogOutput put a header ending in an empty line into the new file, so the
        // comparison starts behind it.
        EXPECT_EQ(ReadFile(log).substr(ReadFile(log).find("\r\n\r\n") + 4), "three\r\n");
        std::filesystem::remove(log);
        EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
    EXPECT_EQ(ReadFile(kept), "keep");
    EXPECT_FALSE(std::filesystem::exists(absent)) << "nothing created through the link";
}

TEST_F(LogTest, SysErrTexts)
{
    const std::string log = dir_ / "a.log";
    Start(LogIni(log));
    // Code 0 means no error and writes nothing, while an unknown code still writes its line with
    // an empty description.
    LogSysErrMsg("Open", 0);
    LogSysErrMsg("Open", ENOENT);
    LogSysErrMsg("Odd", 99999);
    EXPECT_EQ(ReadFile(log), "Open - SysErr-Description: \"No such file or directory\".\r\n"
                             "Odd - SysErr-Description: \"\".\r\n");
    testing::internal::CaptureStderr();
    // errno is set after the capture has begun, as starting the capture may change it.
    errno = 0;
    TrcLastSysErrTxt();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR_SUCCESS\r\n");
}

TEST_F(LogTest, ChangesAddressedToThisProcessApplyBeforeTheNextLine)
{
    const std::string a = dir_ / "a.log", b = dir_ / "b.log";
    Start(LogIni(a));
    LogMsgLn("1");
    const uint32_t self = static_cast<uint32_t>(getpid());
    // Mask 0 switches this process off, so "2" is lost. The next change sends the log to b with
    // mask 1, and the one for self + 1 must leave that alone although it is the newest.
    CLogStuff::GetInstance()->SetLogState(self, 0, nullptr);
    LogMsgLn("2");
    CLogStuff::GetInstance()->SetLogState(self, 1, b.c_str());
    CLogStuff::GetInstance()->SetLogState(self + 1, 0, nullptr); // someone else's
    LogMsgLn(1, "3");
    EXPECT_EQ(ReadFile(a), "1\r\n");
    EXPECT_EQ(ReadFile(b).substr(ReadFile(b).find("\r\n\r\n") + 4), "3\r\n");
}

TEST_F(LogTest, SetLogStateRefusesUnsafeFiles)
{
    const std::string a = dir_ / "a.log";
    Start(LogIni(a));
    const uint32_t self = static_cast<uint32_t>(getpid());
    std::filesystem::create_directory(dir_ / "sub");
    std::filesystem::create_symlink(dir_ / "b.log", dir_ / "link.log");
    // Refused in turn are a relative path, a directory, a path whose parent does not exist and a
    // symbolic link. Each refusal is reported in the current log, whose file and mask stay in
    // force.
    for (const std::string& bad :
         {std::string("relative.log"), dir_ / "sub", dir_ / "nodir/x.log", dir_ / "link.log"}) {
        CLogStuff::GetInstance()->SetLogState(self, 1, bad.c_str());
        LogMsgLn("line");
    }
    const std::string refused = "CLogStuff::SetLogState - Log file refused: ";
    std::istringstream in(ReadFile(a));
    int kept = 0, refusals = 0;
    for (std::string line; std::getline(in, line);) {
        // getline removes the newline but keeps the carriage return.
        kept += line == "line\r";
        refusals += line.rfind(refused, 0) == 0;
    }
    EXPECT_EQ(kept, 4); // still logging to a
    EXPECT_EQ(refusals, 4);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "relative.log"));
    EXPECT_FALSE(std::filesystem::is_regular_file(dir_ / "sub"));
    // b.log is the target of the link, so its absence shows that the link was not opened for
    // writing.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "b.log"));
}

// Ten or eleven changes before the next line lap the ring; the newest still counts.
TEST_F(LogTest, LappedChangeRingAppliesTheNewest)
{
    for (int changes : {3, 10, 11, 25}) {
        SCOPED_TRACE(changes);
        zel::log::ResetProcessState();
        const std::string a = dir_ / "a.log";
        std::filesystem::remove(a);
        Start(LogIni(a));
        const uint32_t self = static_cast<uint32_t>(getpid());
        // The changes before the last switch logging off, so stopping at an older entry would lose
        // "z". With 3 changes, two switch it off and the third names the file.
        for (int i = 0; i < changes - 1; ++i)
            CLogStuff::GetInstance()->SetLogState(self, 0, nullptr);
        const std::string last = dir_ / ("last" + std::to_string(changes) + ".log");
        CLogStuff::GetInstance()->SetLogState(self, 2, last.c_str());
        LogMsgLn(2, "z");
        std::string got = ReadFile(last);
        // The size is asserted first because size() - 3 would wrap around on a shorter text.
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got.substr(got.size() - 3), "z\r\n");
        EXPECT_EQ(ReadFile(a), "");
    }
}

TEST_F(LogTest, AnotherProcessSwitchesLoggingOff)
{
    const std::string a = dir_ / "a.log";
    Start(LogIni(a));
    LogMsgLn("A");
    ChildProcess& b = Peer();
    const uint32_t bPid = ReadyPid(b);
    b.WriteLine("log b1");
    ASSERT_EQ(b.ReadLine(), "ok");
    // The change is addressed to the peer alone: "b2" must vanish while this process goes on to
    // write "A2" to the same file. Waiting for each "ok" fixes the order of the lines.
    CLogStuff::GetInstance()->SetLogState(bPid, 0, nullptr);
    b.WriteLine("log b2");
    ASSERT_EQ(b.ReadLine(), "ok");
    LogMsgLn("A2");
    EXPECT_EQ(ReadFile(a), "A\r\nb1\r\nA2\r\n");
}

TEST_F(LogTest, TableListsAtMostTenProcessesAndFreesDeadOnes)
{
    Start("");
    // An empty message makes this process use the log before the peers exist, so that it is the
    // first entry in the table.
    TrcMsg("%s", "");
    // Eleven peers and this process make twelve candidates for ten places, so some peers run
    // without being listed.
    for (int i = 0; i < 11; ++i)
        Peer();
    std::set<uint32_t> pids;
    for (auto& p : peers_)
        pids.insert(ReadyPid(*p));
    std::vector<LSProcIDTp> apps;
    CLogStuff::GetZelApps(apps);
    ASSERT_EQ(apps.size(), 10u);
    EXPECT_EQ(apps[0].processId, static_cast<uint32_t>(getpid()));
    for (size_t i = 1; i < apps.size(); ++i) {
        EXPECT_TRUE(pids.count(apps[i].processId));
        EXPECT_EQ(apps[i].appName, "log_peer");
    }
    // The registered peers end without leaving the table; a newcomer gets a slot.
    for (auto& p : peers_)
        p->Kill();
    // The table was full, so the newcomer can appear only if the place of a dead process is given
    // up.
    ChildProcess& late = Peer();
    const uint32_t latePid = ReadyPid(late);
    CLogStuff::GetZelApps(apps);
    bool found = false;
    for (auto& a : apps)
        found = found || a.processId == latePid;
    EXPECT_TRUE(found);
}

TEST_F(LogTest, ConcurrentWritersLoseNoLine)
{
    const std::string a = dir_ / "a.log";
    Start(LogIni(a));
    ChildProcess& b = Peer();
    ReadyPid(b);
    // The peer begins its burst before the threads start, so two threads and another process
    // compete for one file.
    b.WriteLine("burst 10000 P");
    auto writer = [](const char* tag) {
        for (int i = 0; i < 10000; ++i)
            LogMsgLn("%s %d", tag, i);
    };
    std::thread t1(writer, "T1"), t2(writer, "T2");
    t1.join();
    t2.join();
    ASSERT_EQ(b.ReadLine(30000), "ok");

    std::istringstream in(ReadFile(a));
    std::map<std::string, int> next;
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        std::istringstream l(line);
        std::string tag;
        int n = -1;
        l >> tag >> n;
        // The expected number starts at 0 for each tag and grows by one, so a lost, torn or
        // swapped line fails at once.
        ASSERT_EQ(n, next[tag]++) << line; // each writer's lines whole and in order
    }
    // Three writers of 10000 lines each; the total also catches lines missing at the end of a
    // sequence, which the running check cannot see.
    EXPECT_EQ(lines, 30000);
}

} // namespace
