// Port open, close and cancel jobs, the factory and the port's life.
#include "Comm/AutoMode.h"
#include "Comm/CommLib.h"
#include "Comm/CommResults.h"
#include "Comm/ObjRegistry.h"
#include "Comm/PexilSerialPort.h"
#include "Comm/SysSerialPort.h"
#include "Comm/TCPPort.h"
#include "common/PortFixture.h"
#include "platform/sys/Clock.h"
#include "testsupport/OwnProcess.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <set>

using namespace comm;
using commtest::PortFixture;
using commtest::TestConnection;
using commtest::TestPort;
using testsupport::Eventually;
using testsupport::MsSince;
using testsupport::SteadyClock;

// The 50 ms opening delay leaves time to look at the job while it runs. The start returns 0 at
// once, and the end result stays kStatusRunning until the opening is over.
TEST_F(PortFixture, OpenJobReportsOpeningThenSucceeds)
{
    port->SetOpenDelay(50);
    sys::Event ev(true, false);
    std::atomic<uint32_t> status{0};
    CommResTp rec(&ev, &status);
    ASSERT_EQ(port->StartOpenJob(rec, "x"), 0u);
    EXPECT_EQ(status.load(), kStatusOpening);
    EXPECT_TRUE(ev.IsSet()) << "a status change wakes the caller";
    EXPECT_EQ(rec.GetEndResult(), kStatusRunning);
    // The handle is kept past the end of the job, because the test uses it again below, when it no
    // longer names the current job.
    JobHndlTp openHandle = rec.GetHandle();
    EXPECT_EQ(openHandle.JobType(), JT_PortOpen);
    EXPECT_EQ(openHandle.Owner(), port->GetObjId());

    // A second open meanwhile is refused and leaves the first alone.
    CommResTp second;
    // A refusal is reported twice, as the return value and as the end result of the record, so a
    // caller that looks only at the record also sees an end.
    EXPECT_EQ(port->StartOpenJob(second, "y"), kErrPortJobPending);
    EXPECT_EQ(second.GetEndResult(), kErrPortJobPending);
    EXPECT_EQ(port->Open("z"), kErrPortJobPending);
    EXPECT_EQ(port->Init(nullptr), kErrPortInitialized);
    // A handle that is not the port's current job.
    EXPECT_EQ(port->CancelJob(JobHndlTp(port->GetObjId(), JT_PortOpen)), kErrNotCurrentJob);

    ASSERT_TRUE(Eventually([&] { return rec.GetEndResult() != kStatusRunning; }));
    EXPECT_EQ(rec.GetEndResult(), 0u);
    EXPECT_EQ(status.load(), kStatusIdle);
    EXPECT_TRUE(port->IsOpen());
    EXPECT_EQ(port->CancelJob(openHandle), kErrNotCurrentJob) << "stale handle";
    // The same call gives a different code now: kErrPortJobPending while the open was running,
    // kErrPortInUse once the port is open.
    EXPECT_EQ(port->StartOpenJob(second, "y"), kErrPortInUse);
}

// The first status change already wakes a waiting caller, so Open has to go by the end result.
// With a delay of 30 ms, returning at the first wake would find the port still opening.
TEST_F(PortFixture, SynchronousOpenWaitsForTheEndNotTheFirstStatus)
{
    port->SetOpenDelay(30);
    EXPECT_EQ(port->Open("x"), 0u);
    EXPECT_TRUE(port->IsOpen());
    PortState state;
    port->Status(state);
    EXPECT_EQ(state, PortState::Open);
    EXPECT_EQ(port->Close(), 0u);
    EXPECT_EQ(port->GetState(), Closed);
}

TEST_F(PortFixture, CancelOpenAndRefuseCancelOfClose)
{
    // With a delay of 10000 ms the open cannot end by itself within the test, so the end result
    // seen below has to come from the cancel.
    port->SetOpenDelay(10000);
    CommResTp rec;
    ASSERT_EQ(port->StartOpenJob(rec, "x"), 0u);
    // A return of 0 means that the cancel was accepted. The record gets kErrCancelled afterwards,
    // which is why the test waits before it reads the result.
    EXPECT_EQ(rec.CancelJob(), 0u);
    ASSERT_TRUE(Eventually([&] { return rec.GetEndResult() != kStatusRunning; }));
    EXPECT_EQ(rec.GetEndResult(), kErrCancelled);
    EXPECT_EQ(port->GetState(), Closed);

    port->SetOpenDelay(0);
    OpenPort();
    // The long delay keeps the close as the current job, so both cancels meet a running close and
    // not a finished one.
    port->SetCloseDelay(10000);
    CommResTp close;
    ASSERT_EQ(port->StartCloseJob(close), 0u);
    EXPECT_EQ(close.CancelJob(), kErrCannotCancel);
    EXPECT_EQ(port->CancelJob(JobHndlTp()), kErrCannotCancel) << "empty handle: the current job";
}

TEST_F(PortFixture, OpenAndCloseRefusals)
{
    // One record serves all three refused starts. Each refusal overwrites its end result, so
    // kErrPortNotOpen is replaced by kErrPortNotInitialized further down.
    CommResTp rec;
    EXPECT_EQ(port->StartCloseJob(rec), kErrPortNotOpen);
    EXPECT_EQ(rec.GetEndResult(), kErrPortNotOpen);

    TestPort uninit;
    EXPECT_EQ(uninit.StartOpenJob(rec, "x"), kErrPortNotInitialized);
    EXPECT_EQ(rec.GetEndResult(), kErrPortNotInitialized);
    EXPECT_EQ(uninit.StartCloseJob(rec), kErrPortNotInitialized);
    // The empty handle stands for whatever job is current. With none there is nothing to cancel
    // and the call succeeds, whereas a handle that names another job gives kErrNotCurrentJob.
    EXPECT_EQ(port->CancelJob(JobHndlTp()), 0u) << "no current job";
}

TEST_F(PortFixture, CloseRefusedWhileAnAutomaticCycleRuns)
{
    OpenPort();
    TestConnection* conn = AddConnection();
    auto* mode = new CAutoMode(conn);
    ASSERT_EQ(conn->ActivateAutoMode(mode, true), 0u);
    ASSERT_EQ(mode->EnableTransfer(CAutoMode::OptMethod1), 0u);
    // No real transfer takes place here. Setting the state to 1 by hand, with the optimised
    // transfer enabled, is enough for the port to count a cycle as running.
    mode->SetState(1);
    CommResTp rec;
    EXPECT_EQ(port->StartCloseJob(rec), kErrAutoCycleRuns);
    EXPECT_EQ(rec.GetEndResult(), kErrAutoCycleRuns);
    EXPECT_TRUE(port->IsOpen());
    // New jobs are refused as well while an optimised cycle runs.
    CommResTp job;
    EXPECT_EQ(conn->StartJob("a", 1, nullptr, job, 100, nullptr), kErrAutoCycleRuns);
    EXPECT_EQ(job.GetEndResult(), kErrAutoCycleRuns);
    // State and transfer are both put back before the last Close, which must now return 0 on the
    // port that refused it a moment ago.
    mode->SetState(0);
    mode->DisableTransfer(nullptr);
    EXPECT_EQ(port->Close(), 0u);
}

// StartOpenJobEx cuts the address at "<<". From " 123 << NoSuchScript " the port's own part comes
// back trimmed as "123", even though the script is not found. An address without "<<" comes back
// untouched, blanks included.
TEST_F(PortFixture, OpenWithScriptCallThatCannotBeFound)
{
    struct ExPort : TestPort {
        // Every port class stops the thread before its parts go.
        ~ExPort() override { Destroy(); }
        // The forwarding method hands the split-off part back to the test, where an ordinary
        // StartOpenJob has no parameter for it.
        uint32_t OpenEx(CommResTp& rec, const char* address, std::string& own)
        {
            return StartOpenJobEx(rec, address, own);
        }
    } ex;
    ASSERT_EQ(ex.Init(nullptr), 0u);
    CommResTp rec;
    std::string own;
    EXPECT_EQ(ex.OpenEx(rec, " 123 << NoSuchScript ", own), kErrScriptNotFound);
    EXPECT_EQ(rec.GetEndResult(), kErrScriptNotFound);
    EXPECT_EQ(own, "123");
    // The failed call left no pending job behind, so the same port accepts the next open.
    EXPECT_EQ(ex.OpenEx(rec, " 123 ", own), 0u);
    EXPECT_EQ(own, " 123 ");
}

TEST_F(PortFixture, DestroyingAnOpenIdlePortIsQuick)
{
    OpenPort();
    AddConnection();
    AddConnection();
    // The address is kept only for the PortValid check. After the reset it must not be
    // dereferenced.
    TestPort* raw = port.get();
    auto start = SteadyClock::now();
    port.reset();
    // Well under the 1000 ms a refusing connection is given, with room for a loaded machine.
    EXPECT_LT(MsSince(start), 500);
    EXPECT_FALSE(CPort::PortValid(raw));
}

TEST_F(PortFixture, DestroyWakesAThreadWaitingInAPortStep)
{
    // The opening step would last 60000 ms. A destruction within one second therefore shows that
    // the wait was interrupted and did not run out.
    port->SetOpenDelay(60000);
    CommResTp rec;
    ASSERT_EQ(port->StartOpenJob(rec, "x"), 0u);
    auto start = SteadyClock::now();
    port.reset();
    EXPECT_LT(MsSince(start), 1000);
}

TEST_F(PortFixture, ARefusingConnectionIsDetachedAfterABoundedWait)
{
    // On the fake clock the port's wait for the connection is counted and not really slept, so the
    // test can ask for the full 1000 ms without taking that long.
    sys::FakeClock clock;
    sys::ScopedClock scoped(clock);
    OpenPort();
    TestConnection* conn = AddConnection();
    conn->refuse = true;
    port.reset();
    EXPECT_GE(clock.SleptMs(), 1000u);
    EXPECT_TRUE(CConnection::ConnValid(conn));
    CommResTp rec;
    EXPECT_EQ(conn->StartJob("a", 1, nullptr, rec, 10, nullptr), kErrState) << "no port any more";
    // The connection has outlived its port and nothing else will remove it. It has to stop
    // refusing first, or its own Destroy would not return 0.
    conn->refuse = false;
    EXPECT_EQ(conn->Destroy(), 0u);
}

// This is a plain TEST without the fixture, because the comparison wants exactly the two ports
// made here. A fixture's port would be a third entry in the list.
TEST(PortRegistry, LivePortsAndIds)
{
    auto a = std::make_unique<TestPort>();
    auto b = std::make_unique<TestPort>();
    std::vector<CPort*> ports;
    CPort::GetAllPorts(ports);
    EXPECT_EQ(std::set<CPort*>(ports.begin(), ports.end()), (std::set<CPort*>{a.get(), b.get()}));
    EXPECT_NE(a->GetObjId(), b->GetObjId());
    EXPECT_FALSE(CPort::PortOpen(a.get()));
    CPort* gone = b.get();
    // PortValid must answer false for an address whose object is gone, as well as for null.
    b.reset();
    EXPECT_FALSE(CPort::PortValid(gone));
    EXPECT_FALSE(CPort::PortValid(nullptr));
}

namespace {
// Both counters are set to zero before each case, so a count of 1 means that this one call made
// the port.
int g_sysMade = 0;
int g_pexilMade = 0;
CPort* MakeSys()
{
    ++g_sysMade;
    return new TestPort;
}
CPort* MakePexil()
{
    ++g_pexilMade;
    return new TestPort;
}
// Counting stand-ins for the serial classes, and the test port.
struct Registered {
    // The library's own serial classes use the same two names, so they are taken out before the
    // counting functions go in.
    Registered()
    {
        CPort::UnregisterPortClass("CSYSSERIALPORT");
        CPort::UnregisterPortClass("CPEXILSERIALPORT");
        CPort::RegisterPortClass("CSYSSERIALPORT", MakeSys);
        CPort::RegisterPortClass("CPEXILSERIALPORT", MakePexil);
        CPort::RegisterPortClass("CTESTPORT", TestPort::Create);
    }
    // The library's classes are registered again here, since other tests in the same process
    // expect the real ones.
    ~Registered()
    {
        CPort::UnregisterPortClass("CSYSSERIALPORT");
        CPort::UnregisterPortClass("CPEXILSERIALPORT");
        CPort::UnregisterPortClass("CTESTPORT");
        CSysSerialPort::RegisterClass();
        CPexilSerialPort::RegisterClass();
    }
};
} // namespace

TEST(PortFactory, TheLibrarysOwnClassesAreKnown)
{
    struct Case {
        const char* name;
        const char* config;
        bool serial;
    } cases[] = {{"Serial", "PortID=COM1, Baudrate=9600", true},
                 {"sysserialport", "PortID=/dev/null, Baudrate=19200", true},
                 {"TCP", "Service=5100", false},
                 {"ctcpport", "Service=5100", false}};
    for (const Case& c : cases) {
        CPort* made = nullptr;
        ASSERT_EQ(CPort::CreateAndInitPort(c.name, c.config, made), 0u) << c.name;
        // The factory hands ownership to the caller. Taking it before the checks means that the
        // port is deleted in each round, whatever the checks say.
        std::unique_ptr<CPort> owner(made);
        EXPECT_EQ(dynamic_cast<CSysSerialPort*>(made) != nullptr, c.serial) << c.name;
        EXPECT_EQ(dynamic_cast<CTCPPort*>(made) != nullptr, !c.serial) << c.name;
    }
}

TEST(PortFactory, ClassNamesWithoutRegisteredClassesAreUnknown)
{
    for (const char* name : {"Modem", "x", ""}) {
        // The pointer starts with a value that is not null, so the check below shows that a
        // failing call clears it.
        CPort* p = reinterpret_cast<CPort*>(1);
        EXPECT_EQ(CPort::CreateAndInitPort(name, "PortID=COM1", p), kErrNoSuchPortClass) << name;
        EXPECT_EQ(p, nullptr);
    }
    // A null name is a parameter error, while the empty name in the loop is merely an unknown
    // class.
    CPort* p = nullptr;
    EXPECT_EQ(CPort::CreateAndInitPort(nullptr, "", p), kErrParam);
}

TEST(PortFactory, SerialChoosesTheClassFromThePortId)
{
    // The generic serial names look at the value of the PortID key, whatever its case and the
    // blanks or tabs around "=". "portid\t=\tPEXIL2" after a comma selects the Pexil class.
    // "Comment=PortID is not Pexil" contains both words but has no such key, so it gives the
    // system class, as does a null configuration.
    Registered reg;
    struct Case {
        const char* name;
        const char* config;
        int sys;
        int pexil;
    } cases[] = {
        {"serial", "PortID = Pexil1:3", 0, 1},
        {"SERIAL", "Baudrate=9600, portid\t=\tPEXIL2", 0, 1},
        {"CSerialPort", "PortID=COM1", 1, 0},
        {"Serial", nullptr, 1, 0},
        {"Serial", "Comment=PortID is not Pexil", 1, 0},
    };
    for (const auto& c : cases) {
        g_sysMade = g_pexilMade = 0;
        CPort* made = nullptr;
        ASSERT_EQ(CPort::CreateAndInitPort(c.name, c.config, made), 0u) << c.name;
        std::unique_ptr<CPort> owner(made);
        EXPECT_EQ(g_sysMade, c.sys) << c.config;
        EXPECT_EQ(g_pexilMade, c.pexil) << c.config;
        EXPECT_TRUE(made->IsInitialized());
    }
    CPort* made = nullptr;
    EXPECT_EQ(CPort::CreateAndInitPort("Modem", "", made), kErrNoSuchPortClass);
    // The short name "test" finds the class registered as "CTESTPORT": case is ignored, and the
    // leading C and the trailing PORT may be left out.
    EXPECT_EQ(CPort::CreateAndInitPort("test", nullptr, made), 0u);
    std::unique_ptr<CPort> owner(made);
    EXPECT_NE(dynamic_cast<TestPort*>(made), nullptr);
}

TEST(PortFactory, FailingInitLeavesNoPort)
{
    Registered reg;
    CPort* made = reinterpret_cast<CPort*>(1);
    // Not a key = value entry.
    EXPECT_NE(CPort::CreateAndInitPort("Test", "1=2", made), 0u);
    EXPECT_EQ(made, nullptr);
    // A null pointer alone would not show that the half-made port was deleted. The list of live
    // ports does.
    std::vector<CPort*> ports;
    CPort::GetAllPorts(ports);
    EXPECT_TRUE(ports.empty());
}

TEST(PortInit, ConfigurationKeysSetPropertyFlags)
{
    TestPort p;
    // A value of 1 sets the flag of its key and 0 clears it, so of the two flags masked below only
    // kPropEcho remains.
    ASSERT_EQ(p.Init("OutputCopiedToInput=1, ASCIIConversionNeeded=0"), 0u);
    EXPECT_EQ(p.GetPropertyFlags() & (CPort::kPropEcho | CPort::kPropAsciiConversion), CPort::kPropEcho);
    EXPECT_EQ(p.GetState(), Closed);
    p.SetASCIIConversionNeededFlag();
    EXPECT_TRUE(p.GetPropertyFlags() & CPort::kPropAsciiConversion);
    // A negative character is not kept but stored as 0.
    p.SetCharForRcvdEvent(-5);
    EXPECT_EQ(p.GetCharForRcvdEvent(), 0);
}

// The release acts once per process, and the library is not used after it.
TEST(CommLib, ReleaseTwiceDoesNothingTheSecondTime)
{
    testsupport::ExpectPassesInOwnProcess([] {
        auto create = [](CPort*, int) -> CConnection* { return new CConnection; };
        ASSERT_EQ(CConnection::LinkSemantic(200, create), 0u);
        ReleaseCommAPI();
        EXPECT_EQ(CConnection::GetCreateConnFct(200), nullptr);
        // The same number is linked again as a probe: the first release removed the function, and
        // a second one that did any work would remove it once more.
        ASSERT_EQ(CConnection::LinkSemantic(200, create), 0u);
        ReleaseCommAPI();
        EXPECT_NE(CConnection::GetCreateConnFct(200), nullptr) << "the second release did nothing";
        EXPECT_FALSE(GetCommModulePath().empty());
    });
}
