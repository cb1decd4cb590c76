// UTC to local time of 1,000,000 random instants 1970..2037: the time-zone
// library against glibc's localtime_r on the same zone file, in one run;
// local time back to UTC against mktime. The interleaved benchmarks run a
// pass of ours and a pass of glibc's in turn and print the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "zonaril/TimeConv.h"
#include "zonaril/Zone.h"

namespace {

const char* const kZones[] = {"Europe/Berlin", "America/New_York"};
constexpr size_t kInstants = 1000000;

const std::vector<int32_t>& Instants()
{
    static const std::vector<int32_t> instants = [] {
        std::mt19937 rng(2004);
        std::uniform_int_distribution<int32_t> pick(0, INT32_MAX);
        std::vector<int32_t> v(kInstants);
        for (int32_t& t : v)
            t = pick(rng);
        return v;
    }();
    return instants;
}

// The zone of the benchmark's argument, also set for glibc; nullptr (and
// the benchmark skipped) when it cannot be loaded.
struct BenchZone {
    explicit BenchZone(benchmark::State& state) : zone(tzd_getzone(kZones[state.range(0)]))
    {
        if (!zone)
            state.SkipWithError("zone not found");
        setenv("TZ", kZones[state.range(0)], 1);
        tzset();
        Instants(); // drawn before any pass is timed
        state.SetLabel(kZones[state.range(0)]);
    }
    ~BenchZone() { tzd_disposezone(zone); }
    BenchZone(const BenchZone&) = delete;
    BenchZone& operator=(const BenchZone&) = delete;
    tzd_zonedata* zone;
};

int64_t OursPass(const tzd_zonedata* zone)
{
    int64_t sum = 0;
    for (int32_t t : Instants()) {
        tzd_timedata td;
        tzd_localtime(&td, zone, &t);
        sum += td.dt.time.hour;
    }
    return sum;
}

int64_t GlibcPass()
{
    int64_t sum = 0;
    for (int32_t t : Instants()) {
        time_t tt = t;
        struct tm tm;
        localtime_r(&tt, &tm);
        sum += tm.tm_hour;
    }
    return sum;
}

void BM_Zonaril(benchmark::State& state)
{
    BenchZone z(state);
    if (!z.zone)
        return;
    int64_t sum = 0;
    for (auto _ : state)
        sum += OursPass(z.zone);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInstants));
}

void BM_GlibcLocaltime(benchmark::State& state)
{
    BenchZone z(state);
    int64_t sum = 0;
    for (auto _ : state)
        sum += GlibcPass();
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInstants));
}

// Seconds one pass of f takes.
template <typename F>
double Timed(F&& f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Nanoseconds per conversion of both and glibc's time over ours.
void Report(benchmark::State& state, double ours, double glibc)
{
    const double n = static_cast<double>(state.iterations()) * kInstants;
    state.counters["ours_ns"] = ours * 1e9 / n;
    state.counters["glibc_ns"] = glibc * 1e9 / n;
    state.counters["ratio"] = glibc / ours;
}

void BM_LocaltimeInterleaved(benchmark::State& state)
{
    BenchZone z(state);
    if (!z.zone)
        return;
    int64_t sum = 0;
    double ours = 0, glibc = 0;
    for (auto _ : state) {
        ours += Timed([&] { sum += OursPass(z.zone); });
        glibc += Timed([&] { sum += GlibcPass(); });
    }
    benchmark::DoNotOptimize(sum);
    Report(state, ours, glibc);
}

void BM_MaketimeInterleaved(benchmark::State& state)
{
    BenchZone z(state);
    if (!z.zone)
        return;
    tzd_zonedata* zone = z.zone;
    std::vector<tzd_timedata> locals(kInstants);
    std::vector<struct tm> tms(kInstants);
    for (size_t i = 0; i < kInstants; ++i) {
        time_t tt = Instants()[i];
        tzd_localtime(&locals[i], zone, &Instants()[i]);
        localtime_r(&tt, &tms[i]);
    }
    int64_t sum = 0;
    double ours = 0, glibc = 0;
    for (auto _ : state) {
        ours += Timed([&] {
            for (const tzd_timedata& td : locals) {
                int32_t utc = 0;
                tzd_maketime(&utc, zone, &td);
                sum += utc;
            }
        });
        glibc += Timed([&] {
            for (const struct tm& tm : tms) {
                struct tm copy = tm; // mktime normalises its argument
                sum += mktime(&copy);
            }
        });
    }
    benchmark::DoNotOptimize(sum);
    Report(state, ours, glibc);
}

BENCHMARK(BM_LocaltimeInterleaved)->Arg(0)->Arg(1)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaketimeInterleaved)->Arg(0)->Arg(1)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zonaril)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlibcLocaltime)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
