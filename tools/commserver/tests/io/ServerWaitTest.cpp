// Waits for a call (command 1) at the communication server as a process: a
// program's waits and the links made on them are held to its share of
// MaxLinks however many links it asks on, a wait without a call ends after
// its life, silent links made on a wait are closed as others are, and
// clients beside are served.
#include "common/ServerProcess.h"

#include "Comm/CommResults.h"
#include "commserver/Server.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace cstest;
using comm::kErrParam;
using commserver::CommServer;

namespace {

// The server with `serverKeys` and a link that asks it for waits on a free
// TCP port number.
class ServerWaits : public ::testing::Test {
protected:
    void Start(const std::string& serverKeys)
    {
        setup.Write(serverKeys);
        server = StartListening(setup);
        ASSERT_TRUE(server);
        ASSERT_EQ(asker.Open(setup.port), 0u);
    }
    // Asks for a wait on `waitPort`: the result (and the handle).
    uint32_t Ask(uint32_t* handle = nullptr)
    {
        uint32_t got = 0;
        const std::string cfg = "ServiceID=" + std::to_string(waitPort);
        const uint32_t rc = asker.conn->RedirSrv_WaitForCall("TCP", cfg.c_str(), got);
        if (handle)
            *handle = got;
        return rc;
    }

    ServerSetup setup;
    std::unique_ptr<testsupport::ChildProcess> server;
    ClientLink asker;
    const unsigned short waitPort = FreeTcpPort();
};

} // namespace

TEST_F(ServerWaits, ALinkAskingMoreWaitsThanItsShareIsRefusedBeyondItAndTenClientsBesideAreServed)
{
    // MaxLinks 64: a share of 16.
    ASSERT_NO_FATAL_FAILURE(Start("HandshakeTime=2\n"));

    std::vector<uint32_t> results;
    for (int i = 0; i < 70; ++i)
        results.push_back(Ask());
    const std::vector<uint32_t> granted(results.begin(), results.begin() + 16);
    EXPECT_TRUE(std::all_of(granted.begin(), granted.end(), [](uint32_t rc) { return rc == 0; }));
    EXPECT_TRUE(std::all_of(results.begin() + 16, results.end(),
                            [](uint32_t rc) { return rc == CommServer::kErrRefused; }))
        << "refused beyond the share";
    EXPECT_TRUE(Says(*server, "asked for more than 16 waits for a call, refused"));

    // A caller on one of those waits that says nothing: its link counts
    // against the share too, and is closed after the handshake time.
    Callers silent;
    ASSERT_TRUE(silent.Add(ConnectTo(waitPort)));
    EXPECT_EQ(Ask(), CommServer::kErrRefused) << "a call taken gives no wait back";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return silent.Sweep() == 1; }, std::chrono::seconds(30)))
        << "a silent link made on a wait is closed";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Ask() == 0; }, std::chrono::seconds(30)))
        << "their share is free again";

    // The asker keeps its share taken by silent callers meanwhile.
    std::atomic<bool> stop{false};
    std::thread pressure([&] {
        Callers more;
        while (!stop.load()) {
            Ask();
            more.Add(ConnectTo(waitPort));
            more.Sweep();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Ten clients with a job every 2 s.
    constexpr int kClients = 10;
    constexpr int kJobs = 5;
    std::vector<std::vector<uint32_t>> ended(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            ClientLink link;
            const uint32_t rc = link.Open(setup.port);
            for (int j = 0; j < kJobs; ++j) {
                if (j > 0)
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                ended[c].push_back(rc != 0 ? rc : AliveJob(link));
            }
        });
    }
    // What the server logs is read away meanwhile.
    std::thread reader([&] {
        while (!stop.load())
            server->ReadLine(20);
    });
    for (auto& t : clients)
        t.join();
    stop = true;
    pressure.join();
    reader.join();
    for (int c = 0; c < kClients; ++c)
        EXPECT_EQ(ended[c], std::vector<uint32_t>(kJobs, 0u)) << "client " << c;
    EXPECT_FALSE(server->WaitFor(0)) << "the server runs on";
}

TEST_F(ServerWaits, AProgramAskingOnManyLinksGetsItsShareInAllAndAnotherProgramKeepsItsOwn)
{
    // MaxLinks 32: a share of 8, room for both shares and the links.
    ASSERT_NO_FATAL_FAILURE(Start("MaxLinks=32\n"));
    const std::jthread reader = ReadingAway(*server);

    // This program asks on six links all the time.
    std::atomic<size_t> granted{0};
    std::jthread hog([&](std::stop_token stop) {
        std::vector<ClientLink> links(6);
        for (auto& link : links)
            if (link.Open(setup.port) != 0)
                return;
        while (!stop.stop_requested()) {
            for (auto& link : links) {
                uint32_t handle = 0;
                const std::string cfg = "ServiceID=" + std::to_string(FreeTcpPort());
                if (link.conn->RedirSrv_WaitForCall("TCP", cfg.c_str(), handle) == 0)
                    ++granted;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return granted.load() >= 8; }, std::chrono::seconds(30)));

    // Another program asks for its share beside it, runs jobs for 3 s and
    // revokes its waits: each was kept.
    testsupport::ChildProcess other({testsupport::ProgramDir() + "/commserver_wait_peer", "keep",
                                     std::to_string(setup.port), "8", "3000"});
    const std::optional<int> status = other.WaitFor(60000);
    std::string said;
    for (std::string line; !(line = other.ReadLine(5000)).empty();)
        said += line + "\n";
    EXPECT_EQ(status, std::optional<int>(0)) << said;
    EXPECT_NE(said.find("granted 8 kept 8"), std::string::npos) << said;
    hog.request_stop();
    hog.join();
    EXPECT_EQ(granted.load(), 8u) << "this program's waits in all";
    EXPECT_FALSE(server->WaitFor(0)) << "the server runs on";
}

TEST_F(ServerWaits, AWaitWithoutACallEndsAfterItsLifeAndGivesItsShareBack)
{
    // MaxLinks 8: a share of 2.
    // A life long enough that the third ask comes within it.
    ASSERT_NO_FATAL_FAILURE(Start("MaxLinks=8\nWaitLife=5\n"));
    uint32_t first = 0;
    ASSERT_EQ(Ask(&first), 0u);
    ASSERT_EQ(Ask(), 0u);
    ASSERT_EQ(Ask(), CommServer::kErrRefused);

    EXPECT_TRUE(Says(*server, "for a call ended: no call within 5 s"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Ask() == 0; }, std::chrono::seconds(30)))
        << "its share is free again";
    EXPECT_EQ(asker.conn->RedirSrv_RevokeWait(first, 0), kErrParam) << "the wait has gone";
}
