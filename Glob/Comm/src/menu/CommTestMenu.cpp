// The developer test menu.
#include "Comm/CommTestMenu.h"

#include "Comm/ClockSync.h"
#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/DLSocket.h"
#include "Comm/DialUp.h"
#include "Comm/Overlapped.h"
#include "Comm/ProfiBusDPPort.h"
#include "Comm/ProfiBusDPV1Port.h"
#include "Comm/RPCMarshal.h"
#include "Comm/RedirConnection.h"
#include "Comm/RedirProtocol.h"
#include "Comm/SysSerialPort.h"
#include "Comm/TAPIApp.h"
#include "Comm/TCPPort.h"
#include "Util/ErrText.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"
#include "Util/MMFile.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "platform/sys/CriticalSection.h"
#include "platform/sys/Event.h"
#include "platform/sys/SerialLine.h"
#include "platform/sys/Settings.h"
#include "platform/sys/SyncObject.h"
#include "platform/sys/Wait.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace comm;

namespace {

constexpr unsigned short kDefaultTestPort = 2000;
constexpr uint32_t kRasCancelAfterMs = 3000;
constexpr uint32_t kRasEndWaitMs = 10000;
constexpr uint32_t kLockWaitMs = 1000;
constexpr uint32_t kDualCallPollMs = 500;
constexpr uint32_t kComWriteLimitMs = 2000;
constexpr uint32_t kComWriteSliceMs = 50;
constexpr uint32_t kTcpBlockSize = 100000;

// A missing key, a missing value and an empty value all give dflt, so callers can test for "not
// set up" by emptiness alone.
std::string Setting(const char* name, const char* dflt = "")
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kTestMenuKey);
    auto value = key ? key->GetString(name) : std::nullopt;
    return value && !value->empty() ? *value : std::string(dflt);
}

unsigned short TestPort()
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kTestMenuKey);
    auto value = key ? key->GetInt("TestPort") : std::nullopt;
    // Only 1 to 65535 is taken; a setting of 0 or 70000 falls back to 2000 instead of being cut to
    // 16 bits.
    return value && *value > 0 && *value < 65536 ? static_cast<unsigned short>(*value) : kDefaultTestPort;
}

// The setting `name`, or empty after tracing that `entry` is skipped.
std::string Needed(const char* entry, const char* name)
{
    std::string value = Setting(name);
    if (value.empty())
        TrcMsgLn("%s: skipped - \"%s\" of the test menu is not set up.", entry, name);
    return value;
}

// The setting serves as a switch: its text is dropped, and the tests behind it use fixed board
// numbers and addresses.
bool ProfiBusSetUp(const char* entry) { return !Needed(entry, "ProfiBus").empty(); }

// A port made by the factory; null (the code traced) when it fails.
std::unique_ptr<CPort> MakePort(const char* className, const char* configuration)
{
    CPort* made = nullptr;
    uint32_t rc = CPort::CreateAndInitPort(className, configuration, made);
    // Owned before rc is looked at, so a port handed out together with an error is deleted as
    // well.
    std::unique_ptr<CPort> port(made);
    if (rc != 0) {
        TrcEC(rc);
        return nullptr;
    }
    return port;
}

void Trace(uint32_t rc)
{
    if (rc != 0)
        TrcEC(rc);
}

// 1
void RASTest()
{
    std::string entry = Needed("RASTest", "DialUpEntry");
    // The host is asked for only when the entry is there. One missing setting gives one trace
    // line, and the single check of host below covers both.
    std::string host = entry.empty() ? std::string() : Needed("RASTest", "DialUpHost");
    if (host.empty())
        return;
    CRASAPI* ras = nullptr;
    uint32_t rc = CRASAPI::GetInstance(ras);
    if (rc != 0) {
        TrcEC(rc);
        return;
    }
    // The result is dropped: the test goes on to dial whether or not the entry is found.
    ras->EntryExists(entry.c_str());
    sys::Event done(true, false);
    // Locals are destroyed in reverse order: the port goes first, then the record, then the event
    // the record points to. Keep the three declarations in this order.
    CommResTp record(&done);
    CTCPPort port;
    rc = port.Init("Service=echo/tcp");
    if (rc != 0) {
        TrcEC(rc);
        return;
    }
    // Host "h1" and entry "e1" give the address "h1@e1".
    std::string address = host + "@" + entry;
    rc = port.StartOpenJob(record, address.c_str());
    if (rc != 0) {
        TrcEC(rc);
        return;
    }
    // Gives the open job three seconds to get under way, so that the cancel meets a job in
    // progress unless it has ended by then.
    sys::SleepMs(kRasCancelAfterMs);
    Trace(record.CancelJob());
    // A cancelled job still needs time to wind up. The end result is traced in either case, after
    // the time-out as well.
    if (!done.Wait(kRasEndWaitMs))
        TrcMsgLn("RASTest: the open job did not end within %u ms.", kRasEndWaitMs);
    Trace(record.GetEndResult());
}

// 2
void SimpleTest()
{
    TrcMsg("Tst: %s", "");
    sys::CriticalSection cs;
    {
        CStackCS outer(cs);
        // The same thread enters the section a second time; this must not block, and the two
        // guards leave it in reverse order.
        CStackCS inner(cs);
    }
    sys::Mutex mutex;
    mutex.Lock(kLockWaitMs);
    // Nested locking by one thread, matched by two unlocks below.
    mutex.Lock(kLockWaitMs);
    mutex.Unlock();
    mutex.Unlock();
    sys::Semaphore semaphore(1, 1);
    semaphore.Lock(kLockWaitMs);
    semaphore.Lock(kLockWaitMs); // runs into its time-out
    semaphore.Unlock();
    semaphore.Unlock();
}

// 3, 4, 5
void StartSyncThread() { Trace(CreateSyncThread()); }

void SendSyncRequestTest()
{
    std::string host = Needed("Send SyncRequest", "SyncHost");
    if (!host.empty())
        Trace(SendSyncRequest(host.c_str()));
}

void StopSyncThread() { DestroySyncThread(); }

// 6
void Sync16BitPirrel()
{
    std::string host = Needed("Sync 16Bit Pirrel", "TestHost");
    if (host.empty())
        return;
    CTCPPort port;
    uint32_t rc = port.Init("Service=pirrel_sync/tcp");
    // Each step runs only if the one before returned 0, so the trace at the end shows the first
    // error.
    if (rc == 0)
        rc = port.Open(host.c_str());
    if (rc == 0)
        rc = Sync16BitHUBRA(false, &port);
    Trace(rc);
}

// 7
void RedirTests()
{
    // The port is not opened in this test; it is there because the protocol is built on one.
    // Everything below works on memory.
    CSysSerialPort port;
    port.Init("PortID=Com1,  Baudrate=19200, ASCIIConversionNeeded = 1");
    CRedirProtocol protocol(&port);
    // Two zero bytes, the 32-bit length 256, then the bytes 0 to 255.
    std::vector<unsigned char> data(262, 0);
    // The length stands low byte first in bytes 2 to 5: 00 01 00 00 is 256. With the two bytes
    // before it and the 256 after it the block has 262.
    data[3] = 1;
    for (int i = 0; i < 256; ++i)
        data[6 + static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    // The telegram header: byte 3 has bits 2 and 3 set.
    uint64_t header = 0x0CULL << 24;
    // The protocol's own estimate plus 64 spare bytes; CreateTg reports in length how much of it
    // was used.
    std::vector<unsigned char> frame(protocol.OutputDataSize(static_cast<uint32_t>(data.size())) + 64);
    uint32_t length = 0;
    if (protocol.CreateTg(0, data.data(), static_cast<uint32_t>(data.size()), frame.data(),
                          static_cast<uint32_t>(frame.size()), length, &header) != 0)
        return;
    CGlbMem rx;
    // The telegram just built is fed back as if it had been received, cut to its real length
    // without the spare bytes.
    rx.AddTail(length, frame.data());
    TgOrder order;
    protocol.CheckBuffer(rx.GetPtr(), rx.GetSize(), order, &header);
    bool got = false;
    std::unique_ptr<CGlbMem> payload;
    protocol.ExtractTelegram(rx, got, header, payload);
}

// 8
void DPC2Test()
{
    if (!ProfiBusSetUp("DPC2Test"))
        return;
    CProfiBusDPV1Port port;
    uint32_t rc = port.Init("BoardNr = 1");
    if (rc != 0) {
        TrcEC(rc);
        return;
    }
    rc = port.Open("10");
    if (rc != 0) {
        TrcEC(rc);
        return;
    }
    char text[64] = {};
    uint32_t received = 0;
    // Asks for 63 bytes of the 64, which leaves room for the terminator.
    Trace(port.Rcv(text, 63, received, 262));
    // The index is capped at the last element: 10 bytes received put the zero at 10, and 63 or
    // more put it at 63.
    text[received < 63 ? received : 63] = '\0';
    Trace(port.Close());
}

// 9
void DPTest()
{
    if (!ProfiBusSetUp("DPTest"))
        return;
    CProfiBusDPPort port;
    // The same numbers come back below as the last argument of Rcv (5) and of Send (6).
    uint32_t rc = port.Init("ReadOnlyDevices = 5, ReadWriteDevices = 6");
    if (rc != 0) {
        TrcEC(rc);
        return;
    }
    rc = port.Open("");
    if (rc != 0) {
        TrcEC(rc);
        return;
    }
    unsigned char data[256] = {};
    uint32_t received = 0;
    port.Rcv(data, sizeof data, received, 5);
    uint32_t written = 0;
    // The whole block goes out whatever Rcv delivered; bytes it did not fill are still zero from
    // the initialisation.
    port.Send(data, sizeof data, written, nullptr, 6);
    Trace(port.Close());
}

// 10
void COMAsyncTest()
{
    std::string path = Needed("COMAsyncTest", "COM2");
    if (path.empty())
        return;
    sys::TermiosLine line;
    if (line.Open(path) != 0) {
        TrcMsgLn("COMAsyncTest: %s cannot be opened for itself alone.", path.c_str());
        return;
    }
    std::vector<unsigned char> bytes(1000, 0x55);
    size_t done = 0;
    // The limit counts passes, not clock time: each adds 50 ms even when the wait ends early, so
    // there are at most 2000 / 50 = 40 writes.
    for (uint32_t waited = 0; done < bytes.size() && waited < kComWriteLimitMs; waited += kComWriteSliceMs) {
        size_t written = 0;
        if (line.Write(bytes.data() + done, bytes.size() - done, written) != 0)
            break;
        // A write may take just part of the block; the next one goes on from here.
        done += written;
        // Waits for room in the output queue, but not after the last byte has been taken.
        if (done < bytes.size())
            sys::WaitAny({}, {sys::WaitFd{line.Fd(), sys::kFdWritable}}, kComWriteSliceMs);
    }
    // Reached after a write error too, so the trace covers both an error and a line that was too
    // slow.
    if (done < bytes.size())
        TrcMsgLn("COMAsyncTest: %zu of %zu bytes written.", done, bytes.size());
}

// 11
void TCPAsyncTest()
{
    std::string host = Needed("TCPAsyncTest", "TestHost");
    if (host.empty())
        return;
    CDLSocket socket;
    if (socket.Init(CDLSocket::kStream) != 0)
        return;
    int error = socket.connect(TestPort(), host.c_str());
    if (error != 0) {
        LogSocketError("connect", error, "TCPAsyncTest");
        return;
    }
    COverlapped ov(static_cast<intptr_t>(-1));
    // The socket turns non-blocking here: neither send below can hang.
    socket.EventSelect(&ov.GetEvent(), FD_READ);
    std::vector<unsigned char> block(kTcpBlockSize, 0xAA);
    int sent = 0, taken = 0;
    // The same block goes out both ways: without the overlapped flag a short send is reported in
    // sent, with it as pending and in taken.
    socket.send(block.data(), static_cast<int>(block.size()), sent, taken, false);
    socket.send(block.data(), static_cast<int>(block.size()), sent, taken, true);
    // An abortive close, which drops what is still queued. It also makes the socket forget the
    // event inside ov, which is declared later and so destroyed before the socket.
    socket.close(false);
}

// 12
void VelmarTest()
{
    if (!ProfiBusSetUp("VelmarTest"))
        return;
    CProfiBusDPV1Port port;
    uint32_t rc = port.InitDPV1(nullptr, 1);
    // Open and CreateConn each depend on the step before; the trace after them shows the first
    // error.
    if (rc == 0)
        rc = port.Open("10");
    CConnection* connection = nullptr;
    if (rc == 0)
        rc = port.CreateConn(15, 10, 0, connection);
    Trace(rc);
}

// 13
void SetSizeTest()
{
    std::string path = Needed("SetSizeTest", "COM1");
    if (path.empty())
        return;
    CSysSerialPort serial;
    // The sizes are set only on a port that was both initialised and opened.
    if (serial.InitSerial(path, 9600, NoParity, 8, 1, NoHandshake, SerialFlagsTp()) == 0 && serial.Open(".") == 0)
        serial.SetBufferSizes(20000, 20000);
    CTCPPort tcp;
    // Unlike the serial port, this one gets its sizes after the initialisation alone, without an
    // open.
    if (tcp.InitTCP(TestPort(), 0, true) == 0)
        tcp.SetBufferSizes(20000, 20000);
}

// A new temporary file "PQ_..." holding `bytes`; its path, empty on failure.
std::string TempFileWith(const std::string& bytes)
{
    CMMFile file;
    if (!file.CreateTempFile("PQ_"))
        return {};
    // An empty string still yields a file, of length zero; an empty path therefore means that the
    // file could not be made, not that it has no content. Removing the file is up to the caller.
    if (!bytes.empty())
        file.AddBlock(bytes.data(), static_cast<unsigned int>(bytes.size()));
    std::string path = file.GetFilePath();
    file.Close();
    return path;
}

// 14
void RedirMarshallingTest()
{
    // Ended through Destroy at the bottom of the function and not by delete, so do not put it in a
    // smart pointer with the default deleter.
    auto* connection = new CRedirConnection;
    std::string requestFile = TempFileWith("123");
    static const unsigned char kData[5] = {'1', '2', '3', '4', '\0'};
    rpc::JobBlock job;
    job.m_Timeout = 100;
    // The data span has 5 bytes, its closing zero included, while the file span has 3 and no
    // terminator.
    job.m_Data = rpc::ByteSpan{kData, sizeof kData};
    static const unsigned char kFile[3] = {'1', '2', '3'};
    job.m_File = rpc::ByteSpan{kFile, sizeof kFile};
    job.m_FileName = requestFile;
    CGlbMem block;
    if (rpc::MarshalJob(job, block) == 0) {
        rpc::JobBlock back;
        // A round trip: the block just written is read back into a fresh structure. The result is
        // not looked at.
        rpc::UnmarshalJob(block.GetPtr(), block.GetSize(), back);
    }
    // The block is reused, so the job's bytes are taken out before the reply is written.
    block.SetSize(0);
    std::string replyFile = TempFileWith("");
    rpc::ReplyBlock reply;
    reply.m_FileName = replyFile;
    if (rpc::MarshalReply(reply, block) == 0) {
        rpc::ReplyBlock back;
        rpc::UnmarshalReply(block.GetPtr(), block.GetSize(), back);
    }
    for (const std::string& path : {requestFile, replyFile})
        if (!path.empty())
            std::remove(path.c_str());
    Trace(connection->Destroy());
}

// The number of modems set up; 0 after tracing that `entry` is skipped.
uint32_t ModemsSetUp(CTAPIApp& app, const char* entry)
{
    // A failed Init counts as no modems, so callers need to check just for 0.
    uint32_t count = app.Init() == 0 ? app.GetNumDevs() : 0;
    if (count == 0)
        TrcMsgLn("%s: skipped - no modem is set up.", entry);
    return count;
}

// 15
void DualCallTest()
{
    CTAPIApp app;
    if (ModemsSetUp(app, "Dual Call Test") == 0)
        return;
    std::string configuration = "Linename = " + Setting("DualCallLine", "MicroLink 56k basic");
    auto first = MakePort("CTAPIPORT", configuration.c_str());
    // The second port is made only when the first exists, so testing the second covers both.
    auto second = first ? MakePort("CTAPIPORT", configuration.c_str()) : nullptr;
    if (!second)
        return;
    CommResTp one, two;
    // Both opens are started on the same line name before either result is judged, so that the two
    // calls overlap.
    uint32_t rc1 = first->StartOpenJob(one, nullptr);
    uint32_t rc2 = second->StartOpenJob(two, nullptr);
    Trace(rc1);
    Trace(rc2);
    if (rc1 != 0 || rc2 != 0)
        return;
    uint32_t start = sys::TickCount();
    // Leaves the loop only when both results are 0. An open that ended with an error therefore
    // keeps the loop polling up to the limit.
    while (one.GetEndResult() != 0 || two.GetEndResult() != 0) {
        // The unsigned difference stays right when the tick counter wraps: 0x10 - 0xFFFFFFF0 is
        // 32.
        if (sys::TickCount() - start >= kDualCallLimitMs) {
            TrcMsgLn("Dual Call Test: both lines not open within %u ms.", kDualCallLimitMs);
            return;
        }
        sys::SleepMs(kDualCallPollMs);
    }
}

// 16
void StateMachineTests()
{
    CTAPIApp app;
    if (ModemsSetUp(app, "StateMachine Tests") == 0)
        return;
    std::string number = Needed("StateMachine Tests", "GatewayNumber");
    if (number.empty())
        return;
    std::string configuration = "Linename = " + Setting("GatewayLine", "ELSA ISDN TLV.34");
    auto port = MakePort("CTAPIPORT", configuration.c_str());
    if (!port)
        return;
    // Number, gateway and login data form one address string; the password comes from the settings
    // or, when none is set, from the default.
    std::string address = number + " << Gatrix(Addr = 2, Login = init, Password = " +
                          Setting("GatewayPassword", kDefaultGatewayPassword) + ")";
    Trace(port->Open(address.c_str()));
}

// 17
void GetModemInfo()
{
    CTAPIApp app;
    uint32_t count = ModemsSetUp(app, "GetModemInfo");
    CGlbMem names;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        // A device whose name cannot be read is left out. So is an empty name, since it would look
        // like the end of the list. The size + 1 takes the terminator along.
        if (app.GetDeviceName(i, name) == 0 && !name.empty())
            names.AddTail(name.size() + 1, name.c_str());
    }
    const char zero = '\0';
    // A further zero ends the list: "ab" and "c" give the six bytes a b 0 c 0 0. With no modem the
    // list is this one zero, and the loop below stops at once.
    names.AddTail(1, &zero);
    // Walks the list entry by entry.
    for (const char* p = reinterpret_cast<const char*>(names.GetPtr()); *p; p += std::string(p).size() + 1) {
    }
}

// The order of the rows gives the numbers in the comments above the functions; keep the two in
// step when adding a test.
MenuInfTp g_menu[] = {
    {"RASTest", RASTest},
    {"Simple Test", SimpleTest},
    {"Start SyncThread", StartSyncThread},
    {"Send SyncRequest", SendSyncRequestTest},
    {"Stop SyncThread", StopSyncThread},
    {"Sync 16Bit Pirrel at test host", Sync16BitPirrel},
    {"RedirTests", RedirTests},
    {"DPC2Test", DPC2Test},
    {"DPTest", DPTest},
    {"COMAsyncTest", COMAsyncTest},
    {"TCPAsyncTest", TCPAsyncTest},
    {"VelmarTest", VelmarTest},
    {"SetSizeTest", SetSizeTest},
    {"RedirMarshalling Test", RedirMarshallingTest},
    {"Dual Call Test", DualCallTest},
    {"StateMachine Tests", StateMachineTests},
    {"GetModemInfo", GetModemInfo},
};

} // namespace

void GetMenuInf_Comm(unsigned short& count, MenuInfTp*& table)
{
    // Taken from the array itself, so a new row needs no change here. The caller gets a pointer to
    // the static table and must not free it.
    count = static_cast<unsigned short>(sizeof g_menu / sizeof g_menu[0]);
    table = g_menu;
}
