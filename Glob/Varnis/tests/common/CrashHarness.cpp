#include "common/CrashHarness.h"

#include "testsupport/ChildProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>


namespace varnistest {

namespace {

void WriteLine(const std::string& line)
{
    const std::string s = line + "\n";
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(3); // the test is gone
        done += static_cast<size_t>(n);
    }
}

constexpr const char* kReady = "ready";

// No writer of a loaded sanitizer run takes this long for a line unless it hangs.
constexpr auto kHang = std::chrono::seconds(120);
// After this long a note on standard error says that the writer still runs.
constexpr auto kSlow = std::chrono::seconds(30);

std::string HowItEnded(int status)
{
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

// The writer's next line, waited for as long as the writer runs (kHang at
// most). A writer that ends or hangs without one fails the round, saying which.
std::string NextLine(testsupport::ChildProcess& writer, int round, const std::string& waitingFor)
{
    const auto start = std::chrono::steady_clock::now();
    bool noted = false;
    for (;;) {
        const std::string line = writer.ReadLine(1000);
        if (!line.empty())
            return line;
        // The end of its output comes a moment before the writer can be reaped.
        if (const std::optional<int> status = writer.WaitForStatus(100))
            throw std::runtime_error("crash round " + std::to_string(round) + ": " + waitingFor +
                                     ": the writer ended without a line, " + HowItEnded(*status));
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited > kHang)
            throw std::runtime_error("crash round " + std::to_string(round) + ": " + waitingFor +
                                     ": no line after " + std::to_string(kHang.count()) +
                                     " s, the writer still runs");
        if (waited > kSlow && !noted) {
            std::fprintf(stderr, "crash round %d: %s: the writer still runs after %lld s\n", round,
                         waitingFor.c_str(), static_cast<long long>(kSlow.count()));
            noted = true;
        }
    }
}

} // namespace

void StepReporter::Ready()
{
    WriteLine(kReady);
}

void StepReporter::Confirm(const std::string& step)
{
    WriteLine(step);
}

int RunWriter(int argc, char** argv, int args, const char* usage, const std::function<int(char** argv)>& run)
{
    if (argc != args + 1) {
        std::fprintf(stderr, "usage: %s\n", usage);
        return 2;
    }
    try {
        return run(argv);
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 2;
    }
}

std::string PeerPath(const std::string& name)
{
    return testsupport::ProgramDir() + "/" + name;
}

void RunCrashRounds(const CrashPlan& plan,
                    const std::function<std::vector<std::string>(int round)>& argv,
                    const std::function<void(const CrashRound&)>& check)
{
    const uint32_t seed =
        plan.seed ? plan.seed
                  : static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay(0, plan.maxDelay.count());
    std::uniform_int_distribution<int> steps(plan.stepsBeforeKill.first, plan.stepsBeforeKill.second);
    for (int round = 0; round < plan.kills; ++round) {
        CrashRound r;
        r.round = round;
        r.seed = seed;
        {
            testsupport::ChildProcess writer(argv(round));
            const std::string first = NextLine(writer, round, "writer not ready");
            if (first != kReady)
                throw std::runtime_error("crash round " + std::to_string(round) +
                                         ": writer not ready (" + first + ")");
            const int before = plan.stepsBeforeKill.second > 0 ? steps(random) : plan.afterFirstStep ? 1 : 0;
            while (static_cast<int>(r.confirmed.size()) < before)
                r.confirmed.push_back(NextLine(writer, round,
                                               "writer confirmed " + std::to_string(r.confirmed.size()) +
                                                   " steps of " + std::to_string(before)));
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
            writer.Kill();
            // Lines still in the pipe were confirmed before the kill; the
            // pipe ends when the dead writer's end is closed.
            for (std::string line = writer.ReadLine(10000); !line.empty();
                 line = writer.ReadLine(10000))
                r.confirmed.push_back(line);
        }
        check(r);
    }
}

} // namespace varnistest
