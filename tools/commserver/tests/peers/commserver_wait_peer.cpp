// A second program for the wait tests, asking the server on <port> for waits
// for a call:
//   hog <port> <links>          asks on each link every 20 ms (links opened
//                               again when they fail), prints "granted N"
//                               after each wait granted, until its input ends
//   keep <port> <waits> <ms>    one link asks for <waits> waits, runs a job
//                               every 100 ms for <ms>, then revokes the waits;
//                               prints what it saw, exit 0 when each ended 0
#include "common/ServerProcess.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace cstest;

namespace {

uint32_t AskWait(ClientLink& link, uint32_t& handle)
{
    const std::string cfg = "ServiceID=" + std::to_string(FreeTcpPort());
    return link.conn->RedirSrv_WaitForCall("TCP", cfg.c_str(), handle);
}

bool InputEnded()
{
    pollfd in{0, POLLIN, 0};
    char byte = 0;
    return ::poll(&in, 1, 0) > 0 && ::read(0, &byte, 1) <= 0;
}

int Hog(unsigned short port, size_t count)
{
    std::vector<std::unique_ptr<ClientLink>> links(count);
    size_t granted = 0;
    while (!InputEnded()) {
        for (auto& link : links) {
            if (link && link->Broken())
                link.reset();
            if (!link) {
                link = std::make_unique<ClientLink>();
                if (link->Open(port) != 0) {
                    link.reset();
                    continue;
                }
            }
            uint32_t handle = 0;
            if (AskWait(*link, handle) == 0)
                std::printf("granted %zu\n", ++granted), std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

int Keep(unsigned short port, size_t waits, long ms)
{
    ClientLink link;
    if (const uint32_t rc = link.Open(port)) {
        std::printf("no link: 0x%X\n", rc);
        return 1;
    }
    bool fine = true;
    std::vector<uint32_t> handles;
    for (size_t i = 0; i < waits; ++i) {
        uint32_t handle = 0;
        const uint32_t rc = AskWait(link, handle);
        if (rc != 0) {
            std::printf("wait %zu: 0x%X\n", i, rc);
            fine = false;
        } else {
            handles.push_back(handle);
        }
    }
    size_t jobs = 0, failed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        ++jobs;
        if (const uint32_t rc = AliveJob(link)) {
            std::printf("job %zu: 0x%X\n", jobs, rc);
            ++failed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A wait that the server ended is unknown by now.
    size_t kept = 0;
    for (uint32_t handle : handles) {
        const uint32_t rc = link.conn->RedirSrv_RevokeWait(handle, 0);
        kept += rc == 0;
        if (rc != 0)
            std::printf("revoke %u: 0x%X\n", handle, rc);
    }
    std::printf("granted %zu kept %zu jobs %zu failed %zu\n", handles.size(), kept, jobs, failed);
    std::fflush(stdout);
    return fine && failed == 0 && kept == waits ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    const auto port = static_cast<unsigned short>(argc > 2 ? std::atoi(argv[2]) : 0);
    if (mode == "hog" && argc == 4)
        return Hog(port, static_cast<size_t>(std::atoi(argv[3])));
    if (mode == "keep" && argc == 5)
        return Keep(port, static_cast<size_t>(std::atoi(argv[3])), std::atol(argv[4]));
    std::fprintf(stderr, "usage: %s hog <port> <links> | keep <port> <waits> <ms>\n", argv[0]);
    return 2;
}
