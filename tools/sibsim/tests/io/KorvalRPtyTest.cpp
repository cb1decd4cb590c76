// The recorder connection on the operating system's serial port, over a
// pty, to the simulated recorder: segments and ACKs, reply reassembly,
// files both ways, the recorder's requests and the deadlines on the
// injected clock.
#include "sibsim/HubraFrames.h"
#include "sibsim/KorvalRPeer.h"

#include "Comm/CommResults.h"
#include "Comm/KorvalRConnection.h"
#include "Comm/KorvalRProtocol.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"

#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

using namespace comm;
using testsupport::Eventually;
using testsupport::ReadFile;

namespace {

// Checks a recorder connection from both ends: a test scripts the simulated peer, calls the
// connection, then compares the result with what the peer recorded. The fixture starts the peer
// first, since the pty's path goes into the port's configuration, and releases the port before the
// peer's server stops. Calls that should end by themselves run on the test's thread, while those
// that must time out or be cancelled run on a second one, so that the test can move the fake clock
// or cancel meanwhile. The peer's counters run on through a test, so later steps compare against
// their current value.
std::string Pattern(size_t n, int seed = 1)
{
    std::string s(n, '\0');
    // Byte i is (7 * i + 13 * seed) mod 256. The run repeats after 256 bytes, which does not
    // divide 1000, so neighbouring 1000-byte segments start differently: with seed 2 the first
    // starts with 26, the second with 114.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 13) & 0xFF);
    return s;
}

// Low byte first: LE(2500) gives C4 09 00 00. `bytes` must not exceed 4, as shifting a 32-bit
// value by 32 or more is undefined.
std::string LE(uint32_t v, int bytes = 4)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(v >> (8 * i));
    return out;
}

// Fields not named here keep the peer's defaults; tests set the error, writer or file name on the
// returned answer before handing it to SetAnswer.
sibsim::KorvalRAnswer Reply(uint8_t code, std::string params = {}, std::string data = {})
{
    sibsim::KorvalRAnswer a;
    a.replyCode = code;
    a.params = std::move(params);
    a.data = std::move(data);
    return a;
}

// Every deadline runs on a fake clock; a test moves it past a deadline and
// wakes the port.
class KorvalRPty : public ::testing::Test {
protected:
    // Declared ahead of the port and the peer, so it outlives both when the fixture is destroyed.
    sys::FakeClock clock{1000};
    sys::ScopedClock scoped{clock};
    testsupport::TempDir dir;
    std::unique_ptr<sibsim::KorvalRPeer> peer;
    std::unique_ptr<CPort> port;
    // Borrowed from the port; the fixture never deletes it.
    CKorvalRConnection* kr = nullptr;

    void SetUp() override
    {
        peer = std::make_unique<sibsim::KorvalRPeer>(false, false);
        std::string path;
        ASSERT_EQ(peer->Server().StartPty(path), 0);
        ASSERT_EQ(CSysSerialPort::RegisterClass(), 0u);
        CPort* made = nullptr;
        std::string cfg = "PortID=\"" + path + "\", Baudrate=9600, Framing=81n, Handshake=None";
        ASSERT_EQ(CPort::CreateAndInitPort("Serial", cfg.c_str(), made), 0u);
        // Ownership is taken before the next assertion, which would otherwise leave SetUp with the
        // port unreleased.
        port.reset(made);
        ASSERT_EQ(port->Open(""), 0u);
        CConnection* conn = nullptr;
        ASSERT_EQ(port->CreateConn(64, 1, 0, conn), 0u);
        kr = dynamic_cast<CKorvalRConnection*>(conn);
        ASSERT_NE(kr, nullptr);
    }
    void TearDown() override
    {
        port.reset();
        // TearDown also runs after a failed SetUp, so the peer is checked before use.
        if (peer)
            peer->Server().Stop();
    }
    // Runs `request` on a thread and moves the clock on until it ends; with
    // `acksFirst`, only once the job has sent that many ACKs in all.
    uint32_t RunPastDeadlines(std::function<uint32_t()> request, uint32_t stepMs = 200000, uint64_t acksFirst = 0)
    {
        // kStatusRunning marks a call that has not returned, so `request` must not return that
        // value itself. The result is atomic because the caller's thread writes it while this one
        // polls.
        std::atomic<uint32_t> rc{kStatusRunning};
        std::thread caller([&] { rc = request(); });
        // With acksFirst at 0 this holds at once. The second condition ends the wait for a job
        // that returns before sending that many ACKs.
        EXPECT_TRUE(Eventually([&] { return peer->AcksReceived() >= acksFirst || rc.load() != kStatusRunning; }));
        // Each poll moves the clock one step and wakes the port, since a job may set a new
        // deadline after the last one passed, as it does when it resends. A small step keeps the
        // overshoot small for tests that measure the wait.
        EXPECT_TRUE(Eventually([&] {
            clock.Advance(stepMs);
            port->TriggerPortEv(0);
            return rc.load() != kStatusRunning;
        }));
        // The checks above are EXPECTs so that this join is reached after a failure too;
        // destroying a joinable thread would end the whole program.
        caller.join();
        return rc.load();
    }
    std::string WriteFile(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir / name;
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before a job opens it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

} // namespace

TEST_F(KorvalRPty, GetTimeIsOnePduAndGivesTheSeconds)
{
    peer->SetAnswer(101, Reply(KorvalRStuff::kReplyTime, LE(1719835211)));
    M800TimeTp time;
    // Preset to a non-zero value, so that the 0 below proves the call writes the field.
    time.milliseconds = 7;
    ASSERT_EQ(kr->GetTime(time), 0u);
    EXPECT_EQ(time.seconds, 1719835211u);
    EXPECT_EQ(time.milliseconds, 0);
    auto requests = peer->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].segmentSizes, std::vector<uint32_t>{36}) << "the file-info block only: a 53-byte PDU";
    // Byte 0 is the command, the same number SetAnswer is keyed by; byte 1 is the writer, 31 when
    // the call names none.
    EXPECT_EQ(static_cast<uint8_t>(requests[0].block[0]), 101);
    EXPECT_EQ(static_cast<uint8_t>(requests[0].block[1]), 31);
    EXPECT_EQ(peer->DataPdus(), 1u);
    // The call can return before its last ACK has crossed the pty, so the count is waited for.
    EXPECT_TRUE(Eventually([&] { return peer->AcksReceived() == 1; })) << "the reply segment acknowledged";
    EXPECT_EQ(peer->Rejected(), 0u);
}

TEST_F(KorvalRPty, SetSysFileInFiveSegmentsThreeInFlightEachAcknowledged)
{
    const std::string content = Pattern(5000, 2);
    const std::string path = WriteFile("SYS.CFG", content);
    ASSERT_EQ(kr->SetSysFile(path.c_str()), 0u);
    auto requests = peer->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].name, "SYS.CFG");
    EXPECT_EQ(requests[0].data, content);
    EXPECT_EQ(requests[0].total, 5000u);
    // 5000 bytes make five segments of 1000. The first is 1044 long, as the 36-byte block and 8
    // more bytes go ahead of its data.
    EXPECT_EQ(requests[0].segmentSizes, (std::vector<uint32_t>{36 + 8 + 1000, 1000, 1000, 1000, 1000}));
    EXPECT_EQ(requests[0].block.substr(8, 8), std::string("SYS.CFG\0", 8));
    EXPECT_EQ(peer->DataPdus(), 5u) << "nothing resent";
    // How full the window gets depends on how fast the ACKs come back, so just the range is
    // checked; three is the limit.
    EXPECT_GE(peer->MaxInFlight(), 1u);
    EXPECT_LE(peer->MaxInFlight(), 3u);
    EXPECT_EQ(peer->AcksSent(), 5u) << "each segment acknowledged";
}

TEST_F(KorvalRPty, ReplySegmentsOutOfOrderComeOutInOrder)
{
    // A version-2 status record comes back as it is, behind its version.
    const std::string record = LE(2500) + Pattern(2496, 3);
    peer->SetAnswer(102, Reply(KorvalRStuff::kReplyStatus, LE(2), record));
    // 70 lies more than 64 ahead; 5 lies beyond the total.
    for (const std::vector<uint16_t>& order : {std::vector<uint16_t>{2, 0, 1}, {70, 5, 2, 0, 1}}) {
        // With 2 first, the last segment must be kept until 0 and 1 have arrived. Both orders must
        // give the same 4 + 2500 bytes.
        peer->SetReplyOrder(order);
        std::string out;
        ASSERT_EQ(kr->GetStatus(1, out), 0u);
        EXPECT_EQ(out, LE(2) + record);
    }
}

TEST_F(KorvalRPty, GetSysFileLeavesATemporaryFile)
{
    const std::string content = Pattern(3000, 5);
    sibsim::KorvalRAnswer a = Reply(0x91, {}, content);
    a.fileName = "SYS.CFG";
    peer->SetAnswer(49, a);
    // A stale value shows that the call replaces the path.
    std::string path = "stale";
    ASSERT_EQ(kr->GetSysFile("SYS.CFG", path), 0u);
    EXPECT_NE(path.find("/M8_"), std::string::npos) << path;
    EXPECT_EQ(ReadFile(path), content);
    auto requests = peer->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // 0x31 is command 49 and 0x1F is writer 31.
    EXPECT_EQ(requests[0].block.substr(0, 3), std::string("\x31\x1F\x04", 3));
    // The call leaves the file to its caller, so the test deletes it.
    std::remove(path.c_str());
    // A writer above 12 other than 31, or an unknown command: refused.
    EXPECT_EQ(kr->GetFaultWriterFile(13, "A", path), kErrParam);
    // The refused call clears the path, which still held the name from the transfer above.
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(kr->GetFile(50, 31, "A", path), kErrParam);
}

TEST_F(KorvalRPty, LogonBlockAndItsLongerWaitPasswordNotLogged)
{
    const std::string logPath = dir / "comm.log";
    EnableLogOutput(0xFFFFFFFFu, logPath.c_str());
    peer->SetAnswer(96, Reply(0x90));
    // A new job flushes the line first: each reply's ACK is awaited (the
    // pause between requests takes no time on the fake clock).
    ASSERT_EQ(kr->Logon(true, "abc"), 0u);
    EXPECT_TRUE(Eventually([&] { return peer->AcksReceived() == 1; }));
    ASSERT_EQ(kr->Logon(false, "xyzzy"), 0u);
    EXPECT_TRUE(Eventually([&] { return peer->AcksReceived() == 2; }));
    ASSERT_EQ(kr->SetPassword("s3cr3t"), 0u);
    EXPECT_TRUE(Eventually([&] { return peer->AcksReceived() == 3; }));
    // Logging ends here, so the file covers the three jobs above and not the timed logons below.
    DisableLogOutput();
    auto requests = peer->Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The password fills bytes 8 to 15, padded with zeros, and the flag is byte 16. The explicit
    // length of 24 is needed because the literal contains zero bytes.
    EXPECT_EQ(requests[0].block, std::string("\x60\x1F\x0A\0\0\0\0\0abc\0\0\0\0\0\x01\0\0\0\0\0\0\0", 24));
    // With the flag off the password is not sent at all: bytes 8 to 15 stay zero.
    EXPECT_EQ(requests[1].block, std::string("\x60\x1F\x0A\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 24));
    EXPECT_EQ(requests[2].block.substr(0, 16), std::string("\x20\x1F\x0A\0\0\0\0\0s3cr3t\0\0", 16));
    const std::string log = ReadFile(logPath);
    for (const char* secret : {"abc", "xyzzy", "s3cr3t"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(kr->Logon(true, nullptr), kErrParam);
    EXPECT_EQ(kr->SetPassword(nullptr), kErrParam);

    // Acknowledged, never answered: the flag waits 10 times the device time-out.
    // The stray PDU's ACK shows the request was acknowledged: the clock moves
    // only in the reply phase.
    kr->SetTimeouts(4000, 8000);
    peer->SetReplyCut(0);
    peer->SetStrayBeforeReply(true);
    const uint32_t idle = port->MaxIdleTime();
    for (bool flag : {true, false}) {
        const uint32_t before = clock.TickCount();
        // The stray PDU adds one ACK to the count so far. Steps of 250 ms keep the overshoot far
        // below the 36000 ms between the two expected waits.
        EXPECT_EQ(RunPastDeadlines([&] { return kr->Logon(flag, "abc"); }, 250, peer->AcksReceived() + 1),
                  kErrReplyTimeout);
        const uint32_t waited = clock.TickCount() - before;
        // With a device time-out of 4000 the set flag waits at least 10 * 4000 = 40000 ms beyond
        // the port's idle time, the cleared one at least 4000.
        EXPECT_GE(waited, idle + (flag ? 40000u : 4000u)) << flag;
        if (!flag) {
            EXPECT_LT(waited, idle + 40000u);
        }
    }
}

TEST_F(KorvalRPty, FileNamesAndRecorderErrors)
{
    // The name has 13 characters and is refused before the line is used.
    EXPECT_EQ(kr->SetSysFile(WriteFile("THIRTEEN.CHRS", "x").c_str()), kErrParam);
    EXPECT_EQ(kr->SetSysFile((dir / "none/A.CFG").c_str()), 0x10Au);
    EXPECT_EQ(kr->SetSysFile(""), kErrParam);
    EXPECT_EQ(peer->DataPdus(), 0u) << "nothing sent";
    M800RQST_FILENAME fn;
    // The folder is cut off at backslashes too, whatever the host's own separator is.
    EXPECT_EQ(CKorvalRConnection::BuildFNStruct("C:\\dir\\NAME.TXT", fn), 0u);
    EXPECT_STREQ(fn.name, "NAME.TXT");

    // A success with another reply code than the request's is no answer.
    peer->SetAnswer(101, Reply(0x90, LE(5)));
    M800TimeTp time;
    EXPECT_EQ(kr->GetTime(time), kErrReplyNotExpected);
    uint32_t value = 0;
    peer->SetAnswer(51, Reply(KorvalRStuff::kReplyUpdate, LE(42)));
    EXPECT_EQ(kr->UpdateCheckedParams(value), 0u);
    EXPECT_EQ(value, 42u);
    std::string out;
    EXPECT_EQ(kr->GetDBInfo(13, 0, out), kErrParam);
    EXPECT_EQ(kr->GetDBInfo(7, 4, out), kErrParam);
    EXPECT_EQ(kr->GetRoundRobinWriterFile(1, 4, {}, {}, out), kErrParam);
    peer->SetAnswer(80, Reply(KorvalRStuff::kReplyDBInfo, LE(100) + LE(200)));
    EXPECT_EQ(kr->GetDBInfo(3, 0, out), kErrReplyNotExpected) << "the reply names writer 31, not 3";
    // 72 bytes are two records of 36. The writer must match the one asked for, or the reply is
    // refused as in the call above.
    sibsim::KorvalRAnswer db = Reply(KorvalRStuff::kReplyDBInfo, {}, Pattern(72));
    db.writer = 7;
    peer->SetAnswer(80, db);
    ASSERT_EQ(kr->GetDBInfo(7, 1, out), 0u);
    // 6 + 3 * 46 = 144, and the second entry starts at 6 + 46 = 52.
    EXPECT_EQ(out.size(), 144u) << "two entries of 46 bytes from 6, and an empty one";
    EXPECT_EQ(static_cast<uint8_t>(out[52]), 7) << "the second entry's writer";
    const std::string dbRequest = peer->Requests().back().block;
    EXPECT_EQ(dbRequest.substr(0, 3), std::string("\x50\x07\x02", 3));
    EXPECT_EQ(dbRequest.substr(8, 8), LE(1) + LE(1));
    db.data = Pattern(71);
    peer->SetAnswer(80, db);
    EXPECT_EQ(kr->GetDBInfo(7, 1, out), kErrReplyNotExpected) << "not a multiple of 36";

    sibsim::KorvalRAnswer err = Reply(0x90);
    err.error = 17;
    peer->SetAnswer(99, err);
    // The recorder's error is added to 0xD0000: 17 is 0x11.
    EXPECT_EQ(kr->TriggerDevice(), 0xD0011u);

    // CheckParams succeeds only with the recorder's error 818.
    struct Case {
        uint8_t byte11;
        uint32_t result, detail;
        M800CheckResultTp want;
    };
    // byte11 is the fourth parameter byte, behind the 8 leading bytes of the block, hence its
    // name. Set to 1, it gives all zeros and drops the detail of 9. With it clear, result 0 turns
    // into -32767, result 3 passes through, and result 4 also copies the detail of 6 into detail4.
    for (Case c : {Case{0, 3, 9, {3, 9, 0}}, Case{1, 0, 9, {0, 0, 0}}, Case{0, 0, 9, {-32767, 9, 0}},
                   Case{0, 4, 6, {4, 6, 6}}}) {
        sibsim::KorvalRAnswer check = Reply(0x90, std::string(2, '\0') + std::string(1, '\0') +
                                                      std::string(1, static_cast<char>(c.byte11)) + LE(c.result) +
                                                      LE(c.detail));
        check.error = 818;
        peer->SetAnswer(50, check);
        M800CheckResultTp got;
        ASSERT_EQ(kr->CheckParams("PARAM.PAR", got), 0u);
        EXPECT_EQ(got.result, c.want.result);
        EXPECT_EQ(got.detail, c.want.detail);
        EXPECT_EQ(got.detail4, c.want.detail4);
    }
    peer->SetAnswer(50, Reply(0x90));
    M800CheckResultTp got;
    EXPECT_EQ(kr->CheckParams("PARAM.PAR", got), 0u) << "a plain success passes as it is";
}

TEST_F(KorvalRPty, AbortsAndRefusal)
{
    const std::string logPath = dir / "abort.log";
    EnableLogOutput(0xFFFFFFFFu, logPath.c_str());
    struct Case {
        int code;
        uint32_t want;
    };
    // Codes 5 and 998 are added to 0xD0000 (998 is 0x3E6), but 999 comes out as 0xD03E9, not
    // 0xD03E7, and 0 counts as a cancel.
    for (Case c : {Case{5, 0xD0005}, Case{998, 0xD03E6}, Case{999, 0xD03E9}, Case{0, kErrCancelled}}) {
        peer->SetAbort(c.code);
        EXPECT_EQ(kr->ResetAlarm(), c.want) << c.code;
    }
    DisableLogOutput();
    EXPECT_NE(ReadFile(logPath).find("Korval_R Device Fault 999"), std::string::npos);
    // The abort is withdrawn first, so that the refusal is what ends the next job.
    peer->SetAbort(-1);
    peer->SetRefuse(true);
    EXPECT_EQ(kr->ResetAlarm(), 0xD044Eu);
}

TEST_F(KorvalRPty, DeadlinesOnTheInjectedClock)
{
    // No ACKs: one send and two resends, then giving up.
    peer->SetNoAcks(true);
    peer->SetSilent(true);
    EXPECT_EQ(RunPastDeadlines([&] { return kr->TriggerDevice(); }), 0xD044Du);
    // The call can give up before the peer has read the last resend, so the third PDU is waited
    // for before the exact count is checked.
    EXPECT_TRUE(Eventually([&] { return peer->DataPdus() == 3; }));
    EXPECT_EQ(peer->DataPdus(), 3u);
    peer->SetSilent(false);
    peer->SetNoAcks(false);
    // Part of a reply, or none.
    peer->SetAnswer(102, Reply(KorvalRStuff::kReplyStatus, LE(2), LE(2500) + Pattern(2496)));
    // The clock moves once the stray PDU (and the first reply segment) are
    // acknowledged, that is in the reply phase.
    std::string out;
    peer->SetStrayBeforeReply(true);
    peer->SetReplyCut(1);
    // Two ACKs are awaited, for the stray PDU and for the one segment sent. A reply that breaks
    // off gives 0xD044D, while one that never starts gives kErrReplyTimeout.
    EXPECT_EQ(RunPastDeadlines([&] { return kr->GetStatus(1, out); }, 200000, peer->AcksReceived() + 2), 0xD044Du);
    peer->SetReplyCut(0);
    EXPECT_EQ(RunPastDeadlines([&] { return kr->GetStatus(1, out); }, 200000, peer->AcksReceived() + 1),
              kErrReplyTimeout);
    EXPECT_TRUE(out.empty());
}

TEST_F(KorvalRPty, CallersCancelWhileSendingSendsAnAbortPdu)
{
    peer->SetNoAcks(true);
    peer->SetSilent(true);
    const std::string path = WriteFile("BIG.CFG", Pattern(5000));
    std::atomic<uint32_t> rc{kStatusRunning};
    std::thread caller([&] { rc = kr->SetSysFile(path.c_str()); });
    // Five segments are due, but without ACKs the window stops at three, so the cancel meets a job
    // still sending. The clock stands still, so no resend raises the count.
    EXPECT_TRUE(Eventually([&] { return peer->DataPdus() >= 3; }));
    EXPECT_EQ(kr->CancelSyncJob(), 0u);
    caller.join();
    EXPECT_EQ(rc.load(), kErrCancelled);
    EXPECT_TRUE(Eventually([&] { return peer->AbortsReceived().size() == 1; }));
    // The abort carries code 0, the code that the connection itself reports as a cancel when the
    // recorder sends it.
    EXPECT_EQ(peer->AbortsReceived(), std::vector<uint16_t>{0});
    EXPECT_EQ(peer->DataPdus(), 3u) << "the window stayed full";
}

TEST(KorvalRPtyText, AsciiConversionPortTalksSixBitText)
{
    sys::FakeClock clock{1000};
    sys::ScopedClock scoped{clock};
    sibsim::KorvalRPeer peer(false, true);
    std::string path;
    ASSERT_EQ(peer.Server().StartPty(path), 0);
    ASSERT_EQ(CSysSerialPort::RegisterClass(), 0u);
    CPort* made = nullptr;
    std::string cfg = "PortID=\"" + path + "\", Baudrate=9600, Framing=81n, Handshake=None";
    ASSERT_EQ(CPort::CreateAndInitPort("Serial", cfg.c_str(), made), 0u);
    std::unique_ptr<CPort> port(made);
    // Counterpart of the peer's second constructor argument: both ends must use the text form. It
    // is set before the port opens and the connection is made, which is why this test does not use
    // the fixture.
    port->SetASCIIConversionNeededFlag();
    ASSERT_EQ(port->Open(""), 0u);
    CConnection* conn = nullptr;
    ASSERT_EQ(port->CreateConn(64, 1, 0, conn), 0u);
    auto* kr = dynamic_cast<CKorvalRConnection*>(conn);
    ASSERT_NE(kr, nullptr);
    const std::string record = LE(1500) + Pattern(1496, 9);
    peer.SetAnswer(104, Reply(KorvalRStuff::kReplyStatus, LE(3), record));
    std::string out;
    ASSERT_EQ(kr->GetStatusSt2(1, out, false), 0u);
    EXPECT_EQ(out, LE(3) + record);
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(peer.Requests()[0].block[0]), 104);
    EXPECT_EQ(peer.Rejected(), 0u);
    port.reset();
    peer.Server().Stop();
}

TEST_F(KorvalRPty, SecondRequestWaitsOutTheSpacing)
{
    peer->SetAnswer(99, Reply(0x90));
    ASSERT_EQ(kr->TriggerDevice(), 0u);
    // The baseline is read after the first job, so the difference is the second job's sleep alone.
    const uint64_t slept = clock.SleptMs();
    ASSERT_EQ(kr->TriggerDevice(), 0u);
    EXPECT_EQ(clock.SleptMs() - slept, CKorvalRConnection::kJobSpacingMs) << "no time passed since the first ended";
    // Moving the clock by exactly the spacing is enough for the third job to start without
    // sleeping.
    clock.Advance(CKorvalRConnection::kJobSpacingMs);
    const uint64_t later = clock.SleptMs();
    ASSERT_EQ(kr->TriggerDevice(), 0u);
    EXPECT_EQ(clock.SleptMs(), later) << "the spacing has passed already";
}

TEST_F(KorvalRPty, RingOfFewerThanThreeSlotsEndsTheJob)
{
    struct SmallRing : CKorvalRConnection {
        uint32_t Init(CPort* p, CProtocol* protocol, int address, int portParam) override
        {
            // Calls the base class directly with 2 slots, passing over CKorvalRConnection's own
            // Init.
            return CSlWConnection::Init(p, protocol, address, portParam, 2, kBufSize, kBufSize);
        }
    };
    auto* small = new SmallRing;
    // Address 2 keeps it apart from the fixture's connection at address 1.
    ASSERT_EQ(small->Init(port.get(), new CKorvalRProtocol(false, false), 2, 0), 0u);
    port->AddConn(small);
    EXPECT_EQ(small->TriggerDevice(), kErrInternal);
    EXPECT_EQ(peer->DataPdus(), 0u);
    // Ended here, while the port it was added to still exists; TearDown releases the port later.
    EXPECT_EQ(small->Destroy(), 0u);
}
