#include "common/CrashHarness.h"

#include "testsupport/ChildProcess.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <random>
#include <thread>
#include <unistd.h>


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
            const std::string first = writer.ReadLine(30000); // a loaded sanitizer run starts slowly
            if (first != kReady)
                throw std::runtime_error("crash round " + std::to_string(round) +
                                         ": writer not ready (" + first + ")");
            const int before = plan.stepsBeforeKill.second > 0 ? steps(random) : plan.afterFirstStep ? 1 : 0;
            while (static_cast<int>(r.confirmed.size()) < before) {
                const std::string step = writer.ReadLine(30000);
                if (step.empty())
                    throw std::runtime_error("crash round " + std::to_string(round) + ": writer confirmed " +
                                             std::to_string(r.confirmed.size()) + " steps of " +
                                             std::to_string(before));
                r.confirmed.push_back(step);
            }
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
