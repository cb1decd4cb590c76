// A full device's configuration file, Export then Import, as the device does
// it (each in one write session: one read and one atomic replacement of the
// file) beside the same keys written and read back one file access per key
// (each write a read, change and atomic replacement under the file's lock).
// "round_trip_ms" should stay under 50 ms on tmpfs; "perkey_over_session"
// is the peer's time over ours (goal >= 20). KQD_BENCH_DIR picks the folder
// (default /dev/shm, else /tmp).
#include <benchmark/benchmark.h>

#include "ScratchDir.h"

#include "common/DeviceKit.h"
#include "common/FakeComm.h"

#include "KorQDev/device/KorDevice.h"

#include "Tamro32/cfg/XCfgManager.h"

#include "platform/sys/Profile.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Key {
    std::string section, key, value;
};

// The keys of an INI file in their order.
std::vector<Key> KeysOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<Key> keys;
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[')
            section = line.substr(1, line.find(']') - 1);
        else if (const size_t eq = line.find('='); eq != std::string::npos)
            keys.push_back({section, line.substr(0, eq), line.substr(eq + 1)});
    }
    return keys;
}

template <class F>
double Timed(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DeviceRoundTrip(benchmark::State& state)
{
    kortest::ScopedFakeComm comm;
    XCfgManager manager;
    KorDevice device(&manager);
    kortest::EnableAll(device);
    KorDevice reader(&manager);
    double ours = 0, peer = 0;
    size_t keyCount = 0;
    for (auto _ : state) {
        ScratchDir dir("KQD_BENCH_DIR", "kqdbench");
        const std::string file = dir.File("geraet.kqd"), other = dir.File("perkey.kqd");
        ours += Timed([&] {
            if (!device.Export(file))
                throw std::runtime_error("export failed");
            reader.Import(file);
        });
        const std::vector<Key> keys = KeysOf(file);
        keyCount = keys.size();
        peer += Timed([&] {
            for (const Key& k : keys)
                if (!sys::WritePrivateProfileString(k.section.c_str(), k.key.c_str(), k.value.c_str(), other))
                    throw std::runtime_error("write failed");
            for (const Key& k : keys)
                if (!sys::ReadProfileValue(k.section, k.key, other))
                    throw std::runtime_error("read failed");
        });
    }
    state.counters["keys"] = double(keyCount);
    state.counters["round_trip_ms"] = ours * 1e3 / double(state.iterations());
    state.counters["perkey_ms"] = peer * 1e3 / double(state.iterations());
    state.counters["perkey_over_session"] = peer / ours;
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

} // namespace

BENCHMARK(BM_DeviceRoundTrip)->Iterations(3)->Repetitions(3)->ComputeStatistics("min", Min)->Unit(benchmark::kMillisecond);
