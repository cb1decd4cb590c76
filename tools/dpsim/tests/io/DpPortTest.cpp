// The DP port on the simulated master library.
#include "DpTestSupport.h"

#include "Comm/CommLib.h"
#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"

#include <cstdlib>
#include <memory>

using namespace comm;

namespace {

// The factory's raw pointer goes straight into the unique_ptr, which destroys the port. A refused
// configuration gives a null pointer, with the reason in `rc`.
std::unique_ptr<CPort> MakePort(const char* cfg, uint32_t& rc)
{
    CPort* made = nullptr;
    rc = CPort::CreateAndInitPort("ProfiBusDP", cfg, made);
    return std::unique_ptr<CPort>(made);
}

// The cast is unchecked: pass a non-null port that MakePort created as "ProfiBusDP".
CProfiBusDPPort& Dp(const std::unique_ptr<CPort>& port) { return static_cast<CProfiBusDPPort&>(*port); }

TEST_F(DpTest, BoardTwoWithReadWriteSlavesAndASecondPortOnIt)
{
    uint32_t rc = 0;
    auto port = MakePort("BoardNr=2, ReadWriteDevices=3 4", rc);
    ASSERT_EQ(rc, 0u);
    ASSERT_TRUE(port);
    EXPECT_TRUE(sim.BoardInitialised(2));
    auto init = sim.LastInit(2);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->modes[3], DPN_MODE_READ_WRITE);
    EXPECT_EQ(init->modes[4], DPN_MODE_READ_WRITE);
    EXPECT_EQ(init->modes[5], DPN_MODE_NONE);
    // No slave above 8: the length covers 0 to 8.
    EXPECT_EQ(init->length, 9);
    EXPECT_EQ(Dp(port).HighestSlave(), 8);

    // The first port still holds board 2, so the factory refuses the second and hands back no
    // object. Destroying the first port resets the board, which is why the reset comes before the
    // last check.
    auto second = MakePort("BoardNr=2", rc);
    EXPECT_EQ(rc, kErrDPBoardInUse);
    EXPECT_FALSE(second);
    port.reset();
    EXPECT_FALSE(sim.BoardInitialised(2));
}

// `result` is the code Init must return. `initResult` is not compared with Init's return; zero
// just adds the direct InitDP check for that case.
struct BoardCase {
    const char* cfg;
    uint32_t initResult;
    uint32_t result;
};

class DpBoardTest : public DpTest, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(DpBoardTest, BoardNumbersOutsideOneToFourAreRefused)
{
    CProfiBusDPPort port;
    EXPECT_EQ(port.Init(GetParam().cfg), GetParam().result);
    // InitDP alone for the numbers that Init lets through.
    if (GetParam().initResult == 0) {
        CProfiBusDPPort direct;
        EXPECT_EQ(direct.InitDP(nullptr, nullptr, 0, 0), kErrDPBoard);
    }
}

// 0 and 5 are readable numbers outside the range, while 300, -1 and x already fail as board
// values. The last case names no board: 256 does not fit a slave address, so the address error is
// expected instead.
INSTANTIATE_TEST_SUITE_P(Boards, DpBoardTest,
                         ::testing::Values(BoardCase{"BoardNr=0", 0, kErrDPBoard},
                                           BoardCase{"BoardNr=300", kErrDPBoard, kErrDPBoard},
                                           BoardCase{"BoardNr=-1", kErrDPBoard, kErrDPBoard},
                                           BoardCase{"BoardNr=x", kErrDPBoard, kErrDPBoard},
                                           BoardCase{"BoardNr=5", 0, kErrDPBoard},
                                           BoardCase{"ReadWriteDevices=3 256", kErrDPSlaveAddr, kErrDPSlaveAddr}));

// The list parses with 200 in it, but that address does not count towards the highest slave: 40
// does, giving a length of 40 + 1 = 41. The first InitDP argument is the read-only list, the
// second the read-write one.
TEST_F(DpTest, HighestSlaveAboveEightSetsTheLength)
{
    CByteArrayEx ro;
    ASSERT_EQ(ro.FromString("3 40 200"), 0u);
    CProfiBusDPPort port;
    ASSERT_EQ(port.InitDP(&ro, nullptr, 1, 0), 0u);
    EXPECT_EQ(sim.LastInit(1)->length, 41);
    EXPECT_EQ(sim.LastInit(1)->modes[40], DPN_MODE_READ);
    EXPECT_EQ(port.HighestSlave(), 40);
}

// Output modules add up and input modules add nothing: 0x23 gives 4 bytes and 0x13 none, so slave
// 3 has 4 and slave 6 has 0. 0x63 counts words, 4 of them making 8 bytes. Slave 5 describes its 4
// bytes with two configuration bytes.
TEST_F(DpTest, OutputLengthsComeFromTheConfigurationBytes)
{
    sim.AddSlave(1, 3, 5715, {0x23, 0x13});
    sim.AddSlave(1, 4, 5715, {0x63});
    sim.AddSlave(1, 5, 5715, {0x80, 0x41});
    sim.AddSlave(1, 6, 5715, {0x13});
    CByteArrayEx rw;
    ASSERT_EQ(rw.FromString("3 4 5 6 7"), 0u);
    CProfiBusDPPort port;
    // Slave 7 is listed but was never added, and the init still succeeds; its output length is
    // then 0. Addresses 126 and 200 also give 0, not an error.
    ASSERT_EQ(port.InitDP(nullptr, &rw, 1, 0), 0u);
    EXPECT_EQ(port.SlvOutLen(3), 4);
    EXPECT_EQ(port.SlvOutLen(4), 8);
    EXPECT_EQ(port.SlvOutLen(5), 4);
    EXPECT_EQ(port.SlvOutLen(6), 0);
    EXPECT_EQ(port.SlvOutLen(7), 0); // no slave answers its configuration
    EXPECT_EQ(port.SlvOutLen(126), 0);
    EXPECT_EQ(port.SlvOutLen(200), 0);
}

TEST_F(DpTest, IdleDelayOutsideItsRangeBecomesOneSecond)
{
    // Each round needs its own port: the one before is destroyed at the end of the round and frees
    // board 1 for the next InitDP. 500 and 10000 are kept as given, 200 and 20000 fall back to
    // 1000.
    for (auto [given, kept] : {std::pair{200u, 1000u}, {20000u, 1000u}, {500u, 500u}, {10000u, 10000u}}) {
        CProfiBusDPPort port;
        ASSERT_EQ(port.InitDP(nullptr, nullptr, 1, given), 0u);
        EXPECT_EQ(port.IdleDelay(), kept) << given;
    }
}

TEST_F(DpTest, BusTimeFromTheBusParameters)
{
    CProfiBusDPPort port;
    // Before InitDP there are no bus parameters to read, so the default of 1000 applies.
    // Afterwards the bit times are turned into milliseconds at 750000 bits a second, with integer
    // division dropping the rest.
    EXPECT_EQ(port.MaxIdleTime(), 1000u);
    ASSERT_EQ(port.InitDP(nullptr, nullptr, 1, 0), 0u);
    EXPECT_EQ(port.MaxIdleTime(), dpsim::kDpBusBitTimes * 1000u / 750000u);
}

// The port is a member, so it is still alive when DpTest::TearDown releases the API and clears the
// simulator, and is destroyed after that.
class DpIoTest : public DpTest {
protected:
    void SetUp() override
    {
        // The base goes first: it clears the simulator, which would otherwise lose the slave added
        // next, and sets the library that Init loads.
        DpTest::SetUp();
        slave = &sim.AddSlave(1, 3, 5715, {0x27, 0x1F}); // 8 out, 16 in
        ASSERT_EQ(port.Init("BoardNr=1, ReadWriteDevices=3"), 0u);
        ASSERT_EQ(port.Open(""), 0u);
    }
    CProfiBusDPPort port;
    dpsim::Slave* slave = nullptr;
};

// Five bytes for eight outputs are padded with zeros, yet `written` reports the five given. Nine
// bytes exceed the eight and set `written` to 0. Slave 4 exists neither in the configuration nor
// on the bus, so it is an address error, unlike slave 3 once it goes offline.
TEST_F(DpIoTest, SendFillsTheOutputLengthAndReportsTheBytesGiven)
{
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    uint32_t written = 0;
    ASSERT_EQ(port.Send(data, 5, written, nullptr, 3), 0u);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(slave->Outputs(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0}));
    const uint8_t big[9] = {};
    EXPECT_EQ(port.Send(big, 9, written, nullptr, 3), kErrDPTooLong);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(port.Send(data, 5, written, nullptr, 4), kErrDPSlaveAddr);
    EXPECT_EQ(port.Send(data, 5, written, nullptr, 126), kErrDPSlaveAddr);
    EXPECT_EQ(port.Send(nullptr, 5, written, nullptr, 3), kErrParam);
    slave->SetOnline(false);
    EXPECT_EQ(port.Send(data, 5, written, nullptr, 3), kErrDPSlaveOffline);
}

// Three bytes are set but all 16 configured inputs are delivered, since the length comes from the
// slave's configuration. A buffer of 4 cannot take them, so the result is 1 and no bytes are
// counted.
TEST_F(DpIoTest, RcvGivesTheWholeInputsOrOneForASmallBuffer)
{
    slave->SetInputs({9, 8, 7});
    uint8_t buffer[32] = {};
    uint32_t got = 0;
    ASSERT_EQ(port.Rcv(buffer, sizeof buffer, got, 3), 0u);
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(buffer[0], 9);
    // Nothing new since: the library's 139.
    EXPECT_EQ(port.Rcv(buffer, sizeof buffer, got, 3), CProfiBusDPDLL::DPEC(DPN_ERR_NO_DATA));
    EXPECT_EQ(got, 0u);
    // New inputs are needed here, or the small-buffer read could end in the no-data result of the
    // read before.
    slave->SetInputs({9});
    EXPECT_EQ(port.Rcv(buffer, 4, got, 3), 1u);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(port.Rcv(buffer, sizeof buffer, got, 4), kErrDPSlaveAddr); // the library's 143
    EXPECT_EQ(port.Rcv(buffer, sizeof buffer, got, 126), kErrDPSlaveAddr);
    slave->SetOnline(false);
    EXPECT_EQ(port.Rcv(buffer, sizeof buffer, got, 3), kErrDPSlaveOffline);
}

TEST_F(DpIoTest, ClosedPortRefusesIo)
{
    ASSERT_EQ(port.Close(), 0u);
    uint8_t buffer[32] = {};
    uint32_t got = 0;
    // Slave and data would be accepted on an open port, so the refusal comes from the port's state
    // alone.
    EXPECT_EQ(port.Send(buffer, 1, got, nullptr, 3), kErrPortNotOpen);
    EXPECT_EQ(port.Rcv(buffer, sizeof buffer, got, 3), kErrPortNotOpen);
    EXPECT_EQ(port.Flush(true, true, 3), kErrPortNotOpen);
}

// The scan needs no Init before it. An ident of -1 matches any slave, and `found` is replaced, not
// appended to: the second result holds 3 once.
TEST_F(DpTest, SlaveAddressesByIdentNumber)
{
    sim.AddSlave(1, 3, 5715, {0x23});
    sim.AddSlave(1, 9, 32945, {0x23});
    sim.AddSlave(1, 70, 5715, {0x23});
    CProfiBusDPPort port;
    std::vector<uint8_t> found;
    ASSERT_EQ(port.GetSlaveAddresses(found, CProfiBusDPPort::kIdentDevice, 1), 0u);
    EXPECT_EQ(found, (std::vector<uint8_t>{3, 70}));
    ASSERT_EQ(port.GetSlaveAddresses(found, -1, 1), 0u);
    EXPECT_EQ(found, (std::vector<uint8_t>{3, 9, 70}));
    EXPECT_FALSE(sim.BoardInitialised(1)); // reset after the scan
    EXPECT_EQ(port.GetSlaveAddresses(found, -1, 5), kErrDPBoard);
}

TEST_F(DpTest, ALibraryThatCannotBeLoadedGives20100)
{
    SetLibrary("no-such-master-library");
    CProfiBusDPPort port;
    EXPECT_EQ(port.Init("BoardNr=1"), kErrDPLoad);
    SetLibrary(settingsDir.Path() + "/missing.so");
    EXPECT_EQ(port.Init("BoardNr=1"), kErrDPLoad);
}

TEST_F(DpTest, APlainNameIsFoundBesideTheCommunicationLibrary)
{
    // The simulator is built into the directory of the communication library.
    SetLibrary("libdpsim");
    CProfiBusDPPort port;
    EXPECT_EQ(port.Init("BoardNr=1"), 0u);
}

// 128 to 152 map onto a run starting at 0x20001, so 152 gives 0x20001 + 24 = 0x20019. Nonzero
// results outside it are added to 0x2F000: 127 is 0x7F and gives 0x2F07F.
TEST(DpResults, LibraryResultsBecomeCodes)
{
    EXPECT_EQ(CProfiBusDPDLL::DPEC(0), 0u);
    EXPECT_EQ(CProfiBusDPDLL::DPEC(128), 0x20001u);
    EXPECT_EQ(CProfiBusDPDLL::DPEC(152), 0x20019u);
    EXPECT_EQ(CProfiBusDPDLL::DPEC(127), 0x2F07Fu);
    EXPECT_EQ(CProfiBusDPDLL::DPEC(153), 0x2F099u);
}

} // namespace

namespace {

// The library stays released for the rest of a process: the release runs
// in a child.
TEST_F(DpTest, ReleasingTheLibraryResetsTheBoardsInUse)
{
    // In this style the child starts the test program afresh and runs this test from its SetUp.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each path leaves by _Exit, with 2 for a failed preparation, 1 for a board still initialised
    // and 0 for success. The port is still alive during the release, so the board is in use at
    // that moment.
    auto release = [this] {
        CProfiBusDPPort port;
        if (port.Init("BoardNr=3") != 0u || !sim.BoardInitialised(3))
            std::_Exit(2);
        ReleaseCommAPI();
        std::_Exit(sim.BoardInitialised(3) ? 1 : 0);
    };
    EXPECT_EXIT(release(), ::testing::ExitedWithCode(0), "");
}

} // namespace
