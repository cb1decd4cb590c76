// The PEXILi card through its serial ports on the simulated card: names,
// settings, the open command, chunked sends, receive rings, closing with
// queued sends, and what the card does with a firmware that misbehaves.
#include "PexilTestSupport.h"

#include "Comm/Overlapped.h"
#include "Comm/PexiliCard.h"

#include <string>
#include <vector>

using namespace pexiltest;
using comm::kErrCancelled;
using comm::kStatusPending;

// Checks the driver from both sides: what its ports and overlapped sends report, and what the
// simulated card recorded or holds in its memory. A typical test makes a port, opens it, then
// steers the card by holding transmission, delivering bytes or overwriting memory words. The
// firmware runs on its own thread, so tests wait for a condition before they look at a result that
// comes later. The first test needs no card and covers only names and sizes.
TEST(PexiliCardNames, LockBaseAndRingSizeOfACard)
{
    EXPECT_EQ(CPexiliCard::LockNameFor(0xD0000), "PexiliCmdSemaphored0000");
    EXPECT_EQ(CPexiliCard::RingSizeFor(16, 4), 3796);
    EXPECT_EQ(CPexiliCard::RingSizeFor(32, 8), 3946);
    int line = 0;
    uint32_t address = 0;
    EXPECT_EQ(CPexilSerialPort::ParsePortName("PexilPort3AddrD0000", line, address), 0u);
    EXPECT_EQ(line, 3);
    EXPECT_EQ(address, 0xD0000u);
    for (const char* bad : {"PexilPort9AddrD0000", "PexilPort0AddrD0000", "PexilAddrD0000", "PexilPort3",
                            "PexilPort3Addr", "PexilPort3AddrXYZ"})
        EXPECT_EQ(CPexilSerialPort::ParsePortName(bad, line, address), 0x10000Eu) << bad;
}

TEST_F(PexilTest, ACardAtD0000HasItsLockBaseAndRings)
{
    ASSERT_NE(MakePort(LineCfg(3)), nullptr);
    auto made = CPexilSerialPort::FindCard(kCard);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetLockName(), "PexiliCmdSemaphored0000");
    EXPECT_EQ(made->GetLockPath(), runtimeDir.Path() + "/PexiliCmdSemaphored0000");
    // 0xD0000 less the window's start at 0xC0000.
    EXPECT_EQ(made->GetBaseOffset(), 0x10000u);
    // Four rings of 3796 bytes behind the first 1200 fill 16 KB exactly: 1200 + 4 * 3796 = 16384.
    EXPECT_EQ(made->GetRingSize(), 3796);
    EXPECT_EQ(made->GetStatusWord(), card->StatusWord());
}

TEST_F(PexilTest, InitialisationCodes)
{
    uint32_t rc = 0;
    EXPECT_EQ(MakePort(LineCfg(9), &rc), nullptr);
    EXPECT_EQ(rc, 0x10000Eu) << "line 9";
    // The first port fixes the DPM size for every card.
    AddCard(0xC8000, 32);
    ASSERT_NE(MakePort("PortID=PexilPort1AddrC8000, Baudrate=9600, DPMSize=32", &rc), nullptr) << rc;
    EXPECT_EQ(MakePort(LineCfg(3), &rc), nullptr);
    EXPECT_EQ(rc, 0x100003u) << "DPM 16 after 32";
    EXPECT_EQ(MakePort("PortID=PexilPort1AddrD8000, Baudrate=9600, DPMSize=24", &rc), nullptr);
    EXPECT_EQ(rc, 0x100003u);
    EXPECT_EQ(MakePort("PortID=PexilPort1AddrD8000, Baudrate=9600, NrOfPortsPerCardUsed=9", &rc), nullptr);
    EXPECT_EQ(rc, 0x100004u);
    // 0xF0000 is the first address past the window, which ends at 0xEFFFF.
    EXPECT_EQ(MakePort("PortID=PexilPort1AddrF0000, Baudrate=9600", &rc), nullptr);
    EXPECT_EQ(rc, 0x100005u);
}

TEST_F(PexilTest, AFifthCardIsRefusedAndTheKnownOnesStillServe)
{
    // Four cards of 32 KB; the one at 0xD0000 is the fixture's.
    for (uint32_t address : {0xC0000u, 0xC8000u, 0xD8000u, 0xE0000u})
        AddCard(address, 32);
    uint32_t rc = 0;
    for (const char* id : {"PexilPort1AddrC0000", "PexilPort1AddrC8000", "PexilPort1AddrD0000", "PexilPort1AddrD8000"})
        ASSERT_NE(MakePort(std::string("PortID=") + id + ", Baudrate=9600", &rc), nullptr) << id << " " << rc;
    EXPECT_EQ(MakePort("PortID=PexilPort1AddrE0000, Baudrate=9600", &rc), nullptr);
    EXPECT_EQ(rc, 0x100006u);
    // A second line on a card already in use adds no card, so the limit does not touch it.
    EXPECT_NE(MakePort("PortID=PexilPort2AddrD8000, Baudrate=9600", &rc), nullptr) << rc;
}

TEST_F(PexilTest, Line3At9600_8N1OpensWithTheCardsCommandBytes)
{
    CPort* port = MakePort(LineCfg(3));
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->Open(""), 0u);
    EXPECT_TRUE(port->IsOpen());
    EXPECT_TRUE(card->LineOpen(3));
    std::vector<pexilsim::Command> open;
    std::vector<pexilsim::Command> dtr;
    // The card records every command it carries out, so the two kinds of interest are picked out
    // by type.
    for (const auto& c : card->Commands()) {
        if (c.type == 1)
            open.push_back(c);
        if (c.type == 16)
            dtr.push_back(c);
    }
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].line, 3);
    // Baud code 3 (9600), 8 data bits as 3, one stop bit 0, no parity, no handshake.
    EXPECT_EQ(open[0].data, (std::vector<uint8_t>{3, 3, 0, 0, 0}));
    // The send buffer size, equal to the simulator's 4096, and then the ring size for this card.
    EXPECT_EQ(open[0].param1, 4096);
    EXPECT_EQ(open[0].param2, 3796);
    ASSERT_EQ(dtr.size(), 1u) << "DTR and RTS on after the open";
    EXPECT_EQ(dtr[0].data[0], 3);
    ASSERT_EQ(port->Close(), 0u);
    EXPECT_FALSE(card->LineOpen(3));
}

TEST_F(PexilTest, ALargeSendGoesInChunksAndEndsWhenTheCardHasSentIt)
{
    CPort* port = MakePort(LineCfg(3));
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->Open(""), 0u);
    // Without the hold the simulator would empty its send buffer at each chunk, and the count of
    // 2500 awaited below would never show.
    card->HoldTransmit(3, true);
    std::string data(2500, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    // The pattern repeats every 256 bytes, which does not divide the chunk size of 1000, so
    // swapped chunks would show in the final comparison.
    COverlapped ov(port);
    uint32_t written = 0;
    ASSERT_EQ(ov.Send(data.data(), static_cast<uint32_t>(data.size()), written, -1), kStatusPending);
    ASSERT_TRUE(pexilsim::Card::WaitFor([&] { return card->SendBufCount(3) == 2500; }));
    std::vector<uint16_t> chunks;
    for (const auto& c : card->Commands())
        if (c.type == 4)
            chunks.push_back(c.param1);
    EXPECT_EQ(chunks, (std::vector<uint16_t>{1000, 1000, 500}));

    // Leaves 500 of the 2500 bytes in the card. The wait that follows gives the driver time to see
    // the new count, or the unset event would prove nothing.
    card->Transmit(3, 2000);
    ASSERT_TRUE(WaitRounds(2));
    EXPECT_FALSE(ov.GetEvent().IsSet()) << "500 bytes are still in the card";
    card->Transmit(3, 500);
    ASSERT_TRUE(ov.GetEvent().Wait(5000));
    EXPECT_EQ(ov.GetResult(written, 0), 0u);
    EXPECT_EQ(written, 2500u);
    EXPECT_EQ(card->Sent(3), data);
}

TEST_F(PexilTest, ReceiveRingsWrap)
{
    CPort* port = MakePort(LineCfg(2));
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->Open(""), 0u);
    // One Rcv may bring only part of the data, so the pieces are joined until `count` bytes are
    // there. On a timeout the partial text is returned and the comparison shows what came.
    auto receive = [&](size_t count) {
        std::string got;
        pexilsim::Card::WaitFor([&] {
            char buf[4096];
            uint32_t n = 0;
            port->Rcv(buf, sizeof buf, n, -1);
            got.append(buf, n);
            return got.size() >= count;
        });
        return got;
    };
    // 3000 of the ring's 3796 bytes, then 2000 more that run over its end
    // once the card has freed the first ones.
    std::string first(3000, 'a');
    for (size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(card->Deliver(2, first));
    EXPECT_EQ(receive(first.size()), first);
    // 3000 bytes are more than half of 3796, so the driver has them freed. Before that only 796
    // bytes are free, and Deliver would drop 1204 of the next 2000.
    ASSERT_TRUE(pexilsim::Card::WaitFor([&] { return card->Peek(CPexiliCard::AddrRcvCount(2)) == 0; }))
        << "the card frees what was read beyond half the ring";
    std::string second(2000, '\0');
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<char>('0' + i % 10);
    // Starts at index 3000: 796 bytes reach the ring's end and 1204 go to its start.
    ASSERT_TRUE(card->Deliver(2, second));
    EXPECT_EQ(receive(second.size()), second);
}

TEST_F(PexilTest, ClosingWithThreeSendsQueuedEndsThemCancelled)
{
    CPort* port = MakePort(LineCfg(1));
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->Open(""), 0u);
    // Keeps the sends unfinished, so that each is still pending when the port closes.
    card->HoldTransmit(1, true);
    std::string data(300, 'x');
    std::vector<std::unique_ptr<COverlapped>> ovs;
    for (int i = 0; i < 3; ++i) {
        // Held by pointer, so each object keeps its address while the vector grows.
        ovs.push_back(std::make_unique<COverlapped>(port));
        uint32_t written = 0;
        ASSERT_EQ(ovs.back()->Send(data.data(), static_cast<uint32_t>(data.size()), written, -1), kStatusPending);
    }
    // Closing succeeds although sends are pending; it is the sends that report the cancellation.
    EXPECT_EQ(port->Close(), 0u);
    for (auto& ov : ovs) {
        ASSERT_TRUE(ov->GetEvent().Wait(5000));
        uint32_t bytes = 0;
        EXPECT_EQ(ov->GetResult(bytes, 0), kErrCancelled);
    }
    EXPECT_FALSE(card->LineOpen(1));
}

// Ring words that do not fit the card's 16 KB are not used; once they are
// sound again the bytes come through.
TEST_F(PexilTest, RingWordsOutsideTheCardsMemoryAreNotUsed)
{
    CPort* port = MakePort(LineCfg(4));
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->Open(""), 0u);
    ASSERT_TRUE(card->Deliver(4, "hello"));
    char buf[64];
    uint32_t n = 0;
    std::string got;
    // A good transfer first, so that the later empty reads are due to the bad words alone.
    ASSERT_TRUE(pexilsim::Card::WaitFor([&] {
        port->Rcv(buf, sizeof buf, n, -1);
        got.append(buf, n);
        return got == "hello";
    }));
    // The sound values, kept to be put back after the bad ones.
    const uint16_t offset = card->Peek(CPexiliCard::AddrRingOffset(4));
    const uint16_t oldest = card->Peek(CPexiliCard::AddrOldest(4));
    const uint16_t size = card->Peek(CPexiliCard::AddrRingSize(4));
    struct Bad {
        const char* what;
        uint16_t offset, oldest, size;
    };
    // Each row breaks one rule. 16000 + 3796 is past 16384, 18 is where command data starts, and
    // offset + size is the first byte behind the ring, one more than the last valid place.
    const Bad cases[] = {
        {"ring beyond the memory", 16000, 16000, size},
        {"ring over the command area", 18, 18, size},
        {"oldest byte outside the ring", offset, static_cast<uint16_t>(offset + size), size},
        {"size beyond the memory", offset, oldest, 0xF000},
    };
    for (const Bad& bad : cases) {
        card->Poke(CPexiliCard::AddrRingOffset(4), bad.offset);
        card->Poke(CPexiliCard::AddrOldest(4), bad.oldest);
        card->Poke(CPexiliCard::AddrRingSize(4), bad.size);
        // A count above the 5 bytes already read makes it look as if new data had come, so the
        // driver has a reason to use the bad words.
        card->Poke(CPexiliCard::AddrRcvCount(4), 10);
        ASSERT_TRUE(WaitRounds(2));
        port->Rcv(buf, sizeof buf, n, -1);
        EXPECT_EQ(n, 0u) << bad.what;
        card->Poke(CPexiliCard::AddrRcvCount(4), 5);
    }
    card->Poke(CPexiliCard::AddrRingOffset(4), offset);
    card->Poke(CPexiliCard::AddrOldest(4), oldest);
    card->Poke(CPexiliCard::AddrRingSize(4), size);
    // The count covers the five bytes of "hello" again, so Deliver puts "again" behind them and
    // raises it to 10.
    card->Poke(CPexiliCard::AddrRcvCount(4), 5);
    ASSERT_TRUE(card->Deliver(4, "again"));
    got.clear();
    EXPECT_TRUE(pexilsim::Card::WaitFor([&] {
        port->Rcv(buf, sizeof buf, n, -1);
        got.append(buf, n);
        return got == "again";
    })) << got;
}

TEST_F(PexilTest, TheCardCarriesOutACommandWrittenAtOnceAfterAGivenUpOne)
{
    // The PC's side of the command area, written as the driver writes it.
    auto issue = [&](uint16_t type) {
        // Taking the start flag away gives up the command before. It is set again only after the
        // other words are written, so the firmware finds a whole command once it sees start 1 and
        // cleared 0.
        card->Poke(CPexiliCard::kOffStart, 0);
        card->Poke(CPexiliCard::kOffCleared, 0);
        card->Poke(CPexiliCard::kOffDone, 0);
        card->Poke(CPexiliCard::kOffLine, 1);
        card->Poke(CPexiliCard::kOffType, type);
        card->Poke(CPexiliCard::kOffStart, 1);
    };
    // The firmware counts a command as an overlap when this word is 0.
    card->Poke(CPexiliCard::kOffPCTaskID, 1);
    for (size_t round = 0; round < 20; ++round) {
        card->SwallowNext(CPexiliCard::CmdStatus);
        issue(CPexiliCard::CmdStatus);
        // Swallowed commands are recorded too, so each round adds two: round 3 waits for 7 here
        // and ends with 8.
        ASSERT_TRUE(pexilsim::Card::WaitFor([&] { return CountOf(CPexiliCard::CmdStatus) == 2 * round + 1; }));
        // Given up, and the next command without a pause in between.
        issue(CPexiliCard::CmdStatus);
        // Only the second command can have set this, as the first is never finished and issue()
        // clears the word.
        ASSERT_TRUE(pexilsim::Card::WaitFor([&] { return card->Peek(CPexiliCard::kOffDone) == 1; })) << round;
        EXPECT_EQ(card->Peek(CPexiliCard::kOffParam1), card->StatusWord());
        EXPECT_EQ(CountOf(CPexiliCard::CmdStatus), 2 * round + 2);
    }
    EXPECT_EQ(card->Overlaps(), 0u);
}

TEST_F(PexilTest, ALineTheCardCannotOpenLeavesThePortClosedAndTheLineFree)
{
    // 1800 baud passes the serial checks but is not in the card's table.
    CPort* slow = MakePort(LineCfg(3, "", 1800));
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(slow->Open(""), 0x30003u);
    EXPECT_EQ(slow->GetState(), Closed);
    EXPECT_EQ(slow->Open(""), 0x30003u) << "the line was given back: not 'in use'";
    // Software handshake passes when the port is made and is refused only by Open.
    CPort* soft = MakePort(LineCfg(3, ", Handshake=SW"));
    ASSERT_NE(soft, nullptr);
    EXPECT_EQ(soft->Open(""), 0x30007u);
    // A third port on the same line opens, so neither refusal kept the line.
    CPort* good = MakePort(LineCfg(3));
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->Open(""), 0u);
    EXPECT_EQ(CountOf(1), 1u) << "only the good line reached the card";
}
