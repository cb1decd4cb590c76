/*
 * Starts a program with posix_spawn, waits for it under a deadline and returns its exit code and
 * output. The output goes to files in a temporary directory, so a child that writes a lot cannot
 * block on a full pipe while the parent only waits.
 */
#pragma once
// Runs a program to its end with changed environment variables ("NAME=value"
// sets, "NAME" removes), its standard output and error in strings; killed
// when it outlives the deadline.
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace dlgviewtest {

struct Result {
    int exitCode = -1; // -1: killed, crashed or not started
    std::string out, err;
};

// The program is started by its path, without a search in PATH, so argv must hold at least that.
inline Result RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {},
                         std::chrono::seconds timeout = std::chrono::seconds(60))
{
    testsupport::TempDir dir;
    const std::string outFile = dir / "out", errFile = dir / "err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        bool replaced = false;
        // Names are compared up to the "=". An entry without one compares as a whole, so it drops
        // the variable, and the loop below does not add it again.
        for (const auto& x : env)
            replaced = replaced || s.substr(0, s.find('=')) == x.substr(0, x.find('='));
        if (!replaced)
            envStrings.push_back(s);
    }
    for (const auto& x : env)
        if (x.find('=') != std::string::npos)
            envStrings.push_back(x);
    // These arrays only point into argv and envStrings, which must not change until the spawn.
    // Both end with a null pointer, as the call requires.
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    Result r;
    if (rc != 0)
        return r;
    int status = 0;
    // With WNOHANG waitpid gives 0 while the child still runs; any other result ends the wait.
    if (!testsupport::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; }, timeout)) {
        kill(pid, SIGKILL);
        // Collects the killed child, which would otherwise stay a zombie. The -1 then marks the
        // timeout.
        waitpid(pid, &status, 0);
        status = -1;
    }
    if (status != -1 && WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    r.out = testsupport::ReadFile(outFile);
    r.err = testsupport::ReadFile(errFile);
    return r;
}

} // namespace dlgviewtest
