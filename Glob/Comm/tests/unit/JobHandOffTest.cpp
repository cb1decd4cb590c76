// The hand-off between a caller of DoJob and the port thread: a caller that
// spins before it blocks still ends on a cancel, a caller on one CPU never
// spins, and a caller waiting for a slow job burns no CPU beyond the brief
// spin.
#include "Comm/CommResults.h"
#include "Comm/KorQASCIIProtocol.h"
#include "common/PortFixture.h"
#include "platform/sys/Spin.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <time.h>

#include <chrono>
#include <future>
#include <string>

using namespace comm;
using commtest::PortFixture;
using commtest::TestConnection;
using commtest::TestPort;
using testsupport::Eventually;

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

double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The calling thread on its first allowed CPU while the object lives.
class OnOneCpu {
public:
    OnOneCpu()
    {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        ok_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneCpu() { sched_setaffinity(0, sizeof saved_, &saved_); }
    bool Ok() const { return ok_; }

private:
    cpu_set_t saved_{};
    bool ok_ = false;
};

class JobHandOff : public PortFixture {
protected:
    CConnection* Conn97()
    {
        OpenPort();
        auto* conn = new TestConnection;
        EXPECT_EQ(conn->Init(port.get(), 97ul, 1, 0), 0u);
        port->AddConn(conn);
        return conn;
    }
    static uint32_t Do(CConnection* conn, const std::string& payload, CommResTp& rec, uint32_t timeoutMs)
    {
        return conn->DoJob(payload.data(), static_cast<uint32_t>(payload.size()), nullptr, rec, timeoutMs, nullptr);
    }
    // Runs jobs that each get their reply at once.
    void RunQuickJobs(CConnection* conn, int count)
    {
        port->Line().SetResponder([](const std::string&) { return Tg97(1, "D10000"); });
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
    OnOneCpu pinned;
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
