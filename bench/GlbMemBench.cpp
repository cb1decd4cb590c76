// Appending to a CGlbMem until it holds 1 MiB, in steps of various sizes.
#include "Util/GlbMem.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr unsigned long kTarget = 1024 * 1024;

void BM_AddTailTo1MiB(benchmark::State& state)
{
    const auto step = static_cast<unsigned long>(state.range(0));
    const std::vector<unsigned char> chunk(step, 0xA5);
    for (auto _ : state) {
        CGlbMem mem;
        while (mem.GetSize() < kTarget) {
            if (!mem.AddTail(step, chunk.data())) {
                state.SkipWithError("AddTail failed");
                break;
            }
        }
        benchmark::DoNotOptimize(mem.GetPtr());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTarget);
}

BENCHMARK(BM_AddTailTo1MiB)->Arg(1)->Arg(16)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace
