/*
 * Starts child processes, waits for them and kills them, and has small helpers for process checks
 * and private temporary files. SpawnRunner::Start lets SpawnSetup describe the child's descriptors
 * and signals, calls posix_spawn and hands the pid to a SpawnedProcess. That object reaps the
 * child exactly once, in Ended or Kill, and keeps the exit code for later calls. Functions that
 * return int give 0 or an errno value.
 */
#include "platform/sys/Process.h"

#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

extern char** environ;

namespace sys {

namespace {

// Longest real-time slice of a wait, so that a wait on a test's clock sees
// the clock move.
constexpr uint32_t kWaitSliceMs = 50;
// Poll period where the system gives no process descriptor.
constexpr auto kPollPeriod = std::chrono::milliseconds(5);

// Folds a wait status into one number: exit(3) gives 3, and death by signal 9 gives
// kSignalExitBase + 9.
int ExitCode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return kSignalExitBase + WTERMSIG(status);
    return kSignalExitBase;
}

pid_t WaitPid(pid_t pid, int& status, int flags)
{
    pid_t rc;
    do
        rc = ::waitpid(pid, &status, flags);
    while (rc < 0 && errno == EINTR);
    return rc;
}

// Owns one child: destroying the object kills and reaps it, so it neither runs on nor stays a
// zombie. Once reaped_ is set, the system may give pid_ to another process, so it must not be
// signalled or waited for again.
class SpawnedProcess final : public Process {
public:
    explicit SpawnedProcess(pid_t pid)
        : pid_(pid), pidFd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) // close-on-exec
    {
    }
    ~SpawnedProcess() override
    {
        Kill();
        if (pidFd_ >= 0)
            ::close(pidFd_);
    }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    long Pid() const override { return pid_; }

    bool Ended(int& exitCode) override
    {
        // The status can be fetched from the system only once, so later calls answer from
        // exitCode_.
        if (!reaped_) {
            int status = 0;
            pid_t rc = WaitPid(pid_, status, WNOHANG);
            if (rc == 0)
                return false;
            // ECHILD: reaped behind our back (SIGCHLD ignored); the code is lost.
            Reaped(rc == pid_ ? ExitCode(status) : kSignalExitBase);
        }
        exitCode = exitCode_;
        return true;
    }

    bool Wait(uint32_t timeoutMs, int& exitCode) override
    {
        uint32_t start = TickCount();
        for (;;) {
            // Checked before the time-out, so a timeoutMs of 0 still asks once.
            if (Ended(exitCode))
                return true;
            // Unsigned arithmetic stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // is 32.
            uint32_t elapsed = TickCount() - start;
            if (elapsed >= timeoutMs)
                return false;
            uint32_t slice = std::min(timeoutMs - elapsed, kWaitSliceMs);
            // The process descriptor turns readable when the child ends. Without one, or when
            // waiting on it fails, the sleep keeps the loop from spinning.
            if (pidFd_ < 0 || WaitAny({}, {WaitFd{pidFd_, kFdReadable}}, slice) == kWaitFailed)
                std::this_thread::sleep_for(kPollPeriod);
        }
    }

    void Kill() override
    {
        if (reaped_)
            return;
        // Not yet reaped, so the id is still this process's.
        ::kill(pid_, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught, so this blocking wait ends with the child. A child that had
        // already exited by itself still reports its own code.
        pid_t rc = WaitPid(pid_, status, 0);
        Reaped(rc == pid_ ? ExitCode(status) : kSignalExitBase + SIGKILL);
    }

private:
    void Reaped(int exitCode)
    {
        reaped_ = true;
        exitCode_ = exitCode;
    }

    pid_t pid_;
    int pidFd_;
    bool reaped_ = false;
    int exitCode_ = 0;
};

// What the child starts with: no descriptor of ours above stderr, no
// blocked signal, SIGPIPE at its default.
class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup()
    {
        ::posix_spawnattr_destroy(&attr_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    int Prepare(const SpawnOptions& options)
    {
        sigset_t none;
        sigset_t pipe;
        sigemptyset(&none);
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        if (int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1))
            return rc;
        if (int rc = RedirectOutput(options.outputPath))
            return rc;
        // An ignored signal stays ignored across exec and a blocked one stays blocked, so both
        // flags are needed for the child to start with neither.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (options.newSession)
            flags |= POSIX_SPAWN_SETSID;
        if (int rc = ::posix_spawnattr_setflags(&attr_, flags))
            return rc;
        if (int rc = ::posix_spawnattr_setsigmask(&attr_, &none))
            return rc;
        return ::posix_spawnattr_setsigdefault(&attr_, &pipe);
    }
    const posix_spawn_file_actions_t* Actions() const { return &actions_; }
    const posix_spawnattr_t* Attr() const { return &attr_; }

private:
    // The actions run in order, after the closing above.
    int RedirectOutput(const std::string& path)
    {
        // Without a path the child shares all three standard streams with us, stdin included.
        if (path.empty())
            return 0;
        if (int rc = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
            return rc;
        if (int rc = ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, path.c_str(),
                                                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600))
            return rc;
        // Duplicated rather than opened again, so both streams share one open file.
        return ::posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
    }

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

} // namespace

// Runs args[0] as a path, with no search through PATH, and passes our environment on. The process
// is set only when 0 is returned; otherwise it is empty.
int SpawnRunner::Start(const std::vector<std::string>& args, const SpawnOptions& options,
                       std::unique_ptr<Process>& process)
{
    process.reset();
    if (args.empty() || args[0].empty())
        return EINVAL;
    std::vector<char*> argv;
    // The pointers lead into args, which outlives the spawn call.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    SpawnSetup setup;
    if (int rc = setup.Prepare(options))
        return rc;
    pid_t pid = 0;
    if (int rc = ::posix_spawn(&pid, argv[0], setup.Actions(), setup.Attr(), argv.data(), environ))
        return rc;
    process = std::make_unique<SpawnedProcess>(pid);
    return 0;
}

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

bool ProcessExists(long pid)
{
    // kill takes 0 and negative numbers as process groups or as all processes, not as one pid.
    if (pid <= 0)
        return false;
    // EPERM means that the process exists but we may not signal it. A zombie counts as existing
    // too.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

namespace {

int WriteAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes would otherwise repeat forever, so it is reported as EIO.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        content.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

} // namespace

// On success path names a new file, made of dir, prefix and six generated characters, which the
// caller has to remove. On failure path stays empty and the file is unlinked.
int WritePrivateFile(const std::string& dir, const std::string& prefix, std::string_view content,
                     std::string& path)
{
    path.clear();
    std::string tmpl = dir + "/" + prefix + "XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC); // O_EXCL, mode 0600
    if (fd < 0)
        return errno;
    int rc = WriteAll(fd, content);
    // Some file systems report a failed write only at close. An earlier error in rc wins, and
    // EINTR does not count, since Linux has released the descriptor by then.
    if (::close(fd) != 0 && rc == 0 && errno != EINTR)
        rc = errno;
    if (rc != 0) {
        ::unlink(name.data());
        return rc;
    }
    path = name.data();
    return 0;
}

} // namespace sys
