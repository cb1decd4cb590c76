#pragma once
// Crash tests of files on disk: a writer program (a peer in tests/peers)
// reports each step it has completed on its standard output, one line per
// step, and is killed with SIGKILL at a random moment; the test then reopens
// the files and checks them against the steps that were confirmed.
//
//   writer:  StepReporter steps;  steps.Ready();  for (...) { write(k); steps.Confirm(k); }
//   test:    CrashPlan plan;  plan.kills = 20;
//            RunCrashRounds(plan, [&](int round) { return argv; },
//                           [&](const CrashRound& r) { check files against r.confirmed; });
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace varnistest {

// The writer's side: lines on standard output, written at once (unbuffered).
class StepReporter {
public:
    // The writer has started and the kill timer may run.
    void Ready();
    // `step` (no line break) is done: its effect must survive a kill from now on.
    void Confirm(const std::string& step);
};

struct CrashPlan {
    int kills = 20; // rounds, each ending in SIGKILL
    // The kill falls at a random moment up to this long after "ready".
    std::chrono::microseconds maxDelay{30000};
    // The moment counts from the writer's first confirmed step instead, for
    // writers whose first step takes longer than a loaded machine's delay.
    bool afterFirstStep = false;
    // With stepsBeforeKill.second > 0, the moment counts from the writer's
    // n-th confirmed step, n drawn from [first, second]: the rounds make as
    // much progress on a loaded machine as on an idle one.
    std::pair<int, int> stepsBeforeKill{0, 0};
    // Random source of the moments; the failure message names it.
    uint32_t seed = 0; // 0: from the clock
};

struct CrashRound {
    int round = 0;
    uint32_t seed = 0;
    std::vector<std::string> confirmed; // in the order the writer confirmed them
};

// Runs plan.kills rounds: starts the writer argv(round) (an absolute program
// path first), waits for its "ready" line (as long as it runs, up to two
// minutes; a writer that ends or hangs without it fails the round with its
// exit code or signal, or that it still runs), kills it after a random
// delay, collects every step it confirmed and calls check(round). Each
// round starts after the previous writer is dead and reaped. A check names
// r.round and r.seed in its failure message (plan.seed = r.seed repeats the
// moments).
void RunCrashRounds(const CrashPlan& plan,
                    const std::function<std::vector<std::string>(int round)>& argv,
                    const std::function<void(const CrashRound&)>& check);

// A writer's main: "usage: <usage>" on standard error unless it was given
// `args` arguments, else run(argv); an exception leaves as "error <what>"
// on standard output. The writer's exit code, 2 for the usage or an exception.
int RunWriter(int argc, char** argv, int args, const char* usage, const std::function<int(char** argv)>& run);

// The path of a peer program built beside the test program.
std::string PeerPath(const std::string& name);

} // namespace varnistest
