// One day of 1-second float samples for 100 channels handed to the archive's
// C interface: IVRDBWAddSample per channel and batch of 60 values (1440
// rounds of 100 calls) until the unlock returns, i.e. every sample is on
// disk; beside the same bytes with plain sequential write(2) to one file per
// channel, and beside SQLite (WAL, one transaction per round) storing
// (channel, time, value). Then one channel's day and all 100 channels' days
// through IVRDBRGetSamples beside a SQLite range query. The ratios are the
// peer's time over ours (above 1: ours is faster): "raw_over_ours" (goal
// >= 0.5) and "sqlite_over_ours" (goal >= 5). The back-pressure of the
// queue (a caller sleeps above 100 pending items) is part of what is timed.
#include <benchmark/benchmark.h>

#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisC.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kChannels = 100;
constexpr uint32_t kBatch = 60;
constexpr uint32_t kDayRounds = 86400 / kBatch;

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

// A fresh archive (one active sub-archive) for one pass, removed afterwards.
class Scratch {
public:
    Scratch()
    {
        const char* base = std::getenv("CAPI_BENCH_DIR");
        std::string templ = std::string(base ? base : "/tmp") + "/capibench.XXXXXX";
        Check(::mkdtemp(templ.data()) != nullptr, "mkdtemp");
        m_Path = templ;
        std::filesystem::create_directory(m_Path + "/PQArch01");
        std::ofstream(Project()) << "<CVarnisArchive Version=\"1\" Name=\"Bench\" RoundTripArchive=\"false\">\n"
                                    "  <Archive Version=\"2\" Path=\".\\PQArch01\" Number=\"1\" Active=\"TRUE\" "
                                    "ArchiveMode=\"0\" RemainingMegaBytes=\"100\" MaximalMegaBytes=\"40\"/>\n"
                                    "</CVarnisArchive>\n";
    }
    ~Scratch() { std::filesystem::remove_all(m_Path); }
    const std::string& Path() const { return m_Path; }
    std::string Project() const { return m_Path + "/Bench.PQArch"; }

private:
    std::string m_Path;
};

CPQUTCTimeStamp DayStart()
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 1, 1, 0, 0, 0, 0);
}

float Value(int c, uint32_t t)
{
    return float(c) + float(t % 3600) * 0.001f;
}

SChannelID ChannelId(int c)
{
    return SChannelID(ECharacteristicType(CT_HarmonicVoltage + c), PH_L1N, MVT_Mean);
}

const GUID& Point()
{
    static const GUID guid = StringToGUID("7a8b9c0d-1e2f-3a4b-5c6d-7e8f9a0b1c2d");
    return guid;
}

template <typename F>
double Timed(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// (a) through the working thread, until the unlock returns.
void WriteArchive(const std::string& project)
{
    VRDBInstance archive = IVRDBWCreateInstance();
    Check(IVRDBWInitInstance(archive, project.c_str()) == 0, "Init");
    Check(IVRDBWSetArchiveLock(archive, 1, nullptr, nullptr, 0) == 0, "lock");
    const GUID& guid = Point();
    float v[kBatch];
    for (uint32_t r = 0; r < kDayRounds; ++r) {
        const CPQUTCTimeStamp start = DayStart() + CPQMSecTimeSpan(r * kBatch, 0);
        for (int c = 0; c < kChannels; ++c) {
            for (uint32_t i = 0; i < kBatch; ++i)
                v[i] = Value(c, r * kBatch + i);
            CVarnisSampleArray samples;
            samples.Add(new CVarnisSample(start, CPQMSecTimeSpan(1, 0), kBatch, v));
            const SChannelID id = ChannelId(c);
            Check(IVRDBWAddSample(archive, &guid, &id, &samples) == 0, "IVRDBWAddSample");
        }
    }
    Check(IVRDBWSetArchiveLock(archive, 0, nullptr, nullptr, 0) == 0, "unlock");
    IVRDBWDestroyInstance(archive);
}

// (b) the same bytes, plain sequential writes.
void WriteRaw(const std::string& folder)
{
    std::vector<int> fds;
    for (int c = 0; c < kChannels; ++c) {
        const std::string path = folder + "/" + std::to_string(c) + ".raw";
        fds.push_back(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        Check(fds.back() >= 0, "open");
    }
    float v[kBatch];
    for (uint32_t r = 0; r < kDayRounds; ++r)
        for (int c = 0; c < kChannels; ++c) {
            for (uint32_t i = 0; i < kBatch; ++i)
                v[i] = Value(c, r * kBatch + i);
            Check(::write(fds[c], v, sizeof v) == ssize_t(sizeof v), "write");
        }
    for (int fd : fds)
        ::close(fd);
}

struct Db {
    explicit Db(const std::string& path)
    {
        Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite3_open");
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=OFF");
        Exec("CREATE TABLE IF NOT EXISTS samples(channel INTEGER, time INTEGER, value REAL, "
             "PRIMARY KEY(channel, time)) WITHOUT ROWID");
    }
    ~Db() { sqlite3_close(db); }
    void Exec(const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
    sqlite3_stmt* Prepare(const char* sql)
    {
        sqlite3_stmt* st = nullptr;
        Check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK, sql);
        return st;
    }
    sqlite3* db = nullptr;
};

// (c) SQLite, one transaction per round.
void WriteSqlite(const std::string& path)
{
    Db db(path);
    sqlite3_stmt* insert = db.Prepare("INSERT INTO samples VALUES(?, ?, ?)");
    const uint32_t t0 = DayStart().GetSecondsSince1970();
    for (uint32_t r = 0; r < kDayRounds; ++r) {
        db.Exec("BEGIN");
        for (int c = 0; c < kChannels; ++c)
            for (uint32_t i = 0; i < kBatch; ++i) {
                const uint32_t t = r * kBatch + i;
                sqlite3_bind_int(insert, 1, c);
                sqlite3_bind_int64(insert, 2, t0 + t);
                sqlite3_bind_double(insert, 3, Value(c, t));
                Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
                sqlite3_reset(insert);
            }
        db.Exec("COMMIT");
    }
    sqlite3_finalize(insert);
}

void BM_AddSampleDay(benchmark::State& state)
{
    Check(StartVarnis(), "StartVarnis");
    double ours = 0, raw = 0, sql = 0;
    for (auto _ : state) {
        Scratch a, b, c;
        ours += Timed([&] { WriteArchive(a.Project()); });
        raw += Timed([&] { WriteRaw(b.Path()); });
        sql += Timed([&] { WriteSqlite(c.Path() + "/samples.db"); });
    }
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["raw_s"] = raw / double(state.iterations());
    state.counters["sqlite_s"] = sql / double(state.iterations());
    state.counters["raw_over_ours"] = raw / ours;
    state.counters["sqlite_over_ours"] = sql / ours;
}

// A day written once, read by both.
struct ReadSetup {
    ReadSetup()
    {
        Check(StartVarnis(), "StartVarnis");
        WriteArchive(dir.Project());
        WriteSqlite(dir.Path() + "/samples.db");
        archive = IVRDBRCreateInstance();
        Check(IVRDBRInitInstance(archive, dir.Project().c_str()) == 0, "Init");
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

double ReadSqlite(const ReadSetup& s, int channels)
{
    Db db(s.dir.Path() + "/samples.db");
    sqlite3_stmt* q = db.Prepare("SELECT value FROM samples WHERE channel = ? AND time >= ? AND time < ?");
    const uint32_t t0 = DayStart().GetSecondsSince1970();
    double sum = 0;
    for (int c = 0; c < channels; ++c) {
        sqlite3_bind_int(q, 1, c);
        sqlite3_bind_int64(q, 2, t0);
        sqlite3_bind_int64(q, 3, t0 + 86400);
        uint32_t total = 0;
        while (sqlite3_step(q) == SQLITE_ROW) {
            sum += sqlite3_column_double(q, 0);
            ++total;
        }
        sqlite3_reset(q);
        Check(total == 86400, "a whole day");
    }
    sqlite3_finalize(q);
    return sum;
}

void Read(benchmark::State& state, int channels)
{
    static ReadSetup setup;
    double ours = 0, sql = 0;
    for (auto _ : state) {
        ours += Timed([&] { benchmark::DoNotOptimize(ReadArchive(setup, channels)); });
        sql += Timed([&] { benchmark::DoNotOptimize(ReadSqlite(setup, channels)); });
    }
    state.counters["ours_ms"] = ours * 1e3 / double(state.iterations());
    state.counters["sqlite_ms"] = sql * 1e3 / double(state.iterations());
    state.counters["sqlite_over_ours"] = sql / ours;
}

void BM_GetSamplesOneChannelDay(benchmark::State& state)
{
    Read(state, 1);
}

void BM_GetSamplesAllChannelsDay(benchmark::State& state)
{
    Read(state, kChannels);
}

double Min(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

} // namespace

BENCHMARK(BM_AddSampleDay)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kSecond);
BENCHMARK(BM_GetSamplesOneChannelDay)->Iterations(5)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetSamplesAllChannelsDay)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
