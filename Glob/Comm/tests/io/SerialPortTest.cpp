// The serial port: configuration keys and their checks, the device on a real
// pty, and on a fake line the device-type handshakes, breaks, keep-alive
// and the time box.
#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/SysSerialPort.h"
#include "Util/ErrText.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "platform/sys/FakeSerialLine.h"
#include "platform/sys/SystemTime.h"

#include "common/LogCapture.h"
#include "common/WallClock.h"
#include "testsupport/Cpu.h"
#include "testsupport/Env.h"

#include "testsupport/Timing.h"

#include "testsupport/Pty.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace comm;
using testsupport::Eventually;

namespace {

using testsupport::Pty;

// A serial port on a fake line that the test drives.
class FakeLinePort : public CSysSerialPort {
public:
    // Destroy runs here and not just in the base destructor, because virtual calls made during it
    // still reach this class; once the derived part is gone they no longer would.
    ~FakeLinePort() override { Destroy(); }
    // Not owned: the port holds the line through the unique_ptr that CreateLine returns. It is
    // null until CreateLine has run. The tests use it right after Init, before Open, and again
    // after Close, so the line object must live through both.
    sys::FakeSerialLine* line = nullptr;

protected:
    std::unique_ptr<sys::SerialLine> CreateLine() override
    {
        auto made = std::make_unique<sys::FakeSerialLine>();
        line = made.get();
        return made;
    }
};

// `extra` is appended as it stands, so it must be empty or begin with a comma. A failed Init is
// recorded with EXPECT because ASSERT cannot be used in a function that returns a value.
std::unique_ptr<FakeLinePort> MakeFakePort(const std::string& extra, const std::string& path = "/dev/fake0")
{
    auto port = std::make_unique<FakeLinePort>();
    std::string cfg = "PortID=" + path + ", Baudrate=9600" + extra;
    EXPECT_EQ(port->Init(cfg.c_str()), 0u);
    return port;
}

// Returns up to `count` bytes and comes back short on a timeout, end of file or error, so callers
// compare the content to notice a failure. It reads no more than `count`; later bytes stay in the
// line for the next call.
std::string ReadPeer(int fd, size_t count, int ms = 2000)
{
    std::string got;
    while (got.size() < count) {
        pollfd p{fd, POLLIN, 0};
        // The timeout counts afresh for each piece and does not bound the whole read: four bytes
        // arriving one by one may take nearly four times `ms`.
        if (poll(&p, 1, ms) <= 0)
            break;
        char buf[64];
        // The request is capped by what is still missing as well as by the buffer: with 3 of 5
        // bytes in hand it asks for 2.
        ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

void WritePeer(int fd, const std::string& bytes)
{
    // A short write counts as a failure too. ASSERT leaves this helper alone, so the calling test
    // still runs on after it.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Entries are compared whole: "tx 16" does not count an entry such as "tx 16 02".
long CountOf(const std::vector<std::string>& trace, const std::string& entry)
{
    return std::count(trace.begin(), trace.end(), entry);
}

// Index of `entry` in the trace, -1 when missing.
long IndexOf(const std::vector<std::string>& trace, const std::string& entry)
{
    auto it = std::find(trace.begin(), trace.end(), entry);
    return it == trace.end() ? -1 : static_cast<long>(it - trace.begin());
}

// Waits until the port's thread has read its line `n` more times, waking it
// as it goes: every step of the thread's round has then been taken at least
// once since the call (a round reads the line on entering and on leaving its
// wait and, with a device type, once in between).
bool WorkerWentRound(FakeLinePort& port, uint64_t n = 6)
{
    // Six reads make two rounds of three with a device type, or three rounds of two without. A
    // call that lands in the middle of a round is therefore still followed by the steps it missed.
    uint64_t start = port.line->Reads();
    return Eventually([&] {
        port.TriggerPortEv(0);
        return port.line->Reads() >= start + n;
    });
}

// Milliseconds of CPU used by the process's threads other than the caller.
long OtherThreadsCpuMs()
{
    // The CPU time of the whole process less that of the calling thread, user and system time
    // together. The figure is a running total, so callers take the difference of two calls made
    // from the same thread.
    rusage all{};
    rusage mine{};
    getrusage(RUSAGE_SELF, &all);
    getrusage(RUSAGE_THREAD, &mine);
    auto ms = [](const rusage& r) {
        // The microseconds are added before the division, so their carry is kept: 1 s 250000 us of
        // user time and 0 s 900000 us of system time give 1000 + 1150 = 2150 ms.
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000L + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1000;
    };
    return ms(all) - ms(mine);
}

std::string ReadText(const std::string& path)
{
    std::stringstream text;
    // A file that does not exist reads as an empty string and raises no error, which lets callers
    // poll a log that has yet to be written.
    text << std::ifstream(path).rdbuf();
    return text.str();
}

long Occurrences(const std::string& text, const std::string& what)
{
    long count = 0;
    // The search resumes one character after the last match, so overlapping matches count: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The log of the utility library into a file of a temporary directory.
struct LogFile {
    // Declared before `path`, which is built from it. The destructor body switches the log off
    // before the members go, so logging has stopped when the directory is destroyed.
    testsupport::TempDir dir;
    std::string path = dir / "log.txt";
    LogFile() { EnableLogOutput(0xFFFFFFFFu, path.c_str()); }
    ~LogFile() { DisableLogOutput(); }
    std::string Text() const { return ReadText(path); }
};

// An open or close job started without waiting for it.
struct PendingJob {
    sys::Event event{false, false};
    std::atomic<uint32_t> status{0};
    // Holds the addresses of `event` and `status`, so it is declared after them and destroyed
    // before them. The whole struct must stay in place until the job has ended.
    CommResTp record{&event, &status};
    // Returns the job's result, or kStatusRunning if it has not ended within `ms`. The end result
    // decides and not the event, which merely cuts the 50 ms naps short.
    uint32_t Wait(uint32_t ms = 5000)
    {
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps: from
        // 0xFFFFFFF0 to 0x10 gives 0x20, or 32 ms.
        uint32_t start = sys::SystemClock().TickCount();
        while (record.GetEndResult() == kStatusRunning && sys::SystemClock().TickCount() - start < ms)
            event.Wait(50);
        return record.GetEndResult();
    }
};

} // namespace

// Framing is written as data bits, stop bits, parity, so the familiar orders 8n1 and 7e2 are
// refused. In the right order, 9 data bits and 3 stop bits each have their own code. The two
// accepted rows show that Port works like PortID and that upper and lower case are both taken.
TEST(SerialPortConfig, BadSettingsGiveTheirCodes)
{
    struct Case {
        const char* cfg;
        uint32_t code;
    } cases[] = {
        {"PortID=COM1, Baudrate=110", 0x30003},
        {"PortID=COM1, Baudrate=fast", 0x30003},
        {"PortID=COM1", 0x30003},
        {"PortID=COM1, Baudrate=9600, Framing=8n1", 0x30006},
        {"PortID=COM1, Baudrate=9600, Framing=7e2", 0x30006},
        {"PortID=COM1, Baudrate=9600, Framing=91n", 0x30004},
        {"PortID=COM1, Baudrate=9600, Framing=83n", 0x30005},
        {"PortID=COM1, Baudrate=9600, Framing=8", 0x30006},
        {"PortID=COM1, Baudrate=9600, Handshake=XON", 0x30007},
        {"PortID=COM1, Baudrate=300, Framing=72E, Handshake=hardwarehandshake", 0},
        {"Port=COM1, Baudrate=9600, Framing=81o, Handshake=SWHandshake", 0},
    };
    for (const Case& c : cases) {
        CSysSerialPort port;
        EXPECT_EQ(port.Init(c.cfg), c.code) << c.cfg;
        // A refused configuration must leave the port uninitialized, and an accepted one must not.
        EXPECT_EQ(port.IsInitialized(), c.code == 0) << "no thread for bad settings: " << c.cfg;
    }
}

// Device types match without regard to case but as whole names: KORVAL R2 is accepted yet gets
// none of the flags of KORVAL R. On this port a poll cycle of 5 is raised to 20, 250 is kept, and
// 0 stays 0 and is not raised.
TEST(SerialPortConfig, FlagsPollCyclesAndNames)
{
    struct Case {
        const char* extra;
        uint32_t flags;
        uint32_t poll;
    } cases[] = {
        {"", 0, 0},
        {", DeviceType=pirrel 16 bit V2", 0x07, 0},
        {", DeviceType=Korval R", 0x1F, 0},
        {", DeviceType=KORVAL R2", 0, 0},
        {", DeviceType=Redirector", 0x07, 0},
        {", PollCycleInMSec=5", 0, 20},
        {", PollCycleInMSec=0", 0, 0},
        {", PollCycleInMSec=250", 0, 250},
    };
    for (const Case& c : cases) {
        CSysSerialPort port;
        // The name is given in quotes, in lower case and with a colon, so each row also shows that
        // this spelling is recognised as one of COM1..COM4; the 20 ms poll cycle depends on that.
        std::string cfg = std::string("PortID=\"com3:\", Baudrate=9600") + c.extra;
        ASSERT_EQ(port.Init(cfg.c_str()), 0u) << cfg;
        EXPECT_EQ(port.GetDeviceTypeFlags(), c.flags) << cfg;
        EXPECT_EQ(port.GetPollCycle(), c.poll) << cfg;
    }
    CSysSerialPort com12;
    ASSERT_EQ(com12.Init("PortID=COM12, Baudrate=9600, PollCycleInMSec=50"), 0u);
    EXPECT_EQ(com12.GetPollCycle(), 333u) << "not COM1..COM4";
    CSysSerialPort sw;
    ASSERT_EQ(sw.Init("PortID=COM1, Baudrate=9600, Handshake=SW"), 0u);
    // Software handshake puts flow-control characters into the data stream, and the port reports
    // the ASCII conversion property along with it. SW is taken as a short form of SWHandshake.
    EXPECT_TRUE(sw.GetPropertyFlags() & CPort::kPropAsciiConversion);

    std::string cfg = "PortID=\"COM2:\", Baudrate=9600";
    // Works on the string in place: quotes and the trailing colon go, and missing keys are filled
    // in, here with 8 data bits, 1 stop bit, no parity and no handshake. The second string shows
    // that given values stay and that hwhandshake is shortened to HW.
    CSerialPort::NormalizeCfg(cfg);
    EXPECT_EQ(cfg, "PortID=COM2, Baudrate=9600, Framing=81n, Handshake=None");
    cfg = "PortID=COM1, Baudrate=19200, Framing=72e, Handshake=hwhandshake";
    CSerialPort::NormalizeCfg(cfg);
    EXPECT_EQ(cfg, "PortID=COM1, Baudrate=19200, Framing=72e, Handshake=HW");
}

TEST(SerialPortDevice, FramingAndHandshakeReachThePty)
{
    Pty pty;
    CSysSerialPort port;
    std::string cfg = "PortID=" + pty.path + ", Baudrate=19200, Framing=72e, Handshake=HW";
    ASSERT_EQ(port.Init(cfg.c_str()), 0u);
    ASSERT_EQ(port.Open(""), 0u);
    // These are the settings the port asked for. They are checked apart from the kernel's own view
    // below, because a pty does not keep all of them.
    sys::SerialSettings s = port.GetSettings();
    EXPECT_EQ(s.dataBits, 7);
    EXPECT_EQ(s.stopBits, 2);
    EXPECT_EQ(s.parity, sys::SerialParity::Even);
    // A pty keeps stop bits, handshake and speed (it forces CS8 without
    // parity; the data bits and parity on a UART are checked in the
    // platform's tests).
    termios t{};
    ASSERT_EQ(tcgetattr(static_cast<int>(port.ConvertToHndl()), &t), 0);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(port.GetPortName(), pty.path);
    ASSERT_EQ(port.Close(), 0u);
    // The handle is a file descriptor while the port is open and -1 once it is closed, so callers
    // must not hold on to it across Close.
    EXPECT_EQ(port.ConvertToHndl(), -1);
}

TEST(SerialPortDevice, MissingAndBusyDevices)
{
    CSysSerialPort missing;
    // Init checks the text of the configuration and does not need the device to exist; a missing
    // device shows up in Open.
    ASSERT_EQ(missing.Init("PortID=/dev/zel-no-such-tty, Baudrate=9600"), 0u);
    EXPECT_EQ(missing.Open(""), 0x30008u);
    EXPECT_EQ(missing.GetState(), Closed);

    Pty pty;
    std::string cfg = "PortID=" + pty.path + ", Baudrate=9600";
    CSysSerialPort first;
    CSysSerialPort second;
    ASSERT_EQ(first.Init(cfg.c_str()), 0u);
    ASSERT_EQ(second.Init(cfg.c_str()), 0u);
    ASSERT_EQ(first.Open(""), 0u);
    EXPECT_EQ(second.Open(""), 0x30009u) << "exclusive, also where the line would be shared";
    EXPECT_EQ(second.GetState(), Closed);
    ASSERT_EQ(first.Close(), 0u);
    // The port that was refused opens without another Init, so a failed open leaves it reusable
    // and Close gives up the exclusive hold.
    EXPECT_EQ(second.Open(""), 0u);
}

TEST(SerialPortDevice, SendAndReceiveOverThePty)
{
    Pty pty;
    CSysSerialPort port;
    std::string cfg = "PortID=" + pty.path + ", Baudrate=9600";
    ASSERT_EQ(port.Init(cfg.c_str()), 0u);
    uint32_t n = 0;
    EXPECT_EQ(port.Send("x", 1, n, nullptr, 0), kErrPortNotOpen);
    ASSERT_EQ(port.Open(""), 0u);
    // The literal is split because a hex escape takes as many hex digits as follow: "\x02abc"
    // would be read as one escape, not as 02 followed by three letters.
    ASSERT_EQ(port.Send("\x02" "abc\x03", 5, n, nullptr, 0), 0u);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(ReadPeer(pty.master, 5), "\x02" "abc\x03");
    WritePeer(pty.master, "reply");
    char buf[16];
    std::string got;
    ASSERT_TRUE(Eventually([&] {
        // Reset for each try, so a receive that brings nothing appends nothing. With a timeout of
        // 0 the reply may come in pieces, hence the collecting in `got`.
        uint32_t r = 0;
        port.Rcv(buf, sizeof buf, r, 0);
        got.append(buf, r);
        return got == "reply";
    }));
    EXPECT_EQ(port.Flush(true, true, 0), 0u);
}

TEST(SerialJobs, BytesThatCameBetweenJobsNeverReachTheNextReply)
{
    // After each job the far end sends bytes nobody asked for: taken in by
    // the idle port, or still in the line when the next job starts. The
    // next job's flush discards them either way, also where it skips the
    // line's purge after a quiet spell.
    auto port = MakeFakePort("");
    ASSERT_EQ(port->Open(""), 0u);
    CConnection* conn = nullptr;
    ASSERT_EQ(port->CreateConn(80, 1, 0, conn), 0u);
    const int peer = port->line->PeerFd();
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const std::string request = "req" + std::to_string(round);
        const std::string reply = "reply" + std::to_string(round);
        PendingJob job;
        ASSERT_EQ(conn->StartJob(request.data(), static_cast<uint32_t>(request.size()), nullptr, job.record, 5000,
                                 nullptr),
                  0u);
        // The reply may not be written before the request has been seen: bytes that arrive ahead
        // of the job's flush would be discarded as strays and the job would wait in vain.
        ASSERT_EQ(ReadPeer(peer, request.size()), request);
        WritePeer(peer, reply);
        ASSERT_EQ(job.Wait(), 0u);
        ASSERT_EQ(std::string(reinterpret_cast<const char*>(job.record.m_Data.GetPtr()), job.record.m_Data.GetSize()),
                  reply);
        WritePeer(peer, "stray");
        // Even rounds wait until the port's thread has been round and taken the stray bytes in;
        // odd rounds start the next job at once, when they may still be in the line. The numbered
        // replies show which round a wrong answer belongs to.
        if (round % 2 == 0) {
            ASSERT_TRUE(WorkerWentRound(*port)) << "the idle port took the stray bytes in";
        }
    }
}

TEST(SerialPortDevice, AccessDeniedHasItsOwnCodeAndNamesTheGroup)
{
    // A device node the user may not open: a real file in the group that
    // owns serial devices (dialout where root may hand it over, else the
    // user's own group); the refusal comes through the line, since root
    // would open the file whatever its mode.
    testsupport::TempDir dir;
    std::string device = dir / "ttyZel0";
    testsupport::WriteFile(device, "");
    ASSERT_EQ(chmod(device.c_str(), 0600), 0);
    std::string groupName;
    group* dialout = getgrnam("dialout");
    // An owner of -1 leaves the owner unchanged and sets the group alone. If there is no dialout
    // group or the chown is refused, the file keeps its group and the test expects the name of the
    // process's effective group.
    if (dialout && chown(device.c_str(), static_cast<uid_t>(-1), dialout->gr_gid) == 0)
        groupName = "dialout";
    else if (group* own = getgrgid(getegid()))
        groupName = own->gr_name;
    ASSERT_FALSE(groupName.empty());

    struct Case {
        int error;
        uint32_t code;
        bool namesGroup;
    } cases[] = {
        {EACCES, 0x3000D, true},
        {EPERM, 0x3000D, true},
        {EBUSY, 0x30009, false},
        {ENOENT, 0x30008, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // A fresh log for each case, so a group name logged by an earlier case cannot satisfy a
        // later one.
        LogFile log;
        auto port = MakeFakePort("", device);
        // The line exists once Init has run, so the error can be planted before Open meets it.
        port->line->SetOpenError(c.error);
        EXPECT_EQ(port->Open(""), c.code);
        EXPECT_EQ(port->GetState(), Closed);
        if (c.namesGroup) {
            EXPECT_TRUE(Eventually([&] { return log.Text().find("group " + groupName) != std::string::npos; }))
                << log.Text();
            EXPECT_NE(log.Text().find(device), std::string::npos) << "names the device";
        }
    }
    // The text for the user names the group in both languages and differs from the text for a busy
    // device, since the two call for different remedies.
    EXPECT_NE(GetErrText(0x3000D, LANGUAGE_UK).find("dialout"), std::string::npos) << GetErrText(0x3000D, LANGUAGE_UK);
    EXPECT_NE(GetErrText(0x3000D, LANGUAGE_GR).find("dialout"), std::string::npos);
    EXPECT_NE(GetErrText(0x3000D, LANGUAGE_UK), GetErrText(0x30009, LANGUAGE_UK));
}

TEST(SerialPortDevice, DeviceOfModeZeroIsAccessDenied)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens a file whatever its mode; the line's refusal is injected in the test before";
    testsupport::TempDir dir;
    std::string device = dir / "ttyZel1";
    testsupport::WriteFile(device, "");
    ASSERT_EQ(chmod(device.c_str(), 0), 0);
    CSysSerialPort port;
    std::string cfg = "PortID=" + device + ", Baudrate=9600";
    ASSERT_EQ(port.Init(cfg.c_str()), 0u);
    EXPECT_EQ(port.Open(""), 0x3000Du);
    EXPECT_EQ(port.GetState(), Closed);
}

namespace {

// A port on a line whose far end the test takes away.
struct FarEnd {
    // Not owned; it must outlive the check.
    CSysSerialPort* port;
    std::function<int()> peer;   // where the test reads what the port sends
    std::function<bool()> leave; // false when this machine cannot do it
};

// The far end goes while a job waits for its reply: the job ends with the
// broken line, so does the next send, the port stays open (broken) until
// closed, the hang-up is logged once, and the port's thread sleeps.
void ExpectHangUpBreaksTheLine(const FarEnd& far)
{
    // The ASSERT and GTEST_SKIP macros return from this helper alone, so a test should call it as
    // its last step.
    CSysSerialPort& port = *far.port;
    LogFile log;
    ASSERT_EQ(port.Open(""), 0u);
    CConnection* conn = nullptr;
    ASSERT_EQ(port.CreateConn(80, 1, 0, conn), 0u);
    PendingJob job;
    // The job's own limit of 60 s lies far beyond the 5 s that Wait allows, so a job that ends in
    // time was ended by the broken line and not by its timeout.
    ASSERT_EQ(conn->StartJob("ping", 4, nullptr, job.record, 60000, nullptr), 0u);
    ASSERT_FALSE(ReadPeer(far.peer(), 1).empty()) << "the request is out, the job waits for its reply";
    if (!far.leave())
        GTEST_SKIP() << "this machine cannot hang up the line (" << std::strerror(errno) << ")";
    EXPECT_EQ(job.Wait(), kErrLineBroken);
    uint32_t n = 0;
    EXPECT_EQ(port.Send("x", 1, n, nullptr, 0), kErrLineBroken);
    long before = OtherThreadsCpuMs();
    // Expected to run its full two seconds: it shows that the state holds, and it is also the span
    // over which the thread's CPU time is measured.
    bool left = testsupport::WaitUntil([&] { return port.GetState() != PortState::Open; }, std::chrono::seconds(2));
    long used = OtherThreadsCpuMs() - before;
    EXPECT_FALSE(left) << "a broken line stays open until it is closed";
    // Poll returns at once on a descriptor that has hung up, so a thread that kept polling it
    // would burn close to 2000 ms here. Less than 50 ms means that it really waits.
    EXPECT_LT(used, 50) << "the port's thread must sleep on a dead line";
    EXPECT_EQ(Occurrences(log.Text(), "has hung up"), 1) << log.Text();
    EXPECT_EQ(port.Close(), 0u);
    EXPECT_FALSE(port.DeviceOpen());
}

} // namespace

namespace {

// A serial port on the slave of a fresh pty.
struct PtyPort {
    // Declared before the port, so the port is destroyed first, while the pty still exists.
    Pty pty;
    CSysSerialPort port;
    explicit PtyPort(const std::string& extra = "")
    {
        std::string cfg = "PortID=" + pty.path + ", Baudrate=9600" + extra;
        EXPECT_EQ(port.Init(cfg.c_str()), 0u);
    }
    bool CloseMaster()
    {
        close(pty.master);
        // The kernel may hand the closed number to the next open, so it must not stay here as if
        // it were still the master.
        pty.master = -1;
        return true;
    }
};

} // namespace

namespace {

// An open port on a fresh pty with a connection that sends requests as
// they are.
struct PtyJobs {
    PtyPort p;
    CConnection* conn = nullptr;
    PtyJobs()
    {
        // ASSERT cannot be used in a constructor. A failure is recorded here, and Start checks
        // `conn` before using it.
        EXPECT_EQ(p.port.Open(""), 0u);
        EXPECT_EQ(p.port.CreateConn(80, 1, 0, conn), 0u);
    }
    // Closes the port while the pty is still there. The tests declare their PendingJob inside the
    // loop, so its record is gone by now and each job must have ended before its round does.
    ~PtyJobs() { EXPECT_EQ(p.port.Close(), 0u); }
    // Starts the job and reads its request off the far end.
    void Start(const std::string& request, PendingJob& job, uint32_t timeoutMs)
    {
        ASSERT_TRUE(conn);
        ASSERT_EQ(conn->StartJob(request.data(), static_cast<uint32_t>(request.size()), nullptr, job.record,
                                 timeoutMs, nullptr),
                  0u);
        // Once the whole request has been read, the job has sent it and what remains is the reply,
        // the point from which the tests cancel or answer.
        ASSERT_EQ(ReadPeer(p.pty.master, request.size()), request);
    }
};

} // namespace

TEST(SerialJobs, CancelWhileTheJobWaitsForTheReplyEndsIt)
{
    // The cancel comes as soon as the request is out, while the port's
    // thread waits for the reply.
    PtyJobs jobs;
    // Repeated because the cancel races with the port's thread on its way into the wait. Each
    // round also shows that the port takes a new job after a cancelled one.
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        PendingJob job;
        jobs.Start("req" + std::to_string(round), job, 60000);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(job.record.CancelJob(), 0u);
        EXPECT_EQ(job.Wait(), kErrCancelled);
        // The job's timeout is 60 s, so ending within a second shows that the cancel itself woke
        // the waiting thread.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
}

TEST(SerialJobs, OnOneCpuThePortSleepsForTheReply)
{
    // Pinned before the port is made, because a new thread inherits the CPU affinity of the thread
    // that creates it.
    testsupport::OnOneCpu pinned;
    ASSERT_TRUE(pinned.Ok());
    PtyJobs jobs; // the port's thread on the same CPU
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string reply = "reply" + std::to_string(round);
        PendingJob job;
        jobs.Start("req" + std::to_string(round), job, 5000);
        if (round == 0) {
            // A reply that keeps the job waiting: the port's thread sleeps.
            const long before = OtherThreadsCpuMs();
            // No reply has been written yet, so the job must still be running after the full 300
            // ms. With less than 30 ms of CPU used in that time, the port's thread is not spinning
            // on the CPU it shares with the test.
            EXPECT_FALSE(testsupport::WaitUntil([&] { return job.record.GetEndResult() != kStatusRunning; },
                                                std::chrono::milliseconds(300)));
            EXPECT_LT(OtherThreadsCpuMs() - before, 30);
        }
        WritePeer(jobs.p.pty.master, reply);
        ASSERT_EQ(job.Wait(), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(job.record.m_Data.GetPtr()), job.record.m_Data.GetSize()),
                  reply);
    }
}

TEST(SerialHangUp, ClosedPtyMasterBreaksTheLine)
{
    PtyPort p;
    ExpectHangUpBreaksTheLine({&p.port, [&] { return p.pty.master; }, [&] { return p.CloseMaster(); }});
}

TEST(SerialHangUp, HungUpTerminalBreaksTheLine)
{
    // What an unplugged adapter's tty does: reads give end of file and poll
    // reports the hang-up.
    PtyPort p;
    // The kernel lets only a privileged process hang up a terminal this way. Otherwise ioctl
    // fails, the lambda gives false, and the check is skipped with the errno it left.
    ExpectHangUpBreaksTheLine({&p.port, [&] { return p.pty.master; }, [&] { return ioctl(p.pty.slave, TIOCVHANGUP) == 0; }});
}

TEST(SerialHangUp, FarEndOfTheFakeLineClosedBreaksTheLine)
{
    auto port = MakeFakePort("");
    ExpectHangUpBreaksTheLine({port.get(), [&] { return port->line->PeerFd(); }, [&] {
                                   port->line->HangUp();
                                   return true;
                               }});
}

TEST(SerialHangUp, HangUpWhileWaitingForACallEndsTheOpen)
{
    PtyPort p(", DeviceType=REDIRECTOR");
    PendingJob open;
    // A result of 0 means that the open was started, not finished. The state has already changed
    // on return, so it can be checked without waiting.
    ASSERT_EQ(p.port.StartOpenJob(open.record, ""), 0u);
    EXPECT_EQ(p.port.GetState(), WaitingForCall);
    p.CloseMaster();
    EXPECT_EQ(open.Wait(), kErrLineBroken);
    EXPECT_EQ(p.port.GetState(), Closed);
    EXPECT_FALSE(p.port.DeviceOpen());
}

TEST(SerialHandshake, CallingKorvalRSendsBreakAndAddressThenOpensOnNak)
{
    auto port = MakeFakePort(", DeviceType=KORVAL R");
    PendingJob open;
    ASSERT_EQ(port->StartOpenJob(open.record, "0x10"), 0u);
    EXPECT_EQ(port->GetState(), Opening);
    EXPECT_EQ(open.status.load(), kStatusOpening);
    // The address travels as two bytes between 02 and 03, low byte first: 0x10 becomes 10 00. The
    // explicit length is needed because the frame contains a zero byte, at which a plain literal
    // would end.
    EXPECT_EQ(ReadPeer(port->line->PeerFd(), 4), std::string("\x02\x10\x00\x03", 4));
    auto trace = port->line->Trace();
    EXPECT_LT(IndexOf(trace, "break on"), IndexOf(trace, "break off"));
    EXPECT_LT(IndexOf(trace, "break off"), IndexOf(trace, "tx 02 10 00 03")) << "break first";
    // The stray x ahead of the NAK (0x15) must be passed over and not taken for an answer.
    WritePeer(port->line->PeerFd(), "x\x15");
    EXPECT_EQ(open.Wait(), 0u);
    EXPECT_TRUE(port->IsOpen());
}

TEST(SerialHandshake, AckRefusesAndBadAddressSendsNothing)
{
    auto port = MakeFakePort(", DeviceType=KORVAL R");
    PendingJob open;
    ASSERT_EQ(port->StartOpenJob(open.record, "5"), 0u);
    EXPECT_EQ(ReadPeer(port->line->PeerFd(), 4), std::string("\x02\x05\x00\x03", 4));
    // In this handshake the roles are turned round: ACK (0x06) refuses the call, while NAK accepts
    // it.
    WritePeer(port->line->PeerFd(), "\x06");
    EXPECT_EQ(open.Wait(), 0x3000Cu);
    EXPECT_EQ(port->GetState(), Closed);
    EXPECT_FALSE(port->DeviceOpen());

    // The address has to fit into 16 bits, so 70000 is refused like a negative number or plain
    // text. The error comes back from the call and is also set in the record, so code that waits
    // on the record sees it too.
    for (const char* bad : {"70000", "-1", "abc"}) {
        port->line->ClearTrace();
        PendingJob badOpen;
        EXPECT_EQ(port->StartOpenJob(badOpen.record, bad), kErrParam) << bad;
        EXPECT_EQ(badOpen.record.GetEndResult(), kErrParam);
        EXPECT_TRUE(port->line->Trace().empty()) << "nothing opened, nothing sent: " << bad;
    }
}

TEST(SerialHandshake, NoAnswerWithinTenSecondsOnTheInjectedClock)
{
    // Declared before the port, so the port's thread sees this clock from its start and is gone
    // before the clock is destroyed.
    sys::FakeClock clock(1000);
    sys::ScopedClock scoped(clock);
    auto port = MakeFakePort(", DeviceType=KORVAL R");
    PendingJob open;
    ASSERT_EQ(port->StartOpenJob(open.record, "1"), 0u);
    // The handshake notes its start once its thread is in it.
    ASSERT_TRUE(WorkerWentRound(*port));
    // With the start noted at 1000, the ten seconds end at 11000. The clock now shows 9000 and the
    // open must go on waiting; the second step takes it to 13000.
    clock.Advance(8000);
    ASSERT_TRUE(WorkerWentRound(*port));
    EXPECT_EQ(open.record.GetEndResult(), kStatusRunning) << "still waiting after 8 s";
    clock.Advance(4000);
    // Moving the fake clock does not wake the port's thread, so it is nudged to look at the time
    // again.
    port->TriggerPortEv(0);
    EXPECT_EQ(open.Wait(), 0x3000Cu);
    EXPECT_FALSE(port->DeviceOpen());
}

TEST(SerialHandshake, WaitingRedirectorAnswersABreakWithNak)
{
    auto port = MakeFakePort(", DeviceType=REDIRECTOR");
    PendingJob open;
    ASSERT_EQ(port->StartOpenJob(open.record, ""), 0u);
    EXPECT_EQ(port->GetState(), WaitingForCall);
    EXPECT_EQ(open.status.load(), kStatusWaitingForCall);
    EXPECT_EQ(CountOf(port->line->Trace(), "break on"), 0) << "the waiting side sends no break";
    // Sent before the break to show that the waiting side answers a break and nothing else.
    WritePeer(port->line->PeerFd(), "noise");
    ASSERT_TRUE(WorkerWentRound(*port));
    EXPECT_EQ(open.record.GetEndResult(), kStatusRunning) << "bytes are no call";
    port->line->InjectBreak();
    EXPECT_EQ(ReadPeer(port->line->PeerFd(), 1), "\x15");
    EXPECT_EQ(open.Wait(), 0u);
    EXPECT_TRUE(port->IsOpen());

    // Closing the open port sends a break before the line is let go.
    port->line->ClearTrace();
    ASSERT_EQ(port->Close(), 0u);
    auto trace = port->line->Trace();
    ASSERT_GE(IndexOf(trace, "break on"), 0);
    EXPECT_LT(IndexOf(trace, "break off"), IndexOf(trace, "close"));
}

TEST(SerialHandshake, CancellingAWaitingOpenGivesCancelled)
{
    auto port = MakeFakePort(", DeviceType=REDIRECTOR");
    PendingJob open;
    ASSERT_EQ(port->StartOpenJob(open.record, ""), 0u);
    // A default-made handle names no particular job, yet it reaches the pending open.
    EXPECT_EQ(port->CancelJob(JobHndlTp()), 0u);
    EXPECT_EQ(open.Wait(), kErrCancelled);
    EXPECT_EQ(port->GetState(), Closed);
    EXPECT_FALSE(port->DeviceOpen());
}

TEST(SerialBreak, BreakOnAnOpenKorvalRPortBreaksTheLine)
{
    auto port = MakeFakePort(", DeviceType=KORVAL R");
    PendingJob open;
    ASSERT_EQ(port->StartOpenJob(open.record, "1"), 0u);
    // Waiting for the address frame makes sure that the NAK comes after the call has gone out, not
    // ahead of it.
    ReadPeer(port->line->PeerFd(), 4);
    WritePeer(port->line->PeerFd(), "\x15");
    ASSERT_EQ(open.Wait(), 0u);
    port->line->InjectBreak();
    uint32_t n = 0;
    EXPECT_EQ(port->Send("abc", 3, n, nullptr, 0), kErrLineBroken);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(CountOf(port->line->Trace(), "tx 61 62 63"), 0) << "nothing slips out after the break";
    char buf[8];
    EXPECT_EQ(port->Rcv(buf, sizeof buf, n, 0), kErrLineBroken) << "stays broken";

    // Closing a broken line sends no break.
    port->line->ClearTrace();
    // An open port with a device type sends a break when it closes, but here the line is already
    // broken and nobody is left to tell.
    ASSERT_EQ(port->Close(), 0u);
    EXPECT_EQ(CountOf(port->line->Trace(), "break on"), 0);
}

TEST(SerialBreak, WithoutDeviceTypeABreakIsALineErrorOnce)
{
    auto port = MakeFakePort("");
    ASSERT_EQ(port->Open(""), 0u);
    port->line->InjectBreak();
    uint32_t n = 0;
    EXPECT_EQ(port->Send("abc", 3, n, nullptr, 0), kErrSerialLineError);
    // The first send has used the error up, so the same call now succeeds. With a device type the
    // break would have broken the line for good.
    EXPECT_EQ(port->Send("abc", 3, n, nullptr, 0), 0u) << "the port stays usable";
    EXPECT_EQ(n, 3u);
    port->line->InjectFrameError();
    char buf[8];
    EXPECT_EQ(port->Rcv(buf, sizeof buf, n, 0), kErrSerialLineError) << "a receive hears of it too";
}

TEST(SerialOverflow, AFullReceiveBufferKeepsTheNewestBytesAndSaysSo)
{
    commtest::LogCapture log;
    auto port = MakeFakePort("");
    ASSERT_EQ(port->Open(""), 0u);
    std::string sent(CSysSerialPort::kRxHoldLimit + 5000, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte 256
    // is 1793, which is 1 modulo 256. Data shifted by a whole 256 bytes would therefore not
    // compare equal.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_EQ(write(port->line->PeerFd(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    // The port's thread may take the bytes in before anything reads them:
    // let it take them all, so nothing drains the buffer while it fills.
    testsupport::WaitUntil(
        [&] {
            // FIONREAD on the port's own descriptor tells how many bytes still lie in the line.
            // Zero means that the port's thread has taken them in.
            int unread = 0;
            return ioctl(port->line->Fd(), FIONREAD, &unread) == 0 && unread == 0;
        },
        std::chrono::seconds(2));
    std::string got;
    char buf[4096];
    // The round limit keeps the loop finite: if too few bytes were kept, the comparison below
    // fails instead of the test hanging.
    for (int round = 0; round < 200 && got.size() < CSysSerialPort::kRxHoldLimit; ++round) {
        uint32_t n = 0;
        ASSERT_EQ(port->Rcv(buf, sizeof buf, n, 0), 0u);
        got.append(buf, n);
    }
    // With 5000 bytes more than the buffer holds, the first 5000 are the ones lost and the rest
    // must arrive unbroken and in order.
    EXPECT_EQ(got, sent.substr(sent.size() - CSysSerialPort::kRxHoldLimit));
    EXPECT_TRUE(log.Has("CE_RXOVER")) << "the lost bytes are reported";
}

TEST(SerialKeepAlive, OneSynAfterSixtySecondsOfSilence)
{
    sys::FakeClock clock(5000);
    sys::ScopedClock scoped(clock);
    auto port = MakeFakePort(", DeviceType=KORVAL R");
    PendingJob open;
    ASSERT_EQ(port->StartOpenJob(open.record, "1"), 0u);
    ReadPeer(port->line->PeerFd(), 4);
    WritePeer(port->line->PeerFd(), "\x15");
    ASSERT_EQ(open.Wait(), 0u);
    port->line->ClearTrace();
    clock.Advance(59000);
    ASSERT_TRUE(WorkerWentRound(*port));
    EXPECT_EQ(CountOf(port->line->Trace(), "tx 16"), 0) << "not yet";
    // 59000 + 1500 = 60500 ms of silence, just past the sixty seconds.
    clock.Advance(1500);
    EXPECT_TRUE(Eventually([&] {
        port->TriggerPortEv(0);
        return CountOf(port->line->Trace(), "tx 16") >= 1;
    }));
    // More rounds at the same clock reading: a keep-alive that failed to restart its silence
    // period would send a second SYN here.
    ASSERT_TRUE(WorkerWentRound(*port));
    EXPECT_EQ(CountOf(port->line->Trace(), "tx 16"), 1) << "exactly one";
    EXPECT_EQ(ReadPeer(port->line->PeerFd(), 1), "\x16");

    // A port without the keep-alive bit stays silent.
    auto plain = MakeFakePort("");
    ASSERT_EQ(plain->Open(""), 0u);
    plain->line->ClearTrace();
    // Twice the keep-alive period, so a wrongly enabled keep-alive would be due.
    clock.Advance(120000);
    ASSERT_TRUE(WorkerWentRound(*plain));
    EXPECT_EQ(CountOf(plain->line->Trace(), "tx 16"), 0);
}

namespace {

// Builds the box's 15-byte reply for 13:45:30.500 on the given day, with the daylight-saving flag
// set. Nothing is checked, so impossible dates can be made; a non-zero `checksumDelta` spoils the
// checksum.
std::string BoxReply(unsigned day, unsigned month, unsigned year, unsigned dow = 3, int checksumDelta = 0)
{
    std::string r(15, '\0');
    r[0] = 0x02;
    r[1] = 'T';
    r[2] = static_cast<char>(day);
    r[3] = static_cast<char>(month);
    // The year goes high byte first: 2024 is 0x07E8, sent as 07 E8. The milliseconds follow the
    // same order.
    r[4] = static_cast<char>(year >> 8);
    r[5] = static_cast<char>(year & 0xFF);
    r[6] = 13;
    r[7] = 45;
    r[8] = 30;
    r[9] = static_cast<char>(500 >> 8);
    r[10] = static_cast<char>(500 & 0xFF);
    r[11] = 1;
    r[12] = static_cast<char>(dow);
    // The checksum covers bytes 1 to 12, without the 02 and 03 around the frame, and keeps the low
    // eight bits. For 29 February 2024 with day of week 3 the sum is 691, so the byte is 691 - 512
    // = 179.
    unsigned sum = 0;
    for (int i = 1; i <= 12; ++i)
        sum += static_cast<unsigned char>(r[static_cast<size_t>(i)]);
    r[13] = static_cast<char>((sum + static_cast<unsigned>(checksumDelta)) & 0xFF);
    r[14] = 0x03;
    return r;
}

} // namespace

TEST(SerialTimeBox, RealDatesOnly)
{
    auto port = MakeFakePort("");
    ASSERT_EQ(port->Open(""), 0u);
    struct Case {
        std::string reply;
        uint32_t code;
    } cases[] = {
        {BoxReply(29, 2, 2024), 0},
        {BoxReply(29, 2, 2023), 0x10024},  // no 29 February in 2023
        {BoxReply(31, 4, 2024), 0x10024},  // April has 30 days
        {BoxReply(1, 13, 2024), 0x10024},
        {BoxReply(1, 1, 1979), 0x10024},
        {BoxReply(0, 1, 2024), 0x10024},
        {BoxReply(1, 1, 2024, 8), 0x10024},
        {BoxReply(1, 1, 2024, 3, 1), 0x10024}, // checksum
    };
    for (const Case& c : cases) {
        // Written ahead of the call, because IOCtl holds the test's thread until it has a reply or
        // gives up. This works as long as the call does not discard input that is already waiting.
        WritePeer(port->line->PeerFd(), c.reply);
        IOCIn_GetSyncBoxTime in;
        IOCOut_GetSyncBoxTime out;
        EXPECT_EQ(port->IOCtl(CSerialPort::kIOCtlGetSyncBoxTime, &in, &out, 0), c.code);
        EXPECT_EQ(out.result, c.code);
        // Takes the request off the line, so the next case reads its own and not this one.
        EXPECT_EQ(ReadPeer(port->line->PeerFd(), 4), "\x02SS\x03");
        if (c.code == 0) {
            EXPECT_EQ(out.time.wYear, 2024);
            EXPECT_EQ(out.time.wMonth, 2);
            EXPECT_EQ(out.time.wDay, 29);
            EXPECT_EQ(out.time.wHour, 13);
            EXPECT_EQ(out.time.wMilliseconds, 500);
            // The box counts the days of the week from 1 and the result counts from 0, so 3
            // becomes 2. The day is not compared with the date: 29 February 2024 was a Thursday,
            // and the reply is accepted all the same.
            EXPECT_EQ(out.time.wDayOfWeek, 2);
            EXPECT_TRUE(out.daylightSaving);
        } else {
            EXPECT_EQ(out.time.wYear, 0) << "nothing of a bad reply is handed out";
        }
    }
    IOCOut_GetSyncBoxTime out;
    // A missing input record is a parameter error that is still written to the output record; with
    // no output record either, the return value alone carries it.
    EXPECT_EQ(port->IOCtl(CSerialPort::kIOCtlGetSyncBoxTime, nullptr, &out, 0), kErrParam);
    EXPECT_EQ(out.result, kErrParam);
    EXPECT_EQ(port->IOCtl(CSerialPort::kIOCtlGetSyncBoxTime, nullptr, nullptr, 0), kErrParam);
}

TEST(SerialTimeBox, OnlyAValidReplySetsTheClock)
{
    // Central European time: standard bias -60, daylight bias -60 minutes.
    testsupport::ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // The C library takes up the changed TZ with this call, so it must follow the line that sets
    // it.
    tzset();
    sys::RecordingSystemTime recorder;
    // Setting the clock goes to the recorder from here on, so the test leaves the machine's time
    // alone.
    sys::ScopedSystemTime setter(recorder);
    auto port = MakeFakePort("");
    ASSERT_EQ(port->Open(""), 0u);
    IOCIn_GetSyncBoxTime in;
    in.setClock = true;
    const std::string refused[] = {
        BoxReply(1, 1, 2024, 3, 1), // checksum
        BoxReply(1, 13, 2024),
        BoxReply(1, 1, 1979),
        BoxReply(1, 1, 2024, 0),    // day of the week 0
    };
    for (const std::string& reply : refused) {
        WritePeer(port->line->PeerFd(), reply);
        IOCOut_GetSyncBoxTime out;
        EXPECT_EQ(port->GetSyncBoxTime(in, out), 0x10024u);
        EXPECT_EQ(out.setResult, 0);
        EXPECT_EQ(ReadPeer(port->line->PeerFd(), 4), "\x02SS\x03");
    }
    EXPECT_TRUE(recorder.Sets().empty()) << "no refused reply touches the clock";

    // 29 February 2024 13:45:30.500 local, daylight-saving flag set.
    WritePeer(port->line->PeerFd(), BoxReply(29, 2, 2024));
    IOCOut_GetSyncBoxTime out;
    EXPECT_EQ(port->GetSyncBoxTime(in, out), 0u);
    EXPECT_EQ(out.setResult, 1);
    ASSERT_EQ(recorder.Sets().size(), 1u);
    // UTC is local time plus both biases: 13:45 - 60 - 60 minutes = 11:45. The flag in the reply
    // decides and not the date, since late February is standard time under this TZ rule.
    EXPECT_EQ(recorder.Sets()[0], commtest::Utc(2024, 2, 29, 11, 45, 30, 500));

    // Without daylight-saving time only the standard bias counts; a refused
    // set is reported in the record.
    std::string winter = BoxReply(29, 2, 2024);
    winter[11] = 0;
    // Clearing the flag lowers the sum by one, so the checksum must follow, from 179 to 178, or
    // the reply would be refused.
    winter[13] = static_cast<char>(winter[13] - 1);
    recorder.FailWith(EPERM);
    WritePeer(port->line->PeerFd(), winter);
    // The call still succeeds because the time was read; only setResult tells that the clock was
    // not set.
    EXPECT_EQ(port->GetSyncBoxTime(in, out), 0u);
    EXPECT_EQ(out.setResult, 0);
    recorder.FailWith(0);
    WritePeer(port->line->PeerFd(), winter);
    EXPECT_EQ(port->GetSyncBoxTime(in, out), 0u);
    // The refused attempt left no entry, so the second one comes from the retry. Its hour is 12,
    // as just the standard 60 minutes are taken off.
    ASSERT_EQ(recorder.Sets().size(), 2u);
    EXPECT_EQ(recorder.Sets()[1], commtest::Utc(2024, 2, 29, 12, 45, 30, 500));
}

TEST(SerialTimeBox, SilentBoxTimesOut)
{
    auto port = MakeFakePort("");
    ASSERT_EQ(port->Open(""), 0u);
    IOCIn_GetSyncBoxTime in;
    IOCOut_GetSyncBoxTime out;
    auto start = testsupport::SteadyClock::now();
    // A silent box gives the same code as a bad reply, so callers cannot tell the two apart by it.
    EXPECT_EQ(port->GetSyncBoxTime(in, out), 0x10024u);
    // Only a lower bound is checked, so a slow machine cannot fail the test; a call that gave up
    // without waiting would.
    EXPECT_GE(testsupport::MsSince(start), 450);
}
