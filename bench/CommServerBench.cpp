// Protocol-97 jobs (30-byte request, 100-byte reply) from N clients through
// the communication server (the program, over loopback) to simulated
// devices on ptys, beside the same jobs from N clients on serial
// connections straight to such devices. "server_over_direct" is the
// server's jobs/s over the direct jobs/s; "lost" and "duplicate" count jobs
// without their own reply and requests that reached a device twice.
#include "Comm/CommRes.h"
#include "Comm/Connection.h"
#include "Comm/Port.h"
#include "Comm/RedirConnection.h"
#include "Comm/RedirPort.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kJobsPerClient = 200;
constexpr int kDevices = 4;

// 23-byte request object (30-byte telegram) and 93-byte answer (100 bytes).
const std::string kRequest = "E00017" + std::string(17, 'q');
const std::string kAnswer = "e00087" + std::string(87, 'v');

unsigned short FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// Simulated devices 1..n on ptys of their own.
struct Devices {
    std::vector<std::unique_ptr<devsim::Device>> devices;
    std::vector<std::unique_ptr<devsim::Simulator>> sims;
    std::vector<std::string> paths;

    explicit Devices(int n)
    {
        for (int i = 0; i < n; ++i) {
            devices.push_back(std::make_unique<devsim::Device>(static_cast<uint8_t>(i + 1)));
            devices.back()->SetAnswer(kRequest, kAnswer);
            sims.push_back(std::make_unique<devsim::Simulator>(*devices.back()));
            std::string path;
            sims.back()->StartPty(path);
            paths.push_back(path);
        }
    }
    uint64_t Requests() const
    {
        uint64_t n = 0;
        for (const auto& d : devices)
            n += d->Requests();
        return n;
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

// The server program sharing the devices, and its port.
struct Server {
    testsupport::TempDir dir;
    unsigned short port = FreePort();
    std::unique_ptr<testsupport::ChildProcess> process;

    bool Start(const Devices& devices)
    {
        std::string cfg = "[Server]\nPort=" + std::to_string(port) + "\nLockFile=" + dir / "lock" + "\n";
        for (size_t i = 0; i < devices.paths.size(); ++i)
            cfg += "[Device d" + std::to_string(i + 1) + "]\nPort=Serial\nConfig=" + SerialCfg(devices.paths[i]) +
                   "\nProtocol=97\nAddress=" + std::to_string(i + 1) + "\n";
        testsupport::WriteFile(dir / "commserver.ini", cfg);
        process = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{testsupport::ProgramDir() + "/commserver", "--config", dir / "commserver.ini"},
            true);
        return process->ReadLine(15000).find("listening on") != std::string::npos;
    }
};

// `clients` links to the server, client c's jobs on device c % n.
double ThroughServer(unsigned short port, int clients, Tally& tally)
{
    struct Client {
        std::unique_ptr<CRedirPort> port;
        CRedirConnection* link = nullptr;
        std::unique_ptr<CConnection> conn = std::make_unique<CConnection>();
        ~Client()
        {
            conn.reset();
            if (link)
                link->StopDataTransfer();
        }
    };
    CRedirPort::SetRedirServiceID(port);
    std::vector<std::unique_ptr<Client>> all;
    for (int c = 0; c < clients; ++c) {
        auto client = std::make_unique<Client>();
        client->port = std::make_unique<CRedirPort>();
        if (client->port->Init("UseRemoteRedirSrv=1") != 0 || client->port->Open("127.0.0.1") != 0 ||
            client->port->CreateRedirConn(client->link, 0, 0, 0) != 0 || client->link->StartDataTransfer(0) != 0 ||
            client->conn->Init(client->link, 97, c % kDevices + 1, 0) != 0)
            return -1;
        all.push_back(std::move(client));
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (auto& client : all)
        threads.emplace_back([&tally, conn = client->conn.get()] { RunJobs(*conn, kJobsPerClient, tally); });
    for (auto& t : threads)
        t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `clients` serial connections, client c's on device c % n (clients on one
// device share its port).
double Direct(const Devices& devices, int clients, Tally& tally)
{
    std::vector<std::unique_ptr<CPort>> ports;
    for (const auto& path : devices.paths) {
        CPort* made = nullptr;
        if (CPort::CreateAndInitPort("Serial", SerialCfg(path).c_str(), made) != 0)
            return -1;
        ports.emplace_back(made);
        if (made->Open("") != 0)
            return -1;
    }
    std::vector<CConnection*> conns;
    for (int c = 0; c < clients; ++c) {
        CConnection* conn = nullptr;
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
    Devices viaServer(kDevices);
    Devices straight(kDevices);
    Server server;
    if (!server.Start(viaServer)) {
        state.SkipWithError("server did not start");
        return;
    }
    Tally served, direct;
    double servedSec = 0, directSec = 0;
    for (auto _ : state) {
        double s = ThroughServer(server.port, clients, served);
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
    auto excess = [](uint64_t arrived, const Tally& t) {
        const uint64_t sent = t.done.load() + t.lost.load();
        return arrived > sent ? arrived - sent : 0;
    };
    state.counters["duplicate"] =
        static_cast<double>(excess(viaServer.Requests(), served) + excess(straight.Requests(), direct));
}
BENCHMARK(BM_ServerBesideDirect)->Arg(1)->Arg(4)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
