#pragma once
// A real X server for tests that must see a dialog on a screen: Xvfb on a
// free display that it picks itself (-displayfd), no TCP. Stopped and reaped
// on destruction; it also ends when the test program dies.
#include "testsupport/Timing.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

class Xvfb {
public:
    // The Xvfb program on the PATH; empty when it is not installed.
    static std::string Program()
    {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t colon = dirs.find(':', start);
            std::string dir = dirs.substr(start, colon - start);
            std::string candidate = (dir.empty() ? "." : dir) + "/Xvfb";
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
        return {};
    }

    // Starts the server and waits up to `timeout` for its display number;
    // Display() is empty, with the reason in Error(), when that failed.
    explicit Xvfb(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const std::string program = Program();
        if (program.empty()) {
            error_ = "Xvfb is not installed";
            return;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return;
        }
        std::vector<std::string> argv = {program, "-displayfd", "3", "-nolisten", "tcp",
                                         "-screen", "0", "1280x1024x24"};
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls until exec.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            if (fds[1] == 3)
                fcntl(3, F_SETFD, 0);
            else
                dup2(fds[1], 3); // dup2 clears close-on-exec
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execv(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            error_ = "fork failed";
            return;
        }
        ReadDisplay(fds[0], timeout);
        close(fds[0]);
        if (display_.empty())
            Stop();
    }
    ~Xvfb() { Stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty.
    const std::string& Display() const { return display_; }
    const std::string& Error() const { return error_; }

    void Stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        if (!WaitUntil([this] { return waitpid(pid_, nullptr, WNOHANG) != 0; },
                       std::chrono::seconds(5))) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    // Xvfb writes the display number and a line feed once it accepts clients.
    void ReadDisplay(int fd, std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string text;
        while (text.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) {
                error_ = "Xvfb gave no display number in time";
                return;
            }
            pollfd p{fd, POLLIN, 0};
            int n = poll(&p, 1, static_cast<int>(left));
            if (n < 0 && errno != EINTR) {
                error_ = "poll failed";
                return;
            }
            if (n <= 0)
                continue;
            char buf[32];
            ssize_t got = read(fd, buf, sizeof buf);
            if (got <= 0) { // hang-up or error: the server ended
                error_ = "Xvfb ended before it gave a display number";
                return;
            }
            text.append(buf, static_cast<size_t>(got));
        }
        std::string number = text.substr(0, text.find('\n'));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            error_ = "Xvfb gave \"" + number + "\" as its display";
            return;
        }
        display_ = ":" + number;
    }

    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

} // namespace testsupport
