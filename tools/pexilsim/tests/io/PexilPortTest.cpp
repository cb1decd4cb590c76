// The PEXILi serial port's device-type handshakes, a card command that is
// never done, and two processes on one simulated card.
#include "PexilTestSupport.h"

#include "Comm/PexiliCard.h"
#include "platform/sys/LockFile.h"
#include "testsupport/ChildProcess.h"

#include <csignal>
#include <string>

using namespace pexiltest;

// Both waits are needed in this order: the four bytes must be on the line before the reply goes
// in, and the job must be seen still running before 0x15 arrives, because that byte completes it
// with result 0.
TEST_F(PexilTest, KorvalRHandshakeSendsBreakAndAddressAndOpensOnNak)
{
    CPort* port = MakePort(LineCfg(3, ", DeviceType=KORVAL R"));
    ASSERT_NE(port, nullptr);
    PendingJob open;
    ASSERT_EQ(port->StartOpenJob(open.record, "300"), 0u);
    ASSERT_TRUE(pexilsim::Card::WaitFor([&] { return card->Sent(3) == std::string("\x02\x2C\x01\x03", 4); }))
        << "300 is 0x012C, low byte first";
    EXPECT_EQ(card->Breaks(3), 1u);
    EXPECT_EQ(open.record.GetEndResult(), comm::kStatusRunning);
    EXPECT_EQ(port->GetState(), Opening);
    ASSERT_TRUE(card->Deliver(3, "\x15"));
    EXPECT_EQ(open.Wait(), 0u);
    EXPECT_TRUE(port->IsOpen());
}

TEST_F(PexilTest, KorvalRRefusedByAckClosesTheLine)
{
    CPort* port = MakePort(LineCfg(3, ", DeviceType=KORVAL R"));
    ASSERT_NE(port, nullptr);
    PendingJob open;
    ASSERT_EQ(port->StartOpenJob(open.record, "300"), 0u);
    // The reply is held back until the whole four-byte frame has gone out, so 0x06 can only be
    // taken as the answer to this handshake.
    ASSERT_TRUE(pexilsim::Card::WaitFor([&] { return card->Sent(3).size() == 4; }));
    ASSERT_TRUE(card->Deliver(3, "\x06"));
    EXPECT_EQ(open.Wait(), 0x3000Cu);
    EXPECT_EQ(port->GetState(), Closed);
    EXPECT_FALSE(card->LineOpen(3));
    EXPECT_EQ(card->Breaks(3), 2u) << "a break on opening and one on closing";
}

TEST_F(PexilTest, RedirectorWithAnAddressOpensAtOnce)
{
    CPort* port = MakePort(LineCfg(2, ", DeviceType=REDIRECTOR"));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->Open("5"), 0u);
    EXPECT_TRUE(port->IsOpen());
    EXPECT_EQ(card->Breaks(2), 0u);
    // No handshake: the only bytes on the line are the calling redirector's
    // announcement, which the open port sends on its own.
    EXPECT_TRUE(pexilsim::Card::WaitFor([&] { return card->Sent(2).size() >= 14; }));
    // Two line-end bytes, ten letters and two more line-end bytes make the 14 that the wait above
    // asks for.
    EXPECT_EQ(card->Sent(2), "\r\nREDIRECTOR\r\n");
}

TEST_F(PexilTest, ACommandTheCardNeverFinishesEndsWithTimeOutAndTheCardGoesOn)
{
    // The fake clock is in place before the port is made, so the card's thread runs on it and time
    // moves only through Advance.
    sys::FakeClock clock(1000);
    sys::ScopedClock useClock(clock);
    CPort* port = MakePort(LineCfg(3));
    ASSERT_NE(port, nullptr);
    // The limit passes on the clock; a clock that stands still ends the
    // command at twenty times the limit in real time.
    for (uint32_t advanceMs : {1000u, 0u}) {
        SCOPED_TRACE(advanceMs);
        // Earlier opens stay in the card's command list, so the second pass has to wait for one
        // more than this count, not for a fixed number.
        const size_t opens = CountOf(1);
        // Armed before the job starts; otherwise the card could answer the open before it is told
        // to swallow it.
        card->SwallowNext(1);
        PendingJob open;
        ASSERT_EQ(port->StartOpenJob(open.record, ""), 0u);
        ASSERT_TRUE(pexilsim::Card::WaitFor([&] { return CountOf(1) == opens + 1; }));
        EXPECT_EQ(open.record.GetEndResult(), comm::kStatusRunning) << "nothing ends before the limit";
        clock.Advance(advanceMs);
        // Wait measures its own 10 s on the system clock, so it still ends in the pass where the
        // fake clock stands still.
        EXPECT_EQ(open.Wait(), 0x10000Bu);
        EXPECT_EQ(port->GetState(), Closed);
        EXPECT_EQ(port->Open(""), 0u) << "the card takes the next command";
        EXPECT_TRUE(card->LineOpen(3));
        EXPECT_EQ(port->Close(), 0u);
    }
    // The threads that read the clock end before it goes.
    ports.clear();
    // TearDown does the same, but only after this body's local clock is destroyed.
    CPexilSerialPort::ReleaseAPI();
}

TEST_F(PexilTest, TwoProcessesNeverShareTheCommandArea)
{
    const std::string peer = testsupport::ProgramDir() + "/pexil_pc";
    // Both children are started before either is read, so their sends can overlap. Each sends 10
    // blocks of 1000 letters, '@' + 1 = 'A' and '@' + 2 = 'B', hence the 10000 of each below.
    testsupport::ChildProcess one({peer, window, "send", "1", "10"});
    testsupport::ChildProcess two({peer, window, "send", "2", "10"});
    EXPECT_EQ(one.ReadLine(60000), "done 0");
    EXPECT_EQ(two.ReadLine(60000), "done 0");
    EXPECT_EQ(card->Overlaps(), 0u);
    EXPECT_EQ(card->Sent(1), std::string(10000, 'A'));
    EXPECT_EQ(card->Sent(2), std::string(10000, 'B'));
}

TEST_F(PexilTest, AKilledHolderFreesTheCardsLock)
{
    // The port is made before the holder starts, since a new card's first status would wait for
    // the lock.
    ASSERT_NE(MakePort(LineCfg(1)), nullptr);
    auto made = CPexilSerialPort::FindCard(kCard);
    ASSERT_TRUE(made);
    testsupport::ChildProcess holder({testsupport::ProgramDir() + "/pexil_pc", window, "hold"});
    ASSERT_EQ(holder.ReadLine(), "held");
    EXPECT_TRUE(sys::LockFile::IsHeld(made->GetLockPath()));
    ::kill(holder.Pid(), SIGKILL);
    // SIGKILL runs no destructors in the holder, so the lock comes free through the process's end
    // alone.
    EXPECT_EQ(made->QueryStatus(), 0u);
    EXPECT_EQ(made->GetStatusWord(), card->StatusWord());
}
