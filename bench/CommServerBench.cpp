// Protocol-97 jobs (30-byte request, 100-byte reply) from N clients through
// the communication server (the program, over loopback) to simulated
// devices on ptys, beside the same jobs from N clients on serial
// connections straight to such devices. "server_over_direct" is the
// server's jobs/s over the direct jobs/s; "lost" and "duplicate" count jobs
// without their own reply and requests that reached a device twice.
#include "common/LoadRun.h"
#include "common/ServerProcess.h"

#include "Comm/CommRes.h"
#include "Comm/Connection.h"
#include "Comm/Port.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two paths run the same jobs, and their throughput, losses and repeats are compared. In each
// iteration BM_ServerBesideDirect calls ThroughServer, then Direct, which set up all their
// connections before they start the clock. Each client is then a thread running RunJobs on its own
// CConnection, and a path's threads add to one shared Tally. A negative time from either path
// means its setup failed and ends the benchmark with an error.
constexpr int kJobsPerClient = 200;
constexpr int kDevices = 4;

// All clients send these same bytes, so one prepared answer per device serves every job.
const std::string kRequest = cstest::LoadRequest(0, 0);
const std::string kAnswer = cstest::LoadAnswer(0, 0);

// Devices 1..n that answer the request.
struct Devices : cstest::DeviceFarm {
    Devices() : DeviceFarm(kDevices)
    {
        for (auto& device : devices)
            device->SetAnswer(kRequest, kAnswer);
    }
};

std::string SerialCfg(const std::string& path)
{
    return "PortID=\"" + path + "\", Baudrate=115200, Framing=81n, Handshake=None";
}

struct Tally {
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> lost{0};
};

// Runs the jobs one after another. A job is done when DoJob returns 0 and the reply has the
// expected length; the content is not compared. Each job raises exactly one counter, so done +
// lost is the number of jobs issued, which the duplicate count relies on.
void RunJobs(CConnection& conn, int count, Tally& tally)
{
    for (int i = 0; i < count; ++i) {
        CommResTp rec;
        uint32_t rc = conn.DoJob(kRequest.data(), static_cast<uint32_t>(kRequest.size()), nullptr, rec, 5000, nullptr);
        if (rc == 0 && rec.m_Data.GetSize() == kAnswer.size())
            tally.done++;
        else
            tally.lost++;
    }
}

// `clients` links to the server, client c's jobs on device c % n.
double ThroughServer(unsigned short port, int clients, Tally& tally)
{
    struct Client {
        cstest::ClientLink link;
        std::unique_ptr<CConnection> conn = std::make_unique<CConnection>();
        // The connection was initialised with link.conn, so it must go before the link does.
        ~Client() { conn.reset(); }
    };
    std::vector<std::unique_ptr<Client>> all;
    for (int c = 0; c < clients; ++c) {
        auto client = std::make_unique<Client>();
        // Device addresses start at 1: client 5 gets 5 % 4 + 1 = 2.
        if (client->link.Open(port) != 0 || client->conn->Init(client->link.conn, 97, c % kDevices + 1, 0) != 0)
            return -1;
        all.push_back(std::move(client));
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    // The pointer is copied into each thread; `all` keeps the connections alive until the joins
    // below.
    for (auto& client : all)
        threads.emplace_back([&tally, conn = client->conn.get()] { RunJobs(*conn, kJobsPerClient, tally); });
    for (auto& t : threads)
        t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `clients` serial connections, client c's on device c % n (clients on one
// device share its port).
double Direct(const cstest::DeviceFarm& devices, int clients, Tally& tally)
{
    std::vector<std::unique_ptr<CPort>> ports;
    for (const auto& path : devices.paths) {
        CPort* made = nullptr;
        if (CPort::CreateAndInitPort("Serial", SerialCfg(path).c_str(), made) != 0)
            return -1;
        // Owned from here on, so a failing Open below does not leak the port.
        ports.emplace_back(made);
        if (made->Open("") != 0)
            return -1;
    }
    std::vector<CConnection*> conns;
    for (int c = 0; c < clients; ++c) {
        CConnection* conn = nullptr;
        // Port index and address must match: client 6 uses ports[2] and address 3.
        if (ports[static_cast<size_t>(c % kDevices)]->CreateConn(97, c % kDevices + 1, 0, conn) != 0)
            return -1;
        conns.push_back(conn);
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (CConnection* conn : conns)
        threads.emplace_back([&tally, conn] { RunJobs(*conn, kJobsPerClient, tally); });
    for (auto& t : threads)
        t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ServerBesideDirect(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    // Separate device sets keep the request counts of the two paths apart.
    Devices viaServer;
    Devices straight;
    cstest::ServerSetup setup;
    setup.Write("", viaServer.Sections());
    auto server = cstest::StartListening(setup);
    if (!server) {
        state.SkipWithError("server did not start");
        return;
    }
    // Tallies and seconds add up over all iterations, so the rates are overall averages: 8 clients
    // make 8 * 200 * 3 = 4800 jobs per path.
    Tally served, direct;
    double servedSec = 0, directSec = 0;
    for (auto _ : state) {
        double s = ThroughServer(setup.port, clients, served);
        double d = Direct(straight, clients, direct);
        if (s < 0 || d < 0) {
            state.SkipWithError("no link or port");
            return;
        }
        servedSec += s;
        directSec += d;
    }
    const double servedRate = static_cast<double>(served.done.load()) / servedSec;
    const double directRate = static_cast<double>(direct.done.load()) / directSec;
    state.counters["server_jobs_per_s"] = servedRate;
    state.counters["direct_jobs_per_s"] = directRate;
    state.counters["server_over_direct"] = servedRate / directRate;
    state.counters["lost"] = static_cast<double>(served.lost.load() + direct.lost.load());
    // The values are unsigned, so the comparison prevents wrapping: 1603 arrived for 1600 sent
    // gives 3, 1598 gives 0.
    auto excess = [](uint64_t arrived, const Tally& t) {
        const uint64_t sent = t.done.load() + t.lost.load();
        return arrived > sent ? arrived - sent : 0;
    };
    state.counters["duplicate"] =
        static_cast<double>(excess(viaServer.Requests(), served) + excess(straight.Requests(), direct));
}
// One client, one per device, then two per device. Real time is used because the work runs in
// other threads while this one waits in join.
BENCHMARK(BM_ServerBesideDirect)->Arg(1)->Arg(4)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
