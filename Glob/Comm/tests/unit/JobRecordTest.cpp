// Job handles, completion records and progress messages.
#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Job.h"
#include "Comm/JobHndl.h"
#include "common/Recorders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

using namespace comm;

TEST(JobHndl, SerialsRunFrom1To65535ThenWrapTo1)
{
    // Under ctest this is the process's first handle (serial 1), so the loop
    // makes exactly the 65535th handle; run with others it starts later.
    JobHndlTp first(7, JT_ConnJob);
    // The starting serial depends on how many handles the process has made before, so the loop
    // takes its base from a real handle instead of assuming 1.
    uint32_t expected = first.Serial();
    ASSERT_GE(expected, 1u);
    // Each pass makes one handle and expects a serial exactly one higher, so a handle made by
    // other code in between would fail the test. Starting from serial 1 it takes 65534 passes.
    while (expected < 65535) {
        JobHndlTp h(7, JT_ConnJob);
        ASSERT_EQ(h.Serial(), ++expected);
    }
    // The handle after 65535 gets 1, not the 0 that a plain 16-bit overflow would give.
    JobHndlTp next(7, JT_ConnJob);
    EXPECT_EQ(next.Serial(), 1);
}

TEST(JobHndl, FieldsAndComparison)
{
    JobHndlTp a(0x12345678, JT_PortOpen);
    JobHndlTp b(0x12345678, JT_PortOpen);
    EXPECT_EQ(a.Owner(), 0x12345678u);
    EXPECT_EQ(a.JobType(), JT_PortOpen);
    // Shifting by 40 and masking with 0xFF isolates bits 40 to 47, which stay zero beside the
    // owner, type and serial.
    EXPECT_EQ((a.Value() >> 40) & 0xFF, 0u) << "reserved bits";
    EXPECT_NE(a, b) << "same owner and type, other serial";
    EXPECT_FALSE(a == b.Value());
    JobHndlTp c;
    EXPECT_TRUE(c.IsEmpty());
    // Assigning the raw value must restore the whole handle, serial included, because two handles
    // with equal owner and type still differ.
    c = a.Value();
    EXPECT_EQ(c, a);
    EXPECT_TRUE(c == a.Value());
}

TEST(CommRes, FreshRecordStateAndRecycle)
{
    sys::Event ev(true, true);
    // 123 is a marker: reading idle afterwards proves that constructing the record wrote to the
    // caller's status variable.
    std::atomic<uint32_t> status{123};
    CommResTp rec(&ev, &status, 42);
    EXPECT_FALSE(ev.IsSet());
    EXPECT_EQ(status.load(), kStatusIdle);
    EXPECT_EQ(rec.GetEndResult(), kNoResultYet);
    EXPECT_EQ(rec.m_UserValue, 42u);
    EXPECT_TRUE(rec.GetHandle().IsEmpty());

    // Taking the record for a job stores the handle and the status together. Until the job ends,
    // GetEndResult reports that running status instead of a result.
    rec.TakeForJob(JobHndlTp(1, JT_ConnJob), kStatusRunning);
    rec.m_Data.AddTail("abc", 3);
    rec.m_Text = "x";
    rec.m_Word1 = 5;
    EXPECT_EQ(status.load(), kStatusRunning);
    EXPECT_EQ(rec.GetEndResult(), kStatusRunning);
    // Ending the job does four things: it keeps the result, sets the event, returns the status to
    // idle and empties the handle, so the record no longer names a job.
    rec.SetEndResult(0x10008);
    EXPECT_TRUE(ev.IsSet());
    EXPECT_EQ(status.load(), kStatusIdle);
    EXPECT_EQ(rec.GetEndResult(), 0x10008u);
    EXPECT_TRUE(rec.GetHandle().IsEmpty());

    // Recycling must clear everything the last job left, the event included; an event still set
    // would end the next wait at once.
    rec.Recycle(9);
    EXPECT_FALSE(ev.IsSet());
    EXPECT_EQ(rec.GetEndResult(), kNoResultYet);
    EXPECT_EQ(rec.m_UserValue, 9u);
    EXPECT_EQ(rec.m_Data.GetSize(), 0u);
    EXPECT_TRUE(rec.m_Text.empty());
    EXPECT_EQ(rec.m_Word1, 0);
}

TEST(CommRes, CancelOnFreshAndDestroyedRecords)
{
    CommResTp fresh;
    EXPECT_EQ(fresh.CancelJob(), kErrCannotCancel);

    // A record whose destructor has run: the storage stays, the record is
    // no longer registered.
    alignas(CommResTp) unsigned char storage[sizeof(CommResTp)];
    sys::Event ev(true, false);
    // Event and status live outside the record, so they can still be checked after its destructor
    // has run.
    std::atomic<uint32_t> status{0};
    auto* rec = new (storage) CommResTp(&ev, &status);
    rec->~CommResTp();
    EXPECT_EQ(rec->CancelJob(), kErrState);
    // 77 is a marker. On a registered record SetEndResult would set the event and SetStatus(120)
    // would store 0xA0078, so an unset event and an unchanged 77 show that the calls did nothing.
    status.store(77);
    rec->SetEndResult(0);
    rec->SetStatus(120);
    rec->Recycle(1);
    EXPECT_FALSE(ev.IsSet()) << "an unregistered record changes nothing";
    EXPECT_EQ(status.load(), 77u);
}

TEST(CommRes, CancelByHandleType)
{
    CommResTp rec;
    struct Case {
        uint8_t type;
        uint32_t expected;
    } cases[] = {
        {JT_RedirTransfer, kErrCannotCancel},
        {99, kErrCannotCancel},
        // Owners that are not live objects have no job left to cancel.
        {JT_PortOpen, kErrCannotCancel},
        {JT_ConnJob, kErrCannotCancel},
        {JT_RemoteCall, kErrCannotCancel},
    };
    for (const auto& c : cases) {
        // Every pass takes the same record again with a new handle, so only the job type differs
        // between the cases.
        rec.TakeForJob(JobHndlTp(0xFFFF0000u, c.type), 0);
        EXPECT_EQ(rec.CancelJob(), c.expected) << int(c.type);
    }
}

TEST(CommRes, PortStatusNumbersBecomeStatusCodes)
{
    sys::Event ev(true, false);
    std::atomic<uint32_t> status{0};
    CommResTp rec(&ev, &status);
    for (uint32_t n : {100u, 120u, 140u}) {
        // The event is reset on each pass, so finding it set proves that this status number woke
        // the waiter. For example, 100 is stored as 0xA0064.
        ev.Reset();
        rec.SetStatus(n);
        EXPECT_EQ(status.load(), 0xA0000u + n);
        EXPECT_TRUE(ev.IsSet());
    }
    ev.Reset();
    rec.SetStatus(kStatusIdle);
    EXPECT_FALSE(ev.IsSet()) << "idle wakes nobody";
}

// A synchronous call started from a wait's pump while an outer call waits
// on the same thread: each record has an event of its own, so the inner
// call's reset leaves the outer call's end standing.
TEST(CommRes, BorrowedEventsOfNestedCallsAreApart)
{
    sys::Event given(true, false);
    CommResTp outer, inner, withEvent(&given);
    sys::Event* outerEvent = nullptr;
    {
        BorrowedRecordEvent outerBorrow(outer);
        outerEvent = &outerBorrow.Get();
        EXPECT_EQ(outer.GetEvent(), outerEvent);
        outerEvent->Set(); // the outer job ends while the inner call runs
        {
            BorrowedRecordEvent innerBorrow(inner);
            EXPECT_NE(&innerBorrow.Get(), outerEvent);
            innerBorrow.Get().Reset();
            // A record that was constructed with an event keeps it: the borrow hands out the
            // record's own event and leaves it in place afterwards.
            BorrowedRecordEvent kept(withEvent);
            EXPECT_EQ(&kept.Get(), &given);
        }
        EXPECT_TRUE(outerEvent->IsSet());
        EXPECT_EQ(inner.GetEvent(), nullptr);
        EXPECT_EQ(withEvent.GetEvent(), &given);
    }
    EXPECT_EQ(outer.GetEvent(), nullptr);
    // Lent again once the outer call has given it back.
    BorrowedRecordEvent again(inner);
    // The inner borrow ended first and the outer one last, and the next borrow receives the event
    // the outer call had used.
    EXPECT_EQ(&again.Get(), outerEvent);
}

TEST(Progress, WordsAsPosted)
{
    // The low ten bits hold the progress and are limited to 1000, while bit 10 passes through.
    // With bit 15 set, the receive word stays as it is, but the send word drops the bit and is
    // then limited: 0x83FF carries 1023, so it is received as 0x83FF and sent as 1000.
    struct Case {
        uint16_t in;
        uint16_t rcv;
        uint16_t send;
    } cases[] = {
        {0, 0, 0},
        {1000, 1000, 1000},
        {1010, 1000, 1000},
        {0x8005, 0x8005, 5},          // blocks counted, total unknown
        {0x0400 | 1010, 0x0400 | 1000, 0x0400 | 1000},
        {0x83FF, 0x83FF, 0x0000 | 1000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressRcvWord(c.in), c.rcv) << c.in;
        EXPECT_EQ(ProgressSendWord(c.in), c.send) << c.in;
    }
}

namespace {
// Makes two CJob members callable from the tests, so a progress message can be sent without
// running a job.
class ProbeJob : public CJob {
public:
    using CJob::SetState;
    using CJob::SendPercentMsg;
};
} // namespace

TEST(Progress, PostedMessageCarriesSerialAndWords)
{
    commtest::RecordingTarget target;
    WndMsgTp wnd{&target, 0x401};
    CommResTp rec;
    JobHndlTp handle(3, JT_ConnJob);
    // The job is never given the handle directly; the serial in the message comes from the record,
    // so the record must be taken first.
    rec.TakeForJob(handle, 0);
    ProbeJob job;
    ASSERT_EQ(job.Setup("x", 1, nullptr, &rec, 100, &wnd, -1, -1), 0u);
    // The first value, 500, arrives in the low half of lParam, and the second, 1010, arrives
    // limited to 1000 in the low half of wParam.
    job.SetProgress(500, 1010);
    job.SendPercentMsg(0);
    auto msgs = target.Msgs();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].message, 0x401u);
    EXPECT_EQ(msgs[0].wParam & 0xFFFF, 1000u);
    EXPECT_EQ(msgs[0].wParam >> 16, 0u);
    EXPECT_EQ(static_cast<uint32_t>(msgs[0].lParam) & 0xFFFF, 500u);
    EXPECT_EQ(static_cast<uint32_t>(msgs[0].lParam) >> 16, handle.Serial());
}

TEST(Progress, NoMessageWithoutRecordOrTarget)
{
    commtest::RecordingTarget target;
    // A message number of 0 counts as no target, even though the target pointer is valid.
    WndMsgTp zeroMsg{&target, 0};
    CommResTp rec;
    ProbeJob job;
    job.Setup("x", 1, nullptr, &rec, 0, &zeroMsg, -1, -1);
    job.SendPercentMsg(0);
    ProbeJob noRecord;
    WndMsgTp wnd{&target, 1};
    noRecord.Setup("x", 1, nullptr, nullptr, 0, &wnd, -1, -1);
    noRecord.SendPercentMsg(0);
    EXPECT_TRUE(target.Msgs().empty());
}

TEST(Job, TerminateFromQueuedCompletesRecordAtOnce)
{
    sys::Event ev(true, false);
    CommResTp rec(&ev);
    ProbeJob job;
    job.Setup("x", 1, nullptr, &rec, 0, nullptr, -1, -1);
    EXPECT_EQ(job.CancelIt(), kErrCannotCancel) << "queued jobs are not cancelled by CancelIt";
    job.TerminateJob(kErrCancelled);
    EXPECT_EQ(job.GetState(), CJob::Finished);
    EXPECT_TRUE(ev.IsSet());
    EXPECT_EQ(rec.GetEndResult(), kErrCancelled);
    // The second call passes 0, which would turn the cancelled result into a success if a finished
    // job could end again.
    job.TerminateJob(0);
    EXPECT_EQ(rec.GetEndResult(), kErrCancelled) << "a finished job stays finished";
}

// A wait pump: what a user-interface thread runs while it waits for a job.
TEST(WaitPump, RunsWhileTheWaitLastsButNotInsideItself)
{
    sys::Event done(true, false), never(true, false);
    // Starting at -1 lets the final check for 0 also prove that the nested wait really ran.
    int pumps = 0, nestedPumps = -1;
    uint32_t nested = 0;
    ScopedWaitPump pump([&] {
        // On the third run the pump itself waits 60 ms on an event nobody sets. That wait must
        // time out with 258 without raising the count, and only then is the outer wait released.
        if (++pumps == 3) {
            const int before = pumps;
            nested = WaitForEvent(&never, 60); // a wait inside the pump
            nestedPumps = pumps - before;
            done.Set();
        }
    });
    EXPECT_EQ(WaitForEvent(&done, sys::kInfinite), 0u);
    EXPECT_EQ(pumps, 3);
    EXPECT_EQ(nested, 258u);
    EXPECT_EQ(nestedPumps, 0) << "no pumping inside the pump";
}

TEST(WaitPump, KeepsTheTimeOutAndEndsWithItsScope)
{
    sys::Event never(true, false), done(true, false);
    int pumps = 0;
    {
        ScopedWaitPump pump([&] {
            if (++pumps == 2)
                done.Set();
        });
        EXPECT_EQ(WaitForEvent(&done, 10000), 0u) << "a timed wait pumps too";
        EXPECT_EQ(pumps, 2);
        // The pump keeps running during this wait, so the lower bound shows that pumping does not
        // cut the time-out short.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForEvent(&never, 120), 258u);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(120));
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_EQ(WaitForEvent(&never, 0), 258u);
    }
    // The count is read after the scope has closed, because the timed wait above went on raising
    // it.
    const int after = pumps;
    EXPECT_EQ(WaitForEvent(&never, 60), 258u);
    EXPECT_EQ(pumps, after) << "no pump once the scope has ended";
}

TEST(WaitPump, IsTheInstallingThreadsOnlyAndASetFromAnotherThreadEndsTheWait)
{
    sys::Event job(true, false), other(true, false);
    std::atomic<int> pumps{0}, foreign{0};
    const std::thread::id self = std::this_thread::get_id();
    // One callback counts its runs by thread, so a pump run on the worker would show up in
    // foreign.
    ScopedWaitPump pump([&] { ++(std::this_thread::get_id() == self ? pumps : foreign); });
    std::atomic<uint32_t> otherResult{1};
    std::thread worker([&] {
        otherResult = WaitForEvent(&other, 80); // no pump here
        // The worker releases the main wait only after seeing a pump run; the deadline keeps it
        // from looping forever if none comes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pumps.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        job.Set();
    });
    EXPECT_EQ(WaitForEvent(&job, 10000), 0u);
    worker.join();
    EXPECT_EQ(otherResult.load(), 258u);
    EXPECT_GE(pumps.load(), 1) << "this thread pumped while the worker waited";
    EXPECT_EQ(foreign.load(), 0);
}
