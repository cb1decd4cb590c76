/*
 * Stands in for real processes: Start only records the arguments and options and hands out a
 * Process whose end is decided by End or Kill. Runner and processes share one state behind one
 * mutex, and each process finds its entry by index. Whatever ends a process also notifies the
 * condition variable, on which Wait sleeps.
 */
#include "platform/sys/FakeProcessRunner.h"

#include "platform/sys/Clock.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <utility>

namespace sys {

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(20);

struct FakeState {
    std::vector<std::string> args;
    SpawnOptions options;
    bool running = true;
    bool killed = false;
    int exitCode = 0;
};

} // namespace

// Held by shared pointer, so a process may outlive its runner. Entries are only added, which keeps
// an index valid, whereas a pointer to an entry would break when the vector grows.
struct FakeProcessRunner::Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    int startError = 0;
    std::vector<FakeState> processes;

    FakeState* Find(size_t index) { return index < processes.size() ? &processes[index] : nullptr; }
    const FakeState* Find(size_t index) const { return index < processes.size() ? &processes[index] : nullptr; }
};

namespace {

class FakeProcess final : public Process {
public:
    FakeProcess(std::shared_ptr<FakeProcessRunner::Shared> shared, size_t index)
        : shared_(std::move(shared)), index_(index)
    {
    }
    // Dropping a process that still runs kills it, and Killed then reports true.
    ~FakeProcess() override { Kill(); }
    FakeProcess(const FakeProcess&) = delete;
    FakeProcess& operator=(const FakeProcess&) = delete;

    long Pid() const override { return static_cast<long>(index_) + 1; }

    bool Ended(int& exitCode) override
    {
        std::lock_guard lock(shared_->mutex);
        return EndedLocked(exitCode);
    }

    bool Wait(uint32_t timeoutMs, int& exitCode) override
    {
        uint32_t start = TickCount();
        std::unique_lock lock(shared_->mutex);
        bool ended = false;
        // The time limit is read from the exchangeable clock but the wait is in real time, so it
        // is cut into slices to notice a clock moved by hand. The unsigned difference survives a
        // tick wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        while (!(ended = EndedLocked(exitCode)) && TickCount() - start < timeoutMs)
            shared_->changed.wait_for(lock, kWaitSlice);
        return ended;
    }

    void Kill() override
    {
        std::lock_guard lock(shared_->mutex);
        FakeState& state = State();
        // A process that has already ended keeps its exit code and is not marked as killed.
        if (!state.running)
            return;
        state.running = false;
        state.killed = true;
        state.exitCode = kSignalExitBase + SIGKILL;
        shared_->changed.notify_all();
    }

private:
    FakeState& State() { return shared_->processes[index_]; }

    // The caller holds the mutex; `exitCode` is left alone while the process runs.
    bool EndedLocked(int& exitCode)
    {
        const FakeState& state = State();
        if (state.running)
            return false;
        exitCode = state.exitCode;
        return true;
    }

    std::shared_ptr<FakeProcessRunner::Shared> shared_;
    size_t index_;
};

} // namespace

FakeProcessRunner::FakeProcessRunner() : shared_(std::make_shared<Shared>()) {}

FakeProcessRunner::~FakeProcessRunner() = default;

int FakeProcessRunner::Start(const std::vector<std::string>& args, const SpawnOptions& options,
                             std::unique_ptr<Process>& process)
{
    // Must come before the lock: destroying an earlier FakeProcess of this runner calls Kill,
    // which takes the same mutex.
    process.reset();
    std::lock_guard lock(shared_->mutex);
    // The error set by SetStartError serves one start and is cleared here; the failed start is not
    // recorded.
    if (int error = std::exchange(shared_->startError, 0))
        return error;
    shared_->processes.push_back(FakeState{args, options});
    process = std::make_unique<FakeProcess>(shared_, shared_->processes.size() - 1);
    return 0;
}

void FakeProcessRunner::SetStartError(int error)
{
    std::lock_guard lock(shared_->mutex);
    shared_->startError = error;
}

std::vector<std::vector<std::string>> FakeProcessRunner::Started() const
{
    std::lock_guard lock(shared_->mutex);
    std::vector<std::vector<std::string>> started;
    for (const FakeState& state : shared_->processes)
        started.push_back(state.args);
    return started;
}

std::vector<SpawnOptions> FakeProcessRunner::StartOptions() const
{
    std::lock_guard lock(shared_->mutex);
    std::vector<SpawnOptions> options;
    for (const FakeState& state : shared_->processes)
        options.push_back(state.options);
    return options;
}

void FakeProcessRunner::End(size_t index, int exitCode)
{
    std::lock_guard lock(shared_->mutex);
    FakeState* state = shared_->Find(index);
    // An unknown index or a second end is ignored, so the first exit code stays.
    if (!state || !state->running)
        return;
    state->running = false;
    state->exitCode = exitCode;
    shared_->changed.notify_all();
}

bool FakeProcessRunner::Killed(size_t index) const
{
    std::lock_guard lock(shared_->mutex);
    const FakeState* state = shared_->Find(index);
    return state && state->killed;
}

} // namespace sys
