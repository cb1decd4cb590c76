// Clock synchronisation over UDP on loopback, the redirector link's request
// and the HUBRA clock exchange against a loopback peer, on a recording
// system clock and an injected wall clock.
#include "Comm/ClockSync.h"
#include "Comm/CommResults.h"
#include "Comm/DLSocket.h"
#include "Comm/RedirConnection.h"
#include "Comm/TCPPort.h"
#include "common/LogCapture.h"
#include "common/TcpHelpers.h"
#include "common/WallClock.h"
#include "platform/sys/FakeResolver.h"
#include "platform/sys/Settings.h"
#include "platform/sys/SystemTime.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace comm;
using namespace commtest;
using testsupport::Eventually;
using std::chrono::system_clock;

namespace {

// A UDP socket on 127.0.0.1 at a free port.
class UdpPeer {
public:
    explicit UdpPeer(uint32_t address = kLoopback)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so bind picks a free one; getsockname then tells which, and `port_`
        // keeps it in host order.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(address);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~UdpPeer() { ::close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    unsigned short Port() const { return port_; }
    void SendTo(unsigned short port, const std::string& bytes, uint32_t address = kLoopback)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(address);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    // The next datagram within `ms`; nullopt when none came.
    std::optional<std::string> Receive(int ms)
    {
        // Polling first bounds the wait: recv on this blocking socket would hang a test that
        // expects no datagram.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return std::nullopt;
        char buffer[1024];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, static_cast<size_t>(n)));
    }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

std::string Request(system_clock::time_point utc, uint32_t type = 1)
{
    unsigned char bytes[kSyncRequestSize];
    BuildSyncRequest(utc, bytes);
    // Overwrites only the lowest byte of the type, which is enough for the small values used here;
    // the rest stays as BuildSyncRequest wrote it.
    bytes[4] = static_cast<unsigned char>(type);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// Both the injected wall clock and most requests start from this time, so an offset added to it is
// the step the listener has to judge.
const system_clock::time_point kNow = Utc(2025, 3, 14, 9, 26, 53, 589);

class ClockSyncTest : public ::testing::Test {
protected:
    ClockSyncTest()
    {
        // The service name leads to the free port `syncPeer` holds, so the tests need no fixed
        // port. `syncPeer` is a member and therefore already bound when this body runs.
        resolver->AddService(kSyncService, "udp", syncPeer.Port());
        SetClockSyncResolver(resolver);
    }
    ~ClockSyncTest() override
    {
        // The thread must end before the members it works with, such as the clock, the recorder
        // and the log, are destroyed after this body.
        DestroySyncThread();
        SetClockSyncResolver(nullptr);
    }

    void Configure(const char* name, const std::string& value)
    {
        auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kClockSyncKey);
        // A failed ASSERT leaves only this helper, not the calling test, which goes on without the
        // setting.
        ASSERT_TRUE(key && key->SetString(name, value));
    }
    // Starts the listener on the port of `syncPeer`, which must let it go.
    void StartListener()
    {
        Configure(kSyncListenValue, "1");
        // The port has to be read before the reset, since Port() goes through the peer that reset
        // destroys. After this call a test must not use `syncPeer->` any more.
        listenPort = syncPeer.Port();
        syncPeer.reset();
        ASSERT_EQ(CreateSyncThread(), 0u);
    }

    testsupport::TempDir dir;
    testsupport::ScopedEnv settingsEnv{sys::kMachineSettingsEnv, (dir / "settings").c_str()};
    LogCapture log;
    WallClock clock{kNow};
    // Declared after the clock it refers to, so that reverse destruction takes it away first; the
    // recorder and its setter below follow the same order.
    sys::ScopedClock clockInstalled{clock};
    sys::RecordingSystemTime recorder;
    sys::ScopedSystemTime setter{recorder};
    std::shared_ptr<sys::FakeResolver> resolver = std::make_shared<sys::FakeResolver>();
    // Stands for the service port until the listener takes it.
    struct PeerSlot {
        std::unique_ptr<UdpPeer> peer = std::make_unique<UdpPeer>();
        unsigned short Port() const { return peer->Port(); }
        UdpPeer* operator->() { return peer.get(); }
        void reset() { peer.reset(); }
    } syncPeer;
    unsigned short listenPort = 0;
    UdpPeer sender;
};

} // namespace

TEST_F(ClockSyncTest, ListenerIsOffUnlessConfigured)
{
    // No setting exists yet; a missing value must count as off, just like the "0" below.
    EXPECT_EQ(CreateSyncThread(), 0x10025u);
    EXPECT_FALSE(SyncThreadRunning());
    EXPECT_TRUE(log.Has("the listener is off"));
    Configure(kSyncListenValue, "0");
    EXPECT_EQ(CreateSyncThread(), 0x10025u);
    Configure(kSyncListenValue, "1");
    // Listening is switched on by now, so the unreadable address alone has to prevent the start.
    Configure(kSyncBindAddressValue, "not an address");
    EXPECT_EQ(CreateSyncThread(), 0x10025u);
    EXPECT_FALSE(SyncThreadRunning());
}

TEST_F(ClockSyncTest, RequestFromAnAllowedSenderSetsTheClock)
{
    StartListener();
    EXPECT_EQ(CreateSyncThread(), kErrState) << "one listener";
    // 09:26:53.589 plus 42.007 s is 09:27:35.596, the time expected in the log line; the odd
    // milliseconds show that they survive the transfer.
    system_clock::time_point sent = kNow + std::chrono::seconds(42) + std::chrono::milliseconds(7);
    sender.SendTo(listenPort, Request(sent));
    // The line is written after the clock is set: wait for it.
    const char* line = "SetPCClock - clock set to 2025-03-14 09:27:35.596 UTC from SyncRequest of 127.0.0.1";
    ASSERT_TRUE(Eventually([&] { return log.Has(line); }));
    EXPECT_EQ(recorder.Sets(), std::vector<system_clock::time_point>{sent});
    EXPECT_EQ(log.Lines(line), 1);
    DestroySyncThread();
    EXPECT_FALSE(SyncThreadRunning());
}

TEST_F(ClockSyncTest, RefusedRequestsSetNothing)
{
    Configure(kSyncMaxStepValue, "600");
    StartListener();
    std::string wrongType = Request(kNow, 2);
    // 41 bytes, one more than a request has; the list below also holds one cut to 39.
    std::string tooLong = Request(kNow) + '\0';
    std::string month13 = Request(kNow);
    month13[26] = 13;
    std::string feb30 = Request(kNow);
    // Month and day are each in range here, but the date does not exist, so checking the fields
    // one by one would not be enough to refuse it.
    feb30[26] = 2;
    feb30[30] = 30;
    std::string tooFar = Request(kNow + std::chrono::seconds(601));
    std::string tooEarly = Request(kNow - std::chrono::seconds(601));
    for (const std::string& bad : {wrongType, tooLong, month13, feb30, tooFar, tooEarly, Request(kNow).substr(0, 39)})
        sender.SendTo(listenPort, bad);
    // Datagrams from one sender arrive in order: once the last one has set
    // the clock, the others have been judged.
    system_clock::time_point good = kNow + std::chrono::seconds(600);
    sender.SendTo(listenPort, Request(good));
    ASSERT_TRUE(Eventually([&] { return !recorder.Sets().empty(); }));
    EXPECT_EQ(recorder.Sets(), std::vector<system_clock::time_point>{good});
    // The five are the wrong type, the two wrong lengths, month 13 and 30 February; the two steps
    // of 601 s are well formed and are counted by the next check.
    EXPECT_EQ(log.Lines("Illegal SyncRequest rcvd."), 5);
    EXPECT_EQ(log.Lines("above the limit of 600 s"), 2);
}

TEST_F(ClockSyncTest, SenderOutsideTheAllowListIsRefused)
{
    Configure(kSyncAllowedSendersValue, "10.0.0.0/8, 127.0.0.2");
    StartListener();
    sender.SendTo(listenPort, Request(kNow));
    // Waiting for the refusal first makes sure this request has been judged before the allowed one
    // is sent, so the single set at the end belongs to the latter.
    ASSERT_TRUE(Eventually([&] { return log.Has("request from 127.0.0.1 refused: sender not allowed"); }));
    UdpPeer allowed(0x7F000002);
    allowed.SendTo(listenPort, Request(kNow));
    ASSERT_TRUE(Eventually([&] { return !recorder.Sets().empty(); }));
    EXPECT_EQ(recorder.Sets().size(), 1u);
}

TEST_F(ClockSyncTest, ListenerBindsToTheSetAddressOnly)
{
    // Admits all loopback senders, so that the allow list cannot be what keeps the first request
    // out.
    Configure(kSyncAllowedSendersValue, "127.0.0.0/8");
    StartListener();
    // Bound to 127.0.0.1 by default: another loopback address is not heard.
    sender.SendTo(listenPort, Request(kNow + std::chrono::seconds(1)), 0x7F000002);
    sender.SendTo(listenPort, Request(kNow + std::chrono::seconds(2)));
    ASSERT_TRUE(Eventually([&] { return !recorder.Sets().empty(); }));
    EXPECT_EQ(recorder.Sets(), std::vector<system_clock::time_point>{kNow + std::chrono::seconds(2)});
}

// On the IPv6 loopback: the listener bound to ::1 takes a request that an
// address or a name resolving to ::1 was sent to, from an allowed IPv6 sender.
TEST_F(ClockSyncTest, RequestsOverIpV6)
{
    if (!HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    sys::IpAddress six;
    ASSERT_TRUE(sys::ParseIpAddress("::1", six));
    resolver->AddHost6("six.test", six);
    Configure(kSyncBindAddressValue, "::1");
    Configure(kSyncAllowedSendersValue, "127.0.0.1, ::1/128");
    StartListener();
    EXPECT_TRUE(log.Has("SyncThread - listening on ::1:" + std::to_string(listenPort) + "."));
    // The service still resolves to the port the listener has taken over, so SendSyncRequest
    // reaches it without being told the port.
    ASSERT_EQ(SendSyncRequest("::1"), 0u);
    // The first set is awaited before the second request goes out, so each count can be put down
    // to one form of the destination.
    ASSERT_TRUE(Eventually([&] { return recorder.Sets().size() == 1; }));
    ASSERT_EQ(SendSyncRequest("six.test"), 0u);
    ASSERT_TRUE(Eventually([&] { return recorder.Sets().size() == 2; }));
    // The line follows the clock's set.
    EXPECT_TRUE(Eventually([&] { return log.Lines("from SyncRequest of ::1") == 2; })) << log.Text();
}

TEST_F(ClockSyncTest, RefusedClockSetIsLogged)
{
    // EPERM is what the system gives a process without the right to set the clock; its text ends
    // the line expected below.
    recorder.FailWith(EPERM);
    StartListener();
    sender.SendTo(listenPort, Request(kNow));
    ASSERT_TRUE(Eventually([&] { return log.Has("Failed to set system time."); }));
    // Checked without waiting, so the test relies on this line being written no later than the one
    // awaited above.
    EXPECT_TRUE(log.Has("SetPCClock - setting the clock to 2025-03-14 09:26:53.589 UTC from SyncRequest of "
                        "127.0.0.1 refused: Operation not permitted."));
}

TEST_F(ClockSyncTest, SendSyncRequestSendsTheFortyByteLayout)
{
    ASSERT_EQ(SendSyncRequest("127.0.0.1"), 0u);
    EXPECT_EQ(resolver->Calls(), 1) << "the service only: a dotted address is not looked up";
    auto got = syncPeer->Receive(3000);
    ASSERT_TRUE(got);
    // 2025-03-14 (a Friday) 09:26:53.589 UTC.
    const unsigned char expected[40] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0xE9, 0x07, 3, 0, 5, 0, 14, 0, 9, 0, 26, 0, 53, 0, 0x4D, 0x02};
    // The date fields are 16 bits, low byte first: E9 07 is 2025 and 4D 02 is 589 ms. The 5 is the
    // day of the week, with Sunday as 0.
    EXPECT_EQ(*got, std::string(reinterpret_cast<const char*>(expected), sizeof expected));

    resolver->AddHost("peer.test", kLoopback);
    ASSERT_EQ(SendSyncRequest("peer.test"), 0u);
    EXPECT_TRUE(syncPeer->Receive(3000));
}

TEST_F(ClockSyncTest, UnknownHostGivesHostNotFound)
{
    EXPECT_EQ(SendSyncRequest("nowhere.test"), 0xB0018u);
    EXPECT_EQ(SendSyncRequest(nullptr), 0xB0018u);
    // Nothing can arrive later than the send on loopback by much, so a short wait is enough to
    // show that no request went out.
    EXPECT_FALSE(syncPeer->Receive(50));
}

namespace {

// A TCP port open to `host` (through `resolver`) with a redirector
// connection; `listener` takes the call.
std::unique_ptr<CTCPPort> RedirLink(RawListener& listener, const char* host,
                                    const std::shared_ptr<sys::Resolver>& resolver, int& served)
{
    auto port = std::make_unique<CTCPPort>();
    EXPECT_EQ(port->InitTCP(listener.Port(), 0, true), 0u);
    // Must come before Open, which looks the host name up through this resolver.
    port->SetResolver(resolver);
    EXPECT_EQ(port->Open(host), 0u);
    // Accepting after Open works in one thread because the system completes the connection from
    // the listen queue. The caller has to close the descriptor.
    served = listener.Accept();
    CRedirConnection* conn = nullptr;
    EXPECT_EQ(port->CreateRedirConn(conn, 0, 0, -1), 0u);
    return port;
}

} // namespace

TEST_F(ClockSyncTest, RedirectorLinkSendsTheRequestUnlessLocal)
{
    resolver->AddHost("localhost", kLoopback);
    resolver->AddHost("server.test", kLoopback);
    for (const char* local : {"localhost", "127.0.0.1"}) {
        RawListener listener;
        int served = -1;
        auto port = RedirLink(listener, local, resolver, served);
        // Skipping a local server counts as success, so only the silent UDP peer shows that
        // nothing was sent.
        EXPECT_EQ(port->SyncDevices(1), 0u) << local;
        EXPECT_FALSE(syncPeer->Receive(50)) << local << ": the local server keeps its own clock";
        ::close(served);
    }
    RawListener listener;
    int served = -1;
    auto port = RedirLink(listener, "server.test", resolver, served);
    EXPECT_EQ(port->SyncDevices(0x40), 0u) << "no device class of the link";
    EXPECT_FALSE(syncPeer->Receive(50));
    EXPECT_EQ(port->SyncDevices(2), 0u);
    // The request arrives at the UDP service port of the host, not over the TCP link that was
    // opened to it.
    auto got = syncPeer->Receive(3000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 40u);
    ::close(served);
}

TEST_F(ClockSyncTest, SyncIdleDevicesWithoutOpenPortsSendsNothing)
{
    EXPECT_EQ(SyncIdleDevices(false, 0xFFFFFFFF), 0u);
    EXPECT_EQ(SyncIdleDevices(true, 0xFFFFFFFF), 0u);
    EXPECT_EQ(SyncIdleDevice(false, nullptr, 1), kErrParam);
    EXPECT_TRUE(log.Has("SyncPC: attempt to read time from SyncBox failed - using PC clock to sync."));
    // Falling back to the PC clock only chooses the time to send; the PC's own clock must stay
    // untouched.
    EXPECT_TRUE(recorder.Sets().empty());
    EXPECT_FALSE(syncPeer->Receive(50));
}

namespace {

// The concentrator's side of the clock exchange on an accepted call: ACK to
// the first ENQ, SYN to the second, then the 10-byte telegram and 06 06.
struct HubraPeer {
    std::string telegram;
    // Both results are written on the serving thread and may be read only after it has been
    // joined.
    bool ok = false;

    void Serve(int fd)
    {
        // Gives back fewer bytes than asked on a timeout, an error or a closed connection. The
        // comparisons then fail and Serve returns with `ok` false, so a join cannot hang on a
        // silent caller.
        auto readExactly = [fd](size_t n) {
            std::string bytes;
            while (bytes.size() < n) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0)
                    return bytes;
                char buffer[32];
                // Never takes more than is still needed, so bytes of the next step stay in the
                // socket for the next call.
                ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - bytes.size()), 0);
                if (got <= 0)
                    return bytes;
                bytes.append(buffer, static_cast<size_t>(got));
            }
            return bytes;
        };
        if (readExactly(1) != "\x05" || ::send(fd, "\x06", 1, MSG_NOSIGNAL) != 1)
            return;
        if (readExactly(1) != "\x05" || ::send(fd, "\x16", 1, MSG_NOSIGNAL) != 1)
            return;
        telegram = readExactly(10);
        ok = telegram.size() == 10 && ::send(fd, "\x06\x06", 2, MSG_NOSIGNAL) == 2;
    }
};

} // namespace

TEST(HubraClock, StartedAtSecond59WaitsIntoTheNextMinute)
{
    // The telegram's expected fields are written for UTC; without a fixed zone they would depend
    // on the machine. tzset makes the C library take up the change.
    testsupport::ScopedEnv zone("TZ", "UTC0");
    tzset();
    // 59.300 leaves 700 ms to midnight, which is the least the exchange must sleep according to
    // the check below.
    WallClock clock(Utc(2024, 12, 31, 23, 59, 59, 300));
    sys::ScopedClock installed(clock);
    RawListener listener;
    CTCPPort port;
    ASSERT_EQ(port.InitTCP(listener.Port(), 0, true), 0u);
    EXPECT_EQ(Sync16BitHUBRA(false, &port), kErrState) << "not open";
    ASSERT_EQ(port.Open("127.0.0.1"), 0u);
    int fd = listener.Accept();
    ASSERT_GE(fd, 0);
    HubraPeer peer;
    // The peer needs its own thread because the call below waits for an answer to each step before
    // it goes on.
    std::thread serving([&] { peer.Serve(fd); });
    uint32_t rc = Sync16BitHUBRA(false, &port);
    serving.join();
    ::close(fd);
    EXPECT_EQ(rc, 0u);
    ASSERT_TRUE(peer.ok);
    // Into the next minute (and year): past 00:00:00.000, then the telegram
    // carries 00:00:01.
    EXPECT_GE(clock.SleptMs(), 700u);
    EXPECT_LE(clock.SleptMs(), 1900u);
    const unsigned char expected[10] = {0x11, 0xE9, 0x07, 1, 1, 0, 0, 1, 0, 0xF3};
    // E9 07 is 2025, low byte first. The closing F3 equals the sum of the bytes between it and the
    // leading 11: E9 + 07 + 01 + 01 + 01.
    EXPECT_EQ(peer.telegram, std::string(reinterpret_cast<const char*>(expected), 10));
}

TEST(HubraClock, WrongAnswersFail)
{
    RawListener listener;
    CTCPPort port;
    ASSERT_EQ(port.InitTCP(listener.Port(), 0, true), 0u);
    ASSERT_EQ(port.Open("127.0.0.1"), 0u);
    int fd = listener.Accept();
    ASSERT_GE(fd, 0);
    // Answers the first byte with 15 where the exchange expects 06. The poll limit lets the thread
    // end, and the join return, even if no byte comes.
    std::thread serving([fd] {
        pollfd p{fd, POLLIN, 0};
        char byte = 0;
        if (::poll(&p, 1, 5000) > 0 && ::recv(fd, &byte, 1, 0) == 1)
            ::send(fd, "\x15", 1, MSG_NOSIGNAL);
    });
    EXPECT_EQ(Sync16BitHUBRA(false, &port), 0x10027u);
    serving.join();
    ::close(fd);
    EXPECT_EQ(Sync16BitHUBRA(false, nullptr), kErrParam);
}
