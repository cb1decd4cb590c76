// Redirector framing: 1 KiB packet fragments framed (CreateTg) and taken off
// a receive buffer again (ExtractTelegram), binary (arg 0) and ASCII (arg
// 1), beside copying the same bytes in and out with memcpy. Both run in turn
// in every iteration, so that a noisy machine slows both alike: "ratio" is
// the framing's time over the copy's.
#include "Comm/RPCPacket.h"
#include "Comm/RedirProtocol.h"
#include "Util/GlbMem.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kPayload = 1024;
constexpr int kFramesPerRound = 64;

// A fragment of 1024 bytes in all: header and 1018 payload bytes.
std::vector<unsigned char> Fragment()
{
    std::vector<unsigned char> f(kPayload);
    RPCPacketTp h;
    h.m_Type = RPC_Reply;
    h.m_PacketNr = 1;
    h.m_Length = kPayload - rpc::kHeaderSize;
    h.Write(f.data());
    for (size_t i = rpc::kHeaderSize; i < f.size(); ++i)
        f[i] = static_cast<unsigned char>(i * 31);
    return f;
}

bool FrameRound(CRedirProtocol& p, const std::vector<unsigned char>& data, std::vector<unsigned char>& out, CGlbMem& rx)
{
    for (int i = 0; i < kFramesPerRound; ++i) {
        uint64_t h = redir::MakeLinkHeader(true, i % redir::kSeqCount, -1);
        uint32_t len = 0;
        if (p.CreateTg(0, data.data(), kPayload, out.data(), static_cast<uint32_t>(out.size()), len, &h) != 0 ||
            !rx.AddTail(out.data(), len))
            return false;
        bool got = false;
        std::unique_ptr<CGlbMem> taken;
        if (p.ExtractTelegram(rx, got, h, taken) != 0 || !got || !taken || taken->GetSize() != kPayload)
            return false;
        benchmark::DoNotOptimize(taken->GetPtr());
    }
    return true;
}

void CopyRound(const std::vector<unsigned char>& data, std::vector<unsigned char>& out, CGlbMem& rx)
{
    for (int i = 0; i < kFramesPerRound; ++i) {
        std::memcpy(out.data(), data.data(), kPayload);
        rx.AddTail(out.data(), kPayload);
        auto taken = std::make_unique<CGlbMem>();
        taken->AddTail(rx.GetPtr(), kPayload);
        rx.DeleteHead(kPayload);
        benchmark::DoNotOptimize(taken->GetPtr());
    }
}

void BM_FramingBesideMemcpy(benchmark::State& state)
{
    CRedirProtocol p(nullptr);
    if (state.range(0) != 0)
        p.CreateASCIIConvObject();
    const auto data = Fragment();
    std::vector<unsigned char> out(p.OutputDataSize(kPayload));
    CGlbMem rx;
    CGlbMem plain;
    Clock::duration ours{};
    Clock::duration peer{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = FrameRound(p, data, out, rx);
        const auto t1 = Clock::now();
        CopyRound(data, out, plain);
        const auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("framing failed");
            break;
        }
        ours += t1 - t0;
        peer += t2 - t1;
    }
    using Us = std::chrono::duration<double, std::micro>;
    const double frames = static_cast<double>(state.iterations()) * kFramesPerRound;
    state.counters["frame_us"] = Us(ours).count() / frames;
    state.counters["memcpy_us"] = Us(peer).count() / frames;
    state.counters["ratio"] = peer.count() ? Us(ours).count() / Us(peer).count() : 0.0;
    state.SetBytesProcessed(static_cast<int64_t>(frames) * kPayload);
}
BENCHMARK(BM_FramingBesideMemcpy)->Arg(0)->Arg(1);

} // namespace
