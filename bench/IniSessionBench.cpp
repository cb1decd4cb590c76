// A device file of 800 keys in 33 sections written as the components do,
// value by value: inside one write session (one atomic file replacement at
// its end) beside a file write per key (each a read, change and atomic
// replacement under the file's lock). "perkey_over_session" is the peer's
// time over ours (goal >= 50); "session_ms" should stay under 20 ms on
// tmpfs. INI_BENCH_DIR picks the folder (default /dev/shm, else /tmp).
#include <benchmark/benchmark.h>

#include "ScratchDir.h"

#include "Tamro32/ini/IniValues.h"
#include "Tamro32/ini/IniWriteSession.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kSections = 33, kKeys = 800;

// The values of a device file: numbers, doubles and texts by turns.
void WriteDeviceFile(const std::string& path)
{
    for (int k = 0; k < kKeys; ++k) {
        const std::string section = "Section" + std::to_string(k % kSections);
        const std::string key = "Key" + std::to_string(k);
        int ok = 0;
        switch (k % 3) {
        case 0:
            ok = tamro::ExportValue(path.c_str(), section.c_str(), key.c_str(), k);
            break;
        case 1:
            ok = tamro::ExportValue(path.c_str(), section.c_str(), key.c_str(), k * 0.125);
            break;
        default:
            ok = tamro::ExportValue(path.c_str(), section.c_str(), key.c_str(), "Text " + key);
        }
        if (!ok)
            throw std::runtime_error("write failed");
    }
}

template <class F>
double Timed(F&& f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DeviceFile800Keys(benchmark::State& state)
{
    double ours = 0, peer = 0;
    for (auto _ : state) {
        ScratchDir a("INI_BENCH_DIR", "inibench"), b("INI_BENCH_DIR", "inibench");
        ours += Timed([&] {
            tamro::IniWriteSession session(a.File("geraet.kqd"));
            WriteDeviceFile(a.File("geraet.kqd"));
            if (!session.Flush())
                throw std::runtime_error("flush failed");
        });
        peer += Timed([&] { WriteDeviceFile(b.File("geraet.kqd")); });
    }
    state.counters["session_ms"] = ours * 1e3 / double(state.iterations());
    state.counters["perkey_ms"] = peer * 1e3 / double(state.iterations());
    state.counters["perkey_over_session"] = peer / ours;
}

double Min(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

} // namespace

BENCHMARK(BM_DeviceFile800Keys)->Iterations(3)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
