// Appending to a CGlbMem until it holds 1 MiB, in steps of various sizes,
// beside its peer: a plain realloc'd block grown by the same exact steps.
#include "Util/GlbMem.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned long kTarget = 1024 * 1024;

using Clock = std::chrono::steady_clock;

bool FillGlbMem(unsigned long step, const unsigned char* chunk)
{
    CGlbMem mem;
    while (mem.GetSize() < kTarget) {
        if (!mem.AddTail(step, chunk))
            return false;
    }
    benchmark::DoNotOptimize(mem.GetPtr());
    return true;
}

// The peer: realloc to exactly the new size on every append, then copy.
bool FillRealloc(unsigned long step, const unsigned char* chunk)
{
    unsigned char* block = nullptr;
    unsigned long size = 0;
    while (size < kTarget) {
        auto* grown = static_cast<unsigned char*>(std::realloc(block, size + step));
        if (!grown) {
            std::free(block);
            return false;
        }
        block = grown;
        std::memcpy(block + size, chunk, step);
        size += step;
    }
    benchmark::DoNotOptimize(block);
    std::free(block);
    return true;
}

using Fill = bool (*)(unsigned long step, const unsigned char* chunk);

void RunTo1MiB(benchmark::State& state, Fill fill)
{
    const auto step = static_cast<unsigned long>(state.range(0));
    const std::vector<unsigned char> chunk(step, 0xA5);
    for (auto _ : state) {
        if (!fill(step, chunk.data())) {
            state.SkipWithError("allocation failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTarget);
}

void BM_AddTailTo1MiB(benchmark::State& state)
{
    RunTo1MiB(state, FillGlbMem);
}

void BM_ReallocTo1MiB(benchmark::State& state)
{
    RunTo1MiB(state, FillRealloc);
}

// Both in turn in every iteration, so that a noisy machine slows both alike:
// "ratio" is the buffer's time over the peer's.
void BM_AddTailBesideRealloc(benchmark::State& state)
{
    const auto step = static_cast<unsigned long>(state.range(0));
    const std::vector<unsigned char> chunk(step, 0xA5);
    Clock::duration ours{};
    Clock::duration peer{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool okOurs = FillGlbMem(step, chunk.data());
        const auto t1 = Clock::now();
        const bool okPeer = FillRealloc(step, chunk.data());
        const auto t2 = Clock::now();
        if (!okOurs || !okPeer) {
            state.SkipWithError("allocation failed");
            break;
        }
        ours += t1 - t0;
        peer += t2 - t1;
    }
    using Ms = std::chrono::duration<double, std::milli>;
    const double n = static_cast<double>(state.iterations());
    state.counters["glbmem_ms"] = Ms(ours).count() / n;
    state.counters["realloc_ms"] = Ms(peer).count() / n;
    state.counters["ratio"] = peer.count() ? Ms(ours).count() / Ms(peer).count() : 0.0;
}

BENCHMARK(BM_AddTailTo1MiB)->Arg(1)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReallocTo1MiB)->Arg(1)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddTailBesideRealloc)->Arg(1)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace
