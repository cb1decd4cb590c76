// One day of 1-second float samples for 100 channels, written in batches of
// 60 values per channel (1440 rounds of 100 batches): through the archive's
// channels, beside the same bytes with plain sequential write(2) to one file
// per channel, and beside SQLite (WAL, one transaction per round) storing
// (channel, time, value). The "_sync" runs, over the first 20 rounds only
// (a day of syncs takes too long), give all three one durability point:
// every batch is on disk before the next one is written. Ours flushes the
// channel's two files after each batch, raw fsyncs its file after each
// batch, and SQLite commits each batch in a transaction of its own with
// synchronous=FULL (a WAL sync per commit). Ours makes two syncs per batch,
// raw and SQLite one. Then one channel's day and all 100
// channels' days are read back through GetArray beside a SQLite range query.
// Each iteration runs ours and the peers in turn; the ratios are the peer's
// time over ours (above 1: ours is faster): "raw_over_ours" (goal >= 0.5) and
// "sqlite_over_ours" (goal >= 5).
#include <benchmark/benchmark.h>

#include "DayPeers.h"

#include "Varnis/GUID.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/samples/VarnisSample.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace daypeers;

constexpr uint32_t kSyncRounds = 20;

// (a) through the channels.
void WriteChannels(const std::string& folder, const GUID& guid, uint32_t rounds, bool sync)
{
    std::vector<std::unique_ptr<CVarnisChannel>> channels;
    for (int c = 0; c < kChannels; ++c) {
        channels.push_back(std::make_unique<CVarnisChannel>());
        Check(channels.back()->Create(folder, guid, ChannelId(c), "", 0, 0, 0, 0) == 0, "Create");
        channels.back()->SetFlushEachBatch(sync);
    }
    float v[kBatch];
    for (uint32_t r = 0; r < rounds; ++r) {
        const CPQUTCTimeStamp start = DayStart() + CPQMSecTimeSpan(r * kBatch, 0);
        for (int c = 0; c < kChannels; ++c) {
            FillBatch(c, r, v);
            Check(CVarnisSample(start, CPQMSecTimeSpan(1, 0), kBatch, v).Save(*channels[c]) == 0, "Save");
        }
    }
    for (auto& ch : channels)
        Check(ch->Close() == 0, "Close");
}

void Write(benchmark::State& state, uint32_t rounds, bool sync)
{
    const GUID guid = CreateGUID();
    WriteBeside(state, rounds, sync, [&](const std::string& folder) { WriteChannels(folder, guid, rounds, sync); });
}

void BM_WriteDay(benchmark::State& state)
{
    Write(state, kDayRounds, false);
}

void BM_WriteDay_sync(benchmark::State& state)
{
    Write(state, kSyncRounds, true);
}

// A day written once, read by both.
struct ReadSetup {
    ReadSetup() : guid(CreateGUID())
    {
        WriteChannels(dir.Path(), guid, kDayRounds, false);
        WriteSqlite(dir.Path() + "/samples.db", kDayRounds, false);
    }
    Scratch dir;
    GUID guid;
};

double ReadChannels(const ReadSetup& s, int channels)
{
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
        CVarnisChannel ch;
        const std::string path =
            s.dir.Path() + "/" + GUIDToString(s.guid) + "/" + ChannelId(c).GetFileNamePart() + ".Sam";
        Check(ch.Init(path) == 0, "Init");
        uint32_t total = 0;
        for (int b = 0; b < ch.GetBlockCount(); ++b) {
            std::unique_ptr<float[]> v;
            uint32_t n = 0;
            Check(ch.GetArray(b, v, n) == 0, "GetArray");
            for (uint32_t i = 0; i < n; ++i)
                sum += v[i];
            total += n;
        }
        Check(total == 86400, "a whole day");
    }
    return sum;
}

void Read(benchmark::State& state, int channels)
{
    static ReadSetup setup;
    ReadBeside(state, setup.dir.Path() + "/samples.db", channels, [&] { return ReadChannels(setup, channels); });
}

void BM_ReadOneChannelDay(benchmark::State& state)
{
    Read(state, 1);
}

void BM_ReadAllChannelsDay(benchmark::State& state)
{
    Read(state, kChannels);
}

} // namespace

BENCHMARK(BM_WriteDay)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kSecond);
BENCHMARK(BM_WriteDay_sync)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kSecond);
BENCHMARK(BM_ReadOneChannelDay)->Iterations(5)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAllChannelsDay)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
