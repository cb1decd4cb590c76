// The automatic data transfer of a serial configuration over a pty to the
// simulated device, recorded in a real archive through its C interface:
// the fetch's and the clock's byte messages, the error texts, a cancel
// before the fetch, one from another thread during it and ones placed at
// the fetch's start.
#include "KorQDev/comm/CommCmdInterface.h"
#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/config/ReDirConnectionCfg.h"
#include "KorQDev/config/SerialConnectionCfg.h"
#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/connection/KorQDevSerialConnection.h"
#include "KorQDev/connection/KorvalFile.h"
#include "KorQDev/device/KorDevice.h"

#include "Comm/Port.h"
#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/status/StatusWnd.h"
#include "Util/ErrText.h"
#include "Varnis/VarnisApp.h"
#include "Varnis/VarnisC.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"
#include "platform/sys/Encoding.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using kordev::ConnectionKind;

// The result of a transfer whose fetch had begun when the cancel came. A cancel that is already
// there before the fetch gives 0 instead.
constexpr uint32_t kCancelled = 0x10018;

// What the command interface was asked, in order (shared with the test).
struct CommandLog {
    // The transfer can run on a thread of its own and add entries there, so each access to the
    // list takes this lock.
    std::mutex lock;
    std::vector<std::string> entries;
    void Add(std::string entry)
    {
        std::lock_guard guard(lock);
        entries.push_back(std::move(entry));
    }
    // Gives a copy made under the lock, so the caller can go through it while entries are still
    // being added.
    std::vector<std::string> Entries()
    {
        std::lock_guard guard(lock);
        return entries;
    }
};

// Log on and off are recorded (the device's logon belongs to the command
// layer); 5 sets the clock of the buffer's text on the connection.
class RecordingCommands : public CCommCmdInterface {
public:
    // The log, the logon result and the hook are kept as references to the fixture's members. A
    // test can therefore still change them after the device is made, and the members must outlive
    // this object.
    RecordingCommands(KorDevice* device, CommandLog& log, uint32_t& logonResult, std::function<void()>& onLogon)
        : m_pDevice(device), m_Log(log), m_LogonResult(logonResult), m_OnLogon(onLogon)
    {
    }
    bool IsCommandSupported(CommCmdTp) override { return true; }
    uint32_t ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer) override
    {
        if (command == 18) {
            // The question mark records a call with other arguments than expected. The tests
            // compare the entries exactly, so such a call makes them fail without a check here.
            m_Log.Add(flag && !buffer ? "logon" : "logon?");
            // Runs after the entry is logged and before the result is given, so a test can act at
            // the point between logon and fetch.
            if (m_OnLogon)
                m_OnLogon();
            return m_LogonResult;
        }
        if (command == 19) {
            m_Log.Add(flag && !buffer ? "logoff" : "logoff?");
            return 0;
        }
        // Commands other than 18, 19 and 5 are not supported, nor is 5 without the buffer that
        // carries the time.
        if (command != 5 || !buffer)
            return kordev::kNotSupported;
        const std::string text(reinterpret_cast<const char*>(buffer->GetPtr()), buffer->GetSize());
        m_Log.Add(text);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
        // All six fields must be read. With fewer the text is refused and the connection is not
        // touched.
        if (std::sscanf(text.c_str(), "TimeToSet:%4d:%2d:%2d:%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
            return 0x40002;
        // The clock is set over the device's own connection, so the request goes to the simulated
        // device and its result becomes the result of the command.
        CKorQDevConnection* connection = m_pDevice->GetConnection(true);
        return connection->SetDeviceTime(CPQUTCTimeStamp::CreateUTCTimeStamp(y, mo, d, h, mi, s, 0));
    }
    uint32_t GetStatus(KorQStatus**) override { return kordev::kNotSupported; }

private:
    KorDevice* m_pDevice;
    CommandLog& m_Log;
    uint32_t& m_LogonResult;
    std::function<void()>& m_OnLogon;
};

// A serial configuration that runs a hook at the two steps of a fetch's
// start: when the fetch asks for its connection (armed by a test), and when
// the connection's fetch begins, before its first request.
class HookedSerial final : public kordev::CSerialLinkCfg<ConnectionKind::Serial> {
public:
    class Connection final : public CKorQDevSerialConnection {
    public:
        explicit Connection(HookedSerial& cfg) : m_Cfg(cfg) {}
        // The hook comes before the base's fetch, so what it does is in place before the first
        // block is asked for.
        uint32_t ReadMeasuredValues() override
        {
            if (m_Cfg.atFetch)
                m_Cfg.atFetch();
            return CKorQDevSerialConnection::ReadMeasuredValues();
        }

    private:
        HookedSerial& m_Cfg;
    };
    CKorQDevConnection* GetConnection(bool silent) override
    {
        // Disarms before the hook runs, so the hook fires once. GetConnection is also called when
        // the device is prepared and when the records are counted, and those calls must pass
        // straight through.
        if (std::exchange(armed, false) && atConnection)
            atConnection();
        return CSerialLinkCfg::GetConnection(silent);
    }
    bool armed = false;
    std::function<void()> atConnection;
    std::function<void()> atFetch;

protected:
    // Puts the hooked connection in the place of the usual one. It refers back to this
    // configuration to find its hook.
    std::unique_ptr<CKorQDevConnection> MakeConnection() override { return std::make_unique<Connection>(*this); }
};

// Lists a serial configuration on the simulator's pty as the one the
// connection dialog chose (a hooked one when asked).
class TestManager : public CKorQDevLinkManager {
public:
    // Ignores the current configuration and both numbers, as if the user had always chosen the
    // same line in the dialog. The new configuration goes into the manager's list and the caller
    // gets a plain pointer to it.
    CConnectionCfg* Configure(CConnectionCfg*, int, int) override
    {
        // Both branches give a serial link configuration, so one cast serves the two.
        auto* cfg = static_cast<kordev::CSerialLinkCfg<ConnectionKind::Serial>*>(
            Append(hooked ? std::make_unique<HookedSerial>() : MakeConnectionCfg(ConnectionKind::Serial)));
        cfg->SetPortName(path);
        // The address of the simulated device, which would not answer to another one.
        cfg->SetAddress(1);
        return cfg;
    }
    std::string path;
    bool hooked = false;
};

// A configuration of kind `Base` whose link and connection cannot be had.
template <class Base>
class Unreachable final : public Base {
public:
    // Counts the call and then reports success. A test can thus tell that the link was not even
    // tried, which a failing Open would hide.
    uint32_t Open(bool) override { return ++opened, 0; }
    uint32_t Close(bool) override { return 0; }
    void Import(const std::string&) override {}
    int Export(const std::string&) override { return 1; }
    CKorQDevConnection* GetConnection(bool) override { return nullptr; }
    std::string GetDescription() override { return "unreachable"; }
    std::string GetPortKey() override { return "NONE"; }
    void RemoveConnection() override {}
    void GetPrintLines(LinePrinter*) override {}
    int opened = 0;
};

// One entry read back from the archive. Bytes and texts share the value field, so the same helpers
// compare both kinds of channel.
struct Message {
    uint32_t seconds;
    uint16_t ms;
    std::string value; // a byte as its number, a text as it is
    bool operator==(const Message&) const = default;
};

// `count` records of the simulated device.
std::vector<devsim::MeasRecord> Records(size_t count)
{
    std::vector<devsim::MeasRecord> records(count);
    for (size_t i = 0; i < count; ++i) {
        // The ids repeat after 50 records while value and minute run on: record 57 gets id 1007,
        // value 57 and minute 57.
        records[i].id = static_cast<uint16_t>(1000 + i % 50);
        records[i].SetValue(static_cast<float>(i));
        records[i].minutes = static_cast<uint32_t>(i);
    }
    return records;
}

// Builds the whole way of a transfer: simulated device, pty, serial configuration, command
// interface and a real archive. A test gets its configuration from Serial or Hooked, runs
// TransferData, and then reads the archive back through Read, which writes out the queued messages
// first.
class TransferData : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartVarnis());
        // The path goes straight into the manager, whose Configure gives it to each configuration
        // it makes.
        ASSERT_EQ(sim.StartPty(manager.path), 0);
        // Must be in place before a device is made, since the device is not handed this manager
        // and finds it through the instance.
        CKorQDevConnectionmanager::SetInstance(&manager);
        tamro::SetMessageSeam(&messages);
        StatusWnd::Instance()->Create(&parent);
        // The factory holds a pointer to this fixture, so TearDown has to remove it before the
        // fixture goes.
        CCommCmdInterface::SetFactory(ConnectionKind::Serial, [this](KorDevice* d) {
            return std::make_unique<RecordingCommands>(d, log, logonResult, onLogon);
        });
        // The directory has the name that the project file below gives as its Path.
        std::filesystem::create_directory(dir / "PQArch01");
        project = dir / "Test.PQArch";
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete when the archive is opened.
        std::ofstream(project) << "<CVarnisArchive Version=\"1\" Name=\"Test\" RoundTripArchive=\"false\">\n"
                                  "  <Archive Version=\"2\" Path=\".\\PQArch01\" Number=\"1\" Active=\"TRUE\" "
                                  "ArchiveMode=\"0\" RemainingMegaBytes=\"100\" MaximalMegaBytes=\"40\"/>\n"
                                  "</CVarnisArchive>\n";
        archive = IVRDBWCreateInstance();
        ASSERT_EQ(IVRDBWInitInstance(archive, project.c_str()), 0u);
        // Held during the transfer and given up in Flush, which is what gets the queued messages
        // written.
        ASSERT_EQ(IVRDBWSetArchiveLock(archive, 1, nullptr, nullptr, 0), 0u);
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that failed early, when there is no archive yet.
        if (archive)
            IVRDBWDestroyInstance(archive);
        // The device goes first, while the manager, the status window and the message seam it may
        // use are still there.
        device.reset();
        CCommCmdInterface::SetFactory(ConnectionKind::Serial, nullptr);
        // Deleting the singletons gives the next test an empty status window.
        TvSingleton::Delete(StatusWnd::RuntimeClass());
        TvSingleton::Delete(TvStatusDialog::RuntimeClass());
        tamro::SetMessageSeam(nullptr);
        CKorQDevConnectionmanager::SetInstance(nullptr);
        sim.Stop();
    }

    // The device on the serial configuration, as before a transfer: the
    // configuration knows the device, the connection and port exist.
    CSerialConnectionCfg& Serial() { return Prepared<CSerialConnectionCfg>(); }
    HookedSerial& Hooked()
    {
        // Has to be set before Prepared, because Configure reads it at the moment it makes the
        // configuration.
        manager.hooked = true;
        return Prepared<HookedSerial>();
    }
    template <class Cfg>
    Cfg& Prepared()
    {
        device = std::make_unique<KorDevice>(&cfgManager);
        device->ConfigureConnection(0, 0);
        // The cast is not checked at run time, so Cfg must fit what Configure made: HookedSerial
        // needs the hooked flag set.
        auto& cfg = *static_cast<Cfg*>(device->GetConnectionCfg());
        cfg.SetDevice(device.get());
        // Clears the flag here and not later, so a cancel that a test gives after this point is
        // still standing when the transfer starts.
        cfg.ResetCancelFlag();
        // Makes the connection and the port now, so a cancel has a connection to reach before
        // TransferData is called.
        EXPECT_NE(cfg.GetConnection(true), nullptr);
        return cfg;
    }
    // The records the connection received.
    static size_t ReceivedRecords(CConnectionCfg& cfg)
    {
        std::unique_ptr<CMeasValMem> values;
        EXPECT_EQ(cfg.GetConnection(true)->GetMeasValMem(values), 0u);
        // A record takes 12 bytes, so 480 bytes are 40 records. No memory at all counts as none.
        return values ? values->GetSize() / 12 : 0;
    }
    // A cancel from another thread, waited for.
    static void CancelFromAnotherThread(CConnectionCfg& cfg)
    {
        // The thread is joined before the return, so the cancel has been given in full when the
        // caller goes on, and the captured reference stays valid.
        std::thread canceller([&cfg] { cfg.CancelDataTransfer(); });
        canceller.join();
    }
    bool Fetched()
    {
        // The fetch's requests begin with XS, so a single one of them shows that records were
        // asked for.
        for (const std::string& r : Requests())
            if (r.substr(0, 2) == "XS")
                return true;
        return false;
    }
    // Every queued message written; the messages of a channel type.
    void Flush()
    {
        // The lock is not taken again afterwards, so a test runs its transfer first and reads the
        // archive after it.
        ASSERT_EQ(IVRDBWSetArchiveLock(archive, 0, nullptr, nullptr, 0), 0u);
        flushed = true;
    }
    std::vector<Message> Read(uint16_t type)
    {
        // Only the first Read needs to flush. Later ones find the messages written.
        if (!flushed)
            Flush();
        VRDBInstance reader = IVRDBRCreateInstance();
        EXPECT_EQ(IVRDBRInitInstance(reader, project.c_str()), 0u);
        SChannelID id;
        // The type picks the channel: 0x8002 holds the bytes of the fetch, 0x8001 those of the
        // clock and 0x8000 the error texts.
        id.m_wType = type;
        id.m_bPhase = 0;
        id.m_bValueType = 1;
        // The range runs from 1970 to the greatest stamp, so no message is left out because of its
        // time.
        const CPQUTCTimeStamp from = CPQUTCTimeStamp::CreateUTCTimeStamp1970();
        const CPQUTCTimeStamp to = CPQUTCTimeStamp::MaxTS();
        CVarnisSample* samples = nullptr;
        uint32_t count = 0;
        std::vector<Message> read;
        // If no samples can be had, the list stays empty. The tests take that as nothing written
        // to the channel.
        if (IVRDBRGetSamples(reader, &point, &id, &from, &to, &samples, &count) == 0) {
            for (uint32_t i = 0; i < count; ++i)
                for (uint32_t v = 0; v < samples[i].GetNrOfValues(); ++v) {
                    // Texts and bytes are stored in different structures, so the type decides
                    // which array may be read.
                    if (type == 0x8000) {
                        const SBinary_Text& t = samples[i].GetSBinaryArrayText()[v];
                        read.push_back({t.GetTime(), t.GetMilliseconds(), t.GetValue()});
                    } else {
                        const SBinary_BYTE& b = samples[i].GetSBinaryArrayByte()[v];
                        read.push_back({b.GetTime(), b.GetMilliseconds(), std::to_string(b.GetValue())});
                    }
                }
        }
        // The array belongs to the caller. It is still null if the reader gave none, which
        // delete[] accepts.
        delete[] samples;
        IVRDBRDestroyInstance(reader);
        return read;
    }
    // Drops the stamps, which differ from run to run, so the contents can be compared with fixed
    // lists.
    static std::vector<std::string> Values(const std::vector<Message>& messages)
    {
        std::vector<std::string> values;
        for (const Message& m : messages)
            values.push_back(m.value);
        return values;
    }
    // The error text is UTF-8 and the archive holds it in Windows-1252, so an umlaut would differ
    // without the conversion.
    static std::string Text(uint32_t code) { return sys::FromUtf8(GetErrText(code), sys::Codepage::Windows1252); }
    static std::string StatusText() { return TvStatusDialog::Instance()->Window()->GetText(); }
    std::vector<std::string> Requests() { return device_.Received(); }

    devsim::Device device_{1};
    devsim::Simulator sim{device_};
    TestManager manager;
    XCfgManager cfgManager;
    std::unique_ptr<KorDevice> device;
    tamro::RecordingMessageSeam messages;
    // Only its address is used, as a parent for the status window that isn't null.
    int parent = 0;
    CommandLog log;
    uint32_t logonResult = 0;
    std::function<void()> onLogon;
    testsupport::TempDir dir;
    std::string project;
    VRDBInstance archive = nullptr;
    bool flushed = false;
    const GUID point = StringToGUID("11223344-5566-7788-99aa-bbccddeeff00");
};

} // namespace

TEST_F(TransferData, BothFlagsRecordTheFetchAndTheClockStampedWithTheSecondSent)
{
    ASSERT_TRUE(device_.Model().AddRecords(Records(100)));
    CSerialConnectionCfg& cfg = Serial();
    ASSERT_EQ(cfg.TransferData(archive, point, true, true), 0u);

    const std::vector<std::string> commands = log.Entries();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], "logon");
    EXPECT_EQ(commands[1].substr(0, 10), "TimeToSet:");
    EXPECT_EQ(commands[2], "logoff");
    EXPECT_FALSE(cfg.GetPort()->IsOpen());
    EXPECT_NE(StatusText().find("Datenübertragung für Gerät " + manager.path + " / 1 starten."), std::string::npos);

    // The fetch writes 1 when it begins and 0 when it ends.
    EXPECT_EQ(Values(Read(0x8002)), (std::vector<std::string>{"1", "0"}));
    const std::vector<Message> clock = Read(0x8001);
    ASSERT_EQ(clock.size(), 1u);
    EXPECT_EQ(clock[0].value, "0");
    // The stamp counts seconds since 1970. Formatted like the command's text, it must give the
    // very time that was sent to the device.
    const CPQUTCTimeStamp sent = CPQUTCTimeStamp::CreateUTCTimeStamp1970() + CPQMSecTimeSpan(clock[0].seconds, 0);
    EXPECT_EQ(commands[1], sent.Format("TimeToSet:%Y:%m:%d:%H:%M:%S")) << "the stamp lies in the second sent";
    EXPECT_TRUE(Read(0x8000).empty());
    // The device got the fetch and that clock.
    const std::vector<std::string> requests = Requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "XS000303B"), requests.end());
    // The clock is the last request, so it is set after the fetch and not before it.
    EXPECT_EQ(requests.back().substr(0, 5), "K0001");
}

TEST_F(TransferData, AFailingFetchRecordsItsTextBetweenTheBytesAndGivesItsCode)
{
    ASSERT_TRUE(device_.Model().AddRecords(Records(10)));
    devsim::Faults faults;
    faults.shortBlock = 1;
    device_.Model().SetFaults(faults);
    CSerialConnectionCfg& cfg = Serial();
    const uint32_t rc = cfg.TransferData(archive, point, true, true);
    EXPECT_EQ(rc, kordev::kErrRecordLength);
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"logon", "logoff"})) << "no clock after a failed fetch";
    EXPECT_FALSE(cfg.GetPort()->IsOpen());
    const std::vector<Message> fetch = Read(0x8002);
    const std::vector<Message> texts = Read(0x8000);
    // The bytes are the same as after a good fetch, so the closing 0 says only that the fetch has
    // ended. The error shows in the text channel and in the result.
    ASSERT_EQ(Values(fetch), (std::vector<std::string>{"1", "0"}));
    ASSERT_EQ(Values(texts), std::vector<std::string>{Text(rc)});
    // Joins seconds and milliseconds into one number, 5 s and 20 ms giving 5020. The cast comes
    // first because today's seconds times 1000 don't fit into 32 bits.
    auto at = [](const Message& m) { return uint64_t(m.seconds) * 1000 + m.ms; };
    // Equal stamps are allowed, since two messages can fall into the same millisecond.
    EXPECT_LE(at(fetch[0]), at(texts[0]));
    EXPECT_LE(at(texts[0]), at(fetch[1]));
    EXPECT_TRUE(Read(0x8001).empty());
}

TEST_F(TransferData, AFailingLogonClosesAndRecordsItsText)
{
    logonResult = 0x4000F;
    CSerialConnectionCfg& cfg = Serial();
    EXPECT_EQ(cfg.TransferData(archive, point, true, true), 0x4000Fu);
    // Without a logon there is nothing to log off from, so the transfer only closes the port.
    EXPECT_EQ(log.Entries(), std::vector<std::string>{"logon"});
    EXPECT_FALSE(cfg.GetPort()->IsOpen());
    EXPECT_EQ(Values(Read(0x8000)), std::vector<std::string>{Text(0x4000F)});
    EXPECT_TRUE(Read(0x8002).empty());
}

TEST_F(TransferData, CancelledBeforeTheFetchLogsOffClosesAndGivesZero)
{
    ASSERT_TRUE(device_.Model().AddRecords(Records(10)));
    CSerialConnectionCfg& cfg = Serial();
    // Comes after the reset in Prepared, and TransferData doesn't clear the flag at its start, so
    // the cancel still holds.
    cfg.CancelDataTransfer();
    EXPECT_EQ(cfg.TransferData(archive, point, true, true), 0u);
    // The logon is carried out in spite of the cancel, so it has to be followed by a logoff.
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"logon", "logoff"}));
    EXPECT_FALSE(cfg.GetPort()->IsOpen());
    for (const std::string& r : Requests())
        EXPECT_NE(r.substr(0, 2), "XS") << "no fetch";
    // Not even the opening 1 is written, unlike with a cancel that comes once the fetch has
    // started.
    EXPECT_TRUE(Read(0x8002).empty());
    EXPECT_TRUE(Read(0x8001).empty());
    EXPECT_TRUE(Read(0x8000).empty());
}

TEST_F(TransferData, NoConnectionAndRedirectorDoNothing)
{
    CNoConnectionCfg none;
    Unreachable<CReDirConnectionCfg> redirector;
    EXPECT_EQ(none.TransferData(archive, point, true, true), 0u);
    EXPECT_EQ(redirector.TransferData(archive, point, true, true), 0u);
    // The redirector could have been opened, as its Open succeeds, so 0 shows that the transfer
    // ended before that step.
    EXPECT_EQ(redirector.opened, 0);
    EXPECT_EQ(StatusText(), "");
    // This test asks for the channels directly and doesn't go through Read, so it has to flush by
    // itself.
    Flush();
    VRDBInstance reader = IVRDBRCreateInstance();
    ASSERT_EQ(IVRDBRInitInstance(reader, project.c_str()), 0u);
    SChannelID* ids = nullptr;
    uint32_t count = 0;
    // The count starts at 0 and the result is not checked: an archive that can't name channels for
    // this point counts as empty too.
    IVRDBRGetChannelIDs(reader, &point, &ids, &count);
    EXPECT_EQ(count, 0u) << "nothing written";
    delete[] ids;
    IVRDBRDestroyInstance(reader);
}

TEST_F(TransferData, ProfibusWithoutConnectionGivesNoConnection)
{
    Unreachable<CConnectionCfgOfKind<ConnectionKind::Profibus>> profibus;
    EXPECT_EQ(profibus.TransferData(archive, point, true, true), kordev::kErrNoConnection);
    EXPECT_EQ(profibus.opened, 0) << "no log-on, no link of its own";
    // The status line comes before the connection is asked for, so it appears although the
    // transfer fails. The archive gets no text for this error.
    EXPECT_NE(StatusText().find("Datenübertragung für Gerät unreachable starten."), std::string::npos);
    EXPECT_TRUE(Read(0x8002).empty());
    EXPECT_TRUE(Read(0x8000).empty());
}

TEST_F(TransferData, ACancelWithoutConnectionMakesNoPortAndShowsNothing)
{
    // Done by hand because Prepared would call GetConnection and so make the port that must not
    // exist here.
    device = std::make_unique<KorDevice>(&cfgManager);
    device->ConfigureConnection(0, 0);
    auto& cfg = *static_cast<CSerialConnectionCfg*>(device->GetConnectionCfg());
    std::thread other([&cfg] { cfg.CancelDataTransfer(); });
    other.join();
    EXPECT_EQ(cfg.GetPort(), nullptr);
    EXPECT_EQ(manager.GetUseCount(*cfg.PortString()), 0u);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(TransferData, ACancelFromAnotherThreadStopsATenThousandRecordFetchWithinOneBlock)
{
    ASSERT_TRUE(device_.Model().AddRecords(Records(10000)));
    // The simulator stops at the second block until ReleaseHeld, which fixes the point in the
    // fetch at which the cancel arrives.
    device_.Model().HoldBlock(2);
    CSerialConnectionCfg& cfg = Serial();
    auto running = std::async(std::launch::async, [&] { return cfg.TransferData(archive, point, true, true); });
    ASSERT_TRUE(device_.WaitHeld(10000)) << "the second block is asked for";
    std::thread canceller([&cfg] { cfg.CancelDataTransfer(); });
    // The cancel is complete before the block is released. In the other order the fetch could ask
    // for a third block first.
    canceller.join();
    ASSERT_TRUE(sim.ReleaseHeld());
    EXPECT_EQ(running.get(), kCancelled);
    std::unique_ptr<CMeasValMem> values;
    ASSERT_EQ(cfg.GetConnection(true)->GetMeasValMem(values), 0u);
    // Two blocks of 40 records out of 10000. The block already asked for is still taken in, then
    // the fetch ends.
    EXPECT_EQ(values->GetSize() / 12, 80u) << "the two blocks asked for, no more";
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"logon", "logoff"}));
    EXPECT_EQ(Values(Read(0x8002)), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(Values(Read(0x8000)), std::vector<std::string>{Text(kCancelled)});
}

TEST_F(TransferData, ACancelAsTheFetchStartsEndsItBeforeItsFirstRequest)
{
    ASSERT_TRUE(device_.Model().AddRecords(Records(400)));
    HookedSerial& cfg = Hooked();
    // Arming at the logon passes over the earlier GetConnection calls, so the hook fires at the
    // first one after it, when the fetch asks for its connection.
    onLogon = [&cfg] { cfg.armed = true; };
    cfg.atConnection = [&cfg] { CancelFromAnotherThread(cfg); };
    EXPECT_EQ(cfg.TransferData(archive, point, true, true), kCancelled);
    EXPECT_FALSE(cfg.armed) << "the hook ran";
    EXPECT_FALSE(Fetched());
    EXPECT_EQ(ReceivedRecords(cfg), 0u);
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"logon", "logoff"}));
    EXPECT_FALSE(cfg.GetPort()->IsOpen());
    // The fetch counts as begun although no request went out, so both bytes are written, and the
    // text says that it was cancelled.
    EXPECT_EQ(Values(Read(0x8002)), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(Values(Read(0x8000)), std::vector<std::string>{Text(kCancelled)});
    EXPECT_TRUE(Read(0x8001).empty());
}

TEST_F(TransferData, ACancelBeforeTheConnectionsFirstRequestEndsTheFetchAfterOneBlock)
{
    ASSERT_TRUE(device_.Model().AddRecords(Records(400)));
    HookedSerial& cfg = Hooked();
    int ran = 0;
    // This cancel comes one step later than in the test before, inside the connection's own fetch.
    // The first block is then still asked for and kept.
    cfg.atFetch = [&cfg, &ran] {
        ++ran;
        CancelFromAnotherThread(cfg);
    };
    EXPECT_EQ(cfg.TransferData(archive, point, true, true), kCancelled);
    // Shows that the hook was reached, since a hook that never ran would leave nothing to cancel
    // the fetch.
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(ReceivedRecords(cfg), 40u) << "the first block, no more";
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"logon", "logoff"}));
    EXPECT_EQ(Values(Read(0x8002)), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(Values(Read(0x8000)), std::vector<std::string>{Text(kCancelled)});
}

TEST_F(TransferData, AnOlderSignalDoesNotCancelTheNextTransfer)
{
    ASSERT_TRUE(device_.Model().AddRecords(Records(100)));
    CSerialConnectionCfg& cfg = Serial();
    // As a cancel during an earlier transfer's clock step leaves it.
    cfg.GetConnection(true)->SignalCancel();
    EXPECT_EQ(cfg.TransferData(archive, point, true, false), 0u);
    // All 100 records, more than two blocks of 40, so the old signal did not end the fetch after
    // the first block either.
    EXPECT_EQ(ReceivedRecords(cfg), 100u);
    EXPECT_EQ(Values(Read(0x8002)), (std::vector<std::string>{"1", "0"}));
    EXPECT_TRUE(Read(0x8000).empty());
}
