// Jobs through the communication server as a process: a client's
// redirector port and a redirected connection reach a simulated device on a
// pty that the server shares; the server's own commands; routing failures;
// a request file on the server's side; a load of several clients; and the
// turns of several clients' jobs on one device.
#include "common/LoadCheck.h"
#include "common/ServerProcess.h"

#include "Comm/CommResults.h"
#include "Comm/RedirResults.h"
#include "testsupport/Env.h"
#include "platform/sys/Event.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

using namespace cstest;
using namespace comm;
using testsupport::Eventually;

namespace {

std::string DataOf(const CommResTp& rec)
{
    return std::string(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize());
}

// Files named "PQ_..." in `dir`.
int TempFilesIn(const std::string& dir)
{
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        n += entry.path().filename().string().rfind("PQ_", 0) == 0;
    return n;
}

// One device on a pty, the server sharing it (its temporary files in a
// directory of the test's), and a client link.
class ServerJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(serverTmp);
        testsupport::ScopedEnv tmp("TMPDIR", serverTmp.c_str());
        setup.Write("", farm.Sections());
        server = StartListening(setup);
        ASSERT_TRUE(server);
        ASSERT_EQ(link.Open(setup.port), 0u);
        ASSERT_EQ(device.Init(link.conn, 97, 1, 0), 0u);
    }
    uint32_t Do(const std::string& object, CommResTp& rec, const char* file = nullptr, uint32_t ms = 2000)
    {
        return device.DoJob(object.data(), static_cast<uint32_t>(object.size()), file, rec, ms, nullptr);
    }

    DeviceFarm farm{1};
    ServerSetup setup;
    std::string serverTmp = setup.dir / "server tmp";
    std::unique_ptr<testsupport::ChildProcess> server;
    ClientLink link;
    CConnection device; // redirected through the link
};

} // namespace

TEST_F(ServerJobs, IdentificationOfASharedDeviceCarriesEndResultAndData)
{
    CommResTp id;
    ASSERT_EQ(Do("G00000", id), 0u);
    EXPECT_EQ(id.GetEndResult(), 0u);
    EXPECT_EQ(DataOf(id), devsim::IdentificationObject(1));
    EXPECT_EQ(farm.devices[0]->Requests(), 1u + 1u) << "the server's resync at its first job to the device";

    farm.devices[0]->SetBusy(-1);
    CommResTp busy;
    EXPECT_EQ(Do("G00000", busy), kErrDeviceBusy) << "the device job's end result comes back";
    farm.devices[0]->SetBusy(0);
    CommResTp again;
    EXPECT_EQ(Do("G00000", again), 0u);
}

TEST_F(ServerJobs, RequestFileArrivesAsTemporaryFileAndGoesAfterTheReply)
{
    const std::string file = setup.dir / "request.bin";
    testsupport::WriteFile(file, "file bytes");
    farm.devices[0]->SetSilent(true);
    CommResTp rec;
    std::atomic<uint32_t> result{kStatusRunning};
    std::thread caller([&] { result = Do("G00000", rec, file.c_str(), 1500); });
    EXPECT_TRUE(Eventually([&] { return TempFilesIn(serverTmp) == 1; })) << "the file arrived on the server";
    caller.join();
    EXPECT_EQ(result.load(), kErrReplyTimeout);
    EXPECT_TRUE(Eventually([&] { return TempFilesIn(serverTmp) == 0; })) << "and went with the reply";
    EXPECT_TRUE(std::filesystem::exists(file)) << "the client's own file stays";
}

TEST_F(ServerJobs, UnroutableRequestsAreAnsweredWithTheirCodes)
{
    CConnection otherProtocol;
    ASSERT_EQ(otherProtocol.Init(link.conn, 55, 1, 0), 0u);
    CommResTp rec;
    EXPECT_EQ(otherProtocol.DoJob("G00000", 6, nullptr, rec, 2000, nullptr), kErrRedirNoSharedDevice);
    CommResTp app;
    EXPECT_EQ(link.conn->DoSWDevJob("x", 1, app, 2000, nullptr, -30, 0, -1), kErrRedirNoApplication);
    CommResTp byProtocol;
    CConnection anyAddress;
    ASSERT_EQ(anyAddress.Init(link.conn, 97, 1, 0), 0u);
    EXPECT_EQ(anyAddress.DoJob("G00000", 6, nullptr, byProtocol, 2000, nullptr), 0u);
}

TEST_F(ServerJobs, ServerCommands)
{
    EXPECT_EQ(link.conn->RedirSrv_ReportAliveState(), 0u);

    // Waiting on a port given: a second link comes in on it.
    const unsigned short extra = FreeTcpPort();
    uint32_t handle = 0;
    ASSERT_EQ(link.conn->RedirSrv_WaitForCall("TCP", ("ServiceID=" + std::to_string(extra)).c_str(), handle), 0u);
    EXPECT_NE(handle, 0u);
    ClientLink second;
    ASSERT_EQ(second.Open(extra), 0u);
    EXPECT_EQ(second.conn->RedirSrv_ReportAliveState(), 0u);
    // Again on that number while its link runs: both links are served.
    uint32_t again = 0;
    ASSERT_EQ(link.conn->RedirSrv_WaitForCall("TCP", ("ServiceID=" + std::to_string(extra)).c_str(), again), 0u);
    ClientLink third;
    ASSERT_EQ(third.Open(extra), 0u);
    EXPECT_EQ(third.conn->RedirSrv_ReportAliveState(), 0u);
    EXPECT_EQ(second.conn->RedirSrv_ReportAliveState(), 0u);

    uint32_t another = 0;
    ASSERT_EQ(link.conn->RedirSrv_WaitForCall("TCP", ("ServiceID=" + std::to_string(FreeTcpPort())).c_str(),
                                              another),
              0u);
    EXPECT_NE(another, handle);
    EXPECT_EQ(link.conn->RedirSrv_RevokeWait(another, 0), 0u);
    EXPECT_EQ(link.conn->RedirSrv_RevokeWait(another, 0), kErrParam) << "revoked already";
    EXPECT_EQ(link.conn->RedirSrv_WaitForCall("NoSuchClass", "", another), kErrNoSuchPortClass);
}

// The server's commands carry no key: a program shared under one reaches
// them all the same.
TEST_F(ServerJobs, ServerCommandsOfAProgramSharedUnderAKey)
{
    sys::Event asked{true, false};
    ASSERT_EQ(link.conn->ShareApp(-30, 4, &asked), 0u);
    EXPECT_EQ(link.conn->RedirSrv_ReportAliveState(), 0u);
    CommResTp alive;
    ASSERT_EQ(link.conn->RedirSrv_ReportAliveStateAsync(alive), 0u);
    EXPECT_TRUE(Eventually([&] { return alive.GetEndResult() != kStatusRunning; }));
    EXPECT_EQ(alive.GetEndResult(), 0u);
    uint32_t handle = 0;
    ASSERT_EQ(link.conn->RedirSrv_WaitForCall("TCP", ("ServiceID=" + std::to_string(FreeTcpPort())).c_str(), handle),
              0u);
    EXPECT_EQ(link.conn->RedirSrv_RevokeWait(handle, 0), 0u);
    EXPECT_FALSE(asked.IsSet()) << "none of them went to the program";
    // The link ends (and sets the program's event) while the event lives.
    link.port.reset();
    link.conn = nullptr;
}

TEST_F(ServerJobs, ClientThatGoesMidJobLeavesTheServerServing)
{
    farm.devices[0]->SetSilent(true);
    CommResTp rec;
    const std::string id = "G00000";
    ASSERT_EQ(device.StartJob(id.data(), static_cast<uint32_t>(id.size()), nullptr, rec, 1000, nullptr), 0u);
    ASSERT_TRUE(Eventually([&] { return link.conn->GetTOPeriod() != 0xFFFFFFFFu; })) << "the job was sent";
    // The client goes (its port with the link) while the server's device
    // job runs.
    link.port.reset();
    link.conn = nullptr;
    EXPECT_TRUE(Eventually([&] { return rec.GetEndResult() != kStatusRunning; })) << "ended on the client's side";

    farm.devices[0]->SetSilent(false);
    ClientLink next;
    ASSERT_EQ(next.Open(setup.port), 0u);
    CConnection again;
    ASSERT_EQ(again.Init(next.conn, 97, 1, 0), 0u);
    CommResTp id2;
    EXPECT_EQ(again.DoJob(id.data(), static_cast<uint32_t>(id.size()), nullptr, id2, 5000, nullptr), 0u);
    EXPECT_EQ(DataOf(id2), devsim::IdentificationObject(1));
    EXPECT_FALSE(server->WaitFor(0)) << "the server runs on";
}

TEST(ServerPeers, CallerAnnouncingAHugeFragmentIsClosedWhileOthersAreServed)
{
    struct Case {
        const char* what;
        std::string head;
    };
    const Case cases[] = {
        {"a fragment of 0x7FFFFFF0 bytes", std::string("\x11\x81\xF0\xFF\xFF\x7F", 6)},
        {"HTTP text", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"},
    };
    ServerSetup setup;
    setup.Write();
    auto server = StartListening(setup);
    ASSERT_TRUE(server);
    ClientLink good;
    ASSERT_EQ(good.Open(setup.port), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int bad = ConnectTo(setup.port);
        ASSERT_GE(bad, 0);
        // The caller goes on streaming behind its header until it is closed;
        // stopped and joined also when an assertion ends the test.
        std::jthread streamer([&](std::stop_token stop) {
            const timeval wait{0, 100000};
            ::setsockopt(bad, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
            std::string chunk = c.head;
            const auto deadline = testsupport::SteadyClock::now() + std::chrono::seconds(20);
            while (!stop.stop_requested() && testsupport::SteadyClock::now() < deadline) {
                ssize_t n = ::send(bad, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    break;
                chunk.assign(65536, 'z');
            }
        });
        // A well-behaved client is served within its time-out meanwhile.
        for (int i = 0; i < 5; ++i) {
            sys::Event event(true, false);
            CommResTp rec(&event);
            const unsigned char zero = 0;
            ASSERT_EQ(good.conn->RedirSrv_StartJob(CRedirConnection::kCmdReportAlive, &zero, 1, rec, 2000, nullptr),
                      0u);
            ASSERT_TRUE(event.Wait(2000)) << i;
            EXPECT_EQ(rec.GetEndResult(), 0u) << i;
        }
        const bool shut = testsupport::WaitUntil([&] { return commtest::CallClosed(bad); }, std::chrono::seconds(10));
        streamer.request_stop();
        streamer.join();
        ::close(bad);
        EXPECT_TRUE(shut) << "the server closes the link";
    }
    EXPECT_FALSE(server->WaitFor(0)) << "the server runs on";
}

TEST(ServerLoad, FourClientsTimesFiftyJobsOnFourDevices)
{
    // The full count runs with the long tests.
    ExpectLoadServed(4, 50, 4);
}

namespace {

// One device whose answers leave late, shared by the server, and clients
// with a redirected connection to it each.
struct TurnsSetup {
    explicit TurnsSetup(int clients, int jobs)
    {
        farm.Teach(clients, jobs);
        setup.Write("", farm.Sections());
    }
    bool Start() { return (server = StartListening(setup)) != nullptr; }
    // The server's first job to the device done, resync and all, for a
    // client of its own: what a test sets up next meets its jobs only.
    void FirstJobDone();

    DeviceFarm farm{1};
    ServerSetup setup;
    std::unique_ptr<testsupport::ChildProcess> server;
};

struct TurnsClient {
    uint32_t Open(unsigned short port)
    {
        uint32_t rc = link.Open(port);
        return rc != 0 ? rc : device.Init(link.conn, 97, 1, 0);
    }
    uint32_t Start(const std::string& object, CommResTp& rec, uint32_t ms)
    {
        return device.StartJob(object.data(), static_cast<uint32_t>(object.size()), nullptr, rec, ms, nullptr);
    }

    ClientLink link;
    CConnection device; // goes before the link
};

void TurnsSetup::FirstJobDone()
{
    TurnsClient client;
    ASSERT_EQ(client.Open(setup.port), 0u);
    CommResTp id;
    ASSERT_EQ(client.device.DoJob("G00000", 6, nullptr, id, 2000, nullptr), 0u);
    EXPECT_EQ(farm.devices[0]->Received(), (std::vector<std::string>{"E00000", "G00000"}))
        << "the resync, of another kind than the job's own answer, and its own request";
}

size_t TimesReceived(const devsim::Device& device, const std::string& object)
{
    const std::vector<std::string> got = device.Received();
    return static_cast<size_t>(std::count(got.begin(), got.end(), object));
}

} // namespace

TEST(ServerTurns, ClientFloodingADeviceLeavesAnotherClientsJobWithinItsTimeOut)
{
    constexpr int kFlood = 2000;
    TurnsSetup turns(1, kFlood);
    turns.farm.devices[0]->SetDelay(20);
    ASSERT_TRUE(turns.Start());
    // The records outlive the links.
    std::vector<std::unique_ptr<CommResTp>> flood;
    sys::Event done(true, false);
    CommResTp rec(&done);
    TurnsClient flooder, other;
    ASSERT_EQ(flooder.Open(turns.setup.port), 0u);
    ASSERT_EQ(other.Open(turns.setup.port), 0u);
    for (int j = 0; j < kFlood; ++j) {
        flood.push_back(std::make_unique<CommResTp>());
        ASSERT_EQ(flooder.Start(LoadRequest(0, j), *flood.back(), 60000), 0u) << j;
    }
    // Every request has left the client, and the device works on them.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return flooder.link.conn->GetTOPeriod() != 0 && turns.farm.devices[0]->Requests() >= 2; },
        std::chrono::seconds(60)));

    // The other client's link may have outlived the handshake time meanwhile:
    // its job goes on a new link then. Its time-out holds at the server: a
    // job not started within it is not served.
    ASSERT_EQ(other.Start("G00000", rec, 3000), 0u);
    ASSERT_TRUE(done.Wait(60000));
    EXPECT_EQ(rec.GetEndResult(), 0u) << "served within its time-out beside the flood";
    EXPECT_EQ(DataOf(rec), devsim::IdentificationObject(1));
    EXPECT_LT(turns.farm.devices[0]->Answers(), static_cast<uint64_t>(kFlood)) << "the flood was still queued";
}

TEST(ServerTurns, JobWhoseTimeOutPassedWhileQueuedIsNotSentToTheDevice)
{
    TurnsSetup turns(2, 2);
    devsim::Device& device = *turns.farm.devices[0];
    ASSERT_TRUE(turns.Start());
    turns.FirstJobDone();
    const uint64_t before = device.Requests();
    device.SetDelay(1500, 1);
    sys::Event slowDone(true, false), lateDone(true, false), nextDone(true, false);
    CommResTp slow(&slowDone), late(&lateDone), next(&nextDone);
    TurnsClient first, second;
    ASSERT_EQ(first.Open(turns.setup.port), 0u);
    ASSERT_EQ(second.Open(turns.setup.port), 0u);

    ASSERT_EQ(first.Start(LoadRequest(0, 0), slow, 5000), 0u);
    ASSERT_TRUE(Eventually([&] { return device.Requests() == before + 1; })) << "the slow job holds the device";
    // Queued behind it: one whose caller gives up before the device is
    // free, and one that waits long enough.
    ASSERT_EQ(second.Start(LoadRequest(1, 0), late, 300), 0u);
    ASSERT_EQ(first.Start(LoadRequest(0, 1), next, 5000), 0u);
    for (sys::Event* ev : {&slowDone, &lateDone, &nextDone})
        ASSERT_TRUE(ev->Wait(10000));

    EXPECT_EQ(slow.GetEndResult(), 0u);
    EXPECT_EQ(next.GetEndResult(), 0u);
    EXPECT_EQ(DataOf(next), LoadAnswer(0, 1));
    EXPECT_EQ(late.GetEndResult(), kErrReplyTimeout);
    EXPECT_EQ(late.m_Data.GetSize(), 0u);
    EXPECT_EQ(TimesReceived(device, LoadRequest(1, 0)), 0u) << "never sent to the device";
    EXPECT_EQ(TimesReceived(device, LoadRequest(0, 1)), 1u);
}

TEST(ServerTurns, AJobQueuedBehindAFailingOneEndsAtItsOwnTimeOut)
{
    TurnsSetup turns(2, 3);
    devsim::Device& device = *turns.farm.devices[0];
    ASSERT_TRUE(turns.Start());
    turns.FirstJobDone();
    device.SetSilent(true);
    sys::Event failingDone(true, false), queuedDone(true, false), afterDone(true, false), backDone(true, false);
    CommResTp failing(&failingDone), queued(&queuedDone), after(&afterDone), back(&backDone);
    TurnsClient first, second;
    ASSERT_EQ(first.Open(turns.setup.port), 0u);
    ASSERT_EQ(second.Open(turns.setup.port), 0u);

    // Three tries of 1.2 s on a silent device; a short job queued behind.
    ASSERT_EQ(first.Start(LoadRequest(0, 0), failing, 1000), 0u);
    ASSERT_TRUE(Eventually([&] { return device.Ignored() >= 1; })) << "the failing job holds the device";
    auto start = testsupport::SteadyClock::now();
    ASSERT_EQ(second.Start(LoadRequest(1, 0), queued, 600), 0u);
    ASSERT_TRUE(queuedDone.Wait(20000));
    EXPECT_EQ(queued.GetEndResult(), kErrReplyTimeout);
    EXPECT_EQ(failing.GetEndResult(), kStatusRunning) << "ended at its own time-out, not with the job before it";
    ASSERT_TRUE(failingDone.Wait(20000));
    EXPECT_EQ(failing.GetEndResult(), kErrReplyTimeout);
    EXPECT_EQ(TimesReceived(device, LoadRequest(1, 0)), 0u);

    // Behind the failed job, the line owes its answers: the wait for them
    // is the short job's own time-out too.
    start = testsupport::SteadyClock::now();
    ASSERT_EQ(second.Start(LoadRequest(1, 1), after, 600), 0u);
    ASSERT_TRUE(afterDone.Wait(20000));
    EXPECT_EQ(after.GetEndResult(), kErrReplyTimeout);
    EXPECT_LT(testsupport::MsSince(start), static_cast<long>(600 + CRedirConnection::kReplyGraceMs))
        << "the server's answer, not the client giving up";

    // The device is back: the next job is served.
    device.SetSilent(false);
    ASSERT_EQ(second.Start(LoadRequest(1, 2), back, 2000), 0u);
    ASSERT_TRUE(backDone.Wait(20000));
    EXPECT_EQ(back.GetEndResult(), 0u);
    EXPECT_EQ(DataOf(back), LoadAnswer(1, 2));
}

TEST(ServerTurns, ALateAnswerOfOneClientsJobIsNoOtherClientsAnswer)
{
    // The device answers 8 s late, well after all three tries of 1.2 s of a job:
    // one client's start fails, while the device goes on to read it and
    // answers it later; another client's identification on a new link must
    // not take that answer.
    TurnsSetup turns(1, 1);
    devsim::Device& device = *turns.farm.devices[0];
    ASSERT_TRUE(turns.Start());
    turns.FirstJobDone();
    const size_t before = TimesReceived(device, "G00000");
    device.SetDelay(8000, 4);
    TurnsClient first;
    ASSERT_EQ(first.Open(turns.setup.port), 0u);
    CommResTp start;
    EXPECT_EQ(first.device.DoJob("M20000", 6, nullptr, start, 1000, nullptr), kErrReplyTimeout);

    TurnsClient second;
    ASSERT_EQ(second.Open(turns.setup.port), 0u);
    size_t served = 0;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            CommResTp id;
            const uint32_t rc = second.device.DoJob("G00000", 6, nullptr, id, 1000, nullptr);
            if (rc != 0) {
                EXPECT_EQ(rc, kErrReplyTimeout);
                EXPECT_EQ(DataOf(id), "");
                return false;
            }
            EXPECT_EQ(DataOf(id), devsim::IdentificationObject(1)) << "another job's answer";
            EXPECT_GT(TimesReceived(device, "G00000"), before + served++) << "done before the device read it";
            return true;
        },
        std::chrono::seconds(120)));
}

namespace {

// A client that offers itself as software device `id` and answers each
// request with "re:" and the request's data.
struct AppClient {
    // Before the link: the link sets it until it is gone.
    sys::Event event{true, false};
    ClientLink link;
    std::thread thread;
    std::atomic<bool> stop{false};

    uint32_t Offer(unsigned short port, int id)
    {
        uint32_t rc = link.Open(port);
        if (rc == 0)
            rc = link.conn->ShareApp(id, 0, &event);
        if (rc == 0)
            thread = std::thread([this] { Serve(); });
        return rc;
    }
    void Serve()
    {
        while (!stop.load()) {
            event.Wait(100);
            event.Reset();
            for (bool more = true; more;) {
                uint16_t number = 0;
                std::unique_ptr<CGlbMem> data;
                more = false;
                if (link.conn->GetRequestToProcess(number, data, more) != 0 || number == 0)
                    break;
                auto answer = std::make_unique<CGlbMem>();
                answer->AddTail("re:", 3);
                if (data)
                    answer->AddTail(data->GetPtr(), data->GetSize());
                link.conn->SendReply(number, 0, answer);
            }
        }
    }
    ~AppClient()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

TEST(ServerSoftwareDevices, RequestsGoOnToAnApplicationOfATrustedLinkOnly)
{
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        ServerSetup setup;
        setup.Write(trusted ? "TrustedPeers=127.0.0.1\n" : "");
        auto server = StartListening(setup);
        ASSERT_TRUE(server);
        AppClient app;
        ASSERT_EQ(app.Offer(setup.port, -5), 0u);
        ClientLink caller;
        ASSERT_EQ(caller.Open(setup.port), 0u);
        CommResTp rec;
        uint32_t rc = kErrRedirNoApplication;
        // The register packet may still be on its way.
        testsupport::WaitUntil(
            [&] {
                rc = caller.conn->DoSWDevJob("ping", 4, rec, 2000, nullptr, -5, 0, -1);
                return rc != kErrRedirNoApplication;
            },
            std::chrono::seconds(trusted ? 5 : 1));
        if (trusted) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(DataOf(rec), "re:ping");
        } else {
            EXPECT_EQ(rc, kErrRedirNoApplication) << "a register packet of an untrusted link is ignored";
        }
    }
}
