// One day of 1-second float samples for 100 channels handed to the archive's
// C interface: IVRDBWAddSample per channel and batch of 60 values (1440
// rounds of 100 calls) until the unlock returns, i.e. every sample is on
// disk; beside the same bytes with plain sequential write(2) to one file per
// channel, and beside SQLite (WAL, one transaction per round) storing
// (channel, time, value). Then one channel's day and all 100 channels' days
// through IVRDBRGetSamples beside a SQLite range query. The ratios are the
// peer's time over ours (above 1: ours is faster): "raw_over_ours" (goal
// >= 0.5) and "sqlite_over_ours" (goal >= 5). The back-pressure of the
// queue (a caller waits for the thread above 100 pending items) is part of what is timed.
#include <benchmark/benchmark.h>

#include "DayPeers.h"

#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisC.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace daypeers;

// A project with one active sub-archive in `folder`.
std::string MakeProject(const std::string& folder)
{
    std::filesystem::create_directory(folder + "/PQArch01");
    const std::string project = folder + "/Bench.PQArch";
    std::ofstream(project) << "<CVarnisArchive Version=\"1\" Name=\"Bench\" RoundTripArchive=\"false\">\n"
                              "  <Archive Version=\"2\" Path=\".\\PQArch01\" Number=\"1\" Active=\"TRUE\" "
                              "ArchiveMode=\"0\" RemainingMegaBytes=\"100\" MaximalMegaBytes=\"40\"/>\n"
                              "</CVarnisArchive>\n";
    return project;
}

const GUID& Point()
{
    static const GUID guid = StringToGUID("7a8b9c0d-1e2f-3a4b-5c6d-7e8f9a0b1c2d");
    return guid;
}

// Through the working thread, until the unlock returns.
void WriteArchive(const std::string& project)
{
    Check(StartVarnis(), "StartVarnis");
    VRDBInstance archive = IVRDBWCreateInstance();
    Check(IVRDBWInitInstance(archive, project.c_str()) == 0, "Init");
    Check(IVRDBWSetArchiveLock(archive, 1, nullptr, nullptr, 0) == 0, "lock");
    const GUID& guid = Point();
    float v[kBatch];
    for (uint32_t r = 0; r < kDayRounds; ++r) {
        const CPQUTCTimeStamp start = DayStart() + CPQMSecTimeSpan(r * kBatch, 0);
        for (int c = 0; c < kChannels; ++c) {
            FillBatch(c, r, v);
            CVarnisSampleArray samples;
            samples.Add(new CVarnisSample(start, CPQMSecTimeSpan(1, 0), kBatch, v));
            const SChannelID id = ChannelId(c);
            Check(IVRDBWAddSample(archive, &guid, &id, &samples) == 0, "IVRDBWAddSample");
        }
    }
    Check(IVRDBWSetArchiveLock(archive, 0, nullptr, nullptr, 0) == 0, "unlock");
    IVRDBWDestroyInstance(archive);
}

void BM_AddSampleDay(benchmark::State& state)
{
    WriteBeside(state, kDayRounds, false, [](const std::string& folder) { WriteArchive(MakeProject(folder)); });
}

// A day written once by both, read by both.
struct ReadSetup {
    ReadSetup()
    {
        const std::string project = MakeProject(dir.Path());
        WriteArchive(project);
        WriteSqlite(dir.Path() + "/samples.db", kDayRounds, false);
        archive = IVRDBRCreateInstance();
        Check(IVRDBRInitInstance(archive, project.c_str()) == 0, "Init");
    }
    ~ReadSetup() { IVRDBRDestroyInstance(archive); }
    Scratch dir;
    VRDBInstance archive = nullptr;
};

double ReadArchive(const ReadSetup& s, int channels)
{
    const CPQUTCTimeStamp from = DayStart();
    const CPQUTCTimeStamp to = DayStart() + CPQMSecTimeSpan(86400, 0);
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
        const SChannelID id = ChannelId(c);
        CVarnisSample* samples = nullptr;
        uint32_t count = 0;
        Check(IVRDBRGetSamples(s.archive, &Point(), &id, &from, &to, &samples, &count) == 0, "IVRDBRGetSamples");
        std::unique_ptr<CVarnisSample[]> owned(samples);
        uint32_t total = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const float* v = owned[k].GetFLOATArray();
            for (uint32_t i = 0; i < owned[k].GetNrOfValues(); ++i)
                sum += v[i];
            total += owned[k].GetNrOfValues();
        }
        Check(total >= 86400, "a whole day");
    }
    return sum;
}

void Read(benchmark::State& state, int channels)
{
    static ReadSetup setup;
    ReadBeside(state, setup.dir.Path() + "/samples.db", channels, [&] { return ReadArchive(setup, channels); });
}

void BM_GetSamplesOneChannelDay(benchmark::State& state)
{
    Read(state, 1);
}

void BM_GetSamplesAllChannelsDay(benchmark::State& state)
{
    Read(state, kChannels);
}

} // namespace

BENCHMARK(BM_AddSampleDay)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kSecond);
BENCHMARK(BM_GetSamplesOneChannelDay)->Iterations(5)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetSamplesAllChannelsDay)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
