// One automatic data transfer of 10,000 measured-value records: a device on
// a serial configuration over a pty to the device simulator, the transfer's
// messages going into a real archive through its C interface; the records
// stay with the connection, or (the second benchmark) the device is
// subscribed and they go on into its channels. Beside the bare receive of
// the same records (file kind 3) through a serial device connection on
// another simulator's pty. Records/s of both and "transfer_over_bare" (goal
// >= 0.8 for the transfer itself).
// KQD_BENCH_DIR picks the archive's folder (default /dev/shm, else /tmp).
#include "KorQDev/comm/CommCmdInterface.h"
#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/config/SerialConnectionCfg.h"
#include "KorQDev/connection/KorQDevSerialConnection.h"
#include "KorQDev/device/KorDevice.h"

#include "Tamro32/cfg/XCfgManager.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisC.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"

#include "DeviceBenchKit.h"
#include "ScratchDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kRecords = 10000;

// A simulated device on its own pty that serves the same records on every
// fetch.
struct SimOnPty : benchkit::SimPty {
    void Load()
    {
        std::vector<devsim::MeasRecord> records(kRecords);
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].id = static_cast<uint16_t>(1 + i % 64);
            records[i].SetValue(static_cast<float>(i));
            records[i].minutes = static_cast<uint32_t>(i);
        }
        device.Model().Answer("M50000"); // the memory is cleared first
        device.Model().AddRecords(records);
    }
};

// Log on and off answered at once: the logon frame is not what is measured.
class QuietCommands : public CCommCmdInterface {
public:
    bool IsCommandSupported(CommCmdTp) override { return true; }
    uint32_t ExecuteCommand(CommCmdTp command, bool, CGlbMem*) override
    {
        return command == 18 || command == 19 ? 0 : kordev::kNotSupported;
    }
    uint32_t GetStatus(KorQStatus**) override { return kordev::kNotSupported; }
};

class BenchManager : public CKorQDevLinkManager {
public:
    CConnectionCfg* Configure(CConnectionCfg*, int, int) override
    {
        auto* cfg = static_cast<CSerialConnectionCfg*>(Append(MakeConnectionCfg(kordev::ConnectionKind::Serial)));
        cfg->SetPortName(path);
        cfg->SetAddress(1);
        cfg->SetBaudRate(115200);
        return cfg;
    }
    std::string path;
};

// The device, its configuration and the archive.
struct TransferSide {
    SimOnPty peer;
    BenchManager manager;
    XCfgManager cfgManager;
    std::unique_ptr<KorDevice> device;
    ScratchDir dir{"KQD_BENCH_DIR", "kqdtransfer"};
    VRDBInstance archive = nullptr;
    const GUID point = StringToGUID("5a6b7c8d-9e0f-1a2b-3c4d-5e6f7a8b9c0d");

    bool Open()
    {
        if (!StartVarnis())
            return false;
        manager.path = peer.path;
        CKorQDevConnectionmanager::SetInstance(&manager);
        CCommCmdInterface::SetFactory(kordev::ConnectionKind::Serial,
                                      [](KorDevice*) { return std::make_unique<QuietCommands>(); });
        device = std::make_unique<KorDevice>(&cfgManager);
        device->ConfigureConnection(0, 0);
        std::filesystem::create_directory(dir.File("PQArch01"));
        const std::string project = dir.File("Bench.PQArch");
        std::ofstream(project) << "<CVarnisArchive Version=\"1\" Name=\"Bench\" RoundTripArchive=\"false\">\n"
                                  "  <Archive Version=\"2\" Path=\".\\PQArch01\" Number=\"1\" Active=\"TRUE\" "
                                  "ArchiveMode=\"0\" RemainingMegaBytes=\"100\" MaximalMegaBytes=\"40\"/>\n"
                                  "</CVarnisArchive>\n";
        archive = IVRDBWCreateInstance();
        return IVRDBWInitInstance(archive, project.c_str()) == 0 &&
               IVRDBWSetArchiveLock(archive, 1, nullptr, nullptr, 0) == 0;
    }
    ~TransferSide()
    {
        if (archive)
            IVRDBWDestroyInstance(archive); // writes what is queued
        device.reset();
        CCommCmdInterface::SetFactory(kordev::ConnectionKind::Serial, nullptr);
        CKorQDevConnectionmanager::SetInstance(nullptr);
    }
    // Records fetched, 0 on failure. `channels`: the device takes them into
    // its channels as they arrive.
    size_t Transfer(bool channels)
    {
        peer.Load();
        CConnectionCfg* cfg = device->GetConnectionCfg();
        if (channels) {
            device->GetActiveChannelList();
            device->CreateSubscribers(); // device set, cancel cleared, connection made
        } else {
            cfg->SetDevice(device.get());
            cfg->ResetCancelFlag();
            cfg->GetConnection(true);
        }
        if (cfg->TransferData(archive, point, true, false) != 0)
            return 0;
        std::unique_ptr<CMeasValMem> left; // what the device did not take
        cfg->GetConnection(true)->GetMeasValMem(left);
        return kRecords;
    }
};

// The bare receive through a serial device connection.
struct BareSide {
    SimOnPty peer;
    std::unique_ptr<CPort> port;
    CKorQDevSerialConnection* conn = nullptr;

    bool Open() { return benchkit::OpenDeviceConnection(peer.path, port, conn); }
    size_t Receive()
    {
        peer.Load();
        if (conn->ReadMeasuredValues() != 0)
            return 0;
        std::unique_ptr<CMeasValMem> values;
        conn->GetMeasValMem(values);
        return values->GetSize() / 12;
    }
};

void TransferBeside(benchmark::State& state, bool channels)
{
    TransferSide transfer;
    BareSide bare;
    if (!transfer.Open() || !bare.Open()) {
        state.SkipWithError("no port or archive");
        return;
    }
    double viaTransfer = 0, viaBare = 0;
    size_t recordsTransfer = 0, recordsBare = 0;
    for (auto _ : state) {
        size_t a = 0, b = 0;
        viaTransfer += benchkit::Seconds([&] { a = transfer.Transfer(channels); });
        viaBare += benchkit::Seconds([&] { b = bare.Receive(); });
        if (a != kRecords || b != kRecords) {
            state.SkipWithError("transfer failed");
            break;
        }
        recordsTransfer += a;
        recordsBare += b;
    }
    const double rateTransfer = static_cast<double>(recordsTransfer) / viaTransfer;
    const double rateBare = static_cast<double>(recordsBare) / viaBare;
    state.counters["transfer_records_per_s"] = rateTransfer;
    state.counters["bare_records_per_s"] = rateBare;
    state.counters["transfer_over_bare"] = rateTransfer / rateBare;
}
void BM_TransferData10000Records(benchmark::State& state) { TransferBeside(state, false); }
void BM_TransferData10000RecordsIntoChannels(benchmark::State& state) { TransferBeside(state, true); }
BENCHMARK(BM_TransferData10000Records)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TransferData10000RecordsIntoChannels)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
