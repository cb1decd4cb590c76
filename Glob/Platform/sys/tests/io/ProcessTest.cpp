// Real child processes: arguments without a shell, exit codes, descriptors
// the child does not get, bounded waits that signals do not end, and no
// zombie on any way out; private files.
#include "platform/sys/Clock.h"
#include "platform/sys/Process.h"
#include "testsupport/Reaping.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <future>

using testsupport::Eventually;
using testsupport::Reaped;
using testsupport::SignalStorm;

namespace {

// The process outlives the runner, which ends with this function. A failed start is recorded but
// does not stop the test, so callers check for null. The list must not be empty, as the message
// reads its first entry.
std::unique_ptr<sys::Process> Start(const std::vector<std::string>& args)
{
    sys::SpawnRunner runner;
    std::unique_ptr<sys::Process> process;
    EXPECT_EQ(runner.Start(args, process), 0) << args[0];
    return process;
}

// Returns -1 when the start fails. The child is checked as reaped while the Process object still
// exists, so the wait did the reaping and not the destructor.
int RunToEnd(const std::vector<std::string>& args)
{
    auto process = Start(args);
    if (!process)
        return -1;
    int code = -1;
    EXPECT_TRUE(process->Wait(5000, code));
    EXPECT_TRUE(Reaped(process->Pid()));
    return code;
}

} // namespace

TEST(Process, EndsWithItsExitCodeAndIsReaped)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // In the last case the shell sends SIGTERM to itself. A death by signal is reported as
    // kSignalExitBase plus the signal's number, which tells it from a plain exit code.
    const Case cases[] = {
        {{"/bin/true"}, 0},
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"/bin/sh", "-c", "kill -TERM $$"}, sys::kSignalExitBase + SIGTERM},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunToEnd(c.args), c.exitCode) << c.args.back();
}

TEST(Process, ArgumentsReachTheProgramOneEachWithoutAShell)
{
    testsupport::TempDir dir;
    const std::string out = dir / "args";
    // With sh -c the first argument after the script becomes $0, here the output file, and the
    // other four become "$@". printf repeats its format for each, so one line per argument shows
    // that nothing was split, expanded or globbed on the way.
    EXPECT_EQ(RunToEnd({"/bin/sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out, "a b", "$HOME", ";", "*"}), 0);
    EXPECT_EQ(testsupport::ReadFile(out), "a b\n$HOME\n;\n*\n");
}

TEST(Process, StartErrorsAreErrnoValues)
{
    sys::SpawnRunner runner;
    std::unique_ptr<sys::Process> process;
    EXPECT_EQ(runner.Start({"/nonexistent/command"}, process), ENOENT);
    EXPECT_FALSE(process);
    EXPECT_EQ(runner.Start({}, process), EINVAL);
    EXPECT_EQ(runner.Start({"true"}, process), ENOENT) << "no search of PATH";
}

TEST(Process, ChildGetsTheStandardDescriptorsOnly)
{
    int inherited = ::open("/dev/null", O_RDONLY); // without close-on-exec
    ASSERT_GE(inherited, 0);
    struct Case {
        int fd;
        int exitCode; // of `test -e /dev/fd/<fd>`
    };
    // The check runs inside the child, where /dev/fd lists the child's own descriptors. The extra
    // one stays open here until the loop is over; closed earlier, its exit code 1 would prove
    // nothing.
    for (Case c : {Case{STDOUT_FILENO, 0}, Case{STDERR_FILENO, 0}, Case{inherited, 1}})
        EXPECT_EQ(RunToEnd({"/usr/bin/test", "-e", "/dev/fd/" + std::to_string(c.fd)}), c.exitCode) << c.fd;
    ::close(inherited);
}

TEST(Process, AProcessThatOutlivesTheWaitIsKilledAndReaped)
{
    for (bool destroy : {false, true}) {
        auto process = Start({"/bin/sleep", "600"});
        ASSERT_TRUE(process);
        // Kept apart because the Process object is gone in the second round when the pid is
        // checked.
        long pid = process->Pid();
        int code = -1;
        // A wait that runs out returns false and leaves the child running; ending it is a separate
        // step.
        EXPECT_FALSE(process->Wait(50, code));
        EXPECT_FALSE(Reaped(pid));
        if (destroy) {
            // The sleep would last ten minutes, so the child can only be gone below if the
            // destructor kills and reaps it.
            process.reset();
        } else {
            process->Kill();
            EXPECT_TRUE(process->Ended(code));
            EXPECT_EQ(code, sys::kSignalExitBase + SIGKILL);
        }
        EXPECT_TRUE(Reaped(pid)) << "destroyed: " << destroy;
    }
}

TEST(Process, TheWaitRunsOnTheProcesssClock)
{
    sys::FakeClock clock(5);
    sys::ScopedClock useClock(clock);
    auto process = Start({"/bin/sleep", "600"});
    ASSERT_TRUE(process);
    // The wait needs a thread of its own, since this one moves the clock. Without launch::async
    // the call could be deferred until get(), and wait_for would never report it ready.
    auto waited = std::async(std::launch::async, [&] {
        int code = 0;
        return process->Wait(60000, code);
    });
    // Real time alone does not end it.
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Each poll moves the clock on by one second, so about 60 polls use up the 60000 ms. Advancing
    // repeatedly reaches the deadline whatever clock reading the wait began at.
    ASSERT_TRUE(Eventually([&] {
        clock.Advance(1000);
        return waited.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_FALSE(waited.get());
}

TEST(Process, SignalsDuringTheWaitDoNotEndIt)
{
    auto process = Start({"/bin/sleep", "0.3"});
    ASSERT_TRUE(process);
    int code = -1;
    bool ended = false;
    int sent = 0;
    {
        // The signals go to this very thread, the one that waits. The count is read before the
        // block ends the storm.
        SignalStorm storm(::pthread_self());
        ended = process->Wait(10000, code);
        sent = storm.Sent();
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(code, 0);
    // Without a fair number of signals sent, a wait that ended normally would show nothing.
    EXPECT_GT(sent, 10);
    EXPECT_TRUE(Reaped(process->Pid()));
}

TEST(Process, OptionsGiveASessionOfItsOwnAndOutputAppendedToAFile)
{
    testsupport::TempDir dir;
    const std::string log = dir / "out.log";
    sys::SpawnOptions options;
    options.newSession = true;
    options.outputPath = log;
    // The first round starts without a log file and the second with one that has text, which must
    // stay in front of the new output.
    for (const char* before : {"", "earlier\n"}) {
        SCOPED_TRACE(before);
        std::filesystem::remove(log);
        if (*before)
            testsupport::WriteFile(log, before);
        sys::SpawnRunner runner;
        std::unique_ptr<sys::Process> process;
        // With an empty umask, the mode of a new file is exactly what the code under test asks
        // for. The old mask is put back before the ASSERT, which may leave the test early.
        mode_t oldMask = ::umask(0);
        // In the script $$ is the shell's own pid, so readlink shows the shell's standard input.
        // The exec keeps that pid for the sleep, so a live process is there for the session
        // checks.
        int rc = runner.Start({"/bin/sh", "-c", "readlink /proc/$$/fd/0; echo err >&2; exec /bin/sleep 600"},
                              options, process);
        ::umask(oldMask);
        ASSERT_EQ(rc, 0);
        const std::string expected = std::string(before) + "/dev/null\nerr\n";
        EXPECT_TRUE(Eventually([&] { return testsupport::ReadFile(log) == expected; })) << testsupport::ReadFile(log);
        const pid_t pid = static_cast<pid_t>(process->Pid());
        EXPECT_EQ(::getsid(pid), pid) << "a session of its own";
        EXPECT_NE(::getpgid(pid), ::getpgrp());
        struct stat st {};
        ASSERT_EQ(::stat(log.c_str(), &st), 0);
        // The mode counts only where Start made the file; in the other round it was made by the
        // test.
        if (!*before) {
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        process->Kill();
    }
}

TEST(Process, OutputIsNeverOpenedThroughALink)
{
    testsupport::TempDir dir;
    const std::string target = dir / "target";
    testsupport::WriteFile(target, "kept\n");
    // The link leads to a writable file, so an open that followed it would succeed and add text to
    // the target.
    std::filesystem::create_symlink(target, dir / "out.log");
    sys::SpawnOptions options;
    options.outputPath = dir / "out.log";
    sys::SpawnRunner runner;
    std::unique_ptr<sys::Process> process;
    EXPECT_EQ(runner.Start({"/bin/sh", "-c", "echo written"}, options, process), ELOOP);
    EXPECT_FALSE(process);
    EXPECT_EQ(testsupport::ReadFile(target), "kept\n");
}

TEST(PrivateFile, IsTheOwnersOnlyWhateverTheUmask)
{
    testsupport::TempDir dir;
    mode_t oldMask = ::umask(0);
    std::string path;
    int rc = sys::WritePrivateFile(dir.Path(), "opt.", "user \"u\"\n", path);
    ::umask(oldMask);
    ASSERT_EQ(rc, 0);
    // rfind from position 0 matches only at the start; the rest of the name is chosen by the
    // function.
    EXPECT_EQ(path.rfind(dir / "opt.", 0), 0u) << path;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testsupport::ReadFile(path), "user \"u\"\n");

    std::string second;
    ASSERT_EQ(sys::WritePrivateFile(dir.Path(), "opt.", "", second), 0);
    EXPECT_NE(second, path) << "a new file each time";
    // The variable still holds the first file's name here, so the check below shows that a failure
    // empties it.
    EXPECT_EQ(sys::WritePrivateFile(dir / "missing", "opt.", "x", path), ENOENT);
    EXPECT_TRUE(path.empty());
}
