// The PROFIBUS connection configuration and device connection on the
// simulated master library: a scripted device behind a slave of board 1.
#include "DpTestSupport.h"

#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/config/PBConnectionCfg.h"
#include "KorQDev/config/SerialConnectionCfg.h"
#include "KorQDev/connection/KorQDevPBConnection.h"

#include "Comm/Port.h"
#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/cfg/MessageSeam.h"
#include "Tamro32/status/StatusWnd.h"
#include "Util/ErrText.h"
#include "dpsim/PBDevice.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Runs PROFIBUS configurations and device connections against a scripted device and checks both
// ends: the code a call returns and what the device recorded of it. Where a test talks to a
// device, AddDevice comes first and Connect or Make with GetConnection binds to it afterwards, as
// the binding depends on the slave's output length. Ports are counted by the manager that the
// fixture installs as the global instance, and message boxes and status lines land in the
// recording seam and the status window, where tests read them back.
constexpr uint8_t kSlave = 5;
using Bytes = std::vector<uint8_t>;

class ProfibusLink : public DpTest {
protected:
    void SetUp() override
    {
        DpTest::SetUp();
        CKorQDevConnectionmanager::SetInstance(&manager);
        tamro::SetMessageSeam(&messages);
        StatusWnd::Instance()->Create(&parent);
    }
    void TearDown() override
    {
        // The configurations give their ports back before the board goes.
        made.clear();
        // The devices refer to slaves of the simulation, so they go before the base class takes
        // that down.
        devices.clear();
        // Both windows are singletons and would carry their text into the next test;
        // OpenAndCloseWithoutAPortGiveNoPort relies on starting with an empty one.
        TvSingleton::Delete(StatusWnd::RuntimeClass());
        TvSingleton::Delete(TvStatusDialog::RuntimeClass());
        tamro::SetMessageSeam(nullptr);
        CKorQDevConnectionmanager::SetInstance(nullptr);
        DpTest::TearDown();
    }

    // A scripted device at `address` on board 1 with that output length.
    dpsim::PBDevice& AddDevice(uint8_t address, uint8_t outLen = 32)
    {
        dpsim::Slave& slave =
            sim.AddSlave(1, address, CProfiBusDPPort::kIdentDevice, dpsim::PBDevice::Config(outLen));
        devices.push_back(std::make_unique<dpsim::PBDevice>(slave));
        return *devices.back();
    }
    CPBConnectionCfg& Make(int address, int board = 1)
    {
        made.push_back(std::make_unique<CPBConnectionCfg>());
        made.back()->SetAddress(address);
        made.back()->SetBoardNr(board);
        return *made.back();
    }
    // The device connection of a new configuration for `address`.
    CKorQDevPBConnection* Connect(int address)
    {
        // The cast gives null for a failed binding as well as for another connection type. EXPECT
        // does not end the calling test, so callers assert the pointer again before using it. The
        // configuration stays in `made`, and tests must not delete the connection.
        auto* conn = dynamic_cast<CKorQDevPBConnection*>(Make(address).GetConnection(false));
        EXPECT_NE(conn, nullptr);
        return conn;
    }
    static std::string StatusText() { return TvStatusDialog::Instance()->Window()->GetText(); }
    // The first `n` data bytes of the device's last command.
    static Bytes LastData(const dpsim::PBDevice& device, size_t n)
    {
        const auto commands = device.Commands();
        if (commands.empty())
            return {};
        const Bytes& data = commands.back().data;
        // A command shorter than `n` gives all it has, so the comparison fails on the length
        // instead of reading past the end.
        return Bytes(data.begin(), data.begin() + std::min(n, data.size()));
    }

    int parent = 0;
    CKorQDevLinkManager manager;
    tamro::RecordingMessageSeam messages;
    // Held by pointer, here and in `made`, so that the references AddDevice and Make return stay
    // valid when a later call makes the vector grow.
    std::vector<std::unique_ptr<dpsim::PBDevice>> devices;
    std::vector<std::unique_ptr<CPBConnectionCfg>> made;
};

// A progress window that counts and may cancel after some steps.
class Progress : public kordev::TransferProgress {
public:
    void SetRange(int, int upper) override { range = upper; }
    void SetPos(int pos) override { positions.push_back(pos); }
    // Counts reported positions, not chunks sent; the default of -1 never cancels.
    bool IsCanceled() const override { return cancelAfter >= 0 && int(positions.size()) >= cancelAfter; }
    int range = -1;
    int cancelAfter = -1;
    std::vector<int> positions;
};

// Opened for reading and writing, so one helper serves both SendFile and RcvFile. Tests declare
// the directory before the file, which closes the file first at the end of the scope.
std::unique_ptr<CFile> FileWith(const testsupport::TempDir& dir, const std::string& name, const Bytes& bytes)
{
    const std::string path = dir / name;
    testsupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return std::make_unique<CFile>(path.c_str(), CFile::modeReadWrite);
}

Bytes Pattern(size_t n)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
}

TEST_F(ProfibusLink, OutputLength12SendsAParameterFileInChunksOf8)
{
    dpsim::PBDevice& device = AddDevice(kSlave, 12);
    CKorQDevPBConnection* conn = Connect(kSlave);
    ASSERT_NE(conn, nullptr);
    // Of 12 output bytes 9 are left as payload, and a file chunk fills 8 of them: 20 bytes go as
    // 8, 8 and 4. That makes one 0x24 to begin, a 0x25 for each chunk and a 0x26 to end, with the
    // progress at the running totals 8, 16 and 20.
    EXPECT_EQ(conn->GetMaxPayload(), 9);
    testsupport::TempDir dir;
    auto file = FileWith(dir, "par", Pattern(20));
    Progress progress;
    ASSERT_EQ(conn->SendFile(1, *file, 0, 0, &progress), 0u);
    const auto sent = device.SentFiles();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, 1);
    EXPECT_EQ(sent[0].announced, 20u);
    EXPECT_EQ(sent[0].chunks, (std::vector<size_t>{8, 8, 4}));
    EXPECT_EQ(sent[0].bytes, Pattern(20));
    EXPECT_TRUE(sent[0].ended);
    EXPECT_FALSE(sent[0].cancelled);
    std::vector<uint8_t> commands;
    for (const auto& c : device.Commands())
        commands.push_back(c.command);
    EXPECT_EQ(commands, (Bytes{0x24, 0x25, 0x25, 0x25, 0x26}));
    EXPECT_EQ(progress.range, 20);
    EXPECT_EQ(progress.positions, (std::vector<int>{8, 16, 20}));
    EXPECT_EQ(conn->SendFile(2, *file, 0, 0, nullptr), 2u) << "only the parameter file";
}

TEST_F(ProfibusLink, ACancelledSendTellsTheDevice)
{
    dpsim::PBDevice& device = AddDevice(kSlave, 12);
    CKorQDevPBConnection* conn = Connect(kSlave);
    ASSERT_NE(conn, nullptr);
    testsupport::TempDir dir;
    auto file = FileWith(dir, "par", Pattern(20));
    Progress progress;
    // The first chunk reports position 8 and so meets the limit of one, yet the second chunk still
    // goes out before the cancel takes effect. Hence two chunks at the device, and the third of 4
    // bytes missing.
    progress.cancelAfter = 1;
    EXPECT_EQ(conn->SendFile(1, *file, 0, 0, &progress), 0x10018u);
    const auto sent = device.SentFiles();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].chunks, (std::vector<size_t>{8, 8}));
    EXPECT_TRUE(sent[0].cancelled);
}

TEST_F(ProfibusLink, ReceivesTheStatusFileInChunks)
{
    dpsim::PBDevice& device = AddDevice(kSlave);
    device.SetFile(4, Pattern(130));
    CKorQDevPBConnection* conn = Connect(kSlave);
    ASSERT_NE(conn, nullptr);
    testsupport::TempDir dir;
    // Longer than the 130 bytes to come and filled with another value: the comparison below holds
    // only if receiving also cuts off the old tail.
    auto file = FileWith(dir, "status", Bytes(300, 0xEE));
    Progress progress;
    ASSERT_EQ(conn->RcvFile(4, *file, 0, 0, &progress), 0u);
    file->Close();
    const std::string got = testsupport::ReadFile(dir / "status");
    EXPECT_EQ(Bytes(got.begin(), got.end()), Pattern(130));
    EXPECT_EQ(progress.range, 130);
    EXPECT_EQ(progress.positions.back(), 130);
    EXPECT_EQ(conn->RcvFile(3, *file, 0, 0, nullptr), 2u);
}

TEST_F(ProfibusLink, OutputLength3FailsTheBinding)
{
    AddDevice(kSlave, 3);
    // With 3 bytes taken from the output length, as 12 gave 9 above, no payload is left. Both
    // rounds must give the port back, and only the second may add a box, so the count of one after
    // the loop covers both.
    for (bool silent : {true, false}) {
        CPBConnectionCfg& cfg = Make(kSlave);
        EXPECT_EQ(cfg.GetConnection(silent), nullptr);
        EXPECT_EQ(cfg.GetPort(), nullptr);
        EXPECT_EQ(manager.GetUseCount("Board1"), 0u);
    }
    ASSERT_EQ(messages.Messages().size(), 1u) << "a box only when not silent";
    EXPECT_EQ(messages.Messages()[0].text, GetErrText(0x20010));
}

TEST_F(ProfibusLink, DeviceTimeAndRecordingCommands)
{
    dpsim::PBDevice& device = AddDevice(kSlave);
    CKorQDevPBConnection* conn = Connect(kSlave);
    ASSERT_NE(conn, nullptr);
    ASSERT_EQ(conn->SetDeviceTime(CPQUTCTimeStamp::CreateUTCTimeStamp(2001, 2, 3, 4, 5, 6, 789)), 0u);
    EXPECT_EQ(device.Commands().back().command, 1);
    // Seconds and milliseconds travel as one number, low byte first: 6 s and 789 ms are 6789 or
    // 0x1A85, sent as 0x85, 0x1A. Minute, hour, day, month and the year within the century follow.
    EXPECT_EQ(LastData(device, 7), (Bytes{0x85, 0x1A, 0x05, 0x04, 0x03, 0x02, 0x01}));

    const auto start = CPQUTCTimeStamp::CreateUTCTimeStamp(2024, 12, 31, 23, 59, 0, 0);
    ASSERT_EQ(conn->StartRecording(start, CPQMSecTimeSpan(90 * 60, 0)), 0u);
    EXPECT_EQ(device.Commands().back().command, 6);
    // The start has no seconds: minute 59, hour 23, day 31, month 12, year 24. The duration
    // follows in minutes, low byte first, so 90 * 60 seconds become 0x5A. Without a duration the
    // command is 3 and the data end at the year; a duration without a start is refused with 2.
    EXPECT_EQ(LastData(device, 9), (Bytes{0x3B, 0x17, 0x1F, 0x0C, 0x18, 0x5A, 0x00, 0x00, 0x00}));
    ASSERT_EQ(conn->StartRecording(start, std::nullopt), 0u);
    EXPECT_EQ(device.Commands().back().command, 3);
    EXPECT_EQ(LastData(device, 5), (Bytes{0x3B, 0x17, 0x1F, 0x0C, 0x18}));
    EXPECT_EQ(conn->StartRecording(std::nullopt, CPQMSecTimeSpan(60, 0)), 2u);

    struct Case {
        uint32_t (*run)(CKorQDevPBConnection&);
        uint8_t command;
    } cases[] = {{[](CKorQDevPBConnection& c) { return c.StartRecording(std::nullopt, std::nullopt); }, 2},
                 {[](CKorQDevPBConnection& c) { return c.StopRecording(false); }, 4},
                 {[](CKorQDevPBConnection& c) { return c.StopRecording(true); }, 5},
                 {[](CKorQDevPBConnection& c) { return c.RestartDevice(); }, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(*conn), 0u) << int(c.command);
        EXPECT_EQ(device.Commands().back().command, c.command);
    }
    EXPECT_EQ(conn->ClearMemory(), 0x4000Au);
}

TEST_F(ProfibusLink, RefusalsGiveTheCodeOfTheHighestReason)
{
    dpsim::PBDevice& device = AddDevice(kSlave);
    CKorQDevPBConnection* conn = Connect(kSlave);
    ASSERT_NE(conn, nullptr);
    // The highest bit set decides: 0x24 is 0x20 with 0x04 and gives the code of 0x20 alone, while
    // 0x0C and 0x1C go by 0x08 and 0x10 and not by the 0x04 they share.
    const std::pair<uint8_t, uint32_t> cases[] = {{0x24, 0x40007}, {0x04, 0x40003}, {0x0C, 0x40009},
                                                  {0x1C, 0x40005}, {0x20, 0x40007}, {0x01, 0x1000A}};
    for (const auto& [reason, code] : cases) {
        device.Refuse(4, {0, 0, 0, reason});
        EXPECT_EQ(conn->StopRecording(false), code) << int(reason);
    }
    EXPECT_EQ(conn->StopRecording(false), 0u) << "a refusal holds for one request";
}

TEST_F(ProfibusLink, StatusComesFromTheLastReplyWithoutARequest)
{
    dpsim::PBDevice& device = AddDevice(kSlave);
    device.SetStatus({0x0C, 1, 2, 3, 4, 5, 6, 7, 8});
    CKorQDevPBConnection* conn = Connect(kSlave);
    ASSERT_NE(conn, nullptr);
    const uint64_t before = sim.FindSlave(1, kSlave)->Requests();
    std::unique_ptr<KorQStatus> status;
    ASSERT_EQ(conn->ReadStatus(status), 0u);
    EXPECT_EQ(status->GetMeasState(), 1) << "all zero after the binding";
    EXPECT_EQ(sim.FindSlave(1, kSlave)->Requests(), before) << "no telegram";
    ASSERT_EQ(conn->RestartDevice(), 0u);
    ASSERT_EQ(conn->ReadStatus(status), 0u);
    EXPECT_EQ(status->GetMeasState(), 3);
    const auto& pb = dynamic_cast<const KorQStatusPB&>(*status);
    // The nine status bytes split into two 32-bit words, low byte first, and a single byte: 0x0C,
    // 1, 2, 3 read as 0x0302010C, and the 8 is left over.
    EXPECT_EQ(pb.GetStatus0(), 0x0302010Cu);
    EXPECT_EQ(pb.GetStatus1(), 0x07060504u);
    EXPECT_EQ(pb.GetStatus2(), 8);
    ASSERT_EQ(conn->StopRecording(false), 0u);
    ASSERT_EQ(conn->ReadStatus(status), 0u);
    EXPECT_EQ(status->GetMeasState(), 4);
}

TEST(ProfibusStatus, MeasuringStateFromByteZero)
{
    // Only the bits 0x04 and 0x08 count, and the states do not follow their numeric order: 0x0C is
    // 3 but 0x08 is 4. 0xF3 has every other bit set and still gives 1.
    for (auto [byte, state] : {std::pair{0x00, 1}, {0x04, 2}, {0x0C, 3}, {0x08, 4}, {0xF3, 1}}) {
        KorQStatusPB status({static_cast<uint8_t>(byte), 0, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(status.GetMeasState(), state) << byte;
        EXPECT_EQ(status.GetSubState(), 0);
    }
}

TEST_F(ProfibusLink, TwoDevicesOnBoardOneOpenAndCloseItOnce)
{
    AddDevice(5);
    AddDevice(6);
    CPBConnectionCfg& first = Make(5);
    CPBConnectionCfg& second = Make(6);
    ASSERT_NE(first.GetConnection(false), nullptr);
    CPort* port = first.GetPort();
    ASSERT_TRUE(port->IsOpen()) << "the board opens with the first connection";
    ASSERT_NE(second.GetConnection(false), nullptr);
    EXPECT_EQ(second.GetPort(), port);
    EXPECT_EQ(manager.GetUseCount("Board1"), 2u);
    ASSERT_EQ(first.Open(false), 0u);
    ASSERT_EQ(second.Open(false), 0u);
    ASSERT_EQ(first.Close(false), 0u);
    EXPECT_TRUE(port->IsOpen()) << "the second device still uses it";
    EXPECT_NE(StatusText().find("Verbindung zum Gerät 5 abgebaut."), std::string::npos);
    ASSERT_EQ(second.Close(false), 0u);
    // Closing and releasing are counted apart: the board is shut after the second Close, but the
    // manager still counts two users until RemoveConnection, so `port` can still be read here.
    EXPECT_FALSE(port->IsOpen());
    EXPECT_NE(StatusText().find("Verbindung zum Gerät 6 abgebaut."), std::string::npos);
    first.RemoveConnection();
    EXPECT_EQ(manager.GetUseCount("Board1"), 1u);
    second.RemoveConnection();
    EXPECT_EQ(manager.GetUseCount("Board1"), 0u);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(ProfibusLink, OpenAndCloseWithoutAPortGiveNoPort)
{
    CPBConnectionCfg& cfg = Make(kSlave);
    EXPECT_EQ(cfg.Open(false), kordev::kErrNoPort);
    EXPECT_EQ(cfg.Close(false), kordev::kErrNoPort);
    EXPECT_EQ(StatusText(), "");
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(ProfibusLink, ABoardOutsideOneToFourGivesNoConnectionAndNoBox)
{
    // Not silent, and still no box, unlike a binding that fails on a valid board.
    for (int board : {0, 5, 7}) {
        CPBConnectionCfg& cfg = Make(kSlave, board);
        EXPECT_EQ(cfg.GetConnection(false), nullptr) << board;
    }
    EXPECT_TRUE(messages.Messages().empty());
}

} // namespace
