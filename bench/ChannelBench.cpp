// One day of 1-second float samples for 100 channels, written in batches of
// 60 values per channel (1440 rounds of 100 batches): through the archive's
// channels, beside the same bytes with plain sequential write(2) to one file
// per channel, and beside SQLite (WAL, one transaction per round) storing
// (channel, time, value). The "_sync" runs add an fsync per batch (SQLite:
// synchronous=FULL, a sync per round's commit) over the first 20 rounds only,
// as a day of syncs takes too long. Then one channel's day and all 100
// channels' days are read back through GetArray beside a SQLite range query.
// Each iteration runs ours and the peers in turn; the ratios are the peer's
// time over ours (above 1: ours is faster): "raw_over_ours" (goal >= 0.5) and
// "sqlite_over_ours" (goal >= 5).
#include <benchmark/benchmark.h>

#include "Varnis/GUID.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/samples/VarnisSample.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kChannels = 100;
constexpr uint32_t kBatch = 60;
constexpr uint32_t kDayRounds = 86400 / kBatch;
constexpr uint32_t kSyncRounds = 20;

// A fresh folder for one pass, removed afterwards.
class Scratch {
public:
    Scratch()
    {
        const char* base = std::getenv("CHANNEL_BENCH_DIR");
        std::string templ = std::string(base ? base : "/tmp") + "/channelbench.XXXXXX";
        if (!::mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp");
        m_Path = templ;
    }
    ~Scratch() { std::filesystem::remove_all(m_Path); }
    const std::string& Path() const { return m_Path; }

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

template <typename F>
double Timed(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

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
            for (uint32_t i = 0; i < kBatch; ++i)
                v[i] = Value(c, r * kBatch + i);
            Check(CVarnisSample(start, CPQMSecTimeSpan(1, 0), kBatch, v).Save(*channels[c]) == 0, "Save");
        }
    }
    for (auto& ch : channels)
        Check(ch->Close() == 0, "Close");
}

// (b) the same bytes, plain sequential writes.
void WriteRaw(const std::string& folder, uint32_t rounds, bool sync)
{
    std::vector<int> fds;
    for (int c = 0; c < kChannels; ++c) {
        const std::string path = folder + "/" + std::to_string(c) + ".raw";
        fds.push_back(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        Check(fds.back() >= 0, "open");
    }
    float v[kBatch];
    for (uint32_t r = 0; r < rounds; ++r) {
        for (int c = 0; c < kChannels; ++c) {
            for (uint32_t i = 0; i < kBatch; ++i)
                v[i] = Value(c, r * kBatch + i);
            Check(::write(fds[c], v, sizeof v) == ssize_t(sizeof v), "write");
            if (sync)
                Check(::fsync(fds[c]) == 0, "fsync");
        }
    }
    for (int fd : fds)
        ::close(fd);
}

struct Db {
    explicit Db(const std::string& path, bool sync)
    {
        Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite3_open");
        Exec("PRAGMA journal_mode=WAL");
        Exec(sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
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
void WriteSqlite(const std::string& path, uint32_t rounds, bool sync)
{
    Db db(path, sync);
    sqlite3_stmt* insert = db.Prepare("INSERT INTO samples VALUES(?, ?, ?)");
    const uint32_t t0 = DayStart().GetSecondsSince1970();
    for (uint32_t r = 0; r < rounds; ++r) {
        db.Exec("BEGIN");
        for (int c = 0; c < kChannels; ++c) {
            for (uint32_t i = 0; i < kBatch; ++i) {
                const uint32_t t = r * kBatch + i;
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

void Write(benchmark::State& state, uint32_t rounds, bool sync)
{
    double ours = 0, raw = 0, sql = 0;
    for (auto _ : state) {
        Scratch a, b, c;
        const GUID guid = CreateGUID();
        ours += Timed([&] { WriteChannels(a.Path(), guid, rounds, sync); });
        raw += Timed([&] { WriteRaw(b.Path(), rounds, sync); });
        sql += Timed([&] { WriteSqlite(c.Path() + "/samples.db", rounds, sync); });
    }
    state.counters["ours_s"] = ours / double(state.iterations());
    state.counters["raw_s"] = raw / double(state.iterations());
    state.counters["sqlite_s"] = sql / double(state.iterations());
    state.counters["raw_over_ours"] = raw / ours;
    state.counters["sqlite_over_ours"] = sql / ours;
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

double ReadSqlite(const ReadSetup& s, int channels)
{
    Db db(s.dir.Path() + "/samples.db", false);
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
        ours += Timed([&] { benchmark::DoNotOptimize(ReadChannels(setup, channels)); });
        sql += Timed([&] { benchmark::DoNotOptimize(ReadSqlite(setup, channels)); });
    }
    state.counters["ours_ms"] = ours * 1e3 / double(state.iterations());
    state.counters["sqlite_ms"] = sql * 1e3 / double(state.iterations());
    state.counters["sqlite_over_ours"] = sql / ours;
}

void BM_ReadOneChannelDay(benchmark::State& state)
{
    Read(state, 1);
}

void BM_ReadAllChannelsDay(benchmark::State& state)
{
    Read(state, kChannels);
}

double Min(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

} // namespace

BENCHMARK(BM_WriteDay)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kSecond);
BENCHMARK(BM_WriteDay_sync)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kSecond);
BENCHMARK(BM_ReadOneChannelDay)->Iterations(5)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAllChannelsDay)->Iterations(1)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
