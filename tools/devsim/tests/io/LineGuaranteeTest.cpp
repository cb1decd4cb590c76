// The line's guarantee, tried at random: a job reports success only on an
// answer that is its own, and a line whose devices answer again comes back
// into service. Scripted devices at several addresses on one pty answer in
// turn, however late (some only once the job has ended, while the next one
// waits); they ignore requests, restart and put noise on the line. Jobs with
// random time-outs go through the serial port and are cancelled at random
// moments; the port is reopened, opened under a second name (a symbolic
// link), moved to a new node behind the same link, and left to a second
// program for a while.
//
// ZEL_LINE_SEED=<n> and ZEL_LINE_STEPS=<steps of each run> replay a failure
// or make the runs longer; each failure names its run, seed and step.
// ZEL_LINE_TRACE=1 prints every step and job.
#include "devsim/Telegram.h"

#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/KorQASCIIProtocol.h"
#include "Comm/MsgTarget.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"
#include "platform/sys/Event.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace comm;

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Only a hang takes this long.
constexpr int kHangMs = 60000;
// The seed of the runs in CI.
constexpr uint64_t kSeed = 20261217;
// The devices on the line; each run sends its jobs to some of them.
const std::vector<uint8_t> kLineAddresses{0x01, 0x02, 0x2A};
// The jobs' time-outs: with the port's idle time (100 ms, twice) their tries
// take 300, 500 or 900 ms. How late a device answers: each lateness is at
// least 150 ms away from the end of every try of a job.
const std::vector<uint32_t> kTimeouts{100, 100, 300, 300, 700};
constexpr uint32_t kPrompt = 0, kSoon = 120, kLate = 750, kLater = 1200, kAfterTheJob = 2500;
// A device that answers a job's requests only once that job has ended, when
// the line next carries a request of type M: while the next job waits.
constexpr uint32_t kAfterItsJob = UINT32_MAX;
// Well after a job's request went out, well before its last try ends.
constexpr uint32_t kWhileItWaits = 400;
// Without a resynchronising request an answer later than a whole job's tries
// of silence is taken by the next job: there the tries take 400 or 500 ms,
// and a device answers within 650 ms (550 ms short of the shortest silence),
// unless it never does.
const std::vector<uint32_t> kTimeoutsNoResync{200, 300};
constexpr uint32_t kLateInTime = 650;
// Where a device must serve again: a job of this time-out succeeds within
// it and the allowance (with a resynchronising request), or within a whole
// job's tries of silence more (without).
constexpr uint32_t kServeTimeoutMs = 1000;
constexpr uint32_t kServeTimeoutNoResyncMs = 300;
constexpr uint32_t kAllowanceMs = 1000;
// A run stops after this many failed checks.
constexpr int kMaxFailures = 30;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

long MsSince(int64_t ns) { return static_cast<long>((NowNs() - ns) / 1000000); }

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string TwoHex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

std::string Digits(uint64_t value, int width)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*llu", width, static_cast<unsigned long long>(value));
    return text;
}

// Control bytes shown as \xNN.
std::string Printable(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes)
        text += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "\\x" + TwoHex(c);
    return text;
}

std::string Data(const CommResTp& rec)
{
    return std::string(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize());
}

// A device answers a request with its type in lower case: the
// identification and the momentary values with its address and the number
// of the request it read, everything else with the acknowledge and the
// request's own data ("M10006nnnnnn" -> "a00006nnnnnn").
std::string AnswerTo(uint8_t address, const std::string& request, size_t number)
{
    if (request == "G00000" || request == "E00000")
        return std::string(request == "G00000" ? "g00012ID" : "e00012MV") + TwoHex(address) + Digits(number, 8);
    if (request.size() >= 6)
        return "a0" + request.substr(2);
    return devsim::kAckObject;
}

// A request a device read, when, and on which node.
struct Read {
    std::string object;
    int64_t atNs = 0;
    int node = 0;
    // When its answer went out (0: not yet; kNever: it never will).
    int64_t answeredNs = 0;
};
constexpr int64_t kNever = -1;

// Devices at several addresses on one pty, scripted by the test. Each
// answers the requests at its address in turn, its lateness after it read
// each but never before the one before it (it queues them).
class Devices {
public:
    Devices(const std::vector<uint8_t>& addresses, uint64_t seed) : noise_(seed)
    {
        for (uint8_t a : addresses)
            units_[a];
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ok_ = wakeFd_ >= 0 && MakeNode(false);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Devices()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        Wake();
        thread_.join();
        CloseNode();
        if (wakeFd_ >= 0)
            ::close(wakeFd_);
    }
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;

    bool Ok() const { return ok_; }
    std::string Path() const
    {
        std::lock_guard lock(mutex_);
        return path_;
    }
    int Node() const
    {
        std::lock_guard lock(mutex_);
        return node_;
    }
    // A new pty in place of the old one, made after the old one is closed
    // (its number tends to be given out again) or before; what the devices
    // queued goes with the old one.
    bool NewNode(bool closeOldFirst)
    {
        std::unique_lock lock(mutex_);
        // The serving thread polls the old node: it makes the change.
        const uint64_t ticket = ++tasks_;
        task_ = [this, closeOldFirst] { made_ = MakeNode(closeOldFirst); };
        lock.unlock();
        Wake();
        lock.lock();
        return taskDone_.wait_for(lock, Ms(kHangMs), [&] { return done_ >= ticket; }) && made_;
    }
    void SetLate(uint8_t address, uint32_t ms)
    {
        std::lock_guard lock(mutex_);
        units_[address].lateMs = ms;
    }
    // A deaf device reads requests but answers none.
    void SetDeaf(uint8_t address, bool deaf)
    {
        std::lock_guard lock(mutex_);
        units_[address].deaf = deaf;
    }
    // Forgets what it queued.
    void Restart(uint8_t address)
    {
        std::lock_guard lock(mutex_);
        Unit& unit = units_[address];
        for (const Due& due : unit.queue)
            unit.reads[due.read].answeredNs = kNever;
        unit.queue.clear();
        unit.lastDueNs = 0;
    }
    // Held answers go out once the next request has been read.
    void ReleaseOnNextRead()
    {
        std::lock_guard lock(mutex_);
        releaseNext_ = true;
    }
    // The job running while the devices read requests has ended.
    void JobEnded()
    {
        std::lock_guard lock(mutex_);
        ++epoch_;
    }
    // Stray bytes before answers.
    void SetNoise(bool on)
    {
        std::lock_guard lock(mutex_);
        noisy_ = on;
    }
    // From now on every device answers at once, what it queued too, and no
    // noise goes out.
    void Prompt()
    {
        {
            std::lock_guard lock(mutex_);
            const int64_t now = NowNs();
            for (auto& [a, unit] : units_) {
                unit.lateMs = 0;
                unit.deaf = false;
                for (Due& due : unit.queue)
                    due.atNs = std::min(due.atNs, now);
                unit.lastDueNs = std::min(unit.lastDueNs, now);
            }
            noisy_ = false;
        }
        Wake();
    }
    // What the device at `address` read, oldest first.
    std::vector<Read> Reads(uint8_t address) const
    {
        std::lock_guard lock(mutex_);
        auto it = units_.find(address);
        return it == units_.end() ? std::vector<Read>{} : it->second.reads;
    }
    // Every device sends what it queued now; waits until they have.
    bool AnswerAll()
    {
        std::unique_lock lock(mutex_);
        const int64_t now = NowNs();
        for (auto& [a, unit] : units_) {
            for (Due& due : unit.queue)
                due.atNs = std::min(due.atNs, now);
        }
        lock.unlock();
        Wake();
        lock.lock();
        const auto deadline = Clock::now() + Ms(kHangMs);
        while (std::any_of(units_.begin(), units_.end(), [](const auto& u) { return !u.second.queue.empty(); })) {
            if (Clock::now() > deadline)
                return false;
            readChanged_.wait_for(lock, Ms(5));
        }
        return true;
    }
    // Waits until the device at `address` has read `object`, or `stop` holds.
    bool WaitRead(uint8_t address, const std::string& object, const std::function<bool()>& stop)
    {
        std::unique_lock lock(mutex_);
        const auto deadline = Clock::now() + Ms(kHangMs);
        for (;;) {
            const auto& reads = units_[address].reads;
            if (std::any_of(reads.rbegin(), reads.rend(), [&](const Read& r) { return r.object == object; }))
                return true;
            if (stop() || Clock::now() > deadline)
                return false;
            readChanged_.wait_for(lock, Ms(5));
        }
    }

private:
    // An answer and when it is due; a held one is due once the job that ran
    // when its request was read (its epoch) has ended and an M request comes.
    static constexpr int64_t kHeld = INT64_MAX;
    struct Due {
        int64_t atNs = 0;
        std::string object;
        uint64_t epoch = 0;
        size_t read = 0; // the request's
    };
    struct Unit {
        uint32_t lateMs = 0;
        bool deaf = false;
        std::deque<Due> queue;
        int64_t lastDueNs = 0;
        std::vector<Read> reads;
    };

    void Wake()
    {
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
    void CloseNode()
    {
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
        master_ = slave_ = -1;
    }
    // Raw, like a serial line. The devices keep the slave side open too, so
    // that a port that closes it leaves the pty whole.
    bool MakeNode(bool closeOldFirst)
    {
        if (closeOldFirst)
            CloseNode();
        int master = -1, slave = -1;
        char name[256] = {};
        termios raw{};
        ::cfmakeraw(&raw);
        ::cfsetispeed(&raw, B9600);
        ::cfsetospeed(&raw, B9600);
        const bool made = ::openpty(&master, &slave, name, &raw, nullptr) == 0;
        if (!closeOldFirst)
            CloseNode();
        if (!made)
            return false;
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        master_ = master;
        slave_ = slave;
        path_ = name;
        ++node_;
        parser_ = devsim::TelegramParser();
        for (auto& [a, unit] : units_) {
            unit.queue.clear();
            unit.lastDueNs = 0;
        }
        return true;
    }
    void Serve()
    {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (task_) {
                auto task = std::move(task_);
                task_ = nullptr;
                task();
                ++done_;
                taskDone_.notify_all();
            }
            const int64_t next = WriteDue(NowNs());
            const int fd = master_;
            lock.unlock();
            pollfd p[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
            const int timeout =
                next < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, (next - NowNs() + 999999) / 1000000));
            ::poll(p, fd >= 0 ? 2 : 1, timeout);
            if (p[0].revents & POLLIN) {
                uint64_t count = 0;
                (void)!::read(wakeFd_, &count, sizeof count);
            }
            char buffer[4096];
            const ssize_t n = fd >= 0 && (p[1].revents & POLLIN) ? ::read(fd, buffer, sizeof buffer) : 0;
            const int64_t now = NowNs();
            lock.lock();
            if (n > 0) {
                parser_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
                while (auto telegram = parser_.Next())
                    OnRequest(*telegram, now);
            }
        }
    }
    void OnRequest(const devsim::Telegram& telegram, int64_t now)
    {
        auto it = units_.find(telegram.address);
        if (it == units_.end())
            return;
        Unit& unit = it->second;
        unit.reads.push_back(Read{telegram.object, now, node_});
        readChanged_.notify_all();
        if (releaseNext_ || telegram.object.rfind('M', 0) == 0) {
            for (auto& [a, other] : units_) {
                for (Due& due : other.queue) {
                    if (due.atNs == kHeld && (due.epoch < epoch_ || releaseNext_))
                        due.atNs = now - 1;
                }
            }
            releaseNext_ = false;
        }
        if (unit.deaf) {
            unit.reads.back().answeredNs = kNever;
            return;
        }
        int64_t at = kHeld;
        if (unit.lateMs != kAfterItsJob) {
            at = std::max(now + int64_t{unit.lateMs} * 1000000, unit.lastDueNs);
            unit.lastDueNs = at;
        }
        const size_t read = unit.reads.size() - 1;
        unit.queue.push_back(Due{at, AnswerTo(telegram.address, telegram.object, read), epoch_, read});
    }
    // Sends what is due, earliest first; the time of the next (-1: none).
    int64_t WriteDue(int64_t now)
    {
        static constexpr std::string_view kNoise[] = {{"\x15", 1}, {"\x02Z", 2}, {"\x7F\x00", 2}, {"\x02", 1}};
        for (;;) {
            Unit* first = nullptr;
            uint8_t address = 0;
            for (auto& [a, unit] : units_) {
                if (!unit.queue.empty() && (!first || unit.queue.front().atNs < first->queue.front().atNs)) {
                    first = &unit;
                    address = a;
                }
            }
            if (!first || first->queue.front().atNs == kHeld)
                return -1;
            if (first->queue.front().atNs > now)
                return first->queue.front().atNs;
            if (noisy_ && noise_() % 2 == 0)
                Put(kNoise[noise_() % std::size(kNoise)]);
            Put(devsim::BuildTelegram(address, first->queue.front().object));
            first->reads[first->queue.front().read].answeredNs = now;
            first->queue.pop_front();
        }
    }
    void Put(std::string_view bytes)
    {
        if (master_ >= 0)
            (void)!::write(master_, bytes.data(), bytes.size());
    }

    mutable std::mutex mutex_;
    std::condition_variable readChanged_;
    std::condition_variable taskDone_;
    std::map<uint8_t, Unit> units_;
    bool noisy_ = false;
    std::mt19937_64 noise_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    int node_ = 0;
    uint64_t epoch_ = 0;
    bool releaseNext_ = false;
    devsim::TelegramParser parser_;
    int wakeFd_ = -1;
    bool ok_ = false;
    bool stop_ = false;
    std::function<void()> task_;
    uint64_t tasks_ = 0;
    uint64_t done_ = 0;
    bool made_ = false;
    std::thread thread_;
};

// How a job was cancelled.
enum class Cancel { None, AtOnce, OnceRead, AfterWrite, Later };

const char* CancelText(Cancel cancel)
{
    switch (cancel) {
    case Cancel::None: return "not cancelled";
    case Cancel::AtOnce: return "right after it was started";
    case Cancel::OnceRead: return "once its device had read the request";
    case Cancel::AfterWrite: return "right after its request was written";
    case Cancel::Later: return "at a random moment";
    }
    return "";
}

struct Job {
    int number = 0;
    int step = 0;
    std::string request;
    // Its own answer; for an identification or momentary values any of its
    // device's to a request read while the job ran.
    std::string answer;
    uint8_t address = 0;
    uint32_t timeoutMs = 0;
    std::string name; // of the port's line
    int node = 0;
    bool second = false; // run by the second program
    bool first = false;  // its first
    // For the second program's: when it began, and when the first one's
    // last job had ended.
    int64_t programNs = 0;
    int64_t handedOverNs = 0;
    Cancel cancel = Cancel::None;
    int64_t startNs = 0;
    int64_t endNs = 0;
    uint32_t rc = 0;
    std::string data;
};

// Holds a job right after its request was written until the test has
// cancelled it (a bounded hold: progress messages must not block).
class WriteHook : public IMsgTarget {
public:
    void post(uint32_t, uintptr_t wParam, intptr_t lParam) override
    {
        const unsigned sent = static_cast<unsigned>(lParam) & 0x3FF;
        const unsigned received = static_cast<unsigned>(wParam) & 0x3FF;
        if (sent < 1000 || received >= 1000)
            return;
        std::unique_lock lock(mutex_);
        if (!armed_ || written_)
            return;
        written_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
    }
    void Arm()
    {
        std::lock_guard lock(mutex_);
        armed_ = true;
        written_ = released_ = false;
    }
    // Waits until the request was written, or `ended` holds.
    bool WaitWritten(const std::function<bool()>& ended)
    {
        std::unique_lock lock(mutex_);
        const auto deadline = Clock::now() + Ms(kHangMs);
        while (!written_ && !ended() && Clock::now() < deadline)
            changed_.wait_for(lock, Ms(5));
        return written_;
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool written_ = false;
    bool released_ = false;
};

// How often a run takes each kind of step.
struct Weights {
    int jobs = 0;
    int cancels = 0;   // a cancelled job, then a job to its device
    int reopens = 0;   // a job, the port closed and opened, a job
    int names = 0;     // a job, the port opened under the line's other name, a job
    int nodes = 0;     // a job, a new node behind the link, a job to each device
    int programs = 0;  // a job, a second program's jobs, a job once its devices answered all
    int takeBacks = 0; // every device served, a second program's jobs, a job at once
    int devices = 0;   // a device changes
    int restarts = 0;  // a device restarts while it owes answers
    int others = 0;    // a job to a device that answers after it, then one to another device
    int checks = 0;    // every device must serve again
};

struct RunPlan {
    const char* name;
    int protocol;
    std::vector<uint8_t> addresses; // the devices the jobs go to
    int steps;                      // in CI
    std::vector<uint32_t> timeouts;
    std::vector<uint32_t> lateness; // each as likely as often as it is named
    Weights weights;
};

uint64_t NameHash(const char* name)
{
    uint64_t hash = 1469598103934665603ull;
    for (; *name; ++name)
        hash = (hash ^ static_cast<unsigned char>(*name)) * 1099511628211ull;
    return hash;
}

class LineRun {
public:
    LineRun(const RunPlan& plan, uint64_t seed, int steps)
        : plan_(plan), seed_(seed), steps_(steps), rng_(seed ^ NameHash(plan.name)), devices_(kLineAddresses, seed)
    {
    }

    void Go()
    {
        ASSERT_TRUE(devices_.Ok()) << "no pty";
        link_ = dir_ / "line";
        if (!PointLink() || !OpenPort(PickName()))
            return;
        // Every device once, so that the program knows them all.
        Serve("the start");
        for (step_ = 1; step_ <= steps_ && !stopped_; ++step_)
            Step();
        if (!stopped_)
            Serve("the end");
        ClosePort();
        Summary();
    }

private:
    bool Resyncs() const { return plan_.protocol != 112; }

    // A step of a kind picked by the run's weights. A change to the line
    // comes between a job that may leave answers owed and the next, which a
    // miscount hands them.
    void Step()
    {
        const Weights& w = plan_.weights;
        const struct {
            int weight;
            const char* name;
            void (LineRun::*step)();
        } kinds[] = {
            {w.jobs, "job", &LineRun::AJob},
            {w.cancels, "cancelled job", &LineRun::CancelledJob},
            {w.reopens, "reopen", &LineRun::ReopenedPort},
            {w.names, "other name", &LineRun::OtherName},
            {w.nodes, "new node", &LineRun::NewNode},
            {w.programs, "second program", &LineRun::SecondProgram},
            {w.takeBacks, "second program, the line taken back at once", &LineRun::LineTakenBack},
            {w.devices, "device change", &LineRun::ChangeDevice},
            {w.restarts, "device restart", &LineRun::RestartOwing},
            {w.others, "another device", &LineRun::AnotherDevice},
            {w.checks, "check", &LineRun::Check},
        };
        int total = 0;
        for (const auto& kind : kinds)
            total += kind.weight;
        int pick = static_cast<int>(rng_() % static_cast<uint64_t>(total));
        for (const auto& kind : kinds) {
            if (pick < kind.weight) {
                Trace(kind.name);
                (this->*kind.step)();
                return;
            }
            pick -= kind.weight;
        }
    }
    void AJob() { RunJob(PickAddress(), PickTimeout(), Cancel::None, PickType()); }
    void CancelledJob()
    {
        const uint8_t a = PickAddress();
        RunJob(a, PickTimeout(), PickCancel(), PickType());
        NextJob(a);
    }
    void ReopenedPort()
    {
        NextJob(PickAddress());
        Reopen();
        NextJob(PickAddress());
    }
    void OtherName()
    {
        NextJob(PickAddress());
        OpenPort(portName_ == link_ ? devices_.Path() : link_);
        NextJob(PickAddress());
    }
    void NewNode()
    {
        NextJob(PickAddress());
        ReplaceNode();
    }
    void SecondProgram()
    {
        RunSecondProgram(false);
        NextJob(PickAddress());
    }
    void LineTakenBack()
    {
        RunSecondProgram(true);
        NextJob(PickAddress());
    }
    // Forgets answers it owes.
    void RestartOwing()
    {
        const uint8_t a = PickAddress();
        devices_.SetLate(a, kAfterItsJob);
        NextJob(a);
        devices_.Restart(a);
        devices_.SetLate(a, PickLate());
    }
    // Answers owed by one device come while a job to another waits.
    void AnotherDevice()
    {
        const uint8_t a = PickAddress();
        std::vector<uint8_t> others;
        std::copy_if(plan_.addresses.begin(), plan_.addresses.end(), std::back_inserter(others),
                     [a](uint8_t b) { return b != a; });
        devices_.SetLate(a, kAfterItsJob);
        NextJob(a);
        if (others.empty())
            return;
        const uint8_t b = others[rng_() % others.size()];
        devices_.SetLate(b, rng_() % 2 ? kPrompt : kSoon);
        NextJob(b);
    }
    void Check() { Serve("a check"); }
    void NextJob(uint8_t address)
    {
        if (!stopped_)
            RunJob(address, PickTimeout(), Cancel::None, 'M');
    }

    uint8_t PickAddress() { return plan_.addresses[rng_() % plan_.addresses.size()]; }
    uint32_t PickTimeout() { return plan_.timeouts[rng_() % plan_.timeouts.size()]; }
    uint32_t PickLate() { return plan_.lateness[rng_() % plan_.lateness.size()]; }
    std::string PickName() { return rng_() % 2 ? link_ : devices_.Path(); }
    // Each kind of cancel in turn.
    Cancel PickCancel()
    {
        static constexpr Cancel kinds[] = {Cancel::AtOnce, Cancel::OnceRead, Cancel::AfterWrite, Cancel::Later};
        return kinds[cancels_++ % std::size(kinds)];
    }
    char PickType()
    {
        const uint64_t r = rng_() % 20;
        return r < 2 ? 'G' : r < 3 ? 'E' : 'M';
    }

    // The symbolic link re-pointed at the devices' node.
    bool PointLink()
    {
        const std::string fresh = link_ + ".new";
        ::unlink(fresh.c_str());
        if (::symlink(devices_.Path().c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), link_.c_str()) != 0) {
            Fail("setup", "cannot point " + link_ + " at " + devices_.Path());
            stopped_ = true;
            return false;
        }
        return true;
    }

    bool OpenPort(const std::string& name)
    {
        ClosePort();
        CPort* made = nullptr;
        const std::string cfg = "PortID=\"" + name + "\", Baudrate=9600, Framing=81n, Handshake=None";
        uint32_t rc = CPort::CreateAndInitPort("Serial", cfg.c_str(), made);
        port_.reset(made);
        if (rc == 0)
            rc = port_->Open("");
        for (uint8_t a : plan_.addresses) {
            CConnection* conn = nullptr;
            if (rc == 0)
                rc = port_->CreateConn(plan_.protocol, a, 0, conn);
            conns_[a] = conn;
        }
        portName_ = name;
        if (rc != 0) {
            Fail("setup", "cannot open " + name + ": " + Hex(rc));
            stopped_ = true;
            return false;
        }
        return true;
    }
    void ClosePort()
    {
        conns_.clear();
        port_.reset();
    }
    // The same port object closed and opened, or a new one on the same name.
    void Reopen()
    {
        if (rng_() % 2 && port_) {
            port_->Close();
            if (const uint32_t rc = port_->Open("")) {
                Fail("setup", "cannot reopen " + portName_ + ": " + Hex(rc));
                stopped_ = true;
            }
            return;
        }
        OpenPort(portName_);
    }

    Job NewJob(uint8_t address, uint32_t timeoutMs, char type)
    {
        Job job;
        job.step = step_;
        job.address = address;
        job.timeoutMs = timeoutMs;
        job.node = devices_.Node();
        job.name = portName_;
        if (type == 'M') {
            const std::string n = Digits(++serial_, 6);
            job.request = "M10006" + n;
            job.answer = "a00006" + n;
        } else {
            job.request = std::string(1, type) + "00000";
        }
        maxTimeoutMs_ = std::max(maxTimeoutMs_, timeoutMs);
        return job;
    }

    // Runs a job, cancelled as asked, and checks how it ended.
    const Job& RunJob(uint8_t address, uint32_t timeoutMs, Cancel cancel, char type)
    {
        Job job = NewJob(address, timeoutMs, type);
        job.cancel = cancel;
        // A job that does not end keeps its record: left to it on a hang.
        auto done = std::make_unique<sys::Event>(true, false);
        auto rec = std::make_unique<CommResTp>(done.get());
        WndMsgTp toHook{&hook_, 1};
        if (cancel == Cancel::AfterWrite)
            hook_.Arm();
        CConnection* conn = conns_[address];
        job.startNs = NowNs();
        uint32_t rc = conn ? conn->StartJob(job.request.data(), static_cast<uint32_t>(job.request.size()), nullptr,
                                            *rec, timeoutMs, cancel == Cancel::AfterWrite ? &toHook : nullptr)
                           : kErrNoConnection;
        if (rc == 0) {
            CommResTp& record = *rec;
            const auto ended = [&record] { return record.GetEndResult() != kStatusRunning; };
            switch (cancel) {
            case Cancel::None: break;
            case Cancel::AtOnce: record.CancelJob(); break;
            case Cancel::OnceRead:
                if (devices_.WaitRead(address, job.request, ended))
                    record.CancelJob();
                break;
            case Cancel::AfterWrite:
                if (hook_.WaitWritten(ended))
                    record.CancelJob();
                hook_.Release();
                break;
            case Cancel::Later: {
                // Any moment of its three tries.
                const auto at = Clock::now() + Ms(rng_() % (3 * (timeoutMs + 200)));
                while (!ended() && Clock::now() < at) {
                    const auto left = std::chrono::duration_cast<Ms>(at - Clock::now()).count();
                    if (done->Wait(static_cast<uint32_t>(std::max<long long>(left, 0))) && !ended())
                        done->Reset();
                }
                record.CancelJob();
                break;
            }
            }
            if (!WaitEnd(record, *done)) {
                Fail("hang", Describe(job) + " did not end within " + std::to_string(kHangMs) + " ms");
                stopped_ = true;
                rec.release();
                done.release();
                return Record(std::move(job));
            }
            rc = record.GetEndResult();
        }
        job.endNs = NowNs();
        job.rc = rc;
        job.data = Data(*rec);
        return Record(std::move(job));
    }
    static bool WaitEnd(const CommResTp& rec, sys::Event& done)
    {
        const auto deadline = Clock::now() + Ms(kHangMs);
        while (rec.GetEndResult() == kStatusRunning) {
            if (Clock::now() > deadline)
                return false;
            if (done.Wait(20) && rec.GetEndResult() == kStatusRunning)
                done.Reset();
        }
        return true;
    }

    const Job& Record(Job job)
    {
        devices_.JobEnded();
        job.number = static_cast<int>(jobs_.size()) + 1;
        if (!job.answer.empty())
            byAnswer_[job.answer] = jobs_.size();
        jobs_.push_back(std::move(job));
        const Job& j = jobs_.back();
        if (!j.second)
            firstEndNs_ = std::max(firstEndNs_, j.endNs);
        if (trace_) {
            // What the devices read since the last job, with when (from the
            // job's start).
            std::string read;
            for (uint8_t a : kLineAddresses) {
                const std::vector<Read> reads = devices_.Reads(a);
                for (size_t& i = traced_[a]; i < reads.size(); ++i)
                    read += " " + TwoHex(a) + ":" + reads[i].object + "@" +
                            std::to_string((reads[i].atNs - j.startNs) / 1000000);
            }
            Trace("  " + Describe(j) + " ended with " + Hex(j.rc) + " " + Printable(j.data) + " after " +
                  std::to_string((j.endNs - j.startNs) / 1000000) + " ms; read" + read);
        }
        if (j.endNs != 0)
            CheckJob(j);
        return jobs_.back();
    }

    std::string Describe(const Job& j) const
    {
        std::string text = "job #" + std::to_string(j.number) + " (step " + std::to_string(j.step) + ", " +
                           (j.second ? "second program, " : "") + "address " + TwoHex(j.address) + ", " +
                           j.request + ", time-out " + std::to_string(j.timeoutMs) + " ms, via " + j.name +
                           " on node " + std::to_string(j.node);
        if (j.cancel != Cancel::None)
            text += std::string(", cancelled ") + CancelText(j.cancel);
        return text + ")";
    }

    // The request of a device's identification or momentary values answer:
    // its address and the read it names.
    std::optional<std::pair<uint8_t, Read>> ReadAnswered(const std::string& data) const
    {
        if (data.size() != 18 || (data.rfind("g00012ID", 0) != 0 && data.rfind("e00012MV", 0) != 0))
            return std::nullopt;
        unsigned address = 0;
        uint64_t number = 0;
        if (std::from_chars(data.data() + 8, data.data() + 10, address, 16).ec != std::errc() ||
            std::from_chars(data.data() + 10, data.data() + 18, number).ec != std::errc())
            return std::nullopt;
        const std::vector<Read> reads = devices_.Reads(static_cast<uint8_t>(address));
        if (number >= reads.size())
            return std::nullopt;
        return std::make_pair(static_cast<uint8_t>(address), reads[number]);
    }

    bool IsOwn(const Job& j) const
    {
        if (!j.answer.empty())
            return j.data == j.answer;
        const auto read = ReadAnswered(j.data);
        return read && read->first == j.address && read->second.object == j.request &&
               read->second.atNs >= j.startNs && read->second.atNs <= j.endNs;
    }
    bool ReadBeforeEnd(const Job& j) const
    {
        const std::vector<Read> reads = devices_.Reads(j.address);
        return std::any_of(reads.begin(), reads.end(),
                           [&](const Read& r) { return r.object == j.request && r.atNs <= j.endNs; });
    }

    void CheckJob(const Job& j)
    {
        if (j.rc != 0) {
            if (!j.data.empty())
                Fail("data", Describe(j) + " failed with " + Hex(j.rc) + " yet handed up " + Printable(j.data));
            return;
        }
        if (IsOwn(j)) {
            if (!j.answer.empty() && !ReadBeforeEnd(j))
                Fail("unread", Describe(j) + " ended with its answer before its device had read the request");
            return;
        }
        Diagnose(j);
    }

    // The job that sent a request the device at `address` read: the last
    // one to it that began before (its own request or a resynchronising one).
    const Job* SenderOf(uint8_t address, const Read& read) const
    {
        const Job* sender = nullptr;
        for (const Job& o : jobs_) {
            if (o.address == address && o.startNs <= read.atNs)
                sender = &o;
        }
        return sender;
    }

    // Whose answer a job took, and what that tells.
    void Diagnose(const Job& j)
    {
        const std::string took = Describe(j) + " ended with 0 and " + Printable(j.data) + ": ";
        const Job* o = nullptr;
        bool resync = false;
        std::string whose;
        if (auto it = byAnswer_.find(j.data); it != byAnswer_.end()) {
            o = &jobs_[it->second];
            whose = "the answer to " + Describe(*o) + ", which ended with " + Hex(o->rc);
        } else if (auto read = ReadAnswered(j.data)) {
            const auto& [address, r] = *read;
            o = SenderOf(address, r);
            resync = o && o->request != r.object;
            const long ago = static_cast<long>((j.startNs - r.atNs) / 1000000);
            whose = "the answer to a " + r.object + " the device at " + TwoHex(address) + " read " +
                    (r.atNs < j.startNs ? std::to_string(ago) + " ms before the job began"
                                        : std::to_string(-ago) + " ms into the job");
            if (o)
                whose += std::string(resync ? ", a resynchronising request of " : ", the request of ") +
                         Describe(*o) + ", which ended with " + Hex(o->rc);
        } else {
            Fail("foreign", took + "an answer to no request sent");
            return;
        }
        if (!o) {
            Fail("late", took + whose);
            return;
        }
        // What the README leaves open, and what such a job left owed, taken
        // in turn.
        if ((j.second && EarlierResyncsLeft(j)) || leftOpen_.count(o->number) > 0) {
            leftOpen_.insert(j.number);
            Trace("left open: " + took + whose);
            return;
        }
        if (o == &j) {
            Fail("own resync", took + whose + "; the answer to its own resynchronising request" +
                                   (j.first ? ", though the second program's first job begins with one to drop "
                                              "what the first one left owed"
                                            : ""));
            return;
        }
        if (o->rc == 0 && !IsOwn(*o) && leftOpen_.count(o->number) == 0) {
            Fail("knock-on", took + whose + "; that job had itself ended with another's answer");
            return;
        }
        bool told = false;
        const auto tell = [&](const std::string& kind, const std::string& what) {
            Fail(kind, took + whose + "; " + what);
            told = true;
        };
        if (o->address != j.address)
            tell("address", "the devices at " + TwoHex(o->address) + " and " + TwoHex(j.address) +
                                " share what they owe");
        if (o->second && !j.second)
            tell("line taken back", "after a second program used the line, its late answer was taken");
        if (!o->second && j.second)
            tell("second program", "a second program took the late answer the first one was owed");
        if (o->node == j.node && o->name != j.name)
            tell("name", "one node under two names (" + o->name + ", " + j.name + ") is taken for two lines");
        if (o->node != j.node)
            tell("node", "an answer from an earlier node");
        if (o->cancel != Cancel::None && o->rc != 0)
            tell(std::string("cancel ") + CancelText(o->cancel),
                 std::string("the request of a job cancelled ") + CancelText(o->cancel) + " was not counted as owed");
        if (told)
            return;
        if (resync)
            tell("resync", "a resynchronising request's answer left owed");
        else if (o->rc == 0)
            tell("resend", "an answer to a resend of a job that had got its answer");
        else
            tell("late", "an answer owed to an earlier job that got none");
    }

    // What a second program's job may take (the README says so): the first
    // program left late answers of the kinds a resynchronising request asks
    // for. The answer a resync of the second one takes may then be one of
    // those, and the answers after it are not told apart.
    bool EarlierResyncsLeft(const Job& j) const
    {
        const std::vector<Read> reads = devices_.Reads(j.address);
        return Resyncs() && std::any_of(reads.begin(), reads.end(), [&](const Read& r) {
                   const bool late = r.answeredNs == 0 || r.answeredNs > j.handedOverNs;
                   return r.atNs < j.programNs && late && (r.object == "G00000" || r.object == "E00000");
               });
    }

    // The devices turn prompt and well-behaved; then each device of the run
    // must serve again: with a resynchronising request a job's success within
    // its time-out and an allowance, without one once the device stayed
    // silent for a whole job's tries.
    void Serve(const std::string& when)
    {
        devices_.Prompt();
        const uint32_t timeout = Resyncs() ? kServeTimeoutMs : kServeTimeoutNoResyncMs;
        maxTimeoutMs_ = std::max(maxTimeoutMs_, timeout);
        const uint32_t idle = port_ ? port_->MaxIdleTime() : 100;
        const uint32_t silence = (CKorQASCIIProtocol::kDefaultRetries + 1u) * (maxTimeoutMs_ + 2 * idle);
        const uint32_t bound = timeout + kAllowanceMs + (Resyncs() ? 0 : silence);
        for (uint8_t a : plan_.addresses) {
            const int64_t from = NowNs();
            int failed = 0;
            uint32_t last = 0;
            for (;;) {
                const Job& j = RunJob(a, timeout, Cancel::None, 'M');
                if (stopped_)
                    return;
                if (j.rc == 0 && j.data == j.answer)
                    break;
                ++failed;
                last = j.rc;
                if (MsSince(from) > kHangMs) {
                    Fail("serve", "at " + when + " the device at " + TwoHex(a) + " did not serve again within " +
                                      std::to_string(kHangMs) + " ms (" + std::to_string(failed) +
                                      " jobs failed, the last with " + Hex(last) + ")");
                    stopped_ = true;
                    return;
                }
            }
            const long took = MsSince(from);
            if (took > static_cast<long>(bound))
                Fail("serve", "at " + when + " the device at " + TwoHex(a) + " served again only after " +
                                  std::to_string(took) + " ms, beyond " + std::to_string(bound) + " ms (" +
                                  std::to_string(failed) + " jobs failed, the last with " + Hex(last) + ")");
        }
        RandomizeDevices();
    }

    // A new node behind the link (the old one closed first or after; at
    // times while the port has it open, as an adapter pulled out). It owes
    // nothing: with its devices prompt, the first job to each sends its own
    // request at once, at most after the one resynchronising exchange that a
    // program's first job to a device may begin with.
    void ReplaceNode()
    {
        const bool unplugged = rng_() % 3 == 0;
        const bool sameNumber = rng_() % 2 == 0;
        if (!unplugged)
            ClosePort();
        if (!devices_.NewNode(sameNumber)) {
            Fail("setup", "no new pty");
            stopped_ = true;
            return;
        }
        if (unplugged)
            ClosePort();
        if (!PointLink() || !OpenPort(PickName()))
            return;
        devices_.Prompt();
        for (uint8_t a : plan_.addresses) {
            const Job& j = RunJob(a, Resyncs() ? kServeTimeoutMs : kServeTimeoutNoResyncMs, Cancel::None, 'M');
            if (stopped_)
                return;
            std::string before;
            size_t count = 0;
            for (const Read& r : devices_.Reads(a)) {
                if (r.node != j.node)
                    continue;
                if (r.object == j.request)
                    break;
                before += (count++ ? ", " : "") + r.object;
            }
            if (j.rc != 0 || count > (Resyncs() ? 1u : 0u))
                Fail("inherited", Describe(j) + " on a new node ended with " + Hex(j.rc) + " after " +
                                      std::to_string(count) + " requests before its own (" + before +
                                      "): the new node took over what the old one owed");
        }
        RandomizeDevices();
    }

    // A second program runs a few jobs on the line while this one has its
    // port closed; this one takes the line back at once, or once the
    // devices have answered everything they read.
    void RunSecondProgram(bool atOnce)
    {
        if (atOnce) {
            // This program in step, the second one leaving answers owed that
            // come once this one sends again.
            Serve("the handover");
            if (stopped_)
                return;
            for (uint8_t a : plan_.addresses)
                devices_.SetLate(a, kAfterItsJob);
        } else {
            // This program may leave answers owed: as the device answers, or
            // after its job. Or it leaves the answers to a request and to a
            // resynchronising one (G00000, from a line in step), which come
            // while the second program's first request waits for its answer.
            const uint8_t a = PickAddress();
            switch (rng_() % 3) {
            case 0: NextJob(a); break;
            case 1:
                devices_.SetLate(a, kAfterItsJob);
                NextJob(a);
                break;
            default:
                Serve("the handover");
                if (stopped_)
                    return;
                devices_.SetLate(a, kAfterItsJob);
                NextJob(a);
                NextJob(a);
                devices_.SetLate(a, kWhileItWaits);
                devices_.ReleaseOnNextRead();
                break;
            }
        }
        ClosePort();
        const std::string name = PickName();
        const int64_t handedOverNs = firstEndNs_;
        const int64_t programNs = NowNs();
        std::optional<testsupport::ChildProcess> program;
        try {
            program.emplace(std::vector<std::string>{testsupport::ProgramDir() + "/devsim_line_pc", name,
                                                     std::to_string(plan_.protocol)});
            const std::string opened = program->ReadLine(kHangMs);
            if (opened != "open 0")
                throw std::runtime_error("it said \"" + opened + "\" on opening " + name);
            const int count = 1 + static_cast<int>(rng_() % 3);
            for (int i = 0; i < count; ++i) {
                Job job = NewJob(PickAddress(), PickTimeout(), PickType());
                job.second = true;
                job.first = i == 0;
                job.name = name;
                job.programNs = programNs;
                job.handedOverNs = handedOverNs;
                job.startNs = NowNs();
                program->WriteLine("job " + std::to_string(job.address) + " " + std::to_string(job.timeoutMs) + " " +
                                   job.request);
                const std::string reply = program->ReadLine(kHangMs);
                if (!ParseEnd(reply, job))
                    throw std::runtime_error("it said \"" + reply + "\" on a job");
                Record(std::move(job));
            }
            program->WriteLine("quit");
            if (const int status = program->Wait(); status != 0)
                throw std::runtime_error("it ended with " + std::to_string(status));
            if (!atOnce && !devices_.AnswerAll())
                throw std::runtime_error("its devices still had answers to send after a minute");
        } catch (const std::exception& e) {
            Fail("setup", std::string("the second program failed: ") + e.what());
            stopped_ = true;
            return;
        }
        OpenPort(PickName());
    }
    // "end <code> <end time> <reply>" of the second program.
    static bool ParseEnd(const std::string& line, Job& job)
    {
        std::vector<std::string> words;
        for (size_t at = 0; at <= line.size();) {
            const size_t space = std::min(line.find(' ', at), line.size());
            words.push_back(line.substr(at, space - at));
            at = space + 1;
        }
        if (words.size() != 4 || words[0] != "end")
            return false;
        const auto parse = [](const std::string& word, auto& value, int base) {
            return std::from_chars(word.data(), word.data() + word.size(), value, base).ec == std::errc();
        };
        if (!parse(words[1], job.rc, 16) || !parse(words[2], job.endNs, 10))
            return false;
        if (words[3] == "-")
            return true;
        for (size_t i = 0; i + 1 < words[3].size(); i += 2) {
            unsigned byte = 0;
            if (!parse(words[3].substr(i, 2), byte, 16))
                return false;
            job.data += static_cast<char>(byte);
        }
        return true;
    }

    // Lateness, deafness, noise, or a restart.
    void ChangeDevice()
    {
        const uint8_t a = PickAddress();
        switch (rng_() % 8) {
        case 0:
        case 1:
        case 2:
        case 3: devices_.SetLate(a, PickLate()); break;
        case 4: devices_.SetDeaf(a, rng_() % 3 == 0); break;
        case 5: devices_.Restart(a); break;
        default: devices_.SetNoise(rng_() % 2 == 0); break;
        }
    }
    void RandomizeDevices()
    {
        for (uint8_t a : kLineAddresses)
            devices_.SetLate(a, PickLate());
        devices_.SetNoise(rng_() % 4 == 0);
    }

    void Trace(const std::string& what) const
    {
        if (trace_)
            std::fprintf(stderr, "[%s %d] %s\n", plan_.name, step_, what.c_str());
    }
    void Fail(const std::string& kind, const std::string& what)
    {
        ++failures_;
        if (++kinds_[kind] == 1)
            ADD_FAILURE() << "[" << plan_.name << ", seed " << std::to_string(seed_) << ", step "
                          << std::to_string(step_) << "] " << what;
        if (failures_ >= kMaxFailures)
            stopped_ = true;
    }
    void Summary()
    {
        if (!leftOpen_.empty())
            std::fprintf(stderr, "[%s] %zu jobs took a first program's late answers, or took in turn, as the README leaves open\n",
                         plan_.name, leftOpen_.size());
        if (failures_ == 0)
            return;
        std::string counts;
        for (const auto& [kind, n] : kinds_)
            counts += (counts.empty() ? "" : ", ") + kind + " x" + std::to_string(n);
        ADD_FAILURE() << "[" << plan_.name << "] " << std::to_string(failures_) << " failed checks (" << counts
                      << ") up to step " << std::to_string(step_) << "; again with ZEL_LINE_SEED="
                      << std::to_string(seed_) << " ZEL_LINE_STEPS=" << std::to_string(steps_)
                      << " --gtest_filter='Runs/LineGuarantee.*/" << plan_.name << "'";
    }

    const RunPlan& plan_;
    const uint64_t seed_;
    const int steps_;
    std::mt19937_64 rng_;
    Devices devices_;
    testsupport::TempDir dir_;
    std::string link_;
    WriteHook hook_;
    std::unique_ptr<CPort> port_;
    std::map<uint8_t, CConnection*> conns_;
    std::string portName_;
    std::deque<Job> jobs_;
    std::map<std::string, size_t> byAnswer_;
    uint64_t serial_ = 0;
    uint64_t cancels_ = rng_() % 4;
    uint32_t maxTimeoutMs_ = 0;
    int step_ = 0;
    bool stopped_ = false;
    int failures_ = 0;
    std::set<int> leftOpen_; // jobs
    int64_t firstEndNs_ = 0;
    std::map<std::string, int> kinds_;
    const bool trace_ = std::getenv("ZEL_LINE_TRACE") != nullptr;
    std::map<uint8_t, size_t> traced_;
};

// The runs: each tries one kind of change to the line above all, then all
// of them together, then a protocol without a resynchronising request. A
// second program only where the jobs go to one device: a program takes an
// answer from an address it never used as the asked device's. A program that
// takes the line back from another one does not resynchronise: the weight
// `takeBacks` is for a run by hand (ZEL_LINE_TAKE_BACK), which shows it.
const RunPlan kRuns[] = {
    {"Cancels", 97, {0x01}, 12, kTimeouts, {kPrompt, kSoon, kSoon, kLate, kAfterItsJob, kAfterItsJob},
     {.jobs = 2, .cancels = 8, .devices = 3, .checks = 1}},
    {"Addresses", 97, {0x01, 0x02, 0x2A}, 6, kTimeouts,
     {kPrompt, kSoon, kLate, kLater, kAfterTheJob, kAfterItsJob, kAfterItsJob},
     {.jobs = 8, .devices = 4, .restarts = 1, .others = 3, .checks = 1}},
    {"NamesAndNodes", 97, {0x01}, 9, kTimeouts, {kSoon, kLate, kLater, kAfterTheJob, kAfterItsJob, kAfterItsJob},
     {.jobs = 2, .reopens = 2, .names = 4, .nodes = 3, .devices = 3, .checks = 1}},
    {"SecondProgram", 97, {0x01}, 5, kTimeouts, {kSoon, kLate, kLater, kAfterItsJob},
     {.jobs = 2, .programs = 4, .devices = 3, .checks = 1}},
    {"Mixed", 97, {0x01, 0x02}, 7, kTimeouts, {kPrompt, kSoon, kSoon, kLate, kLater, kAfterTheJob, kAfterItsJob},
     {.jobs = 6, .cancels = 3, .reopens = 1, .names = 1, .nodes = 1, .devices = 3, .restarts = 1, .others = 1,
      .checks = 1}},
    {"NoResync", 112, {0x01, 0x02}, 9, kTimeoutsNoResync, {kPrompt, kSoon, kSoon, kLateInTime},
     {.jobs = 6, .cancels = 2, .reopens = 1, .names = 1, .nodes = 1, .devices = 3, .restarts = 2, .checks = 1}},
};

uint64_t FromEnvironment(const char* name, uint64_t otherwise)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return otherwise;
    uint64_t value = 0;
    const std::string_view s(text);
    if (std::from_chars(s.data(), s.data() + s.size(), value).ec != std::errc()) {
        ADD_FAILURE() << name << " is no number: " << std::string(s);
        return otherwise;
    }
    return value;
}

void PrintTo(const RunPlan& plan, std::ostream* out) { *out << plan.name; }

// The line taken back from a second program: by hand only (see above).
const RunPlan kTakeBack = {"LineTakenBack", 97, {0x01}, 4, kTimeouts, {kSoon, kLate, kLater, kAfterItsJob},
                           {.jobs = 2, .takeBacks = 4, .devices = 3, .checks = 1}};

class LineGuarantee : public ::testing::TestWithParam<RunPlan> {};

} // namespace

TEST(LineGuaranteeByHand, TheLineTakenBackFromASecondProgram)
{
    if (!std::getenv("ZEL_LINE_TAKE_BACK"))
        GTEST_SKIP() << "a program that takes the line back does not resynchronise; ZEL_LINE_TAKE_BACK=1 shows it";
    ASSERT_EQ(CSysSerialPort::RegisterClass(), 0u);
    const uint64_t seed = FromEnvironment("ZEL_LINE_SEED", kSeed);
    const int steps = static_cast<int>(FromEnvironment("ZEL_LINE_STEPS", static_cast<uint64_t>(kTakeBack.steps)));
    LineRun(kTakeBack, seed, steps).Go();
}

TEST_P(LineGuarantee, HoldsAtRandom)
{
    ASSERT_EQ(CSysSerialPort::RegisterClass(), 0u);
    const uint64_t seed = FromEnvironment("ZEL_LINE_SEED", kSeed);
    const int steps = static_cast<int>(FromEnvironment("ZEL_LINE_STEPS", static_cast<uint64_t>(GetParam().steps)));
    LineRun(GetParam(), seed, steps).Go();
}

INSTANTIATE_TEST_SUITE_P(Runs, LineGuarantee, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<RunPlan>& info) { return std::string(info.param.name); });
