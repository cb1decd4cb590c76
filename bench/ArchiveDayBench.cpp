// One day of 1-second float values for 100 channels written through the
// archive (CVarnisArchive::SaveSamples under the write lock, one call per
// batch of 60 values, as the working thread writes them, with the room
// check every 256 KiB) into the default sub-archive of a new project,
// beside the same bytes with plain write(2) and beside SQLite (WAL, one
// transaction per round). Then one channel's day and all 100 channels'
// days read through GetSamplesForTimeRange beside a SQLite range query.
// The ratios are the peer's time over ours (above 1: ours is faster):
// "raw_over_ours" (goal >= 0.5) and "sqlite_over_ours" (goal >= 5; for all
// channels' days >= 3).
// Range reads: one channel of 1-second values, written in batches of an hour
// (one block), once for 1 day and once for 30 days; read through
// GetSamplesForTimeRange: a day of the 1-day archive, a day in the middle of
// the 30-day one and all 30 days, in turn in each iteration, each after an
// untimed read of the same; the time of GetSamplesForTimeRange alone.
// "dayOf30_over_dayOf1" (goal <= 2) and "days30_over_day1" (goal <= 40), in
// wall time and ("cpu_") in the reading thread's CPU time.
#include <benchmark/benchmark.h>

#include "DayPeers.h"

#include "Varnis/GUID.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/archive/VarnisArchive.h"
#include "Varnis/samples/VarnisSample.h"

#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace daypeers;

std::string ProjectIn(const std::string& folder)
{
    return folder + "/Bench.PQArch";
}

// (a) through the archive.
void WriteArchive(const std::string& folder, const GUID& guid, uint32_t rounds)
{
    Check(StartVarnis(), "StartVarnis");
    CVarnisArchive archive;
    Check(archive.Init(ProjectIn(folder)) == VARNIS_OK, "Init");
    Check(archive.Save() == VARNIS_OK, "Save");
    Check(archive.LockForWriting(nullptr, 0, 0) == VARNIS_OK, "LockForWriting");
    float v[kBatch];
    for (uint32_t r = 0; r < rounds; ++r) {
        const CPQUTCTimeStamp start = DayStart() + CPQMSecTimeSpan(r * kBatch, 0);
        for (int c = 0; c < kChannels; ++c) {
            FillBatch(c, r, v);
            CVarnisSampleArray batch;
            batch.Add(new CVarnisSample(start, CPQMSecTimeSpan(1, 0), kBatch, v));
            Check(archive.SaveSamples(guid, ChannelId(c), batch) == VARNIS_OK, "SaveSamples");
        }
    }
    Check(archive.RemoveLockForWriting() == VARNIS_OK, "RemoveLockForWriting");
}

void BM_ArchiveWriteDay(benchmark::State& state)
{
    const GUID guid = CreateGUID();
    WriteBeside(state, kDayRounds, false, [&](const std::string& folder) { WriteArchive(folder, guid, kDayRounds); });
}

// A day written once by both, and an archive object that reads it.
struct ReadSetup {
    ReadSetup() : guid(CreateGUID())
    {
        WriteArchive(dir.Path(), guid, kDayRounds);
        WriteSqlite(dir.Path() + "/samples.db", kDayRounds, false);
        Check(archive.Init(ProjectIn(dir.Path())) == VARNIS_OK, "Init");
    }
    Scratch dir;
    GUID guid;
    CVarnisArchive archive;
};

// Days first to first + count - 1 of a channel through GetSamplesForTimeRange.
void FetchDays(CVarnisArchive& archive, const GUID& guid, const SChannelID& id, uint32_t first, uint32_t count,
               CVarnisSampleArray& samples)
{
    const CPQUTCTimeStamp from = DayStart() + CPQMSecTimeSpan(first * 86400, 0);
    Check(archive.GetSamplesForTimeRange(guid, id, from, from + CPQMSecTimeSpan(count * 86400, 0), samples) ==
              VARNIS_OK,
          "GetSamplesForTimeRange");
}

// The sum of the values of `samples`, checked to be `days` whole days.
double SumDays(const CVarnisSampleArray& samples, uint32_t days)
{
    double sum = 0;
    uint32_t total = 0;
    for (long i = 0; i < samples.GetSize(); ++i) {
        const float* v = samples[i]->GetFLOATArray();
        for (uint32_t k = 0; k < samples[i]->GetNrOfValues(); ++k)
            sum += v[k];
        total += samples[i]->GetNrOfValues();
    }
    Check(total == days * 86400, "the days asked for");
    return sum;
}

double ReadArchive(ReadSetup& s, int channels)
{
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
        CVarnisSampleArray samples;
        FetchDays(s.archive, s.guid, ChannelId(c), 0, 1, samples);
        sum += SumDays(samples, 1);
    }
    return sum;
}

void Read(benchmark::State& state, int channels)
{
    static ReadSetup setup;
    ReadBeside(state, setup.dir.Path() + "/samples.db", channels, [&] { return ReadArchive(setup, channels); });
}

void BM_ArchiveReadOneChannelDay(benchmark::State& state)
{
    Read(state, 1);
}

void BM_ArchiveReadAllChannelsDay(benchmark::State& state)
{
    Read(state, kChannels);
}

// CPU time of this thread: a loaded machine stretches the wall time of a long read more than that of a short one.
double ThreadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One channel of `days` days in an archive of its own, and an object that reads it.
struct RangeSetup {
    explicit RangeSetup(uint32_t days) : guid(CreateGUID())
    {
        Check(StartVarnis(), "StartVarnis");
        {
            CVarnisArchive writer;
            Check(writer.Init(ProjectIn(dir.Path())) == VARNIS_OK, "Init");
            Check(writer.Save() == VARNIS_OK, "Save");
            Check(writer.LockForWriting(nullptr, 0, 0) == VARNIS_OK, "LockForWriting");
            std::vector<float> v(3600);
            for (uint32_t h = 0; h < days * 24; ++h) {
                for (uint32_t i = 0; i < 3600; ++i)
                    v[i] = Value(0, h * 3600 + i);
                CVarnisSampleArray batch;
                batch.Add(new CVarnisSample(DayStart() + CPQMSecTimeSpan(h * 3600, 0), CPQMSecTimeSpan(1, 0), 3600,
                                            v.data()));
                Check(writer.SaveSamples(guid, ChannelId(0), batch) == VARNIS_OK, "SaveSamples");
            }
            Check(writer.RemoveLockForWriting() == VARNIS_OK, "RemoveLockForWriting");
        }
        Check(archive.Init(ProjectIn(dir.Path())) == VARNIS_OK, "Init");
    }
    // The wall and CPU time of reading the days (not of using or freeing the values).
    std::pair<double, double> Read(uint32_t first, uint32_t count)
    {
        CVarnisSampleArray samples;
        const double cpu = ThreadCpuSeconds();
        const double wall = Timed([&] { FetchDays(archive, guid, ChannelId(0), first, count, samples); });
        const double used = ThreadCpuSeconds() - cpu;
        benchmark::DoNotOptimize(SumDays(samples, count));
        return {wall, used};
    }
    Scratch dir;
    GUID guid;
    CVarnisArchive archive;
};

void BM_ArchiveReadRange(benchmark::State& state)
{
    static RangeSetup one(1), thirty(30);
    std::pair<double, double> dayOf1, dayOf30, days30;
    // Each read timed after one alike, so that none pays for the memory the one before it freed.
    auto add = [](std::pair<double, double>& sum, RangeSetup& s, uint32_t first, uint32_t count) {
        s.Read(first, count);
        const auto [wall, cpu] = s.Read(first, count);
        sum.first += wall;
        sum.second += cpu;
    };
    for (auto _ : state) {
        add(dayOf1, one, 0, 1);
        add(dayOf30, thirty, 15, 1);
        add(days30, thirty, 0, 30);
    }
    const double n = double(state.iterations());
    state.counters["dayOf1_ms"] = dayOf1.first * 1e3 / n;
    state.counters["dayOf30_ms"] = dayOf30.first * 1e3 / n;
    state.counters["days30_ms"] = days30.first * 1e3 / n;
    state.counters["dayOf30_over_dayOf1"] = dayOf30.first / dayOf1.first;
    state.counters["days30_over_day1"] = days30.first / dayOf1.first;
    state.counters["cpu_dayOf30_over_dayOf1"] = dayOf30.second / dayOf1.second;
    state.counters["cpu_days30_over_day1"] = days30.second / dayOf1.second;
}

} // namespace

BENCHMARK(BM_ArchiveWriteDay)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kSecond);
BENCHMARK(BM_ArchiveReadOneChannelDay)
    ->Iterations(5)
    ->Repetitions(3)
    ->ComputeStatistics("min", Min)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveReadAllChannelsDay)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", Min)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveReadRange)
    ->Iterations(20)
    ->Repetitions(3)
    ->ComputeStatistics("min", Min)
    ->Unit(benchmark::kMillisecond);
