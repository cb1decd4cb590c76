#pragma once
// Many clients running protocol-97 jobs through the server to several
// simulated devices at once. Each request names its client and job and has
// an answer of its own, so a reply that belongs to another request shows.
#include "common/ServerProcess.h"

#include "Comm/CommRes.h"
#include "Comm/Connection.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace cstest {

// 23-byte request object (30-byte telegram) and 93-byte answer (100 bytes).
inline std::string LoadRequest(int client, int job)
{
    char id[32];
    std::snprintf(id, sizeof id, "C%02dJ%06d", client, job);
    std::string object = std::string("E00017") + id;
    return object + std::string(23 - object.size(), 'q');
}

inline std::string LoadAnswer(int client, int job)
{
    char id[32];
    std::snprintf(id, sizeof id, "c%02dj%06d", client, job);
    std::string object = std::string("e00087") + id;
    return object + std::string(93 - object.size(), 'v');
}

// Simulated devices 1..n, each on a pty of its own.
struct DeviceFarm {
    std::vector<std::unique_ptr<devsim::Device>> devices;
    std::vector<std::unique_ptr<devsim::Simulator>> sims;
    std::vector<std::string> paths;

    explicit DeviceFarm(int n)
    {
        for (int i = 0; i < n; ++i) {
            devices.push_back(std::make_unique<devsim::Device>(static_cast<uint8_t>(i + 1)));
            sims.push_back(std::make_unique<devsim::Simulator>(*devices.back()));
            std::string path;
            sims.back()->StartPty(path);
            paths.push_back(path);
        }
    }
    ~DeviceFarm()
    {
        for (auto& sim : sims)
            sim->Stop();
    }
    // The device sections of the server's configuration.
    std::string Sections() const
    {
        std::string text;
        for (size_t i = 0; i < paths.size(); ++i)
            text += DeviceSection("dev" + std::to_string(i + 1), paths[i], static_cast<int>(i + 1));
        return text;
    }
    // Answers for every request of `clients` x `jobs`; job j goes to device j % n.
    void Teach(int clients, int jobs)
    {
        for (int c = 0; c < clients; ++c)
            for (int j = 0; j < jobs; ++j)
                devices[static_cast<size_t>(j) % devices.size()]->SetAnswer(LoadRequest(c, j), LoadAnswer(c, j));
    }
    uint64_t Answers() const
    {
        uint64_t n = 0;
        for (const auto& d : devices)
            n += d->Answers();
        return n;
    }
    uint64_t Requests() const
    {
        uint64_t n = 0;
        for (const auto& d : devices)
            n += d->Requests();
        return n;
    }
};

struct LoadResult {
    std::atomic<uint64_t> done{0};     // replies that matched their request
    std::atomic<uint64_t> lost{0};     // jobs that ended without their reply
    std::atomic<uint64_t> wrong{0};    // replies that carried another answer
    std::atomic<uint64_t> noLink{0};   // clients that could not link
};

// `clients` threads, each with a link of its own and a redirected
// connection per device, run `jobs` jobs each; job j goes to device j % n.
inline void RunLoad(unsigned short serverPort, int devices, int clients, int jobs, LoadResult& result)
{
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([=, &result] {
            ClientLink link;
            if (uint32_t rc = link.Open(serverPort)) {
                std::fprintf(stderr, "client %d: no link (0x%X)\n", c, rc);
                result.noLink++;
                result.lost += static_cast<uint64_t>(jobs);
                return;
            }
            std::vector<std::unique_ptr<CConnection>> conns;
            for (int d = 0; d < devices; ++d) {
                conns.push_back(std::make_unique<CConnection>());
                conns.back()->Init(link.conn, 97, d + 1, 0);
            }
            for (int j = 0; j < jobs; ++j) {
                const std::string request = LoadRequest(c, j);
                CommResTp rec;
                uint32_t rc = conns[static_cast<size_t>(j % devices)]->DoJob(
                    request.data(), static_cast<uint32_t>(request.size()), nullptr, rec, 5000, nullptr);
                std::string data(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize());
                if (rc != 0)
                    result.lost++;
                else if (data != LoadAnswer(c, j))
                    result.wrong++;
                else
                    result.done++;
            }
        });
    }
    for (auto& t : threads)
        t.join();
}

} // namespace cstest
