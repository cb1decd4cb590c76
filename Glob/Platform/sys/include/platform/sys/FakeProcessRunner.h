#pragma once
// A process runner for tests: nothing is started; each process runs until
// the test ends it (End) or it is killed, and what was started is kept.
// Waits run on the process's clock, so a test's FakeClock can end them.
#include "platform/sys/Process.h"

#include <memory>
#include <string>
#include <vector>

namespace sys {

class FakeProcessRunner final : public ProcessRunner {
public:
    FakeProcessRunner();
    ~FakeProcessRunner() override;
    FakeProcessRunner(const FakeProcessRunner&) = delete;
    FakeProcessRunner& operator=(const FakeProcessRunner&) = delete;

    using ProcessRunner::Start;
    int Start(const std::vector<std::string>& args, const SpawnOptions& options,
              std::unique_ptr<Process>& process) override;

    // The test's side. Processes are numbered from 0 in the order started.
    // The next Start fails with `error` (0: starts).
    void SetStartError(int error);
    std::vector<std::vector<std::string>> Started() const;
    // The options each process was started with.
    std::vector<SpawnOptions> StartOptions() const;
    // Ends a running process with `exitCode`.
    void End(size_t index, int exitCode);
    bool Killed(size_t index) const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace sys
