// Device command 6 (start recording: log on, start, log off) of a KORVAL Q
// device behind the communication server (the program over loopback, the
// redirector command interface, the server's software device -26 on a
// simulated device) beside the same command over a direct serial link to
// such a device (command 9 in between, not timed). "redir_over_direct" is the commands/s through the server
// over the commands/s direct.
#include "common/ServerProcess.h"

#include "KorQDev/command/CommCmdTp.h"
#include "kortest/ChoosingLinkManager.h"
#include "KorQDev/config/ReDirConnectionCfg.h"
#include "KorQDev/config/SerialConnectionCfg.h"
#include "KorQDev/device/KorDevice.h"

#include "devsim/Device.h"
#include "devsim/Simulator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int kCommands = 50;

// TCP ports go to the server's port number; a device takes the chosen one.
using Manager = kortest::ChoosingLinkManager;

// Seconds spent in kCommands of command 6 (each followed, untimed, by
// command 9: the device refuses a second start); negative on a failure.
double Run(KorDevice& device)
{
    double seconds = 0;
    for (int i = 0; i < kCommands; ++i) {
        const auto start = std::chrono::steady_clock::now();
        uint32_t rc = device.ExecuteCommand(CmdStartRecording, true, nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (rc == 0)
            rc = device.ExecuteCommand(CmdStopRecording, true, nullptr);
        if (rc != 0) {
            std::fprintf(stderr, "%s: 0x%X\n", device.GetDescription().c_str(), rc);
            return -1;
        }
    }
    return seconds;
}

void BM_RedirBesideDirect(benchmark::State& state)
{
    devsim::Device behind{1}, direct{1};
    devsim::Simulator behindSim{behind}, directSim{direct};
    std::string behindPath, directPath;
    if (behindSim.StartPty(behindPath) != 0 || directSim.StartPty(directPath) != 0) {
        state.SkipWithError("no pty");
        return;
    }
    cstest::ServerSetup setup;
    const std::string kqd = setup.dir / "meter.kqd";
    testsupport::WriteFile(kqd, "[KorPCConnection]\nConnection=CSerialConnectionCfg\nPortName=" + behindPath +
                                    "\nAddress=1\nBaudRate=9600\n");
    setup.Write("", "[KorQ Meter]\nFile=" + kqd + "\nDeviceID=1\n");
    auto server = cstest::StartListening(setup);
    if (!server) {
        state.SkipWithError("server did not start");
        return;
    }
    Manager manager;
    manager.serverPort = setup.port;
    CKorQDevConnectionmanager::SetInstance(&manager);
    {
        KorDevice viaServer, straight;
        auto* redir = manager.Add<CReDirConnectionCfg>();
        redir->SetIPAddress("127.0.0.1");
        redir->SetDeviceID(1);
        manager.chosen = redir;
        viaServer.ConfigureConnection(0, 0);
        auto* serial = manager.Add<CSerialConnectionCfg>();
        serial->SetPortName(directPath);
        serial->SetAddress(1);
        manager.chosen = serial;
        straight.ConfigureConnection(0, 0);

        // Both links open before the timing: the first command would
        // otherwise count the link's start (a redirector link settles for
        // half a second) against 50 commands.
        const bool open = viaServer.ExecuteCommand(CmdOpen, true, nullptr) == 0 &&
                          straight.ExecuteCommand(CmdOpen, true, nullptr) == 0;
        if (!open)
            state.SkipWithError("a link did not open");
        double redirSec = 0, directSec = 0;
        // A run skipped with an error does not enter the loop.
        for (auto _ : state) {
            const double r = Run(viaServer);
            const double d = Run(straight);
            if (r < 0 || d < 0) {
                state.SkipWithError("a command failed");
                break;
            }
            redirSec += r;
            directSec += d;
        }
        const double n = static_cast<double>(kCommands) * static_cast<double>(state.iterations());
        if (redirSec > 0 && directSec > 0) {
            state.counters["redir_cmds_per_s"] = n / redirSec;
            state.counters["direct_cmds_per_s"] = n / directSec;
            state.counters["redir_over_direct"] = directSec / redirSec;
        }
    }
    CKorQDevConnectionmanager::SetInstance(nullptr);
    behindSim.Stop();
    directSim.Stop();
}
BENCHMARK(BM_RedirBesideDirect)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
