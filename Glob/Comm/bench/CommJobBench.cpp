// Jobs per second through a connection over the in-memory test port (a
// request and a reply of 100 bytes each, transparent protocol), and the
// framing rate of the ASCII protocol id 97.
//
// The hand-off benchmarks run their variants in turns inside every
// iteration, so that a noisy machine slows them alike:
//  - BM_JobHandOff: jobs with the brief spin before blocking, the same jobs
//    with spinning switched off, and the plain peer: two threads handing a
//    100-byte block to and fro under a mutex and condition variables.
//    "vs_no_spin" and "vs_plain" are the jobs' rate over the peer's.
//  - BM_JobHandOffOneCpu: the same two job variants with the process on
//    one CPU, where spinning must not cost anything: "spin_over_no_spin" is
//    the time ratio (at most about 1).
#include "Comm/Connection.h"
#include "Comm/KorQASCIIProtocol.h"
#include "common/TestPort.h"
#include "platform/sys/Spin.h"
#include "testsupport/Cpu.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kJobsPerTurn = 2000;

// A port with one connection that answers every request with 100 bytes.
struct MemoryPort {
    commtest::TestPort port;
    commtest::TestConnection* conn = new commtest::TestConnection;
    const std::string reply = std::string(100, 'r');
    const std::string request = std::string(100, 'q');

    MemoryPort()
    {
        port.Init(nullptr);
        port.Open("bench");
        conn->Init(&port, 80ul, 1, 0);
        port.AddConn(conn);
        port.Line().SetResponder([this](const std::string&) { return reply; });
    }

    bool RunJobs(int count)
    {
        CommResTp rec;
        for (int i = 0; i < count; ++i)
            if (conn->DoJob(request.data(), 100, nullptr, rec, 1000, nullptr) != 0 || rec.m_Data.GetSize() != 100)
                return false;
        return true;
    }
};

// The peer: a worker thread that answers each 100-byte block with another.
class PlainHandOff {
public:
    PlainHandOff()
        : worker_([this] { Serve(); })
    {
    }
    ~PlainHandOff()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        toWorker_.notify_one();
        worker_.join();
    }

    void Run(int count)
    {
        char request[100];
        std::memset(request, 'q', sizeof request);
        for (int i = 0; i < count; ++i) {
            std::unique_lock lock(mutex_);
            std::memcpy(block_, request, sizeof block_);
            pending_ = true;
            toWorker_.notify_one();
            toCaller_.wait(lock, [this] { return !pending_; });
            benchmark::DoNotOptimize(block_[0]);
        }
    }

private:
    void Serve()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            toWorker_.wait(lock, [this] { return pending_ || stop_; });
            if (stop_)
                return;
            std::memset(block_, 'r', sizeof block_);
            pending_ = false;
            toCaller_.notify_one();
        }
    }

    std::mutex mutex_;
    std::condition_variable toWorker_, toCaller_;
    bool pending_ = false;
    bool stop_ = false;
    char block_[100] = {};
    std::thread worker_;
};

template <class Fn> Clock::duration Timed(Fn fn)
{
    auto start = Clock::now();
    fn();
    return Clock::now() - start;
}

double Rate(int perTurn, benchmark::IterationCount turns, Clock::duration spent)
{
    double seconds = std::chrono::duration<double>(spent).count();
    return seconds > 0 ? static_cast<double>(perTurn) * static_cast<double>(turns) / seconds : 0.0;
}

// One turn of jobs with the spin and one without, in changing order so that
// neither always runs first; false when a job failed.
bool SpinTurns(MemoryPort& mem, Clock::duration& spin, Clock::duration& noSpin)
{
    static bool spinFirst = true;
    bool ok = true;
    for (bool on : {spinFirst, !spinFirst}) {
        sys::SetSpinEnabled(on);
        (on ? spin : noSpin) += Timed([&] { ok = mem.RunJobs(kJobsPerTurn) && ok; });
    }
    sys::SetSpinEnabled(true);
    spinFirst = !spinFirst;
    return ok;
}

void BM_JobHandOff(benchmark::State& state)
{
    MemoryPort mem;
    PlainHandOff plain;
    Clock::duration spin{}, noSpin{}, peer{};
    for (auto _ : state) {
        bool ok = SpinTurns(mem, spin, noSpin);
        peer += Timed([&] { plain.Run(kJobsPerTurn); });
        if (!ok) {
            state.SkipWithError("job failed");
            break;
        }
    }
    const double jobs = Rate(kJobsPerTurn, state.iterations(), spin);
    state.counters["jobs/s"] = jobs;
    state.counters["no_spin/s"] = Rate(kJobsPerTurn, state.iterations(), noSpin);
    state.counters["plain/s"] = Rate(kJobsPerTurn, state.iterations(), peer);
    state.counters["vs_no_spin"] = jobs / std::max(1.0, state.counters["no_spin/s"].value);
    state.counters["vs_plain"] = jobs / std::max(1.0, state.counters["plain/s"].value);
}
BENCHMARK(BM_JobHandOff)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JobHandOffOneCpu(benchmark::State& state)
{
    // The port thread, made afterwards, inherits the one CPU.
    testsupport::OnOneCpu pinned;
    MemoryPort mem;
    Clock::duration spin{}, noSpin{};
    for (auto _ : state) {
        if (!SpinTurns(mem, spin, noSpin)) {
            state.SkipWithError("job failed");
            break;
        }
    }
    state.counters["jobs/s"] = Rate(kJobsPerTurn, state.iterations(), spin);
    state.counters["no_spin/s"] = Rate(kJobsPerTurn, state.iterations(), noSpin);
    state.counters["spin_over_no_spin"] =
        std::chrono::duration<double>(spin).count() / std::chrono::duration<double>(noSpin).count();
}
BENCHMARK(BM_JobHandOffOneCpu)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameAscii97(benchmark::State& state)
{
    CKorQASCIIExProtocol p(nullptr);
    std::string payload = "D1" + std::string("1000") + std::string(1000, 'x');
    std::vector<unsigned char> out(payload.size() + 7);
    for (auto _ : state) {
        uint32_t len = 0;
        p.CreateTg(1, reinterpret_cast<const unsigned char*>(payload.data()), static_cast<uint32_t>(payload.size()),
                   out.data(), static_cast<uint32_t>(out.size()), len, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_FrameAscii97);

} // namespace
