/*
 * Runs the modem as one thread that loops over Step and polls a wake-up event, a watch for closes
 * of the line, and the pty's master. Bytes from the master go by mode to the command parser or to
 * the peer, and results and answers are written back to the master. Public calls touch just the
 * state under mutex_: they change settings, queue requests and wake the thread, or wait on
 * changed_. The mode, the echo and result formats and the command buffer belong to the thread and
 * are read without the lock. StartPty sets up the descriptors before the thread starts, and Stop
 * closes them after it has ended.
 */
#include "fakemodem/Modem.h"

#include "devsim/Simulator.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace fakemodem {

namespace {

using Clock = std::chrono::steady_clock;

// While nobody holds the line, the master reports a hang-up without end:
// it is looked at again after this long.
constexpr int kNoLinePollMs = 5;

// Falls back to EIO so that a failure is never returned as 0, which callers of StartPty take for
// success.
int Errno() { return errno != 0 ? errno : EIO; }

std::string Trimmed(const std::string& text)
{
    size_t begin = text.find_first_not_of(' ');
    // For a text of blanks alone substr would throw on npos; the empty result makes OnCommandBytes
    // skip the line.
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

std::string Upper(std::string text)
{
    // toupper is undefined for negative values, which a plain char above 0x7F can be, hence the
    // inner cast.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// peer_ refers to what ownPeer_ holds, so ownPeer_ must stay declared before peer_ in the class:
// members are initialised in that order.
Modem::Modem(devsim::Device& device) : ownPeer_(std::make_unique<devsim::DevicePeer>(device)), peer_(*ownPeer_) {}

Modem::Modem(lineserve::Peer& peer) : peer_(peer) {}

// Destroying a std::thread that is still joinable would terminate the program.
Modem::~Modem() { Stop(); }

int Modem::StartPty(std::string& path)
{
    // One pty at a time. After Stop the modem can be started again and keeps its settings,
    // commands and hang-up count.
    if (thread_.joinable())
        return EALREADY;
    int master = -1;
    int slave = -1;
    if (int rc = devsim::OpenRawPty(master, slave, path))
        return rc;
    // Nobody holds the line until the program under test opens it.
    ::close(slave);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        int error = Errno();
        ::close(master);
        return error;
    }
    master_ = master;
    // Watched only after the slave opened above has been closed, so that this close is not counted
    // as a hang-up.
    closeWatch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (closeWatch_ >= 0 && ::inotify_add_watch(closeWatch_, path.c_str(), IN_CLOSE) < 0) {
        ::close(closeWatch_);
        // poll skips negative descriptors, so Step needs no special case without the watch; it
        // then counts hang-ups from the master's state.
        closeWatch_ = -1;
    }
    {
        std::lock_guard lock(mutex_);
        stopped_ = false;
    }
    thread_ = std::thread([this] { Run(); });
    return 0;
}

void Modem::Stop()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            // Set before the wake-up is written. Step drains the event and then reads this flag,
            // so in the other order it could see false, go back to poll and leave the join below
            // waiting.
            stopped_ = true;
        }
        uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
        thread_.join();
        changed_.notify_all();
    }
    // Closed after the join, since the thread uses them until then. Setting them to -1 makes a
    // further Stop do nothing.
    for (int* fd : {&master_, &wakeFd_, &closeWatch_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void Modem::SetDialResult(DialResult result)
{
    std::lock_guard lock(mutex_);
    dialResult_ = result;
}

void Modem::SetConnectDelay(uint32_t ms)
{
    std::lock_guard lock(mutex_);
    connectDelayMs_ = ms;
}

void Modem::SetConnectSpeed(uint32_t bps)
{
    std::lock_guard lock(mutex_);
    speed_ = bps;
}

void Modem::SetSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

// Queues the ring, because the mode and the result format belong to the thread. True means queued:
// HandleRequests drops it if the modem has left command mode by then.
bool Modem::Ring()
{
    {
        std::lock_guard lock(mutex_);
        if (!lineOpen_ || connected_)
            return false;
        requests_.push_back(Request::Ring);
    }
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    return true;
}

bool Modem::DropCarrier()
{
    {
        std::lock_guard lock(mutex_);
        // A call held by "+++" does not count as connected, so it can't be dropped from here.
        if (!connected_)
            return false;
        requests_.push_back(Request::DropCarrier);
    }
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    return true;
}

std::vector<std::string> Modem::Commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

uint32_t Modem::HangUps() const
{
    std::lock_guard lock(mutex_);
    return hangUps_;
}

bool Modem::Connected() const
{
    std::lock_guard lock(mutex_);
    return connected_;
}

// `done` is called with mutex_ held and must not lock it. The hang-up count is noted on entry, so
// a close before the call does not end the wait. The result is `done` evaluated again, so a
// condition that holds counts even if the time ran out or the modem stopped.
template <class Done> bool Modem::WaitFor(Done done, uint32_t timeoutMs, bool endOnHangUp)
{
    std::unique_lock lock(mutex_);
    uint32_t hangUps = hangUps_;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return done() || stopped_ || (endOnHangUp && hangUps_ != hangUps); });
    return done();
}

bool Modem::WaitForCommand(const std::string& command, uint32_t timeoutMs)
{
    // Compares with the line as it was received, case included, and also finds commands from
    // before the wait began.
    auto seen = [&] {
        for (const std::string& c : commands_)
            if (c == command)
                return true;
        return false;
    };
    return WaitFor(seen, timeoutMs, true);
}

bool Modem::WaitForConnect(uint32_t timeoutMs)
{
    return WaitFor([&] { return connected_; }, timeoutMs, true);
}

bool Modem::WaitForHangUps(uint32_t count, uint32_t timeoutMs)
{
    // Hang-ups are what is being counted, so a single one must not end this wait.
    return WaitFor([&] { return hangUps_ >= count; }, timeoutMs, false);
}

void Modem::Run()
{
    while (Step()) {
    }
    // With the thread gone no call can be served; clearing both makes Ring and DropCarrier return
    // false.
    std::lock_guard lock(mutex_);
    lineOpen_ = false;
    connected_ = false;
}

bool Modem::Step()
{
    // A wake-up for a request just ends the poll below; the request itself is handled here on the
    // next pass.
    HandleRequests();
    int timeout = -1;
    bool connecting = mode_ == Mode::Dialling || mode_ == Mode::Answering;
    if (mode_ == Mode::NoLine) {
        timeout = kNoLinePollMs;
    } else if (connecting && connectAt_ != Clock::time_point::max()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connectAt_ - Clock::now()).count();
        // A result that is overdue gives 0, because poll takes a negative timeout as waiting
        // without end.
        timeout = static_cast<int>(std::max<long long>(0, left));
    }
    pollfd p[3] = {{wakeFd_, POLLIN, 0}, {closeWatch_, POLLIN, 0}, {master_, POLLIN, 0}};
    // Without a line the master is left out: its constant hang-up would make poll return at once
    // and the loop spin.
    int n = ::poll(p, mode_ == Mode::NoLine ? 2 : 3, timeout);
    if (n < 0 && errno != EINTR)
        return false;
    if (p[0].revents) {
        // Reading resets the event's counter, so several wake-ups written before this pass are
        // taken as one.
        uint64_t count = 0;
        (void)!::read(wakeFd_, &count, sizeof count);
        std::lock_guard lock(mutex_);
        if (stopped_)
            return false;
    }
    // A close comes before what a new open of the line sends.
    if (p[1].revents)
        TakeCloses();
    // Also reached right after TakeCloses has ended a line. The check does not wait, so a program
    // that has already opened the line again gets command mode in this same pass, and its bytes
    // are read on the next.
    if (mode_ == Mode::NoLine) {
        pollfd m{master_, POLLIN, 0};
        if (::poll(&m, 1, 0) >= 0 && !(m.revents & POLLHUP)) {
            mode_ = Mode::Command;
            std::lock_guard lock(mutex_);
            lineOpen_ = true;
        }
        return true;
    }
    // Input goes first when it is reported together with a hang-up. With the watch in place the
    // hang-up is passed on as not counted, since TakeCloses counts the close.
    if (p[2].revents & POLLIN)
        ReadLine();
    else if (p[2].revents & (POLLHUP | POLLERR))
        LineClosed(closeWatch_ < 0);
    // Looks at mode_ again instead of `connecting`, because ReadLine may just have aborted the
    // attempt.
    if ((mode_ == Mode::Dialling || mode_ == Mode::Answering) && Clock::now() >= connectAt_)
        FinishConnecting();
    return true;
}

void Modem::ReadLine()
{
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // On Linux reading the master fails with EIO once the slave side is closed, so this is a
    // hang-up too.
    if (n <= 0) {
        LineClosed(closeWatch_ < 0);
        return;
    }
    size_t size = static_cast<size_t>(n);
    switch (mode_) {
    case Mode::Command: OnCommandBytes(buf, size); break;
    case Mode::Data: OnDataBytes(buf, size); break;
    case Mode::Dialling:
    case Mode::Answering:
        // Any byte aborts the call attempt.
        mode_ = Mode::Command;
        Result("NO CARRIER", 3);
        break;
    case Mode::NoLine: break;
    }
}

void Modem::OnCommandBytes(const char* data, size_t size)
{
    bool silent = false;
    {
        std::lock_guard lock(mutex_);
        silent = silent_;
    }
    // Echoed before the line is executed, so the echo comes ahead of the result and "ATE0" itself
    // is still echoed.
    if (echo_ && !silent)
        Write(std::string(data, size));
    // cmdBuf_ keeps an unfinished line across reads. The loop ends as soon as a command leaves
    // command mode, so in "ATD1\rAT\r" read at once the second command is dropped.
    for (size_t i = 0; i < size && mode_ == Mode::Command; ++i) {
        char c = data[i];
        if (c == '\r') {
            std::string line = Trimmed(cmdBuf_);
            cmdBuf_.clear();
            if (!line.empty())
                Execute(line);
        } else if (c == '\b' || c == 0x7F) {
            if (!cmdBuf_.empty())
                cmdBuf_.pop_back();
        } else if (c != '\n' && cmdBuf_.size() < 256) {
            // Characters beyond 256 are dropped, and the line still runs at its CR.
            cmdBuf_ += c;
        }
    }
}

void Modem::OnDataBytes(const char* data, size_t size)
{
    std::string_view bytes(data, size);
    // The escape counts only as the whole of one read; with other bytes around it, it is data for
    // the peer. The peer hears nothing of the escape, as the call is merely held.
    if (bytes == "+++") {
        mode_ = Mode::Command;
        callHeld_ = true;
        {
            std::lock_guard lock(mutex_);
            connected_ = false;
        }
        Result("OK", 0);
        return;
    }
    std::string answer;
    peer_.OnBytes(bytes, answer);
    if (!answer.empty())
        Write(answer);
}

void Modem::Execute(const std::string& line)
{
    bool silent = false;
    {
        std::lock_guard lock(mutex_);
        // Recorded before it is judged, so lines without "AT" and those sent to a silent modem are
        // listed too. `silent_` is read under the same lock: once a command is listed, a later
        // SetSilent does not affect it.
        commands_.push_back(line);
        silent = silent_;
    }
    changed_.notify_all();
    std::string cmd = Upper(line);
    if (silent || cmd.rfind("AT", 0) != 0)
        return;
    auto digits = [&](size_t& i) {
        while (i < cmd.size() && std::isdigit(static_cast<unsigned char>(cmd[i])))
            ++i;
    };
    // Runs the commands of a line from left to right. "ATE0DT1" switches the echo off and then
    // dials with "T1"; a bare "AT" skips the loop and gets OK.
    for (size_t i = 2; i < cmd.size();) {
        char c = cmd[i++];
        // A missing digit counts as 0, so "ATE" is the same as "ATE0".
        bool one = i < cmd.size() && cmd[i] == '1';
        switch (c) {
        case ' ': break;
        case 'Z': echo_ = verbose_ = true, quiet_ = false, digits(i); break;
        case 'E': echo_ = one, digits(i); break;
        case 'V': verbose_ = one, digits(i); break;
        case 'Q': quiet_ = one, digits(i); break;
        case 'H':
            // Forgets a held call without telling the peer, which gets its OnHangUp when the next
            // call connects or the line closes.
            ringing_ = callHeld_ = false;
            digits(i);
            break;
        case 'A':
            if (!ringing_)
                return Result("NO CARRIER", 3);
            return StartConnecting(Mode::Answering);
        case 'D':
            if (i >= cmd.size())
                return Result("ERROR", 4);
            // Returns at once, as the rest of the line is the dial string and must not be read as
            // commands.
            return StartConnecting(Mode::Dialling);
        case 'O':
            if (!callHeld_)
                return Result("NO CARRIER", 3);
            // Resumes the held call without an OnHangUp, so the peer carries on where it was.
            mode_ = Mode::Data;
            callHeld_ = false;
            return Connect();
        case 'S':
            digits(i);
            if (i < cmd.size() && (cmd[i] == '=' || cmd[i] == '?'))
                ++i;
            digits(i);
            break;
        case '&':
        case '\\':
        case '%':
            if (i < cmd.size())
                ++i;
            digits(i);
            break;
        case '+':
            // Skips the name as well; otherwise the A in "+FCLASS=0" would run as an answer
            // command.
            while (i < cmd.size() && cmd[i] != ';')
                ++i;
            break;
        default:
            // Other letters are taken with their number, as in "X4". Anything else ends the line
            // with ERROR, while settings made earlier in it stay.
            if (!std::isalpha(static_cast<unsigned char>(c)))
                return Result("ERROR", 4);
            digits(i);
            break;
        }
    }
    Result("OK", 0);
}

void Modem::StartConnecting(Mode mode)
{
    std::lock_guard lock(mutex_);
    mode_ = mode;
    // The far maximum means that no result ever falls due: Step then polls without a timeout until
    // a byte aborts the dial or the line closes. The delay is read now, so changing it later does
    // not move a running attempt.
    connectAt_ = mode == Mode::Dialling && dialResult_ == DialResult::Silent
                     ? Clock::time_point::max()
                     : Clock::now() + std::chrono::milliseconds(connectDelayMs_);
}

void Modem::FinishConnecting()
{
    DialResult result = DialResult::Connect;
    {
        std::lock_guard lock(mutex_);
        // The dial result is read when the delay is over, so a change made meanwhile still counts.
        // Answering a ring ignores it and connects.
        if (mode_ == Mode::Dialling)
            result = dialResult_;
    }
    struct Text {
        DialResult result;
        const char* verbose;
        int numeric;
    };
    static constexpr Text kTexts[] = {
        {DialResult::Busy, "BUSY", 7},       {DialResult::NoCarrier, "NO CARRIER", 3},
        {DialResult::NoDialtone, "NO DIALTONE", 6}, {DialResult::NoAnswer, "NO ANSWER", 8},
        {DialResult::Error, "ERROR", 4},
    };
    ringing_ = false;
    for (const Text& t : kTexts) {
        if (t.result == result) {
            mode_ = Mode::Command;
            return Result(t.verbose, t.numeric);
        }
    }
    mode_ = Mode::Data;
    // The peer starts the new call afresh before CONNECT invites the program to send.
    peer_.OnHangUp();
    Connect();
}

void Modem::Connect()
{
    uint32_t speed = 0;
    {
        // Connected before the line hears it.
        std::lock_guard lock(mutex_);
        connected_ = true;
        speed = speed_;
    }
    changed_.notify_all();
    Result(("CONNECT " + std::to_string(speed)).c_str(), 1);
}

void Modem::HandleRequests()
{
    std::deque<Request> requests;
    {
        std::lock_guard lock(mutex_);
        // Takes the whole queue at once, so that the lock is free while results are written.
        requests.swap(requests_);
    }
    for (Request r : requests) {
        if (r == Request::Ring && mode_ == Mode::Command) {
            ringing_ = true;
            Result("RING", 2);
        } else if (r == Request::DropCarrier && (mode_ == Mode::Data || callHeld_)) {
            mode_ = Mode::Command;
            callHeld_ = false;
            {
                std::lock_guard lock(mutex_);
                connected_ = false;
            }
            Result("NO CARRIER", 3);
        }
    }
}

void Modem::TakeCloses()
{
    alignas(inotify_event) char buf[4096];
    for (;;) {
        // The descriptor does not block, so the loop ends with a failed read once the queue is
        // empty.
        ssize_t n = ::read(closeWatch_, buf, sizeof buf);
        if (n <= 0)
            return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            // Events vary in length: a header and `len` bytes of name. The step comes before the
            // mask check, so that skipped events are passed over too.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (!(event->mask & IN_CLOSE))
                continue;
            LineClosed(false);
            {
                std::lock_guard lock(mutex_);
                // Counted here, because LineClosed returns early for a line already seen as
                // closed. It has also cleared connected_ by now, before anyone waiting for the
                // count wakes up.
                ++hangUps_;
            }
            changed_.notify_all();
        }
    }
}

void Modem::LineClosed(bool counted)
{
    // A close can show up both on the watch and on the master; the second report ends here, so the
    // peer is told once. Echo and result format are not reset and carry over to the next program
    // that opens the line.
    if (mode_ == Mode::NoLine)
        return;
    mode_ = Mode::NoLine;
    ringing_ = callHeld_ = false;
    cmdBuf_.clear();
    peer_.OnHangUp();
    {
        std::lock_guard lock(mutex_);
        if (counted)
            ++hangUps_;
        lineOpen_ = false;
        connected_ = false;
    }
    changed_.notify_all();
}

void Modem::Result(const char* verbose, int numeric)
{
    if (quiet_)
        return;
    // OK goes out as "\r\nOK\r\n" in the verbose form and as "0\r" in the numeric one.
    Write(verbose_ ? std::string("\r\n") + verbose + "\r\n" : std::to_string(numeric) + "\r");
}

void Modem::Write(const std::string& bytes)
{
    size_t done = 0;
    // Only writes without progress use up a try. Twenty waits of 50 ms limit a stalled line to
    // about a second; after that the rest is dropped, so that the thread can still be stopped.
    for (int tries = 0; done < bytes.size() && tries < 20;) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 50);
        ++tries;
    }
}

} // namespace fakemodem
