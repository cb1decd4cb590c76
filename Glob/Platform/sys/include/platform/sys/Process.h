#pragma once
// Child processes behind one interface: the runner of the system (SpawnRunner:
// posix_spawn, no shell) and, for tests, a runner whose processes end when
// the test says so (FakeProcessRunner.h). A child gets none of this
// process's descriptors but stdin, stdout and stderr, and is always reaped:
// a process object that goes away with its process still running kills it
// and waits for it.
//
// Exit codes: the process's exit status, or 128 + the signal that ended it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sys {

inline constexpr int kSignalExitBase = 128;

// One started process. Used by one thread at a time.
class Process {
public:
    virtual ~Process() = default;

    virtual long Pid() const = 0;
    // Without waiting: true once the process has ended (it is then reaped),
    // with its exit code.
    virtual bool Ended(int& exitCode) = 0;
    // Waits up to `timeoutMs` on the process's clock (platform/sys/Clock.h)
    // for the end: true with the exit code, false when the time ran out.
    // Signals arriving meanwhile do not end the wait.
    virtual bool Wait(uint32_t timeoutMs, int& exitCode) = 0;
    // Kills a running process (SIGKILL) and reaps it.
    virtual void Kill() = 0;
};

// How a child starts beyond its arguments.
struct SpawnOptions {
    // In a session and process group of its own (setsid): the signals of
    // this process's terminal (Ctrl-C) do not reach it.
    bool newSession = false;
    // Not empty: stdin from /dev/null, stdout and stderr appended to this
    // file (made with mode 0600, never opened through a symbolic link).
    std::string outputPath;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts the program args[0] (a path: no search, no shell) with `args` as
    // its arguments and this process's environment: 0 and the process, or an
    // errno value.
    int Start(const std::vector<std::string>& args, std::unique_ptr<Process>& process)
    {
        return Start(args, SpawnOptions{}, process);
    }
    virtual int Start(const std::vector<std::string>& args, const SpawnOptions& options,
                      std::unique_ptr<Process>& process) = 0;
};

// The system's runner: signals unblocked and SIGPIPE at its default in the
// child.
class SpawnRunner final : public ProcessRunner {
public:
    using ProcessRunner::Start;
    int Start(const std::vector<std::string>& args, const SpawnOptions& options,
              std::unique_ptr<Process>& process) override;
};

// Whether this process may execute the file `path`.
bool IsExecutable(const std::string& path);
// Whether a process with this id exists (also one of another user).
bool ProcessExists(long pid);

// Writes `content` to a new file in `dir` named `prefix` and six random
// characters, created exclusively, close-on-exec and with mode 0600 whatever
// the umask: for what a child process may read and nobody else. 0 and its
// path, or an errno value (and no file is left behind).
int WritePrivateFile(const std::string& dir, const std::string& prefix, std::string_view content,
                     std::string& path);

} // namespace sys
