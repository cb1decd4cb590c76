// The framework's measurement vocabulary beside its plain peers.
// - Reverse lookup of every archive channel id of the channel id converter
//   through its index beside the walk over the whole table that the index
//   stands for; "ratio" is the walk's time over the index's (goal: 100 and
//   more).
// - Flushing a buffer of 100,000 event-pair values beside flushing 10,000
//   (into a writer that only counts); "ratio" is the large flush's time over
//   the small one's (goal: at most 12, that is linear).
// Times are the thread's CPU time.
#include <benchmark/benchmark.h>

#include "Tamro32/buffer/PQValueBuffer.h"
#include "Tamro32/channel/PQIdConverterQ.h"

#include <ctime>
#include <malloc.h>
#include <vector>

using namespace tamro;

namespace {

// The CPU time of this thread: the machine's other load does not count.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <typename F>
double Timed(F&& f)
{
    double start = ThreadSeconds();
    f();
    return ThreadSeconds() - start;
}

std::vector<SChannelIDNetworkType> AllIds()
{
    std::vector<SChannelIDNetworkType> ids;
    for (const auto& [key, id] : CPQIdConverterQ::GetInstance()->GetWalk())
        ids.emplace_back(id, uint8_t(key >> 24));
    return ids;
}

void BM_ReverseLookupIndexBesideWalk(benchmark::State& state)
{
    const CPQIdConverterQ& c = *CPQIdConverterQ::GetInstance();
    const std::vector<SChannelIDNetworkType> ids = AllIds();
    uint64_t sum = 0;
    double index = 0, walk = 0;
    for (auto _ : state) {
        index += Timed([&] {
            for (const auto& id : ids)
                sum += c.GetPNUSubIndex(id).GetDWORD();
        });
        walk += Timed([&] {
            for (const auto& id : ids)
                sum += c.GetPNUSubIndexByWalk(id).GetDWORD();
        });
    }
    benchmark::DoNotOptimize(sum);
    const double n = double(state.iterations()) * double(ids.size());
    state.counters["index_ns"] = index * 1e9 / n;
    state.counters["walk_ns"] = walk * 1e9 / n;
    state.counters["ratio"] = walk / index;
}
BENCHMARK(BM_ReverseLookupIndexBesideWalk)->Unit(benchmark::kMillisecond);

class CountingWriter : public IPQArchiveWriter {
public:
    EVarnisErrors AddSample(bool, const GUID&, const SChannelID&, CVarnisSampleArray& samples) override
    {
        for (long n = 0; n < samples.GetSize(); ++n)
            values += samples[n]->GetNrOfValues();
        return VARNIS_OK;
    }
    EVarnisErrors SetParameterSet(bool, const GUID&, const CPQUTCTimeStamp&, const CVarnisParameterSet&) override
    {
        return VARNIS_OK;
    }
    uint64_t values = 0;
};

// Fills a buffer with `count` values in pairs and times its flush.
double FlushPairs(uint32_t count, CountingWriter& writer)
{
    CPQValueBuffer buffers(&writer, GetNullGUID(), 0, 0);
    buffers.InvalidateParameterSet();
    CArrayPQValueBufferValues* b = buffers.GetBuffer(SChannelID(CT_Voltage, PH_L1N, MVT_ExtremeEvent));
    const CPQUTCTimeStamp start = CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 1, 1, 0, 0, 0, 0);
    for (uint32_t n = 0; n < count; ++n)
        b->Add(SPQValueBufferValue(start + CPQMSecTimeSpan(n / 2, 0), float(n)), CArrayPQValueBufferValues::kNoLimit);
    return Timed([&] { b->Flush(1); });
}

void BM_FlushEventPairsLargeBesideSmall(benchmark::State& state)
{
    // The allocator keeps what it got instead of mapping and returning large
    // blocks each time: the figures are the flush's own work, not page faults.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    CountingWriter writer;
    double large = 0, small = 0;
    for (auto _ : state) {
        large += FlushPairs(100000, writer);
        small += FlushPairs(10000, writer);
    }
    benchmark::DoNotOptimize(writer.values);
    const double n = double(state.iterations());
    state.counters["large_ms"] = large * 1e3 / n;
    state.counters["small_ms"] = small * 1e3 / n;
    state.counters["ratio"] = large / small;
}
BENCHMARK(BM_FlushEventPairsLargeBesideSmall)->Unit(benchmark::kMillisecond);

} // namespace
