// One tick of the measured-values dialog (the identification and the
// momentary values, "G00000" and "E00000") through the serial device
// connection over a pty to the device simulator, beside the same two
// exchanges with plain write and read on another simulator's pty: ticks/s
// and their ratio.
#include "KorQDev/operate/MeasureDlg.h"

#include "Tamro32/cfg/MemoryPageControls.h"

#include "DeviceBenchKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

struct ConnectionSide {
    benchkit::SimPty peer;
    std::unique_ptr<CPort> port;
    CKorQDevSerialConnection* conn = nullptr;
    tamro::MemoryPageControls controls;

    bool Open()
    {
        for (int id : kordev::kMomentaryEdits)
            controls.AddControl(id);
        controls.AddControl(kordev::kMeasureTimeEdit);
        controls.AddControl(kordev::kFrequencyText, "STATIC");
        return benchkit::OpenDeviceConnection(peer.path, port, conn);
    }
    bool Tick() { return kordev::PollMeasuredValues(*conn, controls); }
};

struct PlainSide : benchkit::PlainPty<> {
    bool Tick()
    {
        std::string identification, values;
        return Exchange("G00000", identification) && Exchange("E00000", values) &&
               identification.compare(0, 6, "g00062") == 0 && values.compare(0, 6, "e00030") == 0;
    }
};

using Clock = std::chrono::steady_clock;

void BM_MeasureTick(benchmark::State& state)
{
    ConnectionSide connection;
    PlainSide plain;
    if (!connection.Open() || !plain.Open()) {
        state.SkipWithError("no port");
        return;
    }
    Clock::duration viaConnection{}, viaPlain{};
    int64_t ticks = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const bool a = connection.Tick();
        viaConnection += Clock::now() - start;
        start = Clock::now();
        const bool b = plain.Tick();
        viaPlain += Clock::now() - start;
        if (!a || !b) {
            state.SkipWithError("exchange failed");
            break;
        }
        ++ticks;
    }
    using Seconds = std::chrono::duration<double>;
    const double rateConnection = static_cast<double>(ticks) / Seconds(viaConnection).count();
    const double ratePlain = static_cast<double>(ticks) / Seconds(viaPlain).count();
    state.counters["dialog_ticks_per_s"] = rateConnection;
    state.counters["plain_ticks_per_s"] = ratePlain;
    state.counters["dialog_over_plain"] = rateConnection / ratePlain;
}
BENCHMARK(BM_MeasureTick)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
