// Device files received over a pty from the device simulator through the
// serial device connection (a 60,000-byte parameter file, 1 MB of measured
// values), beside the same request and answer objects exchanged with plain
// write and read on another simulator's pty: bytes/s and their ratio.
#include "KorQDev/connection/KorQDevSerialConnection.h"

#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"

#include "DeviceBenchKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kParamBytes = 60000;
constexpr size_t kRecordBytes = 1000000 / devsim::kRecordSize * devsim::kRecordSize;

struct SimOnPty : benchkit::SimPty {
    // Fills the device with the file to serve next.
    void Load(int kind)
    {
        if (kind == devsim::kDeviceParameters) {
            device.Model().SetFile(kind, std::string(kParamBytes, 'p'));
            return;
        }
        std::vector<devsim::MeasRecord> records(kRecordBytes / devsim::kRecordSize);
        for (size_t i = 0; i < records.size(); ++i) {
            records[i].id = static_cast<uint16_t>(i);
            records[i].SetValue(static_cast<float>(i));
            records[i].minutes = static_cast<uint32_t>(i);
        }
        // The memory is cleared first, so each fetch gets the same records.
        device.Model().Answer("M50000");
        device.Model().AddRecords(records);
    }
};

// The serial device connection on one simulator's pty.
struct ConnectionSide {
    SimOnPty peer;
    std::unique_ptr<CPort> port;
    CKorQDevSerialConnection* conn = nullptr;

    bool Open() { return benchkit::OpenDeviceConnection(peer.path, port, conn); }

    // Bytes received, 0 on failure.
    size_t Receive(int kind)
    {
        peer.Load(kind);
        if (kind == devsim::kMeasuredValues) {
            if (conn->ReadMeasuredValues() != 0)
                return 0;
            std::unique_ptr<CMeasValMem> values;
            conn->GetMeasValMem(values);
            return values->GetSize();
        }
        char name[] = "/tmp/korbenchXXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            return 0;
        unlink(name);
        CFile file(fd);
        const uint32_t rc = conn->RcvFile(kind, file, 0, 512, nullptr);
        const size_t length = rc == 0 ? static_cast<size_t>(file.GetLength()) : 0;
        close(fd);
        return length;
    }
};

// The same objects written and read as telegrams on another simulator's pty.
struct PlainSide : benchkit::PlainPty<SimOnPty> {
    size_t Receive(int kind)
    {
        peer.Load(kind);
        std::string answer;
        if (!Exchange("XS00030" + std::to_string(kind) + "B", answer) || answer.size() != 16)
            return 0;
        size_t bytes = 0;
        for (int counter = 0;; counter = (counter + 1) % 10) {
            if (!Exchange("XR0001" + std::to_string(counter), answer))
                return 0;
            if (answer == "xE0000")
                return bytes;
            bytes += answer.size() - 12;
        }
    }
};

using Clock = std::chrono::steady_clock;

// One receive of the kind through the connection and one with plain write
// and read in every iteration.
void Transfer(benchmark::State& state, int kind)
{
    ConnectionSide connection;
    PlainSide plain;
    if (!connection.Open() || !plain.Open()) {
        state.SkipWithError("no port");
        return;
    }
    Clock::duration viaConnection{}, viaPlain{};
    size_t bytesConnection = 0, bytesPlain = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const size_t a = connection.Receive(kind);
        viaConnection += Clock::now() - start;
        start = Clock::now();
        const size_t b = plain.Receive(kind);
        viaPlain += Clock::now() - start;
        if (a == 0 || a != b) {
            state.SkipWithError("transfer failed");
            break;
        }
        bytesConnection += a;
        bytesPlain += b;
    }
    using Seconds = std::chrono::duration<double>;
    const double rateConnection = static_cast<double>(bytesConnection) / Seconds(viaConnection).count();
    const double ratePlain = static_cast<double>(bytesPlain) / Seconds(viaPlain).count();
    state.counters["connection_Bps"] = rateConnection;
    state.counters["plain_Bps"] = ratePlain;
    state.counters["connection_over_plain"] = rateConnection / ratePlain;
}

void BM_ParameterFile60000(benchmark::State& state) { Transfer(state, devsim::kDeviceParameters); }
void BM_MeasuredValues1MB(benchmark::State& state) { Transfer(state, devsim::kMeasuredValues); }
BENCHMARK(BM_ParameterFile60000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeasuredValues1MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
