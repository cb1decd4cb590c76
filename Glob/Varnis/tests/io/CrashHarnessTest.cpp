// The crash harness with writers that end before their lines: the round
// fails naming the writer's exit code or signal; a writer slower than one
// read is waited for.
#include "common/CrashHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;

// The failure of one round of the shell writer `script`.
std::string Failure(const std::string& script, std::pair<int, int> stepsBeforeKill = {0, 0})
{
    varnistest::CrashPlan plan;
    plan.kills = 1;
    plan.stepsBeforeKill = stepsBeforeKill;
    try {
        varnistest::RunCrashRounds(
            plan, [&](int) { return std::vector<std::string>{"/bin/sh", "-c", script}; },
            [](const varnistest::CrashRound&) {});
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no failure";
}

TEST(CrashHarnessTest, AWriterThatEndsWithoutALineIsNamedWithItsEnding)
{
    struct Case {
        const char* script;
        std::pair<int, int> steps;
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"exit 3", {0, 0}, "crash round 0: writer not ready: the writer ended without a line, exit code 3"},
        {"kill -ABRT $$", {0, 0}, "writer not ready: the writer ended without a line, killed by signal 6"},
        {"echo ready; echo 1; exit 4", {2, 2},
         "writer confirmed 1 steps of 2: the writer ended without a line, exit code 4"},
        {"echo started", {0, 0}, "writer not ready (started)"},
    };
    for (const Case& c : cases)
        EXPECT_THAT(Failure(c.script, c.steps), HasSubstr(c.failure)) << c.script;
}

TEST(CrashHarnessTest, AWriterSlowerThanOneReadIsWaitedFor)
{
    varnistest::CrashPlan plan;
    plan.kills = 1;
    plan.stepsBeforeKill = {1, 1};
    std::vector<std::string> confirmed;
    varnistest::RunCrashRounds(
        plan,
        [](int) {
            return std::vector<std::string>{"/bin/sh", "-c", "sleep 1.5; echo ready; echo 1; exec sleep 60"};
        },
        [&](const varnistest::CrashRound& r) { confirmed = r.confirmed; });
    EXPECT_EQ(std::vector<std::string>{"1"}, confirmed);
}

} // namespace
