// Jobs per second through a connection over the in-memory test port (a
// request and a reply of 100 bytes each, transparent protocol), and the
// framing rate of the ASCII protocol id 97.
#include "Comm/Connection.h"
#include "Comm/KorQASCIIProtocol.h"
#include "common/TestPort.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

static void BM_JobsOverMemoryPort(benchmark::State& state)
{
    commtest::TestPort port;
    port.Init(nullptr);
    port.Open("bench");
    auto* conn = new commtest::TestConnection;
    conn->Init(&port, 80ul, 1, 0);
    port.AddConn(conn);
    const std::string reply(100, 'r');
    port.Line().SetResponder([&reply](const std::string&) { return reply; });
    const std::string request(100, 'q');
    CommResTp rec;
    for (auto _ : state) {
        if (conn->DoJob(request.data(), 100, nullptr, rec, 1000, nullptr) != 0 || rec.m_Data.GetSize() != 100)
            state.SkipWithError("job failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JobsOverMemoryPort)->UseRealTime();

static void BM_FrameAscii97(benchmark::State& state)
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
