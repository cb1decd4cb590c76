// Writing through the archive's C interface (IVRDBWAddSample, working
// thread) until the unlock returns, i.e. every sample is in the archive's
// files (written, not synced), beside peers doing the same in the same run;
// the ratios are the peer's time over ours (above 1: ours is faster):
// - a day of 1-second float values, 100 channels in batches of 60 values
//   (1440 rounds of 100 calls), beside plain write(2) of the same records to
//   one file per channel held open ("raw_over_ours", goal >= 0.25) and
//   beside SQLite in WAL mode, one transaction per round, done when its last
//   commit returned ("sqlite_over_ours", goal >= 3);
// - batches of one value, 10 channels x 1000 rounds, beside the same SQLite
//   ("sqlite_over_ours", goal >= 1.5);
// - the cost of a batch (a block of its own, 2,000 of them after the lock,
//   until the unlock returned) into a channel of 16,000 blocks over that
//   into one of 2,000 blocks ("growth", goal <= 1.5).
// The SQLite peer runs in two rows, named after its setting and labelled
// with what it guarantees:
// - ".../sqlite_sync_off" (synchronous=OFF): the archive's durability point.
//   Neither syncs the samples (the archive syncs only its configuration
//   file when it replaces it, SQLite only while it turns a new database to
//   WAL); both keep every sample through a killed process, neither through
//   a power loss or a crash of the system.
// - ".../sqlite_sync_normal" (synchronous=NORMAL): SQLite also syncs its
//   log and database at each checkpoint (about one per round of the day),
//   so its database stays whole through a power loss, less its last
//   commits; the archive does not, so this row is for reference.
// Then one channel's day and all 100 channels' days through
// IVRDBRGetSamples beside a SQLite range query, and a refreshing reader's
// reads a second beside a writer catching up a day (queued or direct)
// beside the same reader alone. The back-pressure of the
// queue (a caller waits for the thread above 100 pending items) is part of
// what is timed.
#include <benchmark/benchmark.h>

#include "DayPeers.h"

#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisC.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

// What is written: `rounds` rounds of one batch of `batch` 1-second values
// per channel; round r starts at second r * `spacing`.
struct Plan {
    uint32_t rounds;
    int channels;
    uint32_t batch;
    uint32_t spacing;
};

constexpr Plan kDay{kDayRounds, kChannels, kBatch, kBatch};
constexpr Plan kOneValue{1000, 10, 1, 1};

// The plan through the working thread, until the unlock returns; or
// `direct`, each batch stored by IVRDBMAddSample under the same lock.
void WriteArchive(const std::string& project, const Plan& plan, bool direct = false)
{
    Check(StartVarnis(), "StartVarnis");
    VRDBInstance archive = IVRDBWCreateInstance();
    Check(IVRDBWInitInstance(archive, project.c_str()) == 0, "Init");
    Check(IVRDBWSetArchiveLock(archive, 1, nullptr, nullptr, 0) == 0, "lock");
    const GUID& guid = Point();
    std::vector<float> v(plan.batch);
    for (uint32_t r = 0; r < plan.rounds; ++r) {
        const uint32_t first = r * plan.spacing;
        const CPQUTCTimeStamp start = DayStart() + CPQMSecTimeSpan(first, 0);
        for (int c = 0; c < plan.channels; ++c) {
            for (uint32_t i = 0; i < plan.batch; ++i)
                v[i] = Value(c, first + i);
            CVarnisSampleArray samples;
            samples.Add(new CVarnisSample(start, CPQMSecTimeSpan(1, 0), plan.batch, v.data()));
            const SChannelID id = ChannelId(c);
            if (direct)
                Check(IVRDBMAddSample(archive, &guid, &id, &samples) == 0, "IVRDBMAddSample");
            else
                Check(IVRDBWAddSample(archive, &guid, &id, &samples) == 0, "IVRDBWAddSample");
        }
    }
    Check(IVRDBWSetArchiveLock(archive, 0, nullptr, nullptr, 0) == 0, "unlock");
    IVRDBWDestroyInstance(archive);
}

// A SQLite peer: its synchronous setting, and the label of its row.
struct SqlitePeer {
    const char* pragma;
    const char* label;
};

const SqlitePeer kSyncOff{"PRAGMA synchronous=OFF",
                          "sqlite synchronous=OFF, neither syncs the samples: both survive a killed process, "
                          "neither a power loss"};
const SqlitePeer kSyncNormal{"PRAGMA synchronous=NORMAL",
                             "sqlite synchronous=NORMAL, syncs at checkpoints, ours not: its database also "
                             "survives a power loss, less its last commits"};

// The plan into SQLite (WAL) with `peer`'s setting, one transaction per round.
void WriteSqlitePlan(const std::string& path, const Plan& plan, const SqlitePeer& peer)
{
    Db db(path, false);
    db.Exec(peer.pragma);
    sqlite3_stmt* insert = db.Prepare("INSERT INTO samples VALUES(?, ?, ?)");
    const uint32_t t0 = DayStart().GetSecondsSince1970();
    for (uint32_t r = 0; r < plan.rounds; ++r) {
        db.Exec("BEGIN");
        for (int c = 0; c < plan.channels; ++c) {
            for (uint32_t i = 0; i < plan.batch; ++i) {
                const uint32_t t = r * plan.spacing + i;
                sqlite3_bind_int(insert, 1, c);
                sqlite3_bind_int64(insert, 2, t0 + t);
                sqlite3_bind_double(insert, 3, Value(c, t));
                Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
                sqlite3_reset(insert);
            }
        }
        db.Exec("COMMIT");
    }
    sqlite3_finalize(insert);
}

void BM_AddSampleDay(benchmark::State& state, const SqlitePeer& peer)
{
    WriteBeside(
        state, kDayRounds, false, [](const std::string& folder) { WriteArchive(MakeProject(folder), kDay); },
        [&](const std::string& db) { WriteSqlitePlan(db, kDay, peer); });
    state.SetLabel(peer.label);
}

void BM_AddOneValueBatches(benchmark::State& state, const SqlitePeer& peer)
{
    double mine = 0, sql = 0;
    for (auto _ : state) {
        Scratch a, c;
        mine += Timed([&] { WriteArchive(MakeProject(a.Path()), kOneValue); });
        sql += Timed([&] { WriteSqlitePlan(c.Path() + "/samples.db", kOneValue, peer); });
    }
    state.counters["ours_ms"] = mine * 1e3 / double(state.iterations());
    state.counters["sqlite_ms"] = sql * 1e3 / double(state.iterations());
    state.counters["sqlite_over_ours"] = sql / mine;
    state.SetLabel(peer.label);
}

// Batches of 60 values a minute apart: each one a block of its own.
constexpr uint32_t kTimedBatches = 2000;

// Seconds for `count` batches into one channel behind the `first` blocks
// it has, from the first call after the lock until the unlock returned.
double TimeBatches(const std::string& project, uint32_t first, uint32_t count)
{
    VRDBInstance archive = IVRDBWCreateInstance();
    Check(IVRDBWInitInstance(archive, project.c_str()) == 0, "Init");
    Check(IVRDBWSetArchiveLock(archive, 1, nullptr, nullptr, 0) == 0, "lock");
    const GUID& guid = Point();
    const SChannelID id = ChannelId(0);
    std::vector<float> v(kBatch, 1.0f);
    const double seconds = Timed([&] {
        for (uint32_t n = first; n < first + count; ++n) {
            CVarnisSampleArray samples;
            samples.Add(new CVarnisSample(DayStart() + CPQMSecTimeSpan(n * 2 * kBatch, 0), CPQMSecTimeSpan(1, 0),
                                          kBatch, v.data()));
            Check(IVRDBWAddSample(archive, &guid, &id, &samples) == 0, "IVRDBWAddSample");
        }
        Check(IVRDBWSetArchiveLock(archive, 0, nullptr, nullptr, 0) == 0, "unlock");
    });
    IVRDBWDestroyInstance(archive);
    return seconds;
}

// The cost of a batch into a channel of `blocks` blocks.
double BatchCostAt(uint32_t blocks)
{
    Scratch dir;
    const std::string project = MakeProject(dir.Path());
    Check(StartVarnis(), "StartVarnis");
    TimeBatches(project, 0, blocks);
    return TimeBatches(project, blocks, kTimedBatches) / kTimedBatches;
}

void BM_BatchCostGrowth(benchmark::State& state)
{
    double small = 0, large = 0;
    for (auto _ : state) {
        // Each the lesser of two, taken in turn: a busy moment of the
        // machine should not decide the ratio.
        double s = BatchCostAt(2000), l = BatchCostAt(16000);
        s = std::min(s, BatchCostAt(2000));
        l = std::min(l, BatchCostAt(16000));
        small += s;
        large += l;
    }
    const double n = double(state.iterations());
    state.counters["us_per_batch_2000"] = small * 1e6 / n;
    state.counters["us_per_batch_16000"] = large * 1e6 / n;
    state.counters["growth"] = large / small;
}

// A day written once by both, read by both.
struct ReadSetup {
    ReadSetup()
    {
        const std::string project = MakeProject(dir.Path());
        WriteArchive(project, kDay);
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

// Reads of one channel's first hour, each after IVRDBRRefresh (the reader
// follows the writer) and through IVRDBRGetSamples, until `done` holds;
// the reads a second.
double ReadsPerSecond(const std::string& project, const std::function<bool()>& done)
{
    VRDBInstance reader = IVRDBRCreateInstance();
    Check(IVRDBRInitInstance(reader, project.c_str()) == 0, "Init");
    const CPQUTCTimeStamp from = DayStart();
    const CPQUTCTimeStamp to = DayStart() + CPQMSecTimeSpan(3600, 0);
    const SChannelID id = ChannelId(0);
    const auto start = std::chrono::steady_clock::now();
    uint64_t reads = 0;
    do {
        CVarnisSample* samples = nullptr;
        uint32_t count = 0;
        Check(IVRDBRRefresh(reader) == 0, "IVRDBRRefresh");
        Check(IVRDBRGetSamples(reader, &Point(), &id, &from, &to, &samples, &count) == 0, "IVRDBRGetSamples");
        delete[] samples;
        ++reads;
    } while (!done());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    IVRDBRDestroyInstance(reader);
    return double(reads) / seconds;
}

// A reader of another archive object beside a writer catching up a day
// through the C interface, queued (its queue never runs dry) or direct
// (IVRDBMAddSample, one batch after the other), beside the same reader for
// as long once the writer is done ("idle"): the reads a second of each and
// "busy_over_idle" (goal >= 0.5).
void BM_ReadBesideCatchingUpWriter(benchmark::State& state, bool direct)
{
    double busy = 0, idle = 0;
    for (auto _ : state) {
        Scratch dir;
        const std::string project = MakeProject(dir.Path());
        WriteArchive(project, Plan{1, kChannels, kBatch, kBatch}); // the point and its channels
        std::atomic<bool> written{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread writer([&] {
            WriteArchive(project, kDay, direct);
            written = true;
        });
        busy += ReadsPerSecond(project, [&] { return written.load(); });
        writer.join();
        const auto took = std::chrono::steady_clock::now() - start;
        const auto end = std::chrono::steady_clock::now() + took;
        idle += ReadsPerSecond(project, [&] { return std::chrono::steady_clock::now() >= end; });
    }
    const double n = double(state.iterations());
    state.counters["reads_per_s_busy"] = busy / n;
    state.counters["reads_per_s_idle"] = idle / n;
    state.counters["busy_over_idle"] = busy / idle;
}

} // namespace

BENCHMARK_CAPTURE(BM_AddSampleDay, sqlite_sync_off, kSyncOff)
    ->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_AddSampleDay, sqlite_sync_normal, kSyncNormal)
    ->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_AddOneValueBatches, sqlite_sync_off, kSyncOff)
    ->Iterations(3)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AddOneValueBatches, sqlite_sync_normal, kSyncNormal)
    ->Iterations(3)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchCostGrowth)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kSecond);
BENCHMARK(BM_GetSamplesOneChannelDay)->Iterations(5)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadBesideCatchingUpWriter, queued, false)
    ->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ReadBesideCatchingUpWriter, direct, true)
    ->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kSecond);
BENCHMARK(BM_GetSamplesAllChannelsDay)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
