// Fault transfers from the simulated R410 over a pty, both kinds, hex and
// binary (data holding STX and ETX bytes): the record holds the head and
// the segments of the simulator's fault, and its fault file decodes to the
// same record; an empty fault, a wrong telegram number, bad arguments and
// a cancel.
#include "common/R410FaultKit.h"
#include "common/R410PtyLink.h"

#include "sibsim/R410Peer.h"

#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"
#include "Comm/TelqR410Connection.h"
#include "Comm/TelquistResults.h"

#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace comm;
using namespace r410kit;
using testsupport::Eventually;

namespace {

// A simulated R410 and a CTelqR410Connection face each other over a pty, and faults registered
// with the peer are fetched with GetFaultDAU or GetFaultDisk. SetUp builds peer, port and
// connection in that order, runs one time request and then clears the peer's request log, so the
// log a test inspects starts with its own telegrams. Results are checked against the wave behind
// the fault, against the logged requests and against the same fault read from a file. The suite is
// instantiated for both kinds, each with binary and hex data.
constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr int kAddress = 2;

struct TransferCase {
    bool twelve;
    bool hex;
    const char* name;
};

class R410FaultTransfer : public ::testing::TestWithParam<TransferCase> {
protected:
    testsupport::TempDir dir;
    // Uses dir, so dir must be declared first; as a member it is in place before SetUp opens the
    // port.
    testsupport::ScopedEnv machine{sys::kMachineSettingsEnv, dir.Path().c_str()};
    std::unique_ptr<sibsim::R410Peer> peer;
    std::unique_ptr<CPort> port;
    CTelqR410Connection* conn = nullptr;

    bool Twelve() const { return GetParam().twelve; }
    bool Hex() const { return GetParam().hex; }

    void SetUp() override
    {
        // The 12-bit kind speaks CRC telegrams here, the 8-bit kind sums.
        peer = std::make_unique<sibsim::R410Peer>(Twelve(), Twelve() ? "pass1234" : "", kAddress);
        ASSERT_TRUE(OpenPtyPort(peer->Server(), 115200, port));
        CConnection* c = nullptr;
        ASSERT_EQ(port->CreateConn(Twelve() ? 16 : 17, kAddress, 0, c), 0u);
        conn = dynamic_cast<CTelqR410Connection*>(c);
        ASSERT_NE(conn, nullptr);
        conn->SetTypeAndPassword(Twelve(), "pass1234");
        // The line's first job, and its resync, before what a test counts.
        R410TimeTp first{};
        ASSERT_EQ(conn->GetTime(&first), 0u);
        peer->ClearRequests();
    }
    void TearDown() override
    {
        // The client side closes before its peer stops. TearDown runs even when SetUp failed
        // halfway, so port may still be empty, which reset allows.
        port.reset();
        if (peer)
            peer->Server().Stop();
    }

    // The lengths 600 and 300 must match those in SampleWave, which yields the samples expected
    // from this fault.
    sibsim::R410Fault SampleFault() const { return Twelve() ? Packed12(600, 100) : Samples8(300, 100); }
    sibsim::Channels SampleWave() const
    {
        return Twelve() ? Wave(600, 1800, 0, -2048, 2047) : Wave(300, 100, 128, 0, 255);
    }

    // The record of `f`'s file (both layouts where the fault fits them).
    void ExpectFileGivesTheSame(const sibsim::R410Fault& f, CR4xyDAUData& transferred, int dau)
    {
        for (bool eightBitLayout : {true, false}) {
            const std::string path = dir.Path() + (eightBitLayout ? "/P2-0101.008" : "/P2-0101.012");
            // A layout that cannot hold the fault makes the writer return false and is passed
            // over, as the record layout is for 8-bit and compressed data.
            if (!sibsim::WriteFaultFile(path, eightBitLayout, {{dau, f}}, 9))
                continue;
            CR4xyDAUData read;
            ASSERT_EQ(CTelqR410Connection::ReadFault(Twelve() ? 0 : 1, path.c_str(), kAddress, dau, &read, kAll,
                                                     eightBitLayout),
                      0u)
                << eightBitLayout;
            EXPECT_EQ(Buffers(read), Buffers(transferred)) << eightBitLayout;
        }
    }
};

} // namespace

TEST_P(R410FaultTransfer, SamplesArriveAsTheSimulatorsFault)
{
    const sibsim::R410Fault f = SampleFault();
    // Checks the test data itself: without STX and ETX among the bytes, the binary cases would not
    // show that the framing copes with them.
    EXPECT_TRUE(HasFramingBytesSafely(f.AllData())) << "binary data with STX and ETX";
    peer->AddFaultDAU(3, 2, f);
    CR4xyDAUData rec;
    ASSERT_EQ(conn->GetFaultDAU(3, 2, &rec, Hex(), kAll), 0u);
    EXPECT_EQ(peer->Requests().size(), f.data.size() + 2) << "head, data, end";
    // The tail of the second request has 22 characters: fault 03, number 0001, DAU 02, the hex
    // flag, disk 00 and a name of 11 blanks, so 2 + 4 + 2 + 1 + 2 + 11. For a fault from a disk
    // the last 13 hold the disk and the file name.
    const std::string request = peer->Requests()[1];
    EXPECT_EQ(request.substr(request.size() - 22), std::string("03") + "0001" + "02" + (Hex() ? "1" : "0") + "00" +
                                                       std::string(11, ' '));

    const R4xyHeadTp head = Head(rec);
    ASSERT_NE(rec.GetHeadData(), nullptr);
    EXPECT_EQ(rec.GetHeadData()->GetSize(), 26u);
    EXPECT_EQ(+head.address, kAddress);
    EXPECT_EQ(+head.valueH1, 0x11);
    EXPECT_EQ(+head.dau, 2);
    EXPECT_EQ(head.type, '1');
    EXPECT_EQ(+head.valueH4, 0x44);
    // The 8-bit rate of 3125 Hz makes 1000000 / 3125 = 320 us.
    EXPECT_EQ(+head.periodUs, Twelve() ? 500u : 320u);
    EXPECT_EQ(+head.preTrigger, f.preTrigger) << "all asked: none skipped, all kept";
    EXPECT_EQ(+head.year, 2024);
    EXPECT_EQ(+head.second, 10);
    EXPECT_EQ(+head.milliseconds, 500);
    EXPECT_EQ(+head.bits, Twelve() ? 12 : 8);

    const sibsim::Channels wave = SampleWave();
    ASSERT_EQ(rec.GetNrSegments(), 4);
    for (int c = 0; c < 4; ++c) {
        R4xySegmentTp seg{};
        std::vector<int> got = Samples(rec, c, seg);
        std::vector<int> want = wave[c];
        // The 8-bit wave is centred on 128 but arrives signed in the record: 0 becomes -128, 128
        // becomes 0 and 255 becomes 127.
        if (!Twelve())
            for (int& v : want)
                v -= 128;
        EXPECT_EQ(seg.type, '1');
        EXPECT_EQ(+seg.channel, c + 1) << "completed in channel order";
        EXPECT_EQ(+seg.sequence, 1);
        EXPECT_EQ(got, want) << c;
    }
    ExpectFileGivesTheSame(f, rec, 2);
}

TEST_P(R410FaultTransfer, TheOtherFormatsFromADisk)
{
    std::vector<sibsim::R410Fault> faults;
    if (Twelve())
        faults = {Compressed12(500, 37, 6), Events(true, 0)};
    else
        faults = {Events(false, 0)};
    int dau = 4;
    for (const sibsim::R410Fault& f : faults) {
        peer->AddFaultDisk("P2-0101.DAT", 2, dau, f);
        CR4xyDAUData rec;
        ASSERT_EQ(conn->GetFaultDisk("P2-0101.DAT", 2, dau, &rec, Hex(), kAll), 0u) << f.format;
        const std::string last = peer->Requests().back();
        EXPECT_EQ(last.substr(last.size() - 13), "01P2-0101.DAT") << "disk - 1 and the name";
        const R4xyHeadTp head = Head(rec);
        EXPECT_EQ(+head.dau, dau);
        ASSERT_EQ(rec.GetNrSegments(), 4) << f.format;
        if (f.format == 130) {
            EXPECT_EQ(+head.periodUs, 2000000u) << "rate word 0x8005";
            // The arguments 37 and 6 of Compressed12 have no part in the expected samples:
            // decoding has to give back the 500 values of the wave exactly.
            const sibsim::Channels wave = Wave(500, 1800, 0, -2048, 2047);
            for (int c = 0; c < 4; ++c) {
                R4xySegmentTp seg{};
                EXPECT_EQ(Samples(rec, c, seg), wave[c]) << c;
            }
        } else {
            EXPECT_EQ(head.type, '2');
            EXPECT_EQ(+head.bits, 1);
            R4xySegmentTp seg{};
            std::memcpy(&seg, rec.GetSegment(0)->GetPtr(), sizeof seg);
            EXPECT_EQ(seg.type, '2');
            EXPECT_GT(+seg.count, 1u);
        }
        ExpectFileGivesTheSame(f, rec, dau);
        ++dau;
    }
}

TEST_P(R410FaultTransfer, AnEmptyFaultAndAWrongTelegramNumberLeaveTheRecordEmpty)
{
    peer->AddFaultDAU(1, 1, SampleFault());
    // The same record and connection serve every attempt: after three failed transfers the last
    // one must still fill the record, so an error may not block the line.
    CR4xyDAUData rec;
    peer->SetFaultEmpty(true);
    EXPECT_EQ(conn->GetFaultDAU(1, 1, &rec, Hex(), kAll), TelquistInternas::kErrTqNoData);
    EXPECT_EQ(rec.GetHeadData(), nullptr);
    EXPECT_EQ(rec.GetNrSegments(), 0);
    peer->SetFaultEmpty(false);
    for (int wrong : {1, 2}) {
        peer->SetWrongTelegramNumber(wrong);
        EXPECT_EQ(conn->GetFaultDAU(1, 1, &rec, Hex(), kAll), TelquistInternas::kErrTqFormat) << wrong;
        EXPECT_EQ(rec.GetHeadData(), nullptr) << wrong;
        EXPECT_EQ(rec.GetNrSegments(), 0) << wrong;
    }
    peer->SetWrongTelegramNumber(0);
    EXPECT_EQ(conn->GetFaultDAU(1, 1, &rec, Hex(), kAll), 0u) << "the fault itself is sound";
    EXPECT_EQ(rec.GetNrSegments(), 4);
}

TEST_P(R410FaultTransfer, ArgumentsOutOfRangeSendNothing)
{
    CR4xyDAUData rec;
    // The values lie just outside the ranges: DAU 1 to 31, fault 1 to 32, disk 1 to 3.
    EXPECT_EQ(conn->GetFaultDAU(1, 0, &rec, Hex(), kAll), kErrParam);
    EXPECT_EQ(conn->GetFaultDAU(1, 32, &rec, Hex(), kAll), kErrParam);
    EXPECT_EQ(conn->GetFaultDAU(33, 1, &rec, Hex(), kAll), kErrParam);
    EXPECT_EQ(conn->GetFaultDAU(0, 1, &rec, Hex(), kAll), kErrParam);
    EXPECT_EQ(conn->GetFaultDAU(1, 1, nullptr, Hex(), kAll), kErrParam);
    EXPECT_EQ(conn->GetFaultDisk("P2-0101.DAT", 0, 1, &rec, Hex(), kAll), kErrParam);
    EXPECT_EQ(conn->GetFaultDisk("P2-0101.DAT", 4, 1, &rec, Hex(), kAll), kErrParam);
    EXPECT_EQ(conn->GetFaultDisk("P2-0101.DAT", 1, 0, &rec, Hex(), kAll), kErrParam);
    EXPECT_TRUE(peer->Requests().empty());
}

TEST_P(R410FaultTransfer, ACancelAfterTelegramTwo)
{
    peer->AddFaultDAU(1, 1, SampleFault());
    // The first two telegrams are answered and the third is not, so the transfer hangs at a known
    // place until it is cancelled.
    peer->SetSilentFrom(2);
    // Long timeouts leave room for the cancel: if one ran out first, the result would not come
    // from CancelSyncJob.
    conn->SetTimeouts(5000, 20000);
    Progress progress;
    WndMsgTp wnd{&progress, 0x401};
    ASSERT_EQ(conn->SetCallbackInfo(&wnd, nullptr), 0u);
    std::atomic<uint32_t> result{0xFFFFFFFF};
    CR4xyDAUData rec;
    std::thread reader([&] { result = conn->GetFaultDAU(1, 1, &rec, Hex(), kAll); });
    // A failed wait is noted with EXPECT and not ASSERT, since leaving the test here would destroy
    // a joinable std::thread and terminate the whole program.
    const bool third = Eventually([&] { return peer->Requests().size() >= 3; });
    EXPECT_TRUE(third) << "the third telegram is sent";
    EXPECT_EQ(conn->SetCallbackInfo(nullptr, nullptr), kErrState) << "busy";
    EXPECT_EQ(conn->CancelSyncJob(), 0u);
    // rec and the progress messages are looked at after the join, when the reader thread no longer
    // writes them.
    reader.join();
    EXPECT_EQ(result.load(), kErrCancelled);
    EXPECT_EQ(rec.GetHeadData(), nullptr);
    EXPECT_EQ(rec.GetNrSegments(), 0);
    const auto msgs = progress.Msgs();
    ASSERT_EQ(msgs.size(), 3u);
    // Two answered telegrams give 0x8001 and 0x8002, the count with bit 0x8000 set; a cancelled
    // transfer still sends a last 1000 of 1000.
    EXPECT_EQ(msgs[0], (std::pair<uintptr_t, intptr_t>{0x8001, 1000}));
    EXPECT_EQ(msgs[1], (std::pair<uintptr_t, intptr_t>{0x8002, 1000}));
    EXPECT_EQ(msgs[2], (std::pair<uintptr_t, intptr_t>{1000, 1000})) << "the final progress";
    // progress and wnd are locals of this test, so the callback has to be removed before they go
    // out of scope.
    EXPECT_EQ(conn->SetCallbackInfo(nullptr, nullptr), 0u) << "not busy any more";
}

TEST_P(R410FaultTransfer, APortThatNeedsASCIIConversionForcesHex)
{
    if (Hex())
        GTEST_SKIP() << "asked for hex anyway";
    port->SetASCIIConversionNeededFlag();
    peer->AddFaultDAU(1, 1, SampleFault());
    CR4xyDAUData rec;
    ASSERT_EQ(conn->GetFaultDAU(1, 1, &rec, false, kAll), 0u);
    // Position size - 14 is the hex flag, followed by 2 characters of disk and 11 of name. It must
    // be 1 in each request although false was passed to GetFaultDAU.
    for (const std::string& r : peer->Requests())
        EXPECT_EQ(r[r.size() - 14], '1') << r;
    EXPECT_EQ(rec.GetNrSegments(), 4);
}

// The last field becomes part of the test's name, so it has to be unique and made of characters
// that gtest accepts there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(Kinds, R410FaultTransfer,
                         ::testing::Values(TransferCase{true, false, "Binary12Bit"}, TransferCase{true, true, "Hex12Bit"},
                                           TransferCase{false, false, "Binary8Bit"},
                                           TransferCase{false, true, "Hex8Bit"}),
                         [](const auto& info) { return std::string(info.param.name); });
