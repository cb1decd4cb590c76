// Jobs per second over a pty to the device simulator (30-byte request,
// 100-byte reply), beside the same exchange with plain write and read on
// the pty: the difference is the stack's own cost per job.
#include "Comm/CommRes.h"
#include "Comm/Connection.h"
#include "Comm/SysSerialPort.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"

#include <benchmark/benchmark.h>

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

void BM_JobOverSerialPort(benchmark::State& state)
{
    SimOnPty peer;
    CSysSerialPort::RegisterClass();
    CPort* made = nullptr;
    std::string cfg = "PortID=" + peer.path + ", Baudrate=115200";
    if (CPort::CreateAndInitPort("Serial", cfg.c_str(), made) != 0) {
        state.SkipWithError("no port");
        return;
    }
    std::unique_ptr<CPort> port(made);
    CConnection* conn = nullptr;
    if (port->Open("") != 0 || port->CreateConn(97, 1, 0, conn) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    for (auto _ : state) {
        CommResTp rec;
        if (conn->DoJob(kRequest.data(), static_cast<uint32_t>(kRequest.size()), nullptr, rec, 2000, nullptr) != 0) {
            state.SkipWithError("job failed");
            break;
        }
        benchmark::DoNotOptimize(rec.m_Data.GetSize());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JobOverSerialPort)->UseRealTime();

void BM_PlainWriteRead(benchmark::State& state)
{
    SimOnPty peer;
    int fd = open(peer.path.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const std::string telegram = devsim::BuildTelegram(1, kRequest);
    const size_t replySize = devsim::BuildTelegram(1, kAnswer).size();
    char buf[256];
    for (auto _ : state) {
        if (write(fd, telegram.data(), telegram.size()) != static_cast<ssize_t>(telegram.size())) {
            state.SkipWithError("write failed");
            break;
        }
        size_t got = 0;
        while (got < replySize) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 2000);
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainWriteRead)->UseRealTime();

} // namespace
