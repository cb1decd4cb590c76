// The redirector connection on the in-memory port, its link job queued but
// not taken while the port is closed: starting and stopping the link, the
// checks of its operations, and what stopping does with the requests.
#include "Comm/CommResults.h"
#include "Comm/ObjRegistry.h"
#include "Comm/PeerAllowList.h"
#include "Comm/RedirConnection.h"
#include "Comm/RedirResults.h"
#include "common/PortFixture.h"
#include "common/RedirPeer.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace comm;
using namespace commtest;
using testsupport::Eventually;

namespace {

// Each test gets one connection on the fixture's port. Nothing runs on the port until a test calls
// OpenPort, so a started link stays a queued job, and its requests can be counted, cancelled or
// ended without racing the link. Tests that need the link to run open the port themselves.
class RedirConnectionTest : public PortFixture {
protected:
    void SetUp() override
    {
        // The base goes first: InitRedir and AddConn below need its port.
        PortFixture::SetUp();
        conn = new CRedirConnection;
        ASSERT_EQ(conn->InitRedir(port.get(), 0, 0, 0), 0u);
        port->AddConn(conn);
    }
    void TearDown() override
    {
        // The stop must return 0 whether the link is running, was stopped by the test already or
        // was never started. A test that destroys the port sets conn to null, because the
        // connection is gone by then.
        if (conn) {
            EXPECT_EQ(conn->StopDataTransfer(), 0u);
        }
        PortFixture::TearDown();
    }
    CRedirConnection* conn = nullptr; // the port destroys it
    InjectedClock clock_;
};

// A wait of 0 is taken as no wait at all; other values are brought into the range 200 to 5000. So
// 100 sleeps 200 ms, 9000 sleeps 5000 and 500 stays as it is. The fake clock counts the sleep
// instead of spending it.
TEST_F(RedirConnectionTest, StartDataTransferWaitsAtLeast200AndAtMost5000Ms)
{
    sys::FakeClock& clock = clock_.Use();
    struct Case {
        uint32_t ms;
        uint64_t slept;
    };
    for (const Case& c : {Case{0, 0}, Case{100, 200}, Case{9000, 5000}, Case{500, 500}}) {
        // The clock's sum runs on through the cases, so each one is measured as a difference.
        const uint64_t before = clock.SleptMs();
        ASSERT_EQ(conn->StartDataTransfer(c.ms), 0u) << c.ms;
        EXPECT_EQ(clock.SleptMs() - before, c.slept) << c.ms;
        // A second start is refused while the link is up, even though its job is only queued. The
        // stop that follows lets the next case start from a stopped link.
        EXPECT_EQ(conn->StartDataTransfer(c.ms), kErrRedirLinkRunning) << c.ms;
        ASSERT_EQ(conn->StopDataTransfer(), 0u);
    }
}

// Walks through the refusals first and ends with a call that differs from the refused ones only in
// the argument at fault, so that each kErrParam can be put down to that argument.
TEST_F(RedirConnectionTest, RequestsNeedDataAndARunningLink)
{
    CommResTp rec;
    EXPECT_EQ(conn->StartSWDevJob("x", 1, rec, 1000, nullptr, 0, 0, -1), kErrState);
    // A refusal is written to the record as well as returned, so a caller that looks only at the
    // record sees it too.
    EXPECT_EQ(rec.GetEndResult(), kErrState);
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    EXPECT_EQ(conn->StartSWDevJob(nullptr, 1, rec, 1000, nullptr, 0, 0, -1), kErrParam);
    EXPECT_EQ(conn->StartSWDevJob("x", 0, rec, 1000, nullptr, 0, 0, -1), kErrParam);
    EXPECT_EQ(conn->StartPTDevJob("x", 1, nullptr, rec, 1000, nullptr, 0, 1, -1), kErrParam);
    // The full StartJob takes no file and no address above 0.
    EXPECT_EQ(conn->StartJob("x", 1, "file", rec, 1000, nullptr, -17, -1, false, nullptr, 0), kErrParam);
    EXPECT_EQ(conn->StartJob("x", 1, nullptr, rec, 1000, nullptr, 1, -1, false, nullptr, 0), kErrParam);
    // With no file and the address -17 the same call is accepted. The port is closed, so the
    // record stays at running and its handle already names the job type.
    EXPECT_EQ(conn->StartJob("x", 1, nullptr, rec, 1000, nullptr, -17, -1, false, nullptr, 0), 0u);
    EXPECT_EQ(rec.GetEndResult(), kStatusRunning);
    EXPECT_EQ(rec.GetHandle().JobType(), JT_RemoteCall);
}

// The count is the proof: 1 after the start, 0 after the stop, and 1 again after a restart. A
// stale job left in the table would make the last count 2.
TEST_F(RedirConnectionTest, StopTakesALinkJobThatWasNeverRunOutOfTheJobTable)
{
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    EXPECT_EQ(conn->NrOfJobsWaiting(), 1);
    ASSERT_EQ(conn->StopDataTransfer(), 0u);
    EXPECT_FALSE(conn->DataTransferStarted());
    EXPECT_EQ(conn->NrOfJobsWaiting(), 0) << "a forgotten link job would run once the port opens";
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    EXPECT_EQ(conn->NrOfJobsWaiting(), 1);
}

// Covers both kinds of caller: one that only queued a request and looks at its record later, and
// one blocked inside DoSWDevJob on another thread. Stopping has to end both with kErrCancelled.
TEST_F(RedirConnectionTest, StopEndsQueuedRequestsSoThatTheirCallersReturn)
{
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    CommResTp queued;
    ASSERT_EQ(conn->StartSWDevJob("x", 1, queued, 1000, nullptr, 0, 0, -1), 0u);
    CommResTp waited;
    // Starts at running, so any other value means that DoSWDevJob has returned.
    std::atomic<uint32_t> result{kStatusRunning};
    std::thread caller([&] { result = conn->DoSWDevJob("y", 1, waited, 1000, nullptr, 0, 0, -1); });
    // The stop must not overtake the second request. On a stopped link the call would be refused
    // with kErrState instead of being queued and cancelled.
    ASSERT_TRUE(Eventually([&] { return waited.GetEndResult() == kStatusRunning; }));
    ASSERT_EQ(conn->StopDataTransfer(), 0u);
    const bool returned = Eventually([&] { return result.load() != kStatusRunning; });
    if (!returned)
        waited.SetEndResult(0); // let the caller go before failing
    // Joined before the assertion, since a failed ASSERT leaves the function, and destroying a
    // thread that is still joinable terminates the program.
    caller.join();
    ASSERT_TRUE(returned);
    EXPECT_EQ(result.load(), kErrCancelled);
    EXPECT_EQ(queued.GetEndResult(), kErrCancelled);
}

TEST_F(RedirConnectionTest, CancelOfAQueuedRequestEndsIt)
{
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    CommResTp rec;
    ASSERT_EQ(conn->StartSWDevJob("x", 1, rec, 1000, nullptr, 0, 0, -1), 0u);
    uint32_t code = 0;
    // The queued request is what holds the connection. Once it is cancelled, CanBeDestroyed turns
    // true although the link has not been stopped.
    EXPECT_FALSE(conn->CanBeDestroyed(code));
    EXPECT_EQ(code, kErrPortJobPending);
    EXPECT_EQ(conn->CancelRPC(rec.GetHandle()), 0u);
    EXPECT_EQ(rec.GetEndResult(), kErrCancelled);
    EXPECT_EQ(conn->CancelRPC(rec.GetHandle()), kErrCannotCancel) << "gone";
    EXPECT_TRUE(conn->CanBeDestroyed(code));
}

// The write mode is set and both requests are queued before the port opens, so the first send is
// the one refused. The second request shares its error without a send of its own succeeding.
TEST_F(RedirConnectionTest, SendThePortRefusesFailsTheLinkAndEveryRequestAtOnce)
{
    port->SetWriteMode(TestPort::WriteMode::FailAtOnce);
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    CommResTp first;
    CommResTp queued;
    ASSERT_EQ(conn->StartSWDevJob("first", 5, first, 2000, nullptr, 0, 0, -1), 0u);
    ASSERT_EQ(conn->StartSWDevJob("queued", 6, queued, 2000, nullptr, 0, 0, -1), 0u);
    OpenPort();
    ASSERT_TRUE(Eventually([&] { return first.GetEndResult() != kStatusRunning; }));
    ASSERT_TRUE(Eventually([&] { return queued.GetEndResult() != kStatusRunning; }));
    EXPECT_EQ(first.GetEndResult(), kErrOvWriteFailed);
    EXPECT_EQ(queued.GetEndResult(), kErrOvWriteFailed);
    uint32_t code = 0;
    // The failure stays with the port as a broken line, which is why the later request gets the
    // same code straight from StartSWDevJob.
    EXPECT_TRUE(port->LineBroken(code));
    EXPECT_EQ(code, kErrOvWriteFailed);
    CommResTp later;
    EXPECT_EQ(conn->StartSWDevJob("later", 5, later, 2000, nullptr, 0, 0, -1), kErrOvWriteFailed);
    EXPECT_EQ(later.GetEndResult(), kErrOvWriteFailed);
}

TEST_F(RedirConnectionTest, RequestsAfterTheLinkJobEndedEndAtOnce)
{
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    OpenPort();
    // The link job ends without the connection stopping it; the line is whole.
    // (It can be cancelled once it runs.)
    ASSERT_TRUE(Eventually([&] { return port->CancelActJob(port->GetActJob()) == 0; }));
    CommResTp later;
    // The return value is left unchecked because the request races the end of the link job. What
    // counts is that the record ends instead of staying at running.
    conn->StartSWDevJob("later", 5, later, 2000, nullptr, 0, 0, -1);
    ASSERT_TRUE(Eventually([&] { return later.GetEndResult() != kStatusRunning; })) << "nothing would send it";
    // Cancelled with the link, or ended with it while it was being sent.
    const uint32_t result = later.GetEndResult();
    EXPECT_TRUE(result == kErrCancelled || result == kErrRedirJobEnded) << std::hex << result;
    ASSERT_EQ(conn->StopDataTransfer(), 0u);
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    CommResTp again;
    EXPECT_EQ(conn->StartSWDevJob("again", 5, again, 2000, nullptr, 0, 0, -1), 0u) << "a new link takes requests";
    // Before the record goes: the link job reads it.
    ASSERT_EQ(conn->StopDataTransfer(), 0u);
}

// Requests that have not ended count against the bound. With a bound of 2, "a" and "b" fit and "c"
// is refused; cancelling "a" frees its place, and the same record can be used for "c" again.
TEST_F(RedirConnectionTest, RequestsBeyondTheBoundOfTheLinkAreRefused)
{
    conn->SetMaxRequestsPerLink(2);
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    CommResTp recs[3];
    EXPECT_EQ(conn->StartSWDevJob("a", 1, recs[0], 1000, nullptr, 0, 0, -1), 0u);
    EXPECT_EQ(conn->StartSWDevJob("b", 1, recs[1], 1000, nullptr, 0, 0, -1), 0u);
    EXPECT_EQ(conn->StartSWDevJob("c", 1, recs[2], 1000, nullptr, 0, 0, -1), kErrRedirTooManyRequests);
    EXPECT_EQ(recs[2].GetEndResult(), kErrRedirTooManyRequests);
    ASSERT_EQ(conn->CancelRPC(recs[0].GetHandle()), 0u);
    EXPECT_EQ(conn->StartSWDevJob("c", 1, recs[2], 1000, nullptr, 0, 0, -1), 0u) << "room again";
    // Ends what is queued before the records go.
    ASSERT_EQ(conn->StopDataTransfer(), 0u);
}

// A value within range is used as it stands, 0 gives the default, and 100000 is cut to 60000.
TEST_F(RedirConnectionTest, BoundOfTheLinkIsTheMachineSetting)
{
    testsupport::TempDir settingsDir;
    const std::string settings = settingsDir / "settings";
    // Sends the machine settings to a temporary directory, so the test leaves the real ones alone.
    // Declared after the directory, it is undone before the directory is removed.
    testsupport::ScopedEnv env(sys::kMachineSettingsEnv, settings.c_str());
    struct Case {
        long long value;
        uint32_t bound;
    };
    for (const Case& c : {Case{5, 5}, Case{0, CRedirConnection::kDefaultMaxRequests}, Case{100000, 60000}}) {
        auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kRedirectorKey);
        ASSERT_TRUE(key && key->SetInt(CRedirConnection::kMaxRequestsValue, c.value));
        // A new connection for each case, made after the value is written, picks up the setting.
        // The port owns it from AddConn on.
        auto* other = new CRedirConnection;
        ASSERT_EQ(other->InitRedir(port.get(), 0, 0, 0), 0u);
        port->AddConn(other);
        EXPECT_EQ(other->GetMaxRequestsPerLink(), c.bound) << c.value;
    }
}

TEST_F(RedirConnectionTest, LinkOfAPortBeingDestroyedEndsWithoutItsCancel)
{
    // A port that goes sets its terminate flag, then the running job's
    // cancel flag; a cancel set just before the job ran is cleared by its
    // start. The terminate flag alone ends the link.
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    OpenPort();
    // Waits for the running job, so that the terminate flag meets a link at work and not one still
    // in the queue.
    ASSERT_TRUE(Eventually([&] { return port->GetActJob() != nullptr; })) << "the link job runs";
    port->TriggerPortEv(CPort::kEvTerminate);
    const bool ended = Eventually([&] { return port->GetActJob() == nullptr; });
    EXPECT_TRUE(ended) << "the link job went on";
    // Otherwise the port's destruction would wait for it for ever.
    if (!ended)
        port->CancelActJob(port->GetActJob());
}

TEST_F(RedirConnectionTest, PortThatGoesEndsTheRequestsOfALinkItNeverRan)
{
    // The port's thread ends without an open step: nothing took the link
    // job or the request.
    ASSERT_EQ(conn->StartDataTransfer(0), 0u);
    CommResTp rec;
    ASSERT_EQ(conn->StartSWDevJob("x", 1, rec, 1000, nullptr, 0, 0, -1), 0u);
    // The id is read now, since conn dangles once the port is gone. The registry lookup below then
    // shows that the object went too.
    const uint32_t id = conn->GetObjId();
    port.reset();
    conn = nullptr;
    // The code tells the caller that the port went, as opposed to the kErrCancelled of an ordinary
    // stop.
    EXPECT_EQ(rec.GetEndResult(), kErrPortDestroyed);
    EXPECT_FALSE(CCommObjRegistry::Instance().Resolve(id, kObjRedirConnection))
        << "the connection went with the port, not left behind";
}

} // namespace
