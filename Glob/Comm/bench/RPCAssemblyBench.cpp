// A large request put together again from its 32 KiB fragments: AddPacket,
// whose assembly grows by half at least, beside appending the same payloads
// to a buffer that grows by one fragment at a time (as the assembly did
// before). Both run in turn in every iteration, so that a noisy machine slows
// both alike: "ratio" is the assembly's time over the appending's. Arg: the
// request's size in MiB.
#include "Comm/RPCPacket.h"
#include "Comm/RPCRequest.h"
#include "Util/GlbMem.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kFragment = 32762;

std::vector<std::unique_ptr<CGlbMem>> Fragments(uint32_t bytes)
{
    const std::string data(bytes, 'x');
    CRPCRequest request;
    std::vector<std::unique_ptr<CGlbMem>> out;
    if (request.CreateRequest(RPC_Request, data.data(), bytes, nullptr, 0, nullptr, -2, 0, -1) != 0)
        return out;
    request.GetPacket()->GetPtr()[1] = 1;
    bool last = false;
    for (uint32_t k = 0; !last; ++k) {
        std::unique_ptr<CGlbMem> f;
        if (request.MakeFragment(k, kFragment, f, last) != 0 || !f)
            return {};
        out.push_back(std::move(f));
    }
    return out;
}

bool Assemble(const std::vector<std::unique_ptr<CGlbMem>>& fragments)
{
    CRPCPacket assembly;
    bool complete = false;
    for (const auto& f : fragments)
        if (CRPCPacket::AddPacket(assembly, f->GetPtr(), f->GetSize(), complete) != 0)
            return false;
    benchmark::DoNotOptimize(assembly.GetPtr());
    return complete;
}

void AppendOneAtATime(const std::vector<std::unique_ptr<CGlbMem>>& fragments)
{
    CGlbMem plain;
    for (const auto& f : fragments)
        plain.AddTail(f->GetPtr() + rpc::kHeaderSize, f->GetSize() - rpc::kHeaderSize);
    benchmark::DoNotOptimize(plain.GetPtr());
}

void BM_AssemblyBesideGrowthByAFragment(benchmark::State& state)
{
    const auto fragments = Fragments(static_cast<uint32_t>(state.range(0)) << 20);
    if (fragments.empty()) {
        state.SkipWithError("no fragments");
        return;
    }
    Clock::duration ours{};
    Clock::duration peer{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = Assemble(fragments);
        const auto t1 = Clock::now();
        AppendOneAtATime(fragments);
        const auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("assembly failed");
            break;
        }
        ours += t1 - t0;
        peer += t2 - t1;
    }
    using Ms = std::chrono::duration<double, std::milli>;
    const double n = static_cast<double>(state.iterations());
    state.counters["assembly_ms"] = Ms(ours).count() / n;
    state.counters["by_fragment_ms"] = Ms(peer).count() / n;
    state.counters["ratio"] = peer.count() ? Ms(ours).count() / Ms(peer).count() : 0.0;
}
BENCHMARK(BM_AssemblyBesideGrowthByAFragment)->Arg(8)->Arg(60)->Unit(benchmark::kMillisecond);

} // namespace
