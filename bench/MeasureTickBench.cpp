// One tick of the measured-values dialog (the identification and the
// momentary values, "G00000" and "E00000") through the serial device
// connection over a pty to the device simulator, beside the same two
// exchanges with plain write and read on another simulator's pty: ticks/s
// and their ratio.
#include "KorQDev/operate/MeasureDlg.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "devsim/Telegram.h"

#include "DeviceBenchKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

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

struct PlainSide {
    benchkit::SimPty peer;
    int fd = -1;
    devsim::TelegramParser parser;

    bool Open()
    {
        fd = benchkit::OpenRawTty(peer.path);
        return fd >= 0;
    }
    ~PlainSide()
    {
        if (fd >= 0)
            close(fd);
    }
    bool Exchange(const std::string& object, std::string& answer)
    {
        const std::string telegram = devsim::BuildTelegram(1, object);
        if (write(fd, telegram.data(), telegram.size()) != static_cast<ssize_t>(telegram.size()))
            return false;
        char buf[4096];
        for (;;) {
            if (auto tg = parser.Next()) {
                answer = std::move(tg->object);
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1)
                return false;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return false;
            parser.Feed(std::string_view(buf, static_cast<size_t>(n)));
        }
    }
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
