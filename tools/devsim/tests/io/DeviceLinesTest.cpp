// Which answers belong to which device on a serial line: a cancel just after
// the request went out, two devices at two addresses on one line, one node
// under two names and a node made anew at an old path, and a protocol with no
// resynchronising request whose device ignored a request. A job ends with 0
// only on its own answer; a line whose device answers again serves again.
#include "devsim/Telegram.h"
#include "lineserve/LineServer.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"
#include "platform/sys/Event.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace comm;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Devices at several addresses on one pty. Each answers the requests sent to
// it in turn, `delay` after each arrived but never before the one before it,
// however late; it may ignore requests. Requests of type M carry a number
// that their acknowledge repeats ("M10002nn" -> "a00002nn"); an
// identification or momentary values answer names the read it answers
// ("g00003nnn": the device's read nnn, from 0).
class Bus {
public:
    explicit Bus(std::vector<int> addresses)
    {
        for (int a : addresses)
            devices_[a];
        EXPECT_EQ(lineserve::OpenRawPty(master_, slave_, path_), 0);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Bus()
    {
        stop_ = true;
        thread_.join();
        ::close(master_);
        ::close(slave_);
    }
    const std::string& Path() const { return path_; }
    void SetDelay(int address, std::chrono::milliseconds delay)
    {
        std::lock_guard lock(mutex_);
        devices_[address].delay = delay;
    }
    void Ignore(int address, int count)
    {
        std::lock_guard lock(mutex_);
        devices_[address].ignore = count;
    }
    // Every request the device at `address` read, in order.
    std::vector<std::string> Read(int address)
    {
        std::lock_guard lock(mutex_);
        return devices_[address].read;
    }
    // Whether any answer is still to go out.
    bool Idle()
    {
        std::lock_guard lock(mutex_);
        for (auto& [a, d] : devices_) {
            if (!d.due.empty())
                return false;
        }
        return true;
    }

private:
    struct Device {
        std::chrono::milliseconds delay{0};
        int ignore = 0;
        std::vector<std::string> read;
        std::deque<std::pair<Clock::time_point, std::string>> due;
    };
    static std::string AnswerTo(const std::string& request, size_t read)
    {
        if (request == "G00000" || request == "E00000") {
            char number[8];
            std::snprintf(number, sizeof number, "%03zu", read % 1000);
            return std::string(1, static_cast<char>(request[0] - 'A' + 'a')) + "00003" + number;
        }
        if (request.size() == 8 && request[0] == 'M')
            return "a00002" + request.substr(6);
        return devsim::kAckObject;
    }
    void Serve()
    {
        devsim::TelegramParser parser;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 2) > 0 && (p.revents & POLLIN)) {
                char buffer[512];
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n > 0)
                    parser.Feed(std::string_view(buffer, static_cast<size_t>(n)));
            }
            std::string out;
            {
                std::lock_guard lock(mutex_);
                while (auto t = parser.Next()) {
                    auto it = devices_.find(t->address);
                    if (it == devices_.end())
                        continue;
                    Device& d = it->second;
                    d.read.push_back(t->object);
                    if (d.ignore > 0) {
                        --d.ignore;
                        continue;
                    }
                    Clock::time_point at = Clock::now() + d.delay;
                    if (!d.due.empty() && d.due.back().first > at)
                        at = d.due.back().first;
                    d.due.emplace_back(at, devsim::BuildTelegram(static_cast<uint8_t>(t->address),
                                                                 AnswerTo(t->object, d.read.size() - 1)));
                }
                for (auto& [a, d] : devices_) {
                    while (!d.due.empty() && d.due.front().first <= Clock::now()) {
                        out += d.due.front().second;
                        d.due.pop_front();
                    }
                }
            }
            if (!out.empty() && ::write(master_, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
                ADD_FAILURE() << "the bus could not answer";
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::mutex mutex_;
    std::map<int, Device> devices_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string Request(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "M10002%02d", n % 100);
    return text;
}
std::string Answer(int n) { return "a00002" + Request(n).substr(6); }

std::string Data(const CommResTp& rec)
{
    return std::string(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize());
}

std::unique_ptr<CPort> OpenPort(const std::string& path)
{
    EXPECT_EQ(CSysSerialPort::RegisterClass(), 0u);
    CPort* made = nullptr;
    const std::string cfg = "PortID=\"" + path + "\", Baudrate=9600, Framing=81n, Handshake=None";
    EXPECT_EQ(CPort::CreateAndInitPort("Serial", cfg.c_str(), made), 0u);
    std::unique_ptr<CPort> port(made);
    if (port)
        EXPECT_EQ(port->Open(""), 0u);
    return port;
}

CConnection* Connect(CPort& port, int protocol, int address)
{
    CConnection* conn = nullptr;
    EXPECT_EQ(port.CreateConn(protocol, address, 0, conn), 0u);
    return conn;
}

// The reply time-out; with the port's idle time (100 ms, twice) a try takes
// 500 ms and a job's three tries 1.5 s.
constexpr uint32_t kTimeoutMs = 300;
// Later than a whole job: the answer comes after the job that asked ended.
constexpr auto kAfterTheJob = 2500ms;

// Runs request `n` on `conn`: it ends with a code and no data, or with its
// own answer after the device read it.
uint32_t OwnAnswerOrCode(CConnection* conn, Bus& bus, int address, int n, uint32_t timeoutMs = kTimeoutMs)
{
    const std::string request = Request(n);
    CommResTp rec;
    const uint32_t rc = conn->DoJob(request.data(), static_cast<uint32_t>(request.size()), nullptr, rec, timeoutMs,
                                    nullptr);
    if (rc == 0) {
        EXPECT_EQ(Data(rec), Answer(n)) << "address " << address << ": another request's answer";
        const auto read = bus.Read(address);
        EXPECT_NE(std::find(read.begin(), read.end(), request), read.end())
            << "address " << address << ": done before the device read " << request;
    } else {
        EXPECT_EQ(Data(rec), "");
    }
    return rc;
}

// The device serves `conn` again: a job gets its own answer within `within`.
void ServesAgain(CConnection* conn, Bus& bus, int address, int& n, std::chrono::milliseconds within)
{
    EXPECT_TRUE(testsupport::WaitUntil([&] { return OwnAnswerOrCode(conn, bus, address, n++) == 0; }, within))
        << "address " << address << " does not serve again";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(OwnAnswerOrCode(conn, bus, address, n++), 0u);
}

} // namespace

TEST(DeviceLines, ARequestCancelledJustAfterItWentOutStillOwesItsAnswer)
{
    // The device answers each request 30 ms late. Each job is cancelled
    // 0 to 1.2 ms after it was started: before, while and just after its
    // request goes out. The next job follows at once.
    Bus bus({1});
    bus.SetDelay(1, 30ms);
    auto port = OpenPort(bus.Path());
    ASSERT_TRUE(port);
    CConnection* conn = Connect(*port, 97, 1);
    int n = 0;
    for (int round = 0; round < 240; ++round) {
        SCOPED_TRACE(round);
        const std::string request = Request(n++);
        sys::Event done(true, false);
        CommResTp rec(&done);
        ASSERT_EQ(conn->StartJob(request.data(), static_cast<uint32_t>(request.size()), nullptr, rec, 2000, nullptr),
                  0u);
        // A spin, not a sleep: the request goes out within a few hundred
        // microseconds, and the cancel must meet it in steps of a few.
        const auto cancelAt = Clock::now() + std::chrono::microseconds(round * 5);
        while (Clock::now() < cancelAt) {
        }
        rec.CancelJob();
        ASSERT_TRUE(done.Wait(10000));
        OwnAnswerOrCode(conn, bus, 1, n++, 2000);
    }
}

TEST(DeviceLines, TwoDevicesOnOneLineGetOnlyTheirOwnAnswers)
{
    // Device 3 answers after its jobs ended, device 4 at once; both through
    // the one port, as two documents on one line have it.
    Bus bus({3, 4});
    bus.SetDelay(3, kAfterTheJob);
    auto port = OpenPort(bus.Path());
    ASSERT_TRUE(port);
    CConnection* three = Connect(*port, 97, 3);
    CConnection* four = Connect(*port, 97, 4);
    int n = 0;
    EXPECT_EQ(OwnAnswerOrCode(three, bus, 3, n++), kErrReplyTimeout);
    // Device 4's jobs back to back while device 3's late answers come.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            EXPECT_EQ(OwnAnswerOrCode(four, bus, 4, n++), 0u) << "device 4 is prompt";
            return bus.Idle();
        },
        20s));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(OwnAnswerOrCode(four, bus, 4, n++), 0u) << "device 3's late answers went by";
    bus.SetDelay(3, 0ms);
    ServesAgain(three, bus, 3, n, 10s);
    const auto read = bus.Read(3);
    // Device 4's jobs read device 3's late answers, which end its debts; one
    // that comes while no job reads is dropped, and then one resync through
    // device 3 ends what it owed.
    EXPECT_LE(std::count(read.begin(), read.end(), "G00000") + std::count(read.begin(), read.end(), "E00000"), 2)
        << "the first job's resync and at most one through the address that owed";
}

TEST(DeviceLines, AnotherDevicesLateAnswerCutsNoTryShort)
{
    // Device 3's late answers come while device 4's try waits for its own,
    // which comes 1.5 s after the request, well within the try's 2.5 s.
    Bus bus({3, 4});
    auto port = OpenPort(bus.Path());
    ASSERT_TRUE(port);
    CConnection* three = Connect(*port, 97, 3);
    CConnection* four = Connect(*port, 97, 4);
    int n = 0;
    EXPECT_EQ(OwnAnswerOrCode(three, bus, 3, n++), 0u);
    EXPECT_EQ(OwnAnswerOrCode(four, bus, 4, n++), 0u);
    bus.SetDelay(3, kAfterTheJob);
    EXPECT_EQ(OwnAnswerOrCode(three, bus, 3, n++), kErrReplyTimeout);
    bus.SetDelay(4, 1500ms);
    const size_t before = bus.Read(4).size();
    EXPECT_EQ(OwnAnswerOrCode(four, bus, 4, n++, 2500), 0u);
    EXPECT_EQ(bus.Read(4).size(), before + 1) << "device 3's answers ended a try of device 4's";
}

TEST(DeviceLines, OneNodeUnderTwoNamesIsOneLine)
{
    // Protocol 112 has no resynchronising request: only the count of what
    // the line owes keeps the next job from taking a late answer. The answers
    // come after the job ended, within its silence window (1.5 s from the
    // last try, which went out 1 s into the job).
    Bus bus({1});
    testsupport::TempDir dir;
    const std::string link = dir.Path() + "/ttyUSB0";
    std::filesystem::create_symlink(bus.Path(), link);
    bus.SetDelay(1, 2000ms);
    int n = 0;
    {
        auto port = OpenPort(bus.Path());
        ASSERT_TRUE(port);
        EXPECT_EQ(OwnAnswerOrCode(Connect(*port, 112, 1), bus, 1, n++), kErrReplyTimeout);
    }
    bus.SetDelay(1, 0ms);
    auto port = OpenPort(link);
    ASSERT_TRUE(port);
    CConnection* conn = Connect(*port, 112, 1);
    for (int i = 0; i < 6; ++i)
        OwnAnswerOrCode(conn, bus, 1, n++);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return bus.Idle(); }, 10s));
    ServesAgain(conn, bus, 1, n, 10s);
}

TEST(DeviceLines, ANodeMadeAnewAtAnOldPathIsANewLine)
{
    // The first device ignores a request, so its line owes an answer that
    // never comes; a new pty takes the old one's number, and its device is
    // served at once, with nothing sent but its own request.
    testsupport::TempDir dir;
    const std::string link = dir.Path() + "/ttyUSB0";
    std::string oldPath;
    {
        Bus bus({1});
        oldPath = bus.Path();
        std::filesystem::create_symlink(bus.Path(), link);
        bus.Ignore(1, 3);
        auto port = OpenPort(link);
        ASSERT_TRUE(port);
        EXPECT_EQ(OwnAnswerOrCode(Connect(*port, 112, 1), bus, 1, 0), kErrReplyTimeout);
    }
    Bus bus({1});
    std::filesystem::remove(link);
    std::filesystem::create_symlink(bus.Path(), link);
    auto port = OpenPort(link);
    ASSERT_TRUE(port);
    EXPECT_EQ(OwnAnswerOrCode(Connect(*port, 112, 1), bus, 1, 1), 0u)
        << (bus.Path() == oldPath ? "the same path" : "another path") << " inherited the old node's debts";
    EXPECT_EQ(bus.Read(1), std::vector<std::string>{Request(1)});
}

TEST(DeviceLines, WithoutAResyncRequestALineServesAgainAfterAWholeJobsSilence)
{
    // A device that ignored a request (or restarted) never answers it; the
    // line gives it up once nothing was sent or heard for a whole job's
    // tries (1.5 s here, from the last try, which went out 1 s into the
    // job), and then serves again.
    Bus bus({1});
    auto port = OpenPort(bus.Path());
    ASSERT_TRUE(port);
    CConnection* conn = Connect(*port, 112, 1);
    bus.Ignore(1, 3);
    int n = 0;
    EXPECT_EQ(OwnAnswerOrCode(conn, bus, 1, n++), kErrReplyTimeout);
    const auto start = Clock::now();
    ServesAgain(conn, bus, 1, n, 20s);
    EXPECT_GE(Clock::now() - start, 800ms) << "an owed answer may still come within a whole job's tries";
}

TEST(DeviceLines, ASecondProgramsFirstJobGetsItsOwnAnswerBesideTheFirstOnesLateOnes)
{
    // The first program's three tries of `left` get their answers only after
    // its job ended; the second program starts at once and runs `then`.
    // Answers of one kind look alike but for the read they name.
    struct Case {
        const char* left;
        const char* then;
    };
    for (const Case c : {Case{"G00000", "G00000"}, Case{"E00000", "G00000"}, Case{"G00000", "E00000"}}) {
        SCOPED_TRACE(std::string(c.left) + " left, then " + c.then);
        constexpr int kAddress = 3;
        Bus bus({kAddress});
        size_t firstReads = 0;
        {
            auto port = OpenPort(bus.Path());
            ASSERT_TRUE(port);
            CConnection* conn = Connect(*port, 97, kAddress);
            EXPECT_EQ(OwnAnswerOrCode(conn, bus, kAddress, 0), 0u) << "in step";
            bus.SetDelay(kAddress, kAfterTheJob);
            CommResTp rec;
            EXPECT_EQ(conn->DoJob(c.left, 6, nullptr, rec, kTimeoutMs, nullptr), kErrReplyTimeout);
            const auto read = bus.Read(kAddress);
            EXPECT_EQ(std::count(read.begin(), read.end(), std::string(c.left)), 3 + (c.left[0] == 'G'))
                << "the first job's resync and three tries";
            firstReads = read.size();
        }
        // The late answers keep their time; what is read from now on is
        // answered at once after them.
        bus.SetDelay(kAddress, 0ms);
        testsupport::ChildProcess second({testsupport::ProgramDir() + "/devsim_line_pc", bus.Path(), "97"});
        ASSERT_EQ(second.ReadLine(20000), "open 0");
        second.WriteLine("job " + std::to_string(kAddress) + " 4000 " + c.then);
        const std::string end = second.ReadLine(20000);
        second.WriteLine("quit");
        EXPECT_EQ(second.Wait(), 0);
        // "end <code> <end time> <reply in hex>": the answer to one of its
        // own tries.
        std::vector<std::string> own;
        const auto read = bus.Read(kAddress);
        for (size_t i = firstReads; i < read.size(); ++i) {
            if (read[i] != c.then)
                continue;
            char answer[16];
            std::snprintf(answer, sizeof answer, "%c00003%03zu", c.then[0] - 'A' + 'a', i);
            std::string hex;
            for (const char ch : std::string(answer)) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(ch));
                hex += two;
            }
            own.push_back(hex);
        }
        EXPECT_EQ(end.substr(0, 6), "end 0 ") << end;
        EXPECT_NE(std::find(own.begin(), own.end(), end.substr(end.rfind(' ') + 1)), own.end())
            << end << ": not the answer to its own " << c.then << "; the device read "
            << ::testing::PrintToString(read);
    }
}
