// Jobs through the state machine over the test port: framing, writes that
// stay pending, write nothing or fail, busy and corrupt replies, retries,
// time-outs and cancelling; the hand-off between caller and port thread.
#include "Comm/AutoMode.h"
#include "Comm/CommResults.h"
#include "Comm/KorQASCIIProtocol.h"
#include "Comm/VdEWProtocol.h"
#include "common/PortFixture.h"
#include "platform/sys/Spin.h"
#include "testsupport/Cpu.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace comm;
using commtest::PortFixture;
using commtest::TestConnection;
using commtest::TestPort;
using testsupport::Eventually;
using testsupport::MsSince;
using testsupport::SteadyClock;

namespace {

std::string Tg97(int address, const std::string& payload)
{
    CKorQASCIIExProtocol p(nullptr);
    unsigned char out[256];
    uint32_t len = 0;
    p.CreateTg(address, reinterpret_cast<const unsigned char*>(payload.data()),
               static_cast<uint32_t>(payload.size()), out, sizeof out, len, nullptr);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string Reply(const CommResTp& rec)
{
    return std::string(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize());
}

// The identification request that resynchronises the line ahead of the
// first job to a device, and the device's answer.
std::string Resync(int address = 1) { return Tg97(address, "G00000"); }
std::string ResyncAnswer(int address = 1) { return Tg97(address, "g00004TEST"); }

class JobExchange : public PortFixture {
protected:
    // The first job's resync, answered at once.
    void ExpectResync() { port->Line().Expect(Resync(), ResyncAnswer()); }
    // Answers the line's first write when it is the resync, every other
    // write with `responder`; a later resync gets no answer of its own.
    void Respond(std::function<std::string(const std::string&)> responder)
    {
        port->Line().SetResponder([this, responder](const std::string& written) {
            if (resyncDue_.exchange(false) && written == Resync())
                return ResyncAnswer();
            return responder(written);
        });
    }
    CConnection* Conn97()
    {
        OpenPort();
        auto* conn = new TestConnection;
        EXPECT_EQ(conn->Init(port.get(), 97ul, 1, 0), 0u);
        port->AddConn(conn);
        return conn;
    }
    uint32_t Do(CConnection* conn, const std::string& payload, CommResTp& rec, uint32_t timeoutMs = 2000)
    {
        return conn->DoJob(payload.data(), static_cast<uint32_t>(payload.size()), nullptr, rec, timeoutMs, nullptr);
    }

private:
    std::atomic<bool> resyncDue_{true};
};

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The hand-off between a caller of DoJob and the port thread: a caller that
// spins before it blocks still ends on a cancel, a caller on one CPU never
// spins, and a caller waiting for a slow job burns no CPU beyond the brief
// spin.
class JobHandOff : public JobExchange {
protected:
    // Runs jobs that each get their reply at once.
    void RunQuickJobs(CConnection* conn, int count)
    {
        Respond([](const std::string&) { return Tg97(1, "D10000"); });
        for (int i = 0; i < count; ++i) {
            CommResTp rec;
            ASSERT_EQ(Do(conn, "L10000", rec, 2000), 0u) << "job " << i;
            ASSERT_EQ(rec.m_Data.GetSize(), 6u);
        }
    }
    // CPU time the caller spends in a job whose reply comes after 100 ms.
    double CallerCpuMsOfSlowJob(CConnection* conn)
    {
        port->Line().Expect(Tg97(1, "L10000"), Tg97(1, "D10000"), 100);
        CommResTp rec;
        double before = ThreadCpuMs();
        EXPECT_EQ(Do(conn, "L10000", rec, 5000), 0u);
        return ThreadCpuMs() - before;
    }
};

} // namespace

TEST_F(JobExchange, RequestIsFramedAndThePayloadReturned)
{
    CConnection* conn = Conn97();
    std::string request = Tg97(1, "L10000");
    ExpectResync();
    port->Line().Expect(request, "xyz" + Tg97(1, "D10003abc"), 5);
    CommResTp rec;
    EXPECT_EQ(Do(conn, "L10000", rec), 0u);
    EXPECT_EQ(Reply(rec), "D10003abc") << "noise dropped, payload only";
    EXPECT_EQ(port->Line().Written(), Resync() + request);
    EXPECT_EQ(rec.m_UserValue & 0xFF, 1u) << "reply address in the context";
}

TEST_F(JobExchange, ReplyInPiecesIsCollected)
{
    CConnection* conn = Conn97();
    // The gap between the pieces is this thread's: on a loaded machine it
    // may well pass the port's usual 20 ms of silence within a reply.
    port->SetMaxIdleTime(10000);
    std::string reply = Tg97(1, "D10003abc");
    ExpectResync();
    port->Line().ExpectSilence(Tg97(1, "L10000"));
    sys::Event ev(true, false);
    CommResTp rec2(&ev);
    ASSERT_EQ(conn->StartJob("L10000", 6, nullptr, rec2, 10000, nullptr), 0u);
    ASSERT_TRUE(Eventually([&] { return port->Line().Writes().size() == 2; }));
    // Both pieces from this thread, so they come in order.
    port->Line().Push(reply.substr(0, 5));
    port->Line().Push(reply.substr(5));
    ASSERT_TRUE(ev.Wait(20000));
    EXPECT_EQ(rec2.GetEndResult(), 0u);
    EXPECT_EQ(Reply(rec2), "D10003abc");
}

TEST_F(JobExchange, ThreeBusyRepliesGiveThreeSendsThenBusy)
{
    CConnection* conn = Conn97();
    std::string busy = Tg97(1, "b10000");
    ExpectResync();
    for (int i = 0; i < 3; ++i)
        port->Line().Expect(Tg97(1, "L10000"), busy);
    CommResTp rec;
    EXPECT_EQ(Do(conn, "L10000", rec), kErrDeviceBusy);
    // The resync, then the request's three sends.
    auto times = port->Line().WriteTimes();
    ASSERT_EQ(times.size(), 4u);
    for (int i = 2; i < 4; ++i) {
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count();
        EXPECT_GE(gap, 100) << "busy delay";
        EXPECT_LT(gap, 1000);
    }
    EXPECT_EQ(rec.m_Data.GetSize(), 0u);
}

TEST_F(JobExchange, NoAnswerWithTwoRetriesSendsThreeTelegrams)
{
    CConnection* conn = Conn97();
    // The line's first job, resync and all, with time to spare: a 30 ms
    // job's own time-out leaves a loaded machine no time for the resync.
    ExpectResync();
    port->Line().Expect(Tg97(1, "L00000"), Tg97(1, "a00000"));
    CommResTp first;
    ASSERT_EQ(Do(conn, "L00000", first, 10000), 0u);
    CommResTp rec;
    auto start = SteadyClock::now();
    EXPECT_EQ(Do(conn, "L10000", rec, 30), kErrReplyTimeout);
    EXPECT_EQ(port->Line().Writes(), (std::vector<std::string>{Resync(), Tg97(1, "L00000"), Tg97(1, "L10000"),
                                                               Tg97(1, "L10000"), Tg97(1, "L10000")}));
    // Three deadlines of 30 ms plus twice the idle time (20 ms).
    EXPECT_GE(MsSince(start), 3 * 70);
}

TEST_F(JobExchange, CorruptChecksumIsRetriedThenReported)
{
    CConnection* conn = Conn97();
    std::string good = Tg97(1, std::string("R10001") + '\x95');
    ASSERT_EQ(good.substr(good.size() - 4, 3), "058");
    std::string wrong = good;
    wrong[good.size() - 4] = '1';
    ExpectResync();
    for (int i = 0; i < 3; ++i)
        port->Line().Expect({}, wrong);
    CommResTp rec;
    EXPECT_EQ(Do(conn, "L10000", rec), kErrTgCorrupt);
    EXPECT_EQ(port->Line().Writes().size(), 1u + 3u) << "the resync and three sends";

    std::string blank = good;
    blank[good.size() - 4] = ' ';
    port->Line().Expect({}, blank);
    CommResTp ok;
    EXPECT_EQ(Do(conn, "L10000", ok), 0u);
    EXPECT_EQ(Reply(ok), std::string("R10001") + '\x95');
}

TEST_F(JobExchange, WritesWithoutProgressAreBounded)
{
    // Accepted writes that write nothing, and writes that fail at once:
    // the tenth of either ends the job.
    for (auto mode : {TestPort::WriteMode::NothingWritten, TestPort::WriteMode::FailAtOnce}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SetUp();
        CConnection* conn = Conn97();
        port->SetWriteMode(mode);
        CommResTp rec;
        EXPECT_EQ(Do(conn, "L10000", rec), kErrWriteFailed);
        EXPECT_EQ(port->Sends(), 10);
        TearDown();
    }
}

TEST_F(JobExchange, PendingWritesComplete)
{
    for (auto mode : {TestPort::WriteMode::Pending, TestPort::WriteMode::SelfCompleting}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SetUp();
        CConnection* conn = Conn97();
        port->SetWriteMode(mode, 20);
        ExpectResync();
        port->Line().Expect(Tg97(1, "L10000"), Tg97(1, "D10000"));
        CommResTp rec;
        // The reply comes while the write is still pending: the job takes
        // it once the write completes, not at its time-out.
        const auto start = SteadyClock::now();
        EXPECT_EQ(Do(conn, "L10000", rec, 10000), 0u);
        EXPECT_LT(MsSince(start), 5000);
        EXPECT_EQ(Reply(rec), "D10000");
        TearDown();
    }
}

namespace {

// Starts a job whose write never completes, cancels it and gives its end
// result; the job is to end within `waitMs` of the cancel.
uint32_t CancelAPendingWrite(TestPort& port, CConnection* conn, uint32_t waitMs)
{
    port.SetWriteMode(TestPort::WriteMode::PendingForever);
    sys::Event ev(true, false);
    CommResTp rec(&ev);
    EXPECT_EQ(conn->StartJob("L10000", 6, nullptr, rec, 200, nullptr), 0u);
    EXPECT_TRUE(Eventually([&] { return port.Sends() == 1; }));
    EXPECT_TRUE(Eventually([&] { return rec.CancelJob() == 0; }));
    const bool ended = ev.Wait(waitMs);
    EXPECT_TRUE(ended) << "the job did not end after its cancel";
    // The record lives here: the job must not outlive it.
    if (!ended)
        ev.Wait(30000);
    return rec.GetEndResult();
}

} // namespace

TEST_F(JobExchange, CancelWhileAWriteIsPending)
{
    EXPECT_EQ(CancelAPendingWrite(*port, Conn97(), 2000), kErrCancelled);
    EXPECT_GE(port->Cancels(), 1) << "the port's I/O was cancelled";
}

namespace {

// The lock of a job, as a derived class sees it.
struct JobLockOf : CJob {
    static sys::CriticalSection& Of(CJob& job) { return job.*(&JobLockOf::m_CS); }
};

// A port whose I/O cancel notes whether another thread could take the
// running job's lock meanwhile.
class CancelProbePort : public TestPort {
public:
    ~CancelProbePort() override { Destroy(); }
    int CancelIO() override
    {
        if (CJob* job = GetActJob()) {
            sys::CriticalSection& lock = JobLockOf::Of(*job);
            std::thread other([&] {
                bool taken = lock.TryLockFor(2000);
                if (taken)
                    lock.Unlock();
                jobLockFree.store(taken ? 1 : 0);
            });
            other.join();
        }
        return TestPort::CancelIO();
    }
    std::atomic<int> jobLockFree{-1};
};

} // namespace

TEST_F(JobExchange, ThePortsIoCancelRunsWithoutTheJobLock)
{
    auto* probe = new CancelProbePort;
    port.reset(probe);
    ASSERT_EQ(port->Init(nullptr), 0u);
    EXPECT_EQ(CancelAPendingWrite(*port, Conn97(), 10000), kErrCancelled);
    EXPECT_EQ(probe->jobLockFree.load(), 1);
}

TEST_F(JobExchange, CancelWhileWaitingForTheReplyEndsAtOnce)
{
    CConnection* conn = Conn97();
    ExpectResync();
    sys::Event ev(true, false);
    CommResTp rec(&ev);
    ASSERT_EQ(conn->StartJob("L10000", 6, nullptr, rec, 60000, nullptr), 0u);
    // The request is out once the resync was answered.
    ASSERT_TRUE(Eventually([&] { return port->Line().Writes().size() == 2; }));
    EXPECT_EQ(rec.CancelJob(), 0u);
    // Not at its reply time-out of a minute: only a job that misses the
    // cancel takes this long.
    ASSERT_TRUE(ev.Wait(30000));
    EXPECT_EQ(rec.GetEndResult(), kErrCancelled);
}

TEST_F(JobExchange, VdEWNackIsRepeatedOnceThenReported)
{
    OpenPort();
    auto* conn = new TestConnection;
    ASSERT_EQ(conn->Init(port.get(), 49ul, 5, 0), 0u);
    port->AddConn(conn);
    EXPECT_EQ(port->GetCharForRcvdEvent(), 0x16);
    const std::string nack("\x10\x01\x05\x06\x16", 5);
    port->Line().Expect({}, nack);
    port->Line().Expect({}, nack);
    CommResTp rec(nullptr, nullptr, 0x53);
    EXPECT_EQ(conn->DoJob("\x01\x02", 2, nullptr, rec, 100, nullptr), kErrVdEWNotAccepted);
    auto times = port->Line().WriteTimes();
    ASSERT_EQ(times.size(), 2u);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(times[1] - times[0]).count(), 50);

    // A frame whose two length bytes differ, twice.
    const std::string bad("\x68\x03\x04\x68\x08\x05\x01\x0E\x16", 9);
    port->Line().Expect({}, bad);
    port->Line().Expect({}, bad);
    CommResTp rec2(nullptr, nullptr, 0x53);
    EXPECT_EQ(conn->DoJob("\x01\x02", 2, nullptr, rec2, 100, nullptr), kErrVdEWBadFrame);
}

TEST_F(JobExchange, AutomaticModeIsRefusedWhileAJobIsQueued)
{
    CConnection* conn = Conn97();
    CommResTp running, queued;
    ASSERT_EQ(conn->StartJob("L10000", 6, nullptr, running, 60000, nullptr), 0u);
    ASSERT_TRUE(Eventually([&] { return port->Line().Writes().size() == 1; }));
    ASSERT_EQ(conn->StartJob("L10000", 6, nullptr, queued, 60000, nullptr), 0u);
    auto* mode = new CAutoMode(conn);
    EXPECT_EQ(conn->ActivateAutoMode(mode, true), kErrJobsQueued);
    EXPECT_EQ(mode->Destroy(), 0u);
    // The records outlive the jobs.
    port.reset();
    EXPECT_EQ(queued.GetEndResult(), kErrPortDestroyed);
}

TEST_F(JobHandOff, CancelWhileTheCallerSpinsEndsTheJob)
{
    // The cancel comes as soon as the request is on the line, mostly while
    // the caller still spins; it must end the job either way.
    CConnection* conn = Conn97();
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        port->Line().ExpectSilence();
        CommResTp rec;
        auto done = std::async(std::launch::async, [&] { return Do(conn, "L10000", rec, 60000); });
        ASSERT_TRUE(Eventually([&] { return port->Line().Writes().size() == static_cast<size_t>(i + 1); }));
        ASSERT_TRUE(Eventually([&] { return rec.CancelJob() == 0; }));
        ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(done.get(), kErrCancelled);
    }
}

TEST_F(JobHandOff, OnOneCpuNothingSpinsAndJobsRun)
{
    testsupport::OnOneCpu pinned;
    ASSERT_TRUE(pinned.Ok());
    // A port made now has its thread on the same CPU.
    TearDown();
    SetUp();
    CConnection* conn = Conn97();
    ASSERT_TRUE(Eventually([] { return !sys::SpinAllowed(); })) << "a single CPU allows no spinning";
    EXPECT_FALSE(sys::SpinUntil([] { return false; }, 1000000)) << "and the spin gives up at once";
    RunQuickJobs(conn, 200);
    EXPECT_LT(CallerCpuMsOfSlowJob(conn), 20.0) << "the waiting caller sleeps";
}

TEST_F(JobHandOff, AWaitingCallerSpinsOnlyBriefly)
{
    CConnection* conn = Conn97();
    RunQuickJobs(conn, 200);
    // Spinning is bounded to a fraction of a millisecond, then the caller
    // sleeps for the rest of the job.
    EXPECT_LT(CallerCpuMsOfSlowJob(conn), 20.0);
    sys::SetSpinEnabled(false);
    RunQuickJobs(conn, 50);
    EXPECT_LT(CallerCpuMsOfSlowJob(conn), 20.0);
    sys::SetSpinEnabled(true);
}
