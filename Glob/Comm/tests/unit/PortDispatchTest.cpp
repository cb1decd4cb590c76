// The port thread serving connections: queued jobs, the turns of remote
// clients' jobs, automatic modes, cancelling, broken lines, closing and
// destroying while jobs run.
#include "Comm/AutoMode.h"
#include "Comm/CommResults.h"
#include "Comm/Job.h"
#include "Comm/RedirConnection.h"
#include "common/PortFixture.h"
#include "common/Recorders.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace comm;
using commtest::PortFixture;
using commtest::TestConnection;
using testsupport::Eventually;
using testsupport::MsSince;
using testsupport::SteadyClock;

namespace {

// Runs jobs through a real port thread against a scripted line. A test says what the line answers,
// starts jobs on connections and polls their result records until these leave the running state;
// the bytes written to the line then show which jobs were sent and in what order. To have jobs
// queued at a known moment, a test first lets one job occupy the thread with a late or missing
// reply and waits until its request is on the line. Only then does it queue, cancel, close or
// destroy.
std::string Reply(const CommResTp& rec)
{
    return std::string(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize());
}

// An error ends a job just as a reply does, so callers still have to check the end result itself.
bool Done(const CommResTp& rec) { return rec.GetEndResult() != kStatusRunning; }

// Waits until the port thread has gone once more through a whole turn of its
// loop (looked for work, found none, woke for its idle work): what it would
// have done in that turn, it has done.
bool PortTurnPassed(commtest::TestPort& port)
{
    // One idle call is not enough: it may belong to a turn that had already looked for work before
    // the trigger. The second one can only follow a complete turn.
    for (int turn = 0; turn < 2; ++turn) {
        // Read before the trigger, so that an idle call that follows at once is still counted as
        // new.
        int idle = port.IdleCalls();
        port.TriggerPortEv(0);
        if (!Eventually([&] { return port.IdleCalls() > idle; }))
            return false;
    }
    return true;
}

} // namespace

TEST_F(PortFixture, DoJobSendsTheRequestAndReturnsTheReply)
{
    OpenPort();
    TestConnection* conn = AddConnection();
    port->Line().Expect("ping", "pong", 10);
    commtest::RecordingTarget target;
    WndMsgTp wnd{&target, 77};
    CommResTp rec;
    EXPECT_EQ(conn->DoJob("ping", 4, nullptr, rec, 2000, &wnd), 0u);
    EXPECT_EQ(Reply(rec), "pong");
    EXPECT_EQ(port->Line().Written(), "ping");
    EXPECT_EQ(rec.GetEvent(), nullptr) << "the event DoJob made is gone again";
    auto msgs = target.Msgs();
    // Only the last message is checked below, so there must be at least one; how many came before
    // it is left open.
    ASSERT_FALSE(msgs.empty());
    EXPECT_EQ(msgs.back().wParam & 0xFFFF, 1000u);
    EXPECT_EQ(static_cast<uint32_t>(msgs.back().lParam) & 0xFFFF, 1000u);
}

TEST_F(PortFixture, StartJobOnAClosedPortQueuesNothing)
{
    TestConnection* conn = AddConnection();
    sys::Event ev(true, false);
    CommResTp rec(&ev);
    // A refused start still completes the record and sets its event, so a caller that waits on the
    // event without looking at the return value does not hang.
    EXPECT_EQ(conn->StartJob("a", 1, nullptr, rec, 100, nullptr), kErrPortNotOpen);
    EXPECT_EQ(rec.GetEndResult(), kErrPortNotOpen);
    EXPECT_TRUE(ev.IsSet());
    EXPECT_EQ(conn->NrOfJobsWaiting(), 0);
}

TEST_F(PortFixture, ConnectionsAreServedInTurn)
{
    OpenPort();
    TestConnection* a = AddConnection(1);
    TestConnection* b = AddConnection(2);
    // The first job holds the thread until its reply comes, so the others
    // are all queued when the turns are decided.
    port->Line().Expect("a1", "r", 50);
    for (const char* req : {"b1", "a2", "b2"})
        port->Line().Expect(req, "r");
    CommResTp a1, a2, b1, b2;
    ASSERT_EQ(a->StartJob("a1", 2, nullptr, a1, 2000, nullptr), 0u);
    // The first job must have left the queue before the others are added, or it would take part in
    // the turns that are being tested.
    ASSERT_TRUE(Eventually([&] { return a->NrOfJobsWaiting() == 0; }));
    ASSERT_EQ(a->StartJob("a2", 2, nullptr, a2, 2000, nullptr), 0u);
    ASSERT_EQ(b->StartJob("b1", 2, nullptr, b1, 2000, nullptr), 0u);
    ASSERT_EQ(b->StartJob("b2", 2, nullptr, b2, 2000, nullptr), 0u);
    ASSERT_TRUE(Eventually([&] { return Done(a1) && Done(a2) && Done(b1) && Done(b2); }));
    // a2 was queued before b1, yet b1 is sent first: after a1 the turn passes to the other
    // connection, then back to a2, then to b2.
    EXPECT_EQ(port->Line().Written(), "a1b1a2b2");
    EXPECT_TRUE(port->Line().Unexpected().empty());
}

namespace {

// A job of `conn` started for the remote client of `link` (none: a local job).
uint32_t StartFor(CConnection& conn, CRedirConnection* link, const std::string& req, CommResTp& rec, uint32_t ms)
{
    return conn.StartJob(req.data(), static_cast<uint32_t>(req.size()), nullptr, rec, ms, nullptr, -1, -1, false, link,
                         0);
}

} // namespace

TEST_F(PortFixture, JobsOfRemoteClientsTakeTurnsByLinkAndLocalJobsShareOneTurn)
{
    OpenPort();
    TestConnection* conn = AddConnection();
    CRedirConnection linkA, linkB;
    // Three parties take turns here: linkA, linkB and all local jobs together. The first two
    // rounds give a1 b1 l1 and a2 b2 l2; then only linkA has a job left, so a3 comes last although
    // it was queued third.
    const std::vector<std::string> served = {"a1", "b1", "l1", "a2", "b2", "l2", "a3"};
    // The first job holds the thread until its reply comes, so the others
    // are all queued when their turns come; they are answered at once.
    port->Line().Expect("h", "r", 500);
    // Any request gets the same answer, so the script prescribes no order and the written bytes
    // alone decide the test.
    port->Line().SetResponder([](const std::string&) { return std::string("r"); });
    CommResTp hold;
    ASSERT_EQ(StartFor(*conn, nullptr, "h", hold, 5000), 0u);
    ASSERT_TRUE(Eventually([&] { return port->Line().Written() == "h"; }));
    // In the order they are queued.
    const std::pair<CRedirConnection*, std::string> jobs[] = {{&linkA, "a1"}, {&linkA, "a2"}, {&linkA, "a3"},
                                                              {&linkB, "b1"}, {&linkB, "b2"}, {nullptr, "l1"},
                                                              {nullptr, "l2"}};
    // A job writes to the record it was started with, so the record must stay at its address. Held
    // by pointer, the records do not move when the vector grows.
    std::vector<std::unique_ptr<CommResTp>> recs;
    for (const auto& [link, req] : jobs) {
        recs.push_back(std::make_unique<CommResTp>());
        ASSERT_EQ(StartFor(*conn, link, req, *recs.back(), 5000), 0u) << req;
    }
    ASSERT_TRUE(Eventually([&] { return std::all_of(recs.begin(), recs.end(), [](auto& r) { return Done(*r); }); }));
    std::string order = "h";
    for (const std::string& req : served)
        order += req;
    EXPECT_EQ(port->Line().Written(), order) << "one job a link a turn, in the order the links came";
    for (const auto& r : recs)
        EXPECT_EQ(r->GetEndResult(), 0u);
}

TEST_F(PortFixture, RemoteClientsJobNotStartedWithinItsTimeOutEndsUnsent)
{
    OpenPort();
    TestConnection* conn = AddConnection();
    CRedirConnection link;
    // The thread is busy for about 1000 ms, far beyond the 50 ms of the jobs "late" and "local".
    // Both have therefore outwaited their time-out when their turn could come, and only the link
    // tells them apart.
    port->Line().Expect("h", "r", 1000);
    port->Line().SetResponder([](const std::string&) { return std::string("r"); });
    CommResTp hold, late, local, fresh;
    ASSERT_EQ(StartFor(*conn, nullptr, "h", hold, 5000), 0u);
    ASSERT_TRUE(Eventually([&] { return port->Line().Written() == "h"; }));
    ASSERT_EQ(StartFor(*conn, &link, "late", late, 50), 0u);
    // A local job's caller waits for it however long it was queued.
    ASSERT_EQ(StartFor(*conn, nullptr, "local", local, 50), 0u);
    ASSERT_EQ(StartFor(*conn, &link, "fresh", fresh, 5000), 0u);
    ASSERT_TRUE(Eventually([&] { return Done(hold) && Done(late) && Done(local) && Done(fresh); }));
    EXPECT_EQ(late.GetEndResult(), kErrReplyTimeout);
    // The job was never sent, so its record must not hold any reply bytes either.
    EXPECT_EQ(late.m_Data.GetSize(), 0u);
    EXPECT_EQ(local.GetEndResult(), 0u);
    EXPECT_EQ(fresh.GetEndResult(), 0u);
    // The late job ended while the first ran and was never sent; the other
    // two take their links' turns.
    const std::string written = port->Line().Written();
    EXPECT_TRUE(written == "hlocalfresh" || written == "hfreshlocal") << written;
    EXPECT_EQ(conn->NrOfJobsWaiting(), 0);
}

TEST_F(PortFixture, CancellingQueuedAndRunningJobs)
{
    OpenPort();
    TestConnection* conn = AddConnection();
    TestConnection* other = AddConnection();
    port->Line().ExpectSilence("run");
    CommResTp running, queued;
    ASSERT_EQ(conn->StartJob("run", 3, nullptr, running, 60000, nullptr), 0u);
    // Waiting for its reply (a job that has been taken but not started yet
    // cannot be cancelled).
    ASSERT_TRUE(Eventually([&] { return port->Line().Written() == "run"; }));
    ASSERT_EQ(conn->StartJob("q", 1, nullptr, queued, 60000, nullptr), 0u);

    // A handle counts only on the connection that started the job; the refused call leaves the job
    // queued, as the successful cancel after it shows.
    EXPECT_EQ(other->CancelJob(queued.GetHandle()), kErrParam) << "handle of another connection";
    // A job still in the queue is ended within the call, so its result can be read at once. The
    // running one below is ended by the port thread and has to be waited for.
    EXPECT_EQ(queued.CancelJob(), 0u);
    EXPECT_EQ(queued.GetEndResult(), kErrCancelled);
    EXPECT_EQ(conn->NrOfJobsWaiting(), 0);

    auto start = SteadyClock::now();
    EXPECT_EQ(running.CancelJob(), 0u);
    ASSERT_TRUE(Eventually([&] { return Done(running); }));
    EXPECT_EQ(running.GetEndResult(), kErrCancelled);
    EXPECT_EQ(running.m_Data.GetSize(), 0u);
    // The job's own time-out is 60000 ms, so an end within a second can only come from the cancel.
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(port->Line().Written(), "run");
}

TEST_F(PortFixture, EnabledAutomaticModeHoldsBackQueuedJobs)
{
    OpenPort();
    TestConnection* held = AddConnection(1);
    TestConnection* free = AddConnection(2);
    auto* mode = new CAutoMode(held);
    ASSERT_EQ(held->ActivateAutoMode(mode, true), 0u);
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptNone), 0u);
    port->Line().Expect("f", "r");
    port->Line().Expect("h", "r");
    CommResTp h, f;
    ASSERT_EQ(held->StartJob("h", 1, nullptr, h, 2000, nullptr), 0u);
    ASSERT_EQ(free->StartJob("f", 1, nullptr, f, 2000, nullptr), 0u);
    ASSERT_TRUE(Eventually([&] { return Done(f); }));
    EXPECT_EQ(f.GetEndResult(), 0u);
    // That f is done does not yet prove that h was passed over, because the thread might merely
    // not have reached it. After a whole further turn, h still waiting means that it is held back.
    ASSERT_TRUE(PortTurnPassed(*port));
    EXPECT_FALSE(Done(h)) << "held back while the mode is enabled";
    EXPECT_EQ(mode->DisableTransfer(nullptr), 0u);
    auto start = SteadyClock::now();
    ASSERT_TRUE(Eventually([&] { return Done(h); }));
    EXPECT_LT(MsSince(start), 1000) << "disabling wakes the port";
    EXPECT_EQ(h.GetEndResult(), 0u);
    EXPECT_EQ(port->Line().Written(), "fh");
    // Disabling the transfer does not remove the mode: the connection still has one and refuses a
    // second.
    EXPECT_EQ(held->ActivateAutoMode(new CAutoMode(held), true), kErrState);
}

namespace {

// A mode that hands out one request.
class OneShotMode : public CAutoMode {
public:
    using CAutoMode::CAutoMode;
    void GetNextRequestToSend(int& enabled, CGlbMem*& request, CommResTp*& record) override
    {
        // The base class goes first because it settles whether the mode is enabled; a request is
        // handed out only if it still is. The given flag keeps the same request from being sent
        // again on the next turn.
        CAutoMode::GetNextRequestToSend(enabled, request, record);
        if (enabled && !given) {
            given = true;
            m_Request.SetSize(0);
            m_Request.AddTail("auto", 4);
            // The port gets pointers to the mode's own buffer and record, not copies, so both must
            // stay untouched until the request has been processed.
            request = &m_Request;
            record = &m_CommRes;
        }
    }
    // The flag is atomic because the test polls it while the port thread is at work.
    void RequestProcessed() override { processed = true; }
    CommResTp& Record() { return m_CommRes; }
    bool given = false;
    std::atomic<bool> processed{false};
};

} // namespace

TEST_F(PortFixture, AutomaticModeRequestRunsAsAJob)
{
    OpenPort();
    TestConnection* conn = AddConnection();
    auto* mode = new OneShotMode(conn);
    ASSERT_EQ(conn->ActivateAutoMode(mode, true), 0u);
    port->Line().Expect("auto", "data");
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptNone), 0u);
    // Waiting for this call rather than for the record makes sure that the mode has been told as
    // well; the record must be complete by then.
    ASSERT_TRUE(Eventually([&] { return mode->processed.load(); }));
    EXPECT_EQ(mode->Record().GetEndResult(), 0u);
    EXPECT_EQ(Reply(mode->Record()), "data");
    mode->DisableTransfer(nullptr);
}

namespace {

class CountingConnection : public TestConnection {
public:
    // Counts the call and passes it on, so the connection still does its normal handling of a
    // broken line.
    void NotifyLineBroken(uint32_t code) override
    {
        ++told;
        CConnection::NotifyLineBroken(code);
    }
    std::atomic<int> told{0};
};

} // namespace

TEST_F(PortFixture, BrokenLineEndsRunningAndQueuedJobsAndTellsOnce)
{
    OpenPort();
    auto* conn = AddConnection<CountingConnection>();
    port->Line().ExpectSilence("run");
    // One job waits for its reply and three are still queued, so the break has to reach jobs in
    // both states.
    CommResTp running, q[3];
    ASSERT_EQ(conn->StartJob("run", 3, nullptr, running, 60000, nullptr), 0u);
    ASSERT_TRUE(Eventually([&] { return port->Line().Written() == "run"; }));
    for (auto& rec : q)
        ASSERT_EQ(conn->StartJob("q", 1, nullptr, rec, 60000, nullptr), 0u);
    port->BreakLine(kErrLineBroken);
    ASSERT_TRUE(Eventually([&] { return Done(running) && Done(q[0]) && Done(q[1]) && Done(q[2]); }));
    EXPECT_EQ(running.GetEndResult(), kErrLineBroken);
    for (auto& rec : q)
        EXPECT_EQ(rec.GetEndResult(), kErrLineBroken);
    // A second notification would come from a later turn of the port thread, so the count is read
    // only after one has passed. It stays at one although four jobs ended.
    ASSERT_TRUE(PortTurnPassed(*port));
    EXPECT_EQ(conn->told.load(), 1);
    CommResTp late;
    // The line stays broken for later callers: a new job is refused with the same code instead of
    // being queued.
    EXPECT_EQ(conn->StartJob("x", 1, nullptr, late, 100, nullptr), kErrLineBroken);
}

TEST_F(PortFixture, CloseWhileAJobRunsCompletesBothRecords)
{
    OpenPort();
    TestConnection* conn = AddConnection();
    port->Line().Expect("run", "r", 80);
    CommResTp job;
    ASSERT_EQ(conn->StartJob("run", 3, nullptr, job, 2000, nullptr), 0u);
    // The close has to arrive while the job is on the line; the 80 ms before the reply leave time
    // for that.
    ASSERT_TRUE(Eventually([&] { return port->Line().Written() == "run"; }));
    sys::Event ev(true, false);
    CommResTp close(&ev);
    // The return value only says that the close was accepted. Its outcome arrives in the record,
    // after the running job has had its reply.
    ASSERT_EQ(port->StartCloseJob(close), 0u);
    ASSERT_TRUE(Eventually([&] { return Done(job) && Done(close); }));
    EXPECT_EQ(job.GetEndResult(), 0u) << "the job keeps its own result";
    EXPECT_EQ(Reply(job), "r");
    EXPECT_EQ(close.GetEndResult(), 0u);
    EXPECT_EQ(port->GetState(), Closed);
}

TEST_F(PortFixture, DestroyWhileAJobWaitsForItsReply)
{
    OpenPort();
    TestConnection* conn = AddConnection();
    port->Line().ExpectSilence("run");
    CommResTp running, queued;
    ASSERT_EQ(conn->StartJob("run", 3, nullptr, running, 60000, nullptr), 0u);
    ASSERT_TRUE(Eventually([&] { return port->Line().Written() == "run"; }));
    ASSERT_EQ(conn->StartJob("q", 1, nullptr, queued, 60000, nullptr), 0u);
    auto start = SteadyClock::now();
    // The records are read right after this without polling: all jobs must have ended when the
    // destructor returns, because nothing would complete them later.
    port.reset();
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(running.GetEndResult(), kErrPortDestroyed);
    EXPECT_EQ(queued.GetEndResult(), kErrPortDestroyed);
    // The connection goes with its port, so the pointer serves only as a value to look up here and
    // must not be followed.
    EXPECT_FALSE(CConnection::ConnValid(conn));
}

TEST_F(PortFixture, DestroyingAConnectionWhoseJobRuns)
{
    OpenPort();
    TestConnection* conn = AddConnection();
    port->Line().ExpectSilence("run");
    CommResTp running, queued;
    ASSERT_EQ(conn->StartJob("run", 3, nullptr, running, 60000, nullptr), 0u);
    ASSERT_TRUE(Eventually([&] { return port->Line().Written() == "run"; }));
    ASSERT_EQ(conn->StartJob("q", 1, nullptr, queued, 60000, nullptr), 0u);
    // The call must return only after the port thread has let go of the running job, which still
    // uses the connection. For that reason both results are checked below without waiting.
    EXPECT_EQ(conn->Destroy(), 0u);
    // The running job has ended before the connection went away.
    EXPECT_EQ(running.GetEndResult(), kErrCancelled);
    EXPECT_EQ(queued.GetEndResult(), kErrCancelled);
    EXPECT_EQ(port->NrOfConnections(), 0);
    EXPECT_TRUE(port->PortIdle());
}

namespace {

// A job whose cancel flag is set while it finishes (as a port that is
// destroyed at that moment does).
class LateCancelJob : public CJob {
public:
    using CJob::CJob;

protected:
    // Finishing begins when the reply is already in, so a flag set before the base class runs is
    // the latest possible cancel.
    void Do_Finishing(CStackCS& lock) override
    {
        SetCancelFlag();
        CJob::Do_Finishing(lock);
    }
};

class LateCancelConnection : public TestConnection {
public:
    // Overriding the creation of jobs is enough to have the port run this kind; DoJob is used
    // unchanged.
    CJob* CreateJob(bool temp) override { return new LateCancelJob(temp); }
};

} // namespace

TEST_F(PortFixture, ACancelAfterTheReplyKeepsTheResult)
{
    OpenPort();
    auto* conn = AddConnection<LateCancelConnection>();
    port->Line().Expect("x", "y");
    CommResTp rec;
    // The return value is 0 and not the cancel code: once the reply has arrived, the flag no
    // longer changes the result.
    EXPECT_EQ(conn->DoJob("x", 1, nullptr, rec, 2000, nullptr), 0u);
    EXPECT_EQ(Reply(rec), "y");
}

TEST_F(PortFixture, JobWithoutReplyTimesOut)
{
    OpenPort();
    TestConnection* conn = AddConnection();
    port->Line().ExpectSilence("x");
    CommResTp rec;
    auto start = SteadyClock::now();
    EXPECT_EQ(conn->DoJob("x", 1, nullptr, rec, 30, nullptr), kErrReplyTimeout);
    // Reply time-out plus twice the port's idle time (20 ms).
    EXPECT_GE(MsSince(start), 60);
}

TEST_F(PortFixture, PlainConnectionsFromTheFactory)
{
    CConnection* made = nullptr;
    // Semantic 18 makes the R4x0 connection (its own tests).
    EXPECT_EQ(port->CreateConn(8, 1, 0, made), kErrNoConnection);
    EXPECT_EQ(port->CreateConn(99, 1, 0, made), kErrNotSupported) << "protocol not available";
    // Neither failed call may leave a half-made connection registered with the port.
    EXPECT_EQ(port->NrOfConnections(), 0);
    ASSERT_EQ(port->CreateConn(80, 5, 0, made), 0u);
    int id = 0;
    made->GetInfo(id);
    EXPECT_EQ(id, 80);
    EXPECT_EQ(port->GetConnection(), made);
    // Creating a connection does not make it the active one; that takes the explicit call that
    // follows.
    EXPECT_EQ(port->GetActiveConnection(), nullptr);
    made->SetActiveInformation(true, nullptr);
    EXPECT_EQ(port->GetActiveConnection(), made);
    EXPECT_EQ(port->GetCharForRcvdEvent(), 3);

    auto create = [](CPort*, int) -> CConnection* { return new TestConnection; };
    ASSERT_EQ(CConnection::LinkSemantic(8, create), 0u);
    // The same call gave kErrNoConnection above, when no class was linked for 8. Now the class is
    // found, and the call fails at the protocol instead.
    ASSERT_EQ(port->CreateConn(8, 1, 0, made), kErrNotSupported) << "linked class, protocol 8 unknown";
    // The link is kept by the class and not by this port, so left in place it would change what
    // other tests get for 8.
    CConnection::UnlinkSemantic(8);
}
