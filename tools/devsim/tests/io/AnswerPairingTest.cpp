// Every answer belongs to its request: a protocol-97 connection on the
// operating system's serial port (and on TCP) against a simulated device that
// answers late, later and later, behind stray bytes, not at all, or with
// objects of another type. A command reports success only on its own answer:
// the device has read it by then.
#include "common/SerialJobLink.h"

#include "Comm/CommResults.h"
#include "Comm/TCPPort.h"
#include "platform/sys/Event.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

using namespace comm;
using devsim::test::Data;

namespace {

// The reply time-out of the jobs; with the serial port's idle time (100 ms,
// twice) a try times out after 500 ms, and a job's three tries after 1500 ms.
constexpr uint32_t kTimeoutMs = 300;
constexpr uint32_t kJobMs = 3 * (kTimeoutMs + 200);
// An answer this late comes a second after its job gave up.
constexpr uint32_t kAfterTheJobMs = kJobMs + 1000;
// A log-on whose tries take 1000 ms each, and an answer that comes halfway
// through its second try: 500 ms from either end of it.
constexpr uint32_t kLogonTimeoutMs = 800;
constexpr uint32_t kLateMs = 1500;
// A device that is late keeps each test's commands failing for seconds; the
// line must serve again well within this.
constexpr auto kBackWithin = std::chrono::seconds(60);

// Requests whose answers tell them apart, all of the acknowledge type.
std::string Request(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "M10002%02d", n % 100);
    return text;
}
std::string Answer(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "a00002%02d", n % 100);
    return text;
}

size_t TimesReceived(const devsim::Device& device, const std::string& object)
{
    const std::vector<std::string> got = device.Received();
    return static_cast<size_t>(std::count(got.begin(), got.end(), object));
}

class AnswerPairing : public devsim::test::SerialJobLink {
protected:
    void SetUp() override
    {
        SerialJobLink::SetUp();
        for (int n = 0; n < 100; ++n)
            device.SetAnswer(Request(n), Answer(n));
    }
    uint32_t Do(const std::string& object, CommResTp& rec, uint32_t timeoutMs = kTimeoutMs)
    {
        return SerialJobLink::Do(object, rec, timeoutMs);
    }
    // The port and connection made anew, as another document or a new
    // connection setting does: the line is the same.
    void Reopen()
    {
        conn = nullptr;
        port.reset();
        port = MakePort();
        ASSERT_TRUE(port);
        ASSERT_EQ(port->Open(""), 0u);
        ASSERT_EQ(port->CreateConn(97, 1, 0, conn), 0u);
    }
    // Sends `object`: it ends with a code and no data, or with `want` (when
    // given) after the device read it. Gives the result.
    uint32_t OwnAnswerOrCode(const std::string& object, const std::string& want, uint32_t timeoutMs)
    {
        CommResTp rec;
        const uint32_t rc = Do(object, rec, timeoutMs);
        if (rc == 0) {
            if (!want.empty())
                EXPECT_EQ(Data(rec), want) << object;
            EXPECT_GT(TimesReceived(device, object), done_[object]) << object << ": done before the device read it";
            ++done_[object];
        } else {
            EXPECT_EQ(rc, kErrReplyTimeout) << object;
            EXPECT_EQ(Data(rec), "") << object;
        }
        return rc;
    }
    // Ten requests of three types; each must get its own answer.
    void TenCommandsGetTheirOwnAnswers()
    {
        for (int i = 0; i < 10; ++i) {
            std::string request = i % 3 == 1 ? "G00000" : Request(next_);
            std::string want = i % 3 == 1 ? devsim::IdentificationObject(1) : Answer(next_);
            ++next_;
            CommResTp rec;
            ASSERT_EQ(Do(request, rec, timeoutMs_), 0u) << "command " << i;
            ASSERT_EQ(Data(rec), want) << "command " << i;
        }
    }
    // Commands end with codes or their own answers until one gets its own;
    // then the line serves each its own.
    void ServesItsOwnAgain()
    {
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                const int n = next_++;
                return OwnAnswerOrCode(Request(n), Answer(n), kTimeoutMs) == 0;
            },
            kBackWithin));
        TenCommandsGetTheirOwnAnswers();
    }

    std::map<std::string, size_t> done_;
    int next_ = 0;
    uint32_t timeoutMs_ = kTimeoutMs;
};

} // namespace

TEST_F(AnswerPairing, AfterLateAnswersEachCommandGetsItsOwn)
{
    // One late answer (the resend is answered at once behind it) and two
    // (the device needs as long for the resend).
    FirstJobDone();
    for (int late : {1, 2}) {
        SCOPED_TRACE(late);
        device.SetDelay(kLateMs, late);
        CommResTp logon;
        ASSERT_EQ(Do("L00008geheim  ", logon, kLogonTimeoutMs), 0u);
        EXPECT_EQ(Data(logon), devsim::kAckObject);
        // The resend went out before the late answer came; the device reads
        // it once it is done with the first.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return device.Logons() >= 2 * late; }, kBackWithin))
            << "the logon was sent again after its time-out: " << device.Logons();
        ServesItsOwnAgain();
    }
}

TEST_F(AnswerPairing, AnswersOfAnotherTypeAreHandedUp)
{
    // The caller judges what the device answered: an identification answered
    // by the acknowledge and a log-on by the identification.
    FirstJobDone();
    device.SetWrongAnswers(2);
    CommResTp id;
    ASSERT_EQ(Do("G00000", id), 0u);
    EXPECT_EQ(Data(id), devsim::kAckObject);
    CommResTp logon;
    ASSERT_EQ(Do("L00008geheim  ", logon), 0u);
    EXPECT_EQ(Data(logon), devsim::IdentificationObject(1));
    EXPECT_EQ(device.Requests(), 4u) << "nothing was sent twice";
    TenCommandsGetTheirOwnAnswers();
}

TEST_F(AnswerPairing, AfterAJobThatGotNoAnswerTheNextJobsNeverTakeItsAnswers)
{
    // The device needs a second longer than all three tries for each of the
    // first request's answers (and, answering in order, holds up everything
    // behind them). Requests whose answers tell them apart, one job each,
    // back to back: each job ends with a code or with its own answer, never
    // with an answer owed to an earlier one.
    FirstJobDone();
    device.SetDelay(kAfterTheJobMs, 3);
    CommResTp first;
    EXPECT_EQ(Do(Request(0), first), kErrReplyTimeout);
    next_ = 1;
    for (int i = 0; i < 3; ++i, ++next_)
        OwnAnswerOrCode(Request(next_), Answer(next_), kTimeoutMs);
    ServesItsOwnAgain();
}

TEST_F(AnswerPairing, StrayBytesBeforeEveryAnswerCostNoRetry)
{
    FirstJobDone();
    device.SetNoise(true);
    // Only a hang makes a try time out.
    timeoutMs_ = 20000;
    TenCommandsGetTheirOwnAnswers();
    EXPECT_EQ(device.Requests(), 12u) << "no request was sent twice";
}

TEST_F(AnswerPairing, AnswersThatComeLaterAndLaterAreEachTakenByTheirOwnJob)
{
    // The first answer 750 ms late (halfway through its job's second try),
    // each next one 1750 ms later still (each of them later than a job's
    // three tries): a job gets its first try's answer during a later try, and
    // the answers to its other tries come later than it waited.
    FirstJobDone();
    device.SetDelay(750, 4, 1750);
    for (int i = 0; i < 8; ++i, ++next_)
        OwnAnswerOrCode(Request(next_), Answer(next_), kTimeoutMs);
    ServesItsOwnAgain();
}

namespace {

struct LateCase {
    const char* name;
    uint32_t lateMs; // a second or more later than the log-on's three tries
    bool reopen;     // the port and connection made anew between commands
};

class LateDevice : public AnswerPairing, public ::testing::WithParamInterface<LateCase> {};

} // namespace

TEST_P(LateDevice, NoCommandReportsDoneThatTheDeviceDidNotGet)
{
    // A log-on that gets no answer within its tries, then the commands of a
    // user (with a longer time-out), while the device answers in turn, late.
    const LateCase& c = GetParam();
    FirstJobDone();
    device.SetDelay(c.lateMs, 6);
    const std::string time = "K00014" + std::string("17122026120000");
    const std::string commands[] = {time, "M20000", "M40000", "G00000", "L10000"};
    EXPECT_EQ(OwnAnswerOrCode("L00008geheim  ", "", kTimeoutMs), kErrReplyTimeout);
    for (int i = 0; i < 8; ++i) {
        if (c.reopen)
            ASSERT_NO_FATAL_FAILURE(Reopen());
        const std::string& object = commands[i % 5];
        OwnAnswerOrCode(object, object == "G00000" ? devsim::IdentificationObject(1) : "", 2500);
    }
    if (c.reopen)
        ASSERT_NO_FATAL_FAILURE(Reopen());
    ServesItsOwnAgain();
}

INSTANTIATE_TEST_SUITE_P(Lateness, LateDevice,
                         ::testing::Values(LateCase{"Reopened2500", kAfterTheJobMs, true},
                                           LateCase{"Reopened3200", 3200, true},
                                           LateCase{"Open3200", 3200, false}, LateCase{"Open4100", 4100, false}),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });

namespace {

// A device on a pty or on TCP that stops answering and comes back.
class DeviceBack : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        device.SetAnswer(Request(1), Answer(1));
        CPort* made = nullptr;
        if (GetParam()) {
            uint16_t bound = 0;
            ASSERT_EQ(sim.StartTcp(0, bound), 0);
            ASSERT_EQ(CTCPPort::RegisterClass(), 0u);
            ASSERT_EQ(CPort::CreateAndInitPort("TCP", ("Service=" + std::to_string(bound)).c_str(), made), 0u);
            port.reset(made);
            ASSERT_EQ(port->Open("127.0.0.1"), 0u);
        } else {
            std::string path;
            ASSERT_EQ(sim.StartPty(path), 0);
            ASSERT_EQ(CSysSerialPort::RegisterClass(), 0u);
            const std::string cfg = "PortID=\"" + path + "\", Baudrate=9600, Framing=81n, Handshake=None";
            ASSERT_EQ(CPort::CreateAndInitPort("Serial", cfg.c_str(), made), 0u);
            port.reset(made);
            ASSERT_EQ(port->Open(""), 0u);
        }
        ASSERT_EQ(port->CreateConn(97, 1, 0, conn), 0u);
    }
    void TearDown() override
    {
        port.reset();
        sim.Stop();
    }
    // The next job, with a time-out of 1000 ms, gets its own answer within
    // that time-out and one exchange more.
    void NextJobIsServedWithinItsTimeOut()
    {
        CommResTp rec;
        const auto start = testsupport::SteadyClock::now();
        EXPECT_EQ(conn->DoJob(Request(1).data(), 8, nullptr, rec, 1000, nullptr), 0u);
        EXPECT_EQ(Data(rec), Answer(1));
        // Not the time the failed job took, nor twice a TCP port's idle time.
        EXPECT_LT(testsupport::MsSince(start), 10000);
    }

    devsim::Device device{1};
    devsim::Simulator sim{device};
    std::unique_ptr<CPort> port;
    CConnection* conn = nullptr;
};

} // namespace

TEST_P(DeviceBack, AfterACancelledJobTheNextIsServedWithinItsTimeOut)
{
    device.SetSilent(true);
    sys::Event done(true, false);
    CommResTp rec(&done);
    ASSERT_EQ(conn->StartJob("G00000", 6, nullptr, rec, 5000, nullptr), 0u);
    ASSERT_TRUE(testsupport::Eventually([&] { return device.Ignored() >= 1; })) << "the request reached the device";
    ASSERT_EQ(rec.CancelJob(), 0u);
    ASSERT_TRUE(done.Wait(10000));
    EXPECT_EQ(rec.GetEndResult(), kErrCancelled);
    device.SetSilent(false);
    NextJobIsServedWithinItsTimeOut();
}

TEST_P(DeviceBack, AfterAJobWithoutAnswerTheNextIsServedWithinItsTimeOut)
{
    if (GetParam())
        GTEST_SKIP() << "three tries of a minute's idle time on TCP";
    // Three tries of 4.2 s: longer than the next job may take.
    device.SetSilent(true);
    CommResTp rec;
    EXPECT_EQ(conn->DoJob("G00000", 6, nullptr, rec, 4000, nullptr), kErrReplyTimeout);
    device.SetSilent(false);
    NextJobIsServedWithinItsTimeOut();
}

INSTANTIATE_TEST_SUITE_P(Lines, DeviceBack, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tcp" : "Pty"; });
