#pragma once
// A child program with pipes on its standard input and output (and, when
// asked, its standard error on the output pipe too), for tests that need a
// second process. The child is killed and reaped on destruction.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testsupport {

// Directory of the running test program (where helper programs are built).
inline std::string ProgramDir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return p.substr(0, p.rfind('/'));
}

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, bool withStderr = false)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = Spawn(args.data(), in[0], out[1], withStderr);
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            close(in[1]);
            close(out[0]);
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~ChildProcess()
    {
        if (toChild_ >= 0)
            close(toChild_);
        if (fromChild_ >= 0)
            close(fromChild_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }

    void WriteLine(const std::string& line)
    {
        std::string s = line + "\n";
        if (write(toChild_, s.data(), s.size()) != static_cast<ssize_t>(s.size()))
            throw std::runtime_error("write to child failed");
    }

    // One line from the child without its "\n"; empty on time-out or end.
    // The default waits as long as only a hang takes, also on a loaded
    // machine where a program's start alone may take seconds.
    std::string ReadLine(int timeoutMs = 60000)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return {};
            pollfd p{fromChild_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buf[512];
            ssize_t n = read(fromChild_, buf, sizeof buf);
            if (n <= 0)
                return {};
            buffer_.append(buf, static_cast<size_t>(n));
        }
    }

    // Waits for the child to end; its exit status, or -1. A child still
    // running after a minute is killed and counts as failed (-1).
    int Wait()
    {
        if (auto status = WaitFor(60000))
            return *status;
        Kill();
        return -1;
    }

    // Waits up to `timeoutMs` for the child to end: its exit status, -1
    // when a signal ended it, nullopt while it runs on.
    std::optional<int> WaitFor(int timeoutMs)
    {
        if (pid_ <= 0)
            return -1;
        const std::optional<int> status = WaitForStatus(timeoutMs);
        if (!status)
            return std::nullopt;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    // As WaitFor, with the wait status (WIFEXITED, WTERMSIG ...); nullopt
    // also for a child reaped before.
    std::optional<int> WaitForStatus(int timeoutMs)
    {
        if (pid_ <= 0)
            return std::nullopt;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int status = 0;
            pid_t rc = waitpid(pid_, &status, WNOHANG);
            if (rc == pid_) {
                pid_ = -1;
                return status;
            }
            if (rc < 0 || std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void Kill()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    // Starts `args` with `in` as its input and `out` as its output (and
    // error output when asked); 0 or the error of the start. The child dies
    // with the test: a test killed on its time-out leaves nothing behind
    // that holds the ports or ptys later tests need.
    int Spawn(char* const* args, int in, int out, bool withStderr)
    {
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0)
            return errno;
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) {
            const int error = errno;
            close(report[0]);
            close(report[1]);
            return error;
        }
        if (pid == 0) {
            // Only async-signal-safe calls up to the exec.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent &&
                dup2(in, STDIN_FILENO) >= 0 && dup2(out, STDOUT_FILENO) >= 0 &&
                (!withStderr || dup2(out, STDERR_FILENO) >= 0))
                execve(args[0], args, environ);
            const int error = errno;
            (void)!write(report[1], &error, sizeof error);
            _exit(127);
        }
        close(report[1]);
        int error = 0;
        ssize_t n;
        do
            n = read(report[0], &error, sizeof error);
        while (n < 0 && errno == EINTR);
        close(report[0]);
        if (n == static_cast<ssize_t>(sizeof error)) {
            waitpid(pid, nullptr, 0);
            return error != 0 ? error : ECHILD;
        }
        pid_ = pid;
        return 0;
    }

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
};

} // namespace testsupport
