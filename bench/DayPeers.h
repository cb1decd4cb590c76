#pragma once
// What the archive's day benchmarks share: one day of 1-second float values
// for 100 channels in batches of 60 values per channel (1440 rounds of 100
// batches), and the peers they are measured beside: the same bytes with
// plain sequential write(2) to one file per channel, and SQLite (WAL, one
// transaction per round) storing (channel, time, value) and reading a
// range back.
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/records/ChannelID.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace daypeers {

constexpr int kChannels = 100;
constexpr uint32_t kBatch = 60;
constexpr uint32_t kDayRounds = 86400 / kBatch;

// A fresh folder under $<variable> (default /tmp), removed afterwards.
class Scratch {
public:
    explicit Scratch(const char* variable = "CHANNEL_BENCH_DIR")
    {
        const char* base = std::getenv(variable);
        std::string templ = std::string(base ? base : "/tmp") + "/channelbench.XXXXXX";
        if (!::mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp");
        m_Path = templ;
    }
    ~Scratch() { std::filesystem::remove_all(m_Path); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

inline CPQUTCTimeStamp DayStart()
{
    return CPQUTCTimeStamp::CreateUTCTimeStamp(2026, 1, 1, 0, 0, 0, 0);
}

inline float Value(int c, uint32_t t)
{
    return float(c) + float(t % 3600) * 0.001f;
}

inline SChannelID ChannelId(int c)
{
    return SChannelID(ECharacteristicType(CT_HarmonicVoltage + c), PH_L1N, MVT_Mean);
}

// The batch of channel c in round r.
inline void FillBatch(int c, uint32_t r, float (&v)[kBatch])
{
    for (uint32_t i = 0; i < kBatch; ++i)
        v[i] = Value(c, r * kBatch + i);
}

template <typename F>
double Timed(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

inline double Min(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

// The same bytes, plain sequential writes (with an fsync per batch when `sync`).
inline void WriteRaw(const std::string& folder, uint32_t rounds, bool sync)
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
            FillBatch(c, r, v);
            Check(::write(fds[c], v, sizeof v) == ssize_t(sizeof v), "write");
            if (sync)
                Check(::fsync(fds[c]) == 0, "fsync");
        }
    }
    for (int fd : fds)
        ::close(fd);
}

struct Db {
    Db(const std::string& path, bool sync)
    {
        Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite3_open");
        Exec("PRAGMA journal_mode=WAL");
        Exec(sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
        Exec("CREATE TABLE IF NOT EXISTS samples(channel INTEGER, time INTEGER, value REAL, "
             "PRIMARY KEY(channel, time)) WITHOUT ROWID");
    }
    ~Db() { sqlite3_close(db); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    void Exec(const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
    sqlite3_stmt* Prepare(const char* sql)
    {
        sqlite3_stmt* st = nullptr;
        Check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK, sql);
        return st;
    }
    sqlite3* db = nullptr;
};

// SQLite, one transaction per round; with `sync` one per batch, each on
// disk when its commit returns (synchronous=FULL), as the others sync each
// batch before the next is written.
inline void WriteSqlite(const std::string& path, uint32_t rounds, bool sync)
{
    Db db(path, sync);
    sqlite3_stmt* insert = db.Prepare("INSERT INTO samples VALUES(?, ?, ?)");
    const uint32_t t0 = DayStart().GetSecondsSince1970();
    for (uint32_t r = 0; r < rounds; ++r) {
        if (!sync)
            db.Exec("BEGIN");
        for (int c = 0; c < kChannels; ++c) {
            if (sync)
                db.Exec("BEGIN");
            for (uint32_t i = 0; i < kBatch; ++i) {
                const uint32_t t = r * kBatch + i;
                sqlite3_bind_int(insert, 1, c);
                sqlite3_bind_int64(insert, 2, t0 + t);
                sqlite3_bind_double(insert, 3, Value(c, t));
                Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
                sqlite3_reset(insert);
            }
            if (sync)
                db.Exec("COMMIT");
        }
        if (!sync)
            db.Exec("COMMIT");
    }
    sqlite3_finalize(insert);
}

// The day of the first `channels` channels by a range query; their sum.
inline double ReadSqlite(const std::string& path, int channels)
{
    Db db(path, false);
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

// Per iteration: `ours(folder)`, then raw writing `rounds` rounds and
// `sqlite(database path)`, each into a fresh folder; their times and ratios
// as counters.
template <class Ours, class Sqlite>
void WriteBeside(benchmark::State& state, uint32_t rounds, bool sync, Ours&& ours, Sqlite&& sqlite)
{
    double mine = 0, raw = 0, sql = 0;
    for (auto _ : state) {
        Scratch a, b, c;
        mine += Timed([&] { ours(a.Path()); });
        raw += Timed([&] { WriteRaw(b.Path(), rounds, sync); });
        sql += Timed([&] { sqlite(c.Path() + "/samples.db"); });
    }
    state.counters["ours_s"] = mine / double(state.iterations());
    state.counters["raw_s"] = raw / double(state.iterations());
    state.counters["sqlite_s"] = sql / double(state.iterations());
    state.counters["raw_over_ours"] = raw / mine;
    state.counters["sqlite_over_ours"] = sql / mine;
}

// As above, SQLite writing `rounds` rounds.
template <class Ours>
void WriteBeside(benchmark::State& state, uint32_t rounds, bool sync, Ours&& ours)
{
    WriteBeside(state, rounds, sync, ours, [&](const std::string& db) { WriteSqlite(db, rounds, sync); });
}

// Per iteration: `ours()` reading, then SQLite's range query over the first
// `channels` channels of the database at `db`; times and ratio as counters.
template <class Ours>
void ReadBeside(benchmark::State& state, const std::string& db, int channels, Ours&& ours)
{
    double mine = 0, sql = 0;
    for (auto _ : state) {
        mine += Timed([&] { benchmark::DoNotOptimize(ours()); });
        sql += Timed([&] { benchmark::DoNotOptimize(ReadSqlite(db, channels)); });
    }
    state.counters["ours_ms"] = mine * 1e3 / double(state.iterations());
    state.counters["sqlite_ms"] = sql * 1e3 / double(state.iterations());
    state.counters["sqlite_over_ours"] = sql / mine;
}

} // namespace daypeers
