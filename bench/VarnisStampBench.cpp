// The archive's time stamps beside what they stand on. 1,000,000 random UTC
// instants 1970..2037 to local stamps in Europe/Berlin and back
// (CPQUTCTimeStamp::ToLocalTime, CPQLocalTimeStamp::ToUTCTime) beside the
// time-zone library's own tzd_localtime and tzd_maketime; Parse and Format of
// stamp texts beside glibc's sscanf, timegm, gmtime_r and strftime. Each
// iteration runs a pass of ours and a pass of the peer in turn; "ratio" is
// our time over the peer's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "Varnis/PQLocalTimeStamp.h"
#include "Varnis/PQTimeZoneInformation.h"
#include "Varnis/PQUTCTimeStamp.h"
#include "zonaril/TimeConv.h"

namespace {

// Items in one pass. Report divides by the same constants, so a pass and its perPass argument have
// to change together.
constexpr size_t kInstants = 1000000;
constexpr size_t kTexts = 100000;

// The fixed seed gives the same values on each call, so a shorter list is the beginning of a
// longer one: the instants behind Texts() are the first 100,000 of Instants().
std::vector<uint32_t> RandomSeconds(size_t count)
{
    std::mt19937 rng(2004);
    // The upper bound keeps each instant within int32_t, the type that tzd_localtime takes, so the
    // cast in ZonarilPass loses nothing.
    std::uniform_int_distribution<uint32_t> pick(0, INT32_MAX);
    std::vector<uint32_t> v(count);
    for (uint32_t& t : v)
        t = pick(rng);
    return v;
}

const std::vector<uint32_t>& Instants()
{
    static const std::vector<uint32_t> instants = RandomSeconds(kInstants);
    return instants;
}

// Wall time in seconds that f takes; steady_clock is not moved when the system time is set.
template <typename F>
double Timed(F&& f)
{
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Turns summed seconds into nanoseconds per item: 0.8 s over 8 iterations of 1,000,000 items is
// 0.8e9 / 8e6 = 100 ns. Needs the finished loop's iteration count.
void Report(benchmark::State& state, double ours, double peer, size_t perPass)
{
    const double n = static_cast<double>(state.iterations()) * static_cast<double>(perPass);
    state.counters["ours_ns"] = ours * 1e9 / n;
    state.counters["peer_ns"] = peer * 1e9 / n;
    state.counters["ratio"] = ours / peer;
}

// Adds up the local hour and the seconds after the way back, so that the results of both
// conversions are used.
int64_t StampPass(const CPQTimeZoneInformation& zone)
{
    int64_t sum = 0;
    for (uint32_t t : Instants()) {
        const CPQUTCTimeStamp utc =
            CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(t, 0);
        const CPQLocalTimeStamp local = utc.ToLocalTime(zone);
        sum += local.GetHour() + local.ToUTCTime().GetSecondsSince1970();
    }
    return sum;
}

// Same work and same kind of sum as StampPass, so that the two times compare like with like.
int64_t ZonarilPass(const tzd_zonedata* zone)
{
    int64_t sum = 0;
    for (uint32_t t : Instants()) {
        const int32_t utc = static_cast<int32_t>(t);
        tzd_timedata td;
        tzd_localtime(&td, zone, &utc);
        int32_t back = 0;
        tzd_maketime(&back, zone, &td);
        sum += td.dt.time.hour + back;
    }
    return sum;
}

void BM_LocalRoundTripBesideZonaril(benchmark::State& state)
{
    const CPQTimeZoneInformation berlin("Europe/Berlin");
    tzd_zonedata* zone = tzd_getzone("Europe/Berlin");
    // One side can have its zone while the other lacks it, so this exit disposes of the handle as
    // well.
    if (!berlin.HasZone() || !zone) {
        state.SkipWithError("Europe/Berlin not found");
        tzd_disposezone(zone);
        return;
    }
    int64_t sum = 0;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        ours += Timed([&] { sum += StampPass(berlin); });
        peer += Timed([&] { sum += ZonarilPass(zone); });
    }
    // Makes the sum count as used, so that the compiler cannot drop the passes.
    benchmark::DoNotOptimize(sum);
    tzd_disposezone(zone);
    Report(state, ours, peer, kInstants);
}

const std::vector<std::string>& Texts()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> v;
        v.reserve(kTexts);
        // The milliseconds come from the instant too: 86401 gives 401.
        for (uint32_t t : RandomSeconds(kTexts))
            v.push_back((CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(t, t % 1000))
                            .Format());
        return v;
    }();
    return texts;
}

int64_t ParseFormatPass()
{
    int64_t sum = 0;
    for (const std::string& text : Texts())
        sum += CPQUTCTimeStamp::Parse(text).Format().size();
    return sum;
}

// The same text read and written with the C library.
int64_t GlibcPass()
{
    int64_t sum = 0;
    for (const std::string& text : Texts()) {
        tm f{};
        int ms = 0;
        // A text that does not yield all seven fields is left out of the sum.
        if (std::sscanf(text.c_str(), "%02d.%02d.%04d %02d:%02d:%02d.%03d", &f.tm_mday, &f.tm_mon,
                        &f.tm_year, &f.tm_hour, &f.tm_min, &f.tm_sec, &ms) != 7)
            continue;
        // struct tm counts months from 0 and years from 1900: "02.01.1970 00:00:01.401" gives
        // month 0 and year 70, and timegm returns 86401, whatever TZ says.
        f.tm_mon -= 1;
        f.tm_year -= 1900;
        const time_t t = timegm(&f);
        tm back{};
        gmtime_r(&t, &back);
        char buf[32], out[40];
        std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &back);
        // strftime has no milliseconds, so they are appended here; the sum takes the text's
        // length, 23 for the example above.
        sum += std::snprintf(out, sizeof out, "%s.%03d", buf, ms);
    }
    return sum;
}

void BM_ParseFormatBesideGlibc(benchmark::State& state)
{
    int64_t sum = 0;
    double ours = 0, peer = 0;
    for (auto _ : state) {
        ours += Timed([&] { sum += ParseFormatPass(); });
        peer += Timed([&] { sum += GlibcPass(); });
    }
    benchmark::DoNotOptimize(sum);
    Report(state, ours, peer, kTexts);
}

// Fixed counts instead of the library's own choice: 8 million round trips and 2 million texts for
// each side.
BENCHMARK(BM_LocalRoundTripBesideZonaril)->Iterations(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFormatBesideGlibc)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
