// Jobs over a pty to the device simulator (30-byte request, 100-byte
// reply), beside the same exchange with plain write and read on another
// simulator's pty, in turns: the ratio is the stack's own cost per job.
// The jobs run twice, with the brief spin before blocking and with spinning
// switched off: "spin_over_no_spin" is their time ratio (goal at most 1, on
// one CPU too: `taskset -c 0`). The three variants take turns in a rotating
// order, so that none always runs first or after another one.
#include "Comm/CommRes.h"
#include "Comm/Connection.h"
#include "Comm/SysSerialPort.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"
#include "platform/sys/Spin.h"

#include "BenchKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// 23-byte request object (30-byte telegram) and 93-byte answer (100 bytes).
const std::string kRequest = "E00017" + std::string(17, 'q');
const std::string kAnswer = "e00087" + std::string(87, 'v');

struct SimOnPty {
    devsim::Device device{1};
    devsim::Simulator sim{device};
    std::string path;
    SimOnPty()
    {
        device.SetAnswer(kRequest, kAnswer);
        sim.StartPty(path);
    }
};

// The port with its connection on one simulator's pty.
struct JobSide {
    SimOnPty peer;
    std::unique_ptr<CPort> port;
    CConnection* conn = nullptr;

    bool Open()
    {
        return benchkit::OpenSerialPort(peer.path, port) && port->CreateConn(97, 1, 0, conn) == 0;
    }

    bool Run(int count)
    {
        for (int i = 0; i < count; ++i) {
            CommResTp rec;
            if (conn->DoJob(kRequest.data(), static_cast<uint32_t>(kRequest.size()), nullptr, rec, 2000, nullptr) != 0)
                return false;
            benchmark::DoNotOptimize(rec.m_Data.GetSize());
        }
        return true;
    }
};

// The same telegrams written and read on another simulator's pty.
struct PlainSide {
    SimOnPty peer;
    int fd = -1;
    const std::string telegram = devsim::BuildTelegram(1, kRequest);
    const size_t replySize = devsim::BuildTelegram(1, kAnswer).size();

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

    bool Run(int count)
    {
        char buf[256];
        for (int i = 0; i < count; ++i) {
            if (write(fd, telegram.data(), telegram.size()) != static_cast<ssize_t>(telegram.size()))
                return false;
            size_t got = 0;
            while (got < replySize) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 2000) != 1)
                    return false;
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    return false;
                got += static_cast<size_t>(n);
            }
        }
        return true;
    }
};

using Clock = std::chrono::steady_clock;

template <class Fn> Clock::duration Timed(Fn fn)
{
    auto start = Clock::now();
    fn();
    return Clock::now() - start;
}

// Jobs (with and without the spin before blocking) and plain exchanges in
// turns in every iteration; "job_over_plain" is the jobs' time over the
// plain exchanges' time (the stack's cost per job as a factor).
void BM_JobBesidePlainWriteRead(benchmark::State& state)
{
    constexpr int kPerTurn = 50;
    JobSide jobs;
    PlainSide plain;
    if (!jobs.Open() || !plain.Open()) {
        state.SkipWithError("no port");
        return;
    }
    Clock::duration spin{}, noSpin{}, raw{};
    bool ok = true;
    auto turn = [&](int variant) {
        switch (variant) {
        case 0:
            sys::SetSpinEnabled(true);
            spin += Timed([&] { ok = jobs.Run(kPerTurn); });
            break;
        case 1:
            sys::SetSpinEnabled(false);
            noSpin += Timed([&] { ok = jobs.Run(kPerTurn); });
            sys::SetSpinEnabled(true);
            break;
        default:
            raw += Timed([&] { ok = plain.Run(kPerTurn); });
        }
    };
    int first = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3 && ok; ++k)
            turn((first + k) % 3);
        first = (first + 1) % 3;
        if (!ok) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    sys::SetSpinEnabled(true);
    using Us = std::chrono::duration<double, std::micro>;
    const double n = static_cast<double>(state.iterations()) * kPerTurn;
    state.counters["job_us"] = Us(spin).count() / n;
    state.counters["job_no_spin_us"] = Us(noSpin).count() / n;
    state.counters["plain_us"] = Us(raw).count() / n;
    state.counters["job_over_plain"] = Us(spin).count() / Us(raw).count();
    state.counters["no_spin_over_plain"] = Us(noSpin).count() / Us(raw).count();
    state.counters["spin_over_no_spin"] = Us(spin).count() / Us(noSpin).count();
}
BENCHMARK(BM_JobBesidePlainWriteRead)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
