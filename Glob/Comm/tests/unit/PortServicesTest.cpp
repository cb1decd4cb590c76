// Port services beside jobs: echo suppression, held-back bytes, raw sends
// with gaps, clock synchronisation and caller identification.
#include "Comm/ClockSync.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "common/PortFixture.h"
#include "common/WallClock.h"
#include "platform/sys/Clock.h"
#include "testsupport/Env.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace comm;
using commtest::PortFixture;
using commtest::TestConnection;
using commtest::Utc;

namespace {

// Drives a port over a scripted test line: a test pushes bytes in, reads what the port delivers
// and compares what it wrote to the line. The two byte helpers here drop the return codes, so a
// test that uses them judges by bytes and buffer sizes alone; a short read gives a shorter string.
// Time-dependent tests install their own clock for a scope, so second boundaries and timeouts are
// reached on purpose. The threaded tests close or destroy ports while a clock sync runs, and join
// their threads before checking final results.
std::string Receive(CPort& port, uint32_t size = 4096)
{
    std::string buf(size, '\0');
    uint32_t got = 0;
    port.Rcv(buf.data(), size, got, 0);
    buf.resize(got);
    return buf;
}

void Send(CPort& port, const std::string& bytes)
{
    uint32_t written = 0;
    port.Send(bytes.data(), static_cast<uint32_t>(bytes.size()), written, nullptr, 0);
}

// A clock whose wall time stands still and whose sleeps take real time
// (Release ends them at once); ticks are real.
class RealSleepClock final : public sys::Clock {
public:
    explicit RealSleepClock(std::chrono::system_clock::time_point now) : now_(now) {}
    uint32_t TickCount() override { return real_.TickCount(); }
    // Counts the call before it blocks, so a test that sees Sleeps() above 0 knows the sleeper has
    // reached this point. The predicate keeps a spurious wakeup from ending the sleep early, and
    // once release_ is set later sleeps return at once too.
    void Sleep(uint32_t ms) override
    {
        ++sleeps_;
        std::unique_lock lock(mutex_);
        released_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return release_; });
    }
    std::chrono::system_clock::time_point Now() override { return now_; }
    int Sleeps() const { return sleeps_.load(); }
    void Release()
    {
        {
            // The flag changes under the mutex; otherwise a sleeper that had just tested it but
            // was not yet waiting could miss the notification and sleep its full time.
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }

private:
    sys::SystemClock real_;
    std::chrono::system_clock::time_point now_;
    std::atomic<int> sleeps_{0};
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

// A Telquist R4x0 connection (clock broadcast, device class 0x10) on `port`.
void AddTelquistConnection(CPort& port)
{
    auto* conn = new TestConnection;
    ASSERT_EQ(conn->Init(&port, 17ul, 1, 0), 0u);
    port.AddConn(conn);
}

constexpr uint32_t kTelquistClass = 0x10;

// `count` open test ports, each with a Telquist connection.
void OpenTelquistPorts(int count, std::vector<std::unique_ptr<commtest::TestPort>>& ports)
{
    for (int i = 0; i < count; ++i) {
        auto port = std::make_unique<commtest::TestPort>();
        ASSERT_EQ(port->Init(nullptr), 0u);
        ASSERT_EQ(port->Open("addr"), 0u);
        AddTelquistConnection(*port);
        ports.push_back(std::move(port));
    }
}

} // namespace

TEST_F(PortFixture, EchoIsSuppressedAndForgottenOnMismatch)
{
    OpenPort();
    port->SetEchoLine();
    Send(*port, "ABC");
    port->Line().Push("D");
    EXPECT_EQ(Receive(*port), "D") << "echo ABC, then D";

    // With the line's own echo off, the pushed bytes play the echo. "AXC" matches the expected
    // "ABC" only in its first byte, yet all three bytes are delivered, the matched A included, and
    // the rest of the expected echo is dropped.
    port->Line().SetEcho(false);
    Send(*port, "ABC");
    port->Line().Push("AXC");
    EXPECT_EQ(Receive(*port), "AXC");
    EXPECT_EQ(port->GetEchoSize(), 0u);

    // Echo arriving in parts.
    Send(*port, "ABC");
    // "AB" is swallowed and leaves C expected. Of the following "CD" the C completes the echo and
    // only D reaches the reader.
    port->Line().Push("AB");
    EXPECT_EQ(Receive(*port), "");
    port->Line().Push("CD");
    EXPECT_EQ(Receive(*port), "D");

    // Flushing forgets the echo.
    Send(*port, "XY");
    port->Flush(true, false, 0);
    EXPECT_EQ(port->GetEchoSize(), 0u);
}

TEST_F(PortFixture, EchoBufferStaysBelow32K)
{
    OpenPort();
    port->SetEchoLine();
    port->Line().SetEcho(false);
    Send(*port, std::string(32000, 'a'));
    EXPECT_EQ(port->GetEchoSize(), 32000u);
    // 32000 + 768 = 32768 reaches 0x8000, so nothing of this block is remembered, not even a part.
    // The next one fits, as 32000 + 767 = 32767.
    Send(*port, std::string(768, 'b'));
    EXPECT_EQ(port->GetEchoSize(), 32000u) << "32768 bytes would not stay below 0x8000";
    Send(*port, std::string(767, 'c'));
    EXPECT_EQ(port->GetEchoSize(), 32767u);
}

TEST_F(PortFixture, HeldBackBytesComeFirstAndAreCapped)
{
    OpenPort();
    port->AddHeldBackBytes("held", 4);
    port->Line().Push("new");
    EXPECT_EQ(Receive(*port), "heldnew");

    // A small buffer takes the held-back bytes first, the rest waits.
    port->AddHeldBackBytes("123456", 6);
    port->Line().Push("ab");
    // Four of the six held-back bytes fill the buffer. The next read returns the remaining "56"
    // before the line's "ab", so the order of arrival is kept.
    EXPECT_EQ(Receive(*port, 4), "1234");
    EXPECT_EQ(Receive(*port, 16), "56ab");

    // At most 64 KiB are kept; the oldest go.
    std::string big(70000, 'x');
    // A repeating alphabet makes the kept part recognisable; with equal bytes the test could not
    // tell whether the oldest or the newest were dropped.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    port->AddHeldBackBytes(big.data(), 40000);
    // 40000 + 30000 = 70000 bytes exceed the cap of 65536 by 4464, so the first 4464 bytes of the
    // first block go and the second block stays whole.
    port->AddHeldBackBytes(big.data() + 40000, 30000);
    EXPECT_EQ(port->GetHeldBackSize(), 65536u);
    std::string got = Receive(*port, 70000);
    EXPECT_EQ(got, big.substr(70000 - 65536));

    // The read before emptied the store. Here one block alone is larger than the cap, and it too
    // is cut to its last 65536 bytes.
    port->AddHeldBackBytes(big.data(), 70000);
    EXPECT_EQ(port->GetHeldBackSize(), 65536u);
    EXPECT_EQ(Receive(*port, 70000), big.substr(70000 - 65536));
}

TEST_F(PortFixture, RawSendWithGaps)
{
    OpenPort();
    EXPECT_EQ(port->SendRawWithGaps("12345", 5, 0, 10, 0x40), 0u);
    auto times = port->Line().WriteTimes();
    ASSERT_EQ(port->Line().Writes().size(), 5u);
    // Five single-byte writes have four gaps between them. The cast to milliseconds cuts off
    // fractions, so a gap just short of 10 ms counts as 9 and still passes.
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count(), 9);
    EXPECT_EQ(port->Line().Written(), "12345");

    EXPECT_EQ(port->SendRawWithGaps("abc", 3, 0, 0, 0x40), 0u);
    EXPECT_EQ(port->Line().Writes().size(), 6u) << "gap 0: all at once";

    // The event is set before the call and is the one passed as the last argument. The first byte
    // still goes out, then the send ends in the gap after it, so y and z are never written.
    port->TriggerPortEv(0x40);
    EXPECT_EQ(port->SendRawWithGaps("xyz", 3, 0, 10, 0x40), kErrCancelled);
    EXPECT_EQ(port->Line().Written(), "12345abcx");
    EXPECT_GE(port->Cancels(), 1);
}

TEST_F(PortFixture, SyncDevices)
{
    EXPECT_EQ(port->SyncDevices(0x20), kErrState) << "not open";
    OpenPort();
    EXPECT_EQ(port->SyncDevices(0x20), kErrState) << "no connection";
    auto* conn = new TestConnection;
    ASSERT_EQ(conn->Init(port.get(), 48ul, 5, 0), 0u);
    port->AddConn(conn);
    // A class that fits no connection is no error: the call returns 0 and the line stays
    // untouched. Only a closed port or a port without connections gives kErrState.
    EXPECT_EQ(port->SyncDevices(0x1), 0u) << "class not matched";
    EXPECT_EQ(port->Line().Written(), "");
    EXPECT_EQ(port->SyncDevices(0x20), 0u);
    std::string tg = port->Line().Written();
    // The length byte 0x0F appears twice and counts 15 bytes after the second 0x68: 4 header bytes
    // + 15 + 2 closing bytes = 21.
    ASSERT_EQ(tg.size(), 21u);
    EXPECT_EQ(tg.substr(0, 6), std::string("\x68\x0F\x0F\x68\x44\xFF", 6));
    EXPECT_EQ(static_cast<unsigned char>(tg[6]), 6);
    EXPECT_EQ(static_cast<unsigned char>(tg[20]), 0x16);
    EXPECT_EQ(conn->SendSystemTime(), kErrNotSupported);
}

TEST_F(PortFixture, SyncDevicesWithAnotherProtocolSendsNothing)
{
    OpenPort();
    auto* conn = new TestConnection;
    ASSERT_EQ(conn->Init(port.get(), 49ul, 5, 0), 0u);
    port->AddConn(conn);
    // The mask has all bits set, so the device class cannot be what holds the telegram back. Only
    // the first number given to Init differs in kind from the test above, 49 instead of 48.
    EXPECT_EQ(port->SyncDevices(0xFFFFFFFF), 0u);
    EXPECT_EQ(port->Line().Written(), "");
}

TEST_F(PortFixture, SyncSleepsAtMostASecondBeforeTheTelegram)
{
    // The telegram carries local time. With the zone set to UTC, and tzset making the C library
    // take it over, the expected digits equal the values given to Utc on any machine.
    testsupport::ScopedEnv zone("TZ", "UTC0");
    tzset();
    OpenPort();
    AddTelquistConnection(*port);
    // Covers both ends of a second and its middle. From each start in second 10 the telegram must
    // name second 11, even when only 1 ms is left.
    for (int ms : {996, 997, 998, 999, 0, 500}) {
        sys::FakeClock clock(1000, Utc(2024, 3, 15, 12, 30, 10, ms));
        sys::ScopedClock scoped(clock);
        port->Line().Expect("", "\x02\x06\x03");
        // Written() keeps growing over the loop, so the old size marks where this round's telegram
        // starts; the + 1 skips its first byte.
        const size_t before = port->Line().Written().size();
        EXPECT_EQ(port->SyncDevices(kTelquistClass), 0u) << ms;
        EXPECT_LE(clock.SleptMs(), 1000u) << ms;
        EXPECT_EQ(port->Line().Written().substr(before + 1, 17), "0000Z240315123011") << ms;
    }
}

TEST_F(PortFixture, CloseEndsARunningSyncAtOnce)
{
    testsupport::ScopedEnv zone("TZ", "UTC0");
    tzset();
    struct Case {
        int ms;             // the clock's millisecond
        bool telegramSent;  // the sync waits for the answer (else: for the next second)
    };
    // The clock stands still, so the chosen millisecond decides where the sync is caught: at 0 it
    // sleeps towards the next second with nothing sent, at 997 it has sent its telegram and waits
    // for the answer.
    for (const Case c : {Case{0, false}, Case{997, true}}) {
        SCOPED_TRACE(c.ms);
        port = std::make_unique<commtest::TestPort>();
        ASSERT_EQ(port->Init(nullptr), 0u);
        OpenPort();
        AddTelquistConnection(*port);
        RealSleepClock clock(Utc(2024, 3, 15, 12, 30, 10, c.ms));
        sys::ScopedClock scoped(clock);
        std::atomic<uint32_t> syncRc{kNoResultYet};
        std::thread sync([&] { syncRc = port->SyncDevices(kTelquistClass); });
        bool waiting = testsupport::Eventually([&] {
            return c.telegramSent ? !port->Line().Written().empty() : clock.Sleeps() > 0;
        });
        std::atomic<bool> closed{false};
        std::atomic<uint32_t> closeRc{kNoResultYet};
        // Close runs on its own thread so that a Close held up by the sync shows as a failed check
        // instead of hanging the test.
        std::thread closer([&] {
            closeRc = port->Close();
            closed = true;
        });
        bool inTime = testsupport::Eventually([&] { return closed.load(); });
        // A sync that kept the port to itself ends now.
        clock.Release();
        closer.join();
        sync.join();
        EXPECT_TRUE(waiting);
        EXPECT_TRUE(inTime) << "Close waited for the sync";
        EXPECT_EQ(closeRc.load(), 0u);
        EXPECT_EQ(syncRc.load(), kErrPortNotOpen) << "the sync ends with the closed port";
        EXPECT_EQ(port->Line().Written().empty(), !c.telegramSent);
    }
}

TEST(SyncIdleDevices, PortsClosedOrDestroyedMeanwhileAreLeftAlone)
{
    testsupport::ScopedEnv zone("TZ", "UTC0");
    tzset();
    constexpr int kPorts = 4;
    // Declared before the ports and therefore destroyed after them, as the responders installed on
    // the lines refer to these counters.
    std::array<std::atomic<int>, kPorts> telegrams{};
    std::vector<std::unique_ptr<commtest::TestPort>> ports;
    ASSERT_NO_FATAL_FAILURE(OpenTelquistPorts(kPorts, ports));
    // Silent devices: each sync waits for its answer until the port goes.
    for (int i = 0; i < kPorts; ++i)
        ports[i]->Line().SetResponder([&telegrams, i](const std::string&) {
            ++telegrams[i];
            return std::string();
        });
    RealSleepClock clock(Utc(2024, 3, 15, 12, 30, 10, 995));
    sys::ScopedClock scoped(clock);
    std::atomic<uint32_t> result{kNoResultYet};
    std::thread sync([&] { result = SyncIdleDevices(false, kTelquistClass); });
    std::vector<std::unique_ptr<commtest::TestPort>> closed;
    for (int n = 0; n < kPorts; ++n) {
        int next = -1;
        bool seen = testsupport::Eventually([&] {
            // Looks for a port whose sync has sent its telegram and is now waiting. Slots handled
            // earlier are null, by move or by reset, and are passed over.
            for (int i = 0; i < kPorts; ++i)
                if (ports[i] && telegrams[i].load() > 0)
                    next = i;
            return next >= 0;
        });
        EXPECT_TRUE(seen) << n;
        if (!seen)
            break;
        // Every other port closes, the rest go while their sync runs.
        if (n % 2 == 0) {
            EXPECT_EQ(ports[next]->Close(), 0u);
            // Moving the closed port keeps the object alive to the end of the test, so closing is
            // tested apart from destruction: rounds 0 and 2 close, 1 and 3 destroy.
            closed.push_back(std::move(ports[next]));
        } else {
            ports[next].reset();
        }
    }
    sync.join();
    // Exactly one telegram each: no port was skipped and none was asked again after its sync had
    // ended.
    for (int i = 0; i < kPorts; ++i)
        EXPECT_EQ(telegrams[i].load(), 1) << i;
    // Which of the two errors comes back is left open, as ports end both ways during the one call.
    EXPECT_TRUE(result == kErrPortDestroyed || result == kErrPortNotOpen) << std::hex << result.load();
}

TEST(SyncIdleDevices, PortsDestroyedWhileTheRoundRunsAreNotUsed)
{
    testsupport::ScopedEnv zone("TZ", "UTC0");
    tzset();
    constexpr int kPorts = 16;
    std::vector<std::unique_ptr<commtest::TestPort>> ports;
    ASSERT_NO_FATAL_FAILURE(OpenTelquistPorts(kPorts, ports));
    // Devices that answer at once: a round is quick.
    for (auto& port : ports)
        port->Line().SetResponder([](const std::string&) { return std::string("\x02\x06\x03"); });
    sys::FakeClock clock(1000, Utc(2024, 3, 15, 12, 30, 10, 995));
    sys::ScopedClock scoped(clock);
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread sync([&] {
        while (!done.load()) {
            SyncIdleDevices(false, kTelquistClass);
            ++rounds;
        }
    });
    for (auto& port : ports) {
        int seen = rounds.load();
        // Waits until the round counter moves on, so the sync thread is known to be busy when the
        // port is destroyed. The round's result is ignored; the test asks only that rounds keep
        // finishing while ports vanish.
        EXPECT_TRUE(testsupport::Eventually([&] { return rounds.load() != seen; }));
        port.reset();
    }
    done = true;
    sync.join();
}

TEST(CallerIdentity, RepliesGiveTheirKinds)
{
    commtest::TestPort port;
    struct Case {
        std::string bytes;
        uint32_t kind;
        std::string answer;
        uint32_t consumed;
    };
    // A full reply is 9 bytes plus the text: start byte, "0", two address characters, text, four
    // characters and end byte. With "whatever" that is 9 + 8 = 17, the consumed count expected
    // below.
    auto tg = [](const std::string& addr, const std::string& text) {
        return std::string("\x02") + "0" + addr + text + "1234" + "\x03";
    };
    // The rows show an order: a known name in the text decides first, whatever the address. For an
    // unknown text, FF gives CK_KorvalR with the text as answer, while other addresses give
    // CK_R410 with the address as answer. The row without an end byte consumes only the 2 bytes
    // before the start byte, so the begun reply can still be completed. Literals are split after
    // \x02 because a hex escape would swallow the digits that follow.
    const Case cases[] = {
        {tg("12", "whatever"), CK_R410, "12", 17},
        {tg("F1", "KorvalR M800"), CK_KorvalR, "KorvalR M800", 21},
        {tg("FF", "hubra 16"), CK_HUBRA, "hubra 16", 17},
        {tg("1F", "Redirector"), CK_Redirector, "Redirector", 19},
        {tg("FF", "R410 korval"), CK_R410, "R410 korval", 20},
        {tg("FF", "unknown"), CK_KorvalR, "unknown", 16},
        {tg("F2", "unknown"), CK_R410, "F2", 16},
        {tg("FF", ""), CK_Unknown, std::string("\x02" "0FF1234\x03", 9), 9},
        {std::string("\0\0xyz", 5), CK_Unknown, "xyz", 5},
        {"ab\x02" "0FF", CK_Unknown, "ab\x02" "0FF", 2},
        {"\x02" "012\x03", CK_Unknown, "\x02" "012\x03", 5},
    };
    for (const Case& c : cases) {
        uint32_t consumed = 0;
        uint32_t kind = 99;
        std::string answer = port.AnalyzeGetAddrReplyR410(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                                          static_cast<uint32_t>(c.bytes.size()), consumed, kind);
        EXPECT_EQ(kind, c.kind) << c.bytes;
        EXPECT_EQ(answer, c.answer) << c.bytes;
        EXPECT_EQ(consumed, c.consumed) << c.bytes;
    }
}

TEST(CallerIdentity, LinesAreAskedUntilTheyAnswerOrTimeOut)
{
    sys::FakeClock clock(1000);
    sys::ScopedClock scoped(clock);
    {
        commtest::TestPort port;
        uint32_t kind = 0;
        bool giveUp = true;
        // giveUp starts as true to prove that the call clears it. With nothing received yet, this
        // first call sends the query; the later ones evaluate what has come in.
        EXPECT_EQ(port.AnalyzeCallerIdentity(kind, giveUp), 0u);
        EXPECT_FALSE(giveUp);
        EXPECT_EQ(kind, 0u);
        EXPECT_EQ(port.Line().Written(), std::string("\x02" "0000i        681A\x03"));
        port.Line().Push("\r\nREDIRECTOR\r\n");
        EXPECT_EQ(port.AnalyzeCallerIdentity(kind, giveUp), 0u);
        EXPECT_EQ(kind, static_cast<uint32_t>(CK_Redirector));
        kind = 0;
        port.AnalyzeCallerIdentity(kind, giveUp);
        EXPECT_EQ(kind, static_cast<uint32_t>(CK_Redirector)) << "remembered";
    }
    {
        commtest::TestPort port;
        uint32_t kind = 0;
        bool giveUp = false;
        port.AnalyzeCallerIdentity(kind, giveUp);
        EXPECT_FALSE(giveUp);
        // The limit is met exactly: after 19999 ms the port still waits, one more millisecond
        // makes 20000 and it gives up, with kind left at 0.
        clock.Advance(19999);
        port.AnalyzeCallerIdentity(kind, giveUp);
        EXPECT_FALSE(giveUp);
        clock.Advance(1);
        port.AnalyzeCallerIdentity(kind, giveUp);
        EXPECT_TRUE(giveUp) << "silent for 20 s";
        EXPECT_EQ(kind, 0u);
    }
    {
        commtest::TestPort port;
        // A kind set beforehand is reported without asking, hence the check that nothing was
        // written.
        port.SetKnownCallerKind(CK_ProfiBus);
        uint32_t kind = 0;
        bool giveUp = true;
        port.AnalyzeCallerIdentity(kind, giveUp);
        EXPECT_EQ(kind, static_cast<uint32_t>(CK_ProfiBus));
        EXPECT_FALSE(giveUp);
        EXPECT_EQ(port.Line().Written(), "");
    }
}

TEST_F(PortFixture, SyncRecordOfTheConnection)
{
    // The using declaration makes GetSyncRes callable from the test, which passes the connection's
    // own result record to StartJob.
    struct Conn : TestConnection {
        using CConnection::GetSyncRes;
    };
    OpenPort();
    auto* conn = AddConnection<Conn>();
    EXPECT_EQ(conn->CancelSyncJob(), kErrNoSyncJob);
    EXPECT_EQ(conn->RecycleSyncJob(), 0u);
    // Without an answer, and with a time limit of 60000, the job stays open long enough to show
    // that its record cannot be recycled while it runs.
    port->Line().ExpectSilence();
    ASSERT_EQ(conn->StartJob("x", 1, nullptr, conn->GetSyncRes(), 60000, nullptr), 0u);
    EXPECT_EQ(conn->RecycleSyncJob(), kErrState);
    // Cancelling is retried until it is accepted, then the end result is awaited. Only after that
    // does recycling succeed and set the record back to kNoResultYet.
    ASSERT_TRUE(testsupport::Eventually([&] { return conn->CancelSyncJob() == 0; }));
    ASSERT_TRUE(testsupport::Eventually([&] { return conn->GetSyncRes().GetEndResult() == kErrCancelled; }));
    EXPECT_EQ(conn->RecycleSyncJob(), 0u);
    EXPECT_EQ(conn->GetSyncRes().GetEndResult(), kNoResultYet);
}
