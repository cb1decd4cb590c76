// Error-text look-ups in a file of 2,000 sections at four positions (first,
// middle and last section, a number without a section), each measured in
// turns beside three peers in the same run: the look-up of a registered text
// (no file at all), the full scan every look-up used to make (read the whole
// file, scan it from the top) and the one stat() of the file each look-up
// makes to see a change (its floor). The vs_ counters are the look-up's rate
// over the peer's.
#include "Util/ErrText.h"
#include "Util/ProfileText.h"

#include "platform/sys/Encoding.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kRegisteredCode = (0x7FFu << 16) | 1;

// A directory whose generic error file has 2,000 sections.
struct TextDir {
    std::string path;
    TextDir()
    {
        char tmpl[] = "/tmp/zelbench.XXXXXX";
        path = mkdtemp(tmpl);
        std::ofstream out(path + "/ErrGeneric.Txt", std::ios::binary);
        for (int n = 1; n <= 2000; ++n)
            out << "[" << n << "]\r\nGR = 'Fehlertext Nummer " << n << "'\r\nUK = 'Error text number " << n
                << "'\r\n\r\n";
        out.close();
        ECFStartupEx(path.c_str());
        RegisterErrText(0x7FF, 1, "registered", LANGUAGE_DEFAULT);
    }
    ~TextDir() { std::filesystem::remove_all(path); }
};

TextDir& Dir()
{
    static TextDir dir;
    return dir;
}

// What each look-up did before: the whole file read and scanned from the top.
std::string FullScan(const std::string& path, unsigned number)
{
    std::string content, value;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st{};
    if (fstat(fd, &st) == 0) {
        content.resize(static_cast<size_t>(st.st_size));
        ssize_t n = read(fd, content.data(), content.size());
        content.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    close(fd);
    if (!FindProfileString(content.data(), content.size(), std::to_string(number).c_str(), "UK", value))
        return {};
    return sys::ToUtf8(value, sys::Codepage::Windows1252);
}

template <class F> double Seconds(int calls, F f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void LookUp(benchmark::State& state, unsigned number)
{
    constexpr int kLookUps = 20000, kScans = 200;
    const std::string file = Dir().path + "/ErrGeneric.Txt";
    char buf[512];
    double ours = 0, registered = 0, scan = 0, statted = 0;
    for (auto _ : state) {
        ours += Seconds(kLookUps, [&] {
            GetErrText(number, buf, sizeof buf, LANGUAGE_UK);
            benchmark::DoNotOptimize(buf);
        });
        registered += Seconds(kLookUps, [&] {
            GetErrText(kRegisteredCode, buf, sizeof buf, LANGUAGE_UK);
            benchmark::DoNotOptimize(buf);
        });
        scan += Seconds(kScans, [&] { benchmark::DoNotOptimize(FullScan(file, number)); });
        statted += Seconds(kLookUps, [&] {
            struct stat st{};
            benchmark::DoNotOptimize(stat(file.c_str(), &st));
        });
    }
    const double rounds = static_cast<double>(state.iterations());
    const double oursRate = rounds * kLookUps / ours;
    const double registeredRate = rounds * kLookUps / registered;
    const double scanRate = rounds * kScans / scan;
    const double statRate = rounds * kLookUps / statted;
    state.counters["lookups/s"] = oursRate;
    state.counters["registered/s"] = registeredRate;
    state.counters["scan/s"] = scanRate;
    state.counters["vs_registered"] = oursRate / registeredRate;
    state.counters["vs_scan"] = oursRate / scanRate;
    state.counters["stat/s"] = statRate;
    state.counters["vs_stat"] = oursRate / statRate;
    GetErrText(number, buf, sizeof buf, LANGUAGE_UK);
    state.SetLabel(buf);
}

} // namespace

static void BM_GetErrTextFirstSection(benchmark::State& state) { LookUp(state, 1); }
static void BM_GetErrTextMiddleSection(benchmark::State& state) { LookUp(state, 1000); }
static void BM_GetErrTextLastSection(benchmark::State& state) { LookUp(state, 2000); }
static void BM_GetErrTextMissingSection(benchmark::State& state) { LookUp(state, 2001); }
BENCHMARK(BM_GetErrTextFirstSection)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetErrTextMiddleSection)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetErrTextLastSection)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetErrTextMissingSection)->Iterations(20)->Unit(benchmark::kMillisecond);
