// UTC to local time of 1,000,000 random instants 1970..2037: the time-zone
// library against glibc's localtime_r on the same zone file, in one run.
#include <benchmark/benchmark.h>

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

void BM_Zonaril(benchmark::State& state)
{
    tzd_zonedata* zone = tzd_getzone(kZones[state.range(0)]);
    if (!zone) {
        state.SkipWithError("zone not found");
        return;
    }
    const auto& instants = Instants();
    int64_t sum = 0;
    for (auto _ : state) {
        for (int32_t t : instants) {
            tzd_timedata td;
            tzd_localtime(&td, zone, &t);
            sum += td.dt.time.hour;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetLabel(kZones[state.range(0)]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInstants));
    tzd_disposezone(zone);
}

void BM_GlibcLocaltime(benchmark::State& state)
{
    setenv("TZ", kZones[state.range(0)], 1);
    tzset();
    const auto& instants = Instants();
    int64_t sum = 0;
    for (auto _ : state) {
        for (int32_t t : instants) {
            time_t tt = t;
            struct tm tm;
            localtime_r(&tt, &tm);
            sum += tm.tm_hour;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetLabel(kZones[state.range(0)]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kInstants));
}

BENCHMARK(BM_Zonaril)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlibcLocaltime)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
