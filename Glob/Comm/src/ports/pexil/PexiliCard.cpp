// The PEXILi card: commands through the dual-ported memory, the lines'
// queues and the worker thread.
#include "Comm/PexiliCard.h"

#include "Comm/CommResults.h"
#include "Comm/DriverAgent.h"
#include "Comm/Overlapped.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "platform/sys/RuntimeDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

using namespace comm;

namespace {

// Drives the lines of one card through a command area in its dual-ported memory. Callers put jobs
// into a line's queue and its number into m_NextPortJob; the worker thread's Round ends the
// pending command, copies received bytes, checks for errors and starts the next job. A command
// needs the lock file taken by TakeCard and PCTaskID set, and a pending one keeps both until it
// has ended. m_CardMutex guards the lists and a port's mutex its queues; the card mutex is locked
// first. Finished sends are collected in a Completions list and ended after the locks are
// released.
constexpr uint32_t kErrBadBaud = 0x30003;
constexpr uint32_t kErrBadDataBits = 0x30004;
constexpr uint32_t kErrBadStopBits = 0x30005;
constexpr uint32_t kErrBadParity = 0x30006;
constexpr uint32_t kErrBadHandshake = 0x30007;
constexpr uint32_t kOffTable1 = 1016;
constexpr uint32_t kOffTable2 = 1080;
constexpr uint32_t kTablesEnd = kOffTable2 + 8 * 8 + 8;

bool ValidLine(int line) { return line >= 1 && line <= CPexiliCard::kMaxLines; }

// A command's limit runs on the process's clock. A test clock that stands
// still cannot hold a command for good: it ends at twenty times the limit
// in real time.
bool LimitPassed(uint32_t startTick, std::chrono::steady_clock::time_point realStart, uint32_t limit)
{
    return sys::TickCount() - startTick > limit ||
           std::chrono::steady_clock::now() - realStart > std::chrono::milliseconds(20 * limit);
}

} // namespace

uint32_t CPexiliCard::AddrOpen(int line) { return ValidLine(line) ? kOffTable1 + 8 * line + 2 : 0; }
uint32_t CPexiliCard::AddrSendCount(int line) { return ValidLine(line) ? kOffTable1 + 8 * line + 4 : 0; }
uint32_t CPexiliCard::AddrRingOffset(int line) { return ValidLine(line) ? kOffTable1 + 8 * line + 6 : 0; }
uint32_t CPexiliCard::AddrRingSize(int line) { return ValidLine(line) ? kOffTable2 + 8 * line : 0; }
uint32_t CPexiliCard::AddrOldest(int line) { return ValidLine(line) ? kOffTable2 + 8 * line + 2 : 0; }
uint32_t CPexiliCard::AddrRcvCount(int line) { return ValidLine(line) ? kOffTable2 + 8 * line + 4 : 0; }
uint32_t CPexiliCard::AddrOverrun(int line) { return ValidLine(line) ? kOffTable2 + 8 * line + 6 : 0; }

// The codes do not rise with the rate: 9600 is 3 but 4800 is 9. An unlisted rate gives -1, which
// StartNextJob turns into kErrBadBaud.
int CPexiliCard::BaudCode(uint32_t baud)
{
    static constexpr std::pair<uint32_t, int> kCodes[] = {
        {300, 0},   {600, 8},    {1200, 1},   {2400, 2},   {4800, 9},   {9600, 3},
        {14400, 10}, {19200, 4}, {28800, 11}, {38400, 5}, {57600, 6}, {115200, 7},
    };
    for (const auto& [rate, code] : kCodes)
        if (rate == baud)
            return code;
    return -1;
}

uint32_t CPexiliCard::TimeLimit(uint16_t type)
{
    switch (type) {
    case CmdClose: return 1500 + 100;
    case CmdSend: return 7 + 100;
    default: return 1 + 100;
    }
}

// The name goes by the address in hex, so two cards never share a lock: 0xD0000 gives
// PexiliCmdSemaphored0000. At most 18 + 8 characters and the end mark fit the buffer.
std::string CPexiliCard::LockNameFor(uint32_t address)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "PexiliCmdSemaphore%x", address);
    return buf;
}

// The memory behind kRingsStart is split evenly; with three lines up to two bytes stay unused.
// Zero stands for no lines or a memory that ends before the rings. The sizes 16 and 32 that
// InitSerial lets through keep the result within 16 bits.
uint16_t CPexiliCard::RingSizeFor(uint32_t dpmKB, uint32_t lines)
{
    if (lines == 0 || dpmKB * 1024 < kRingsStart)
        return 0;
    return static_cast<uint16_t>((dpmKB * 1024 - kRingsStart) / lines);
}

std::shared_ptr<CPexiliCard> CPexiliCard::Create(uint32_t address, uint32_t dpmKB, uint32_t lines,
                                                 const std::string& lockName,
                                                 std::shared_ptr<pexili::DriverAgent> memory)
{
    auto card = std::make_shared<CPexiliCard>(Token{}, address, dpmKB, lines, lockName, std::move(memory));
    // Started here and not in the constructor, since weak_from_this needs a finished shared_ptr.
    // The thread gets a weak pointer, so it does not keep the card alive between rounds.
    card->m_Thread.Start([weak = card->weak_from_this()](sys::Event& stop) { ThreadMain(weak, stop); });
    return card;
}

CPexiliCard::CPexiliCard(Token, uint32_t address, uint32_t dpmKB, uint32_t lines, const std::string& lockName,
                         std::shared_ptr<pexili::DriverAgent> memory)
    : m_Address(address), m_Base(address - pexili::kWindowBase), m_DPMSizeKB(dpmKB), m_Lines(lines),
      m_RingSize(RingSizeFor(dpmKB, lines)), m_LockName(lockName), m_Mem(std::move(memory))
{
    std::string dir;
    if (sys::RuntimeDir(dir) != 0)
        dir = "/tmp";
    m_LockPath = dir + "/" + m_LockName;
}

CPexiliCard::~CPexiliCard() { Shutdown(); }

// Memory: words low byte first, written high byte first.
uint8_t CPexiliCard::ReadByte(uint32_t offset)
{
    // Stays zero when the access fails, as the result is not looked at; ReadWord does the same.
    uint8_t v = 0;
    m_Mem->MemReadByte(m_Base + offset, v);
    return v;
}

void CPexiliCard::WriteByte(uint32_t offset, uint8_t value) { m_Mem->MemWriteByte(m_Base + offset, value); }

uint16_t CPexiliCard::ReadWord(uint32_t offset)
{
    uint8_t b[2] = {};
    m_Mem->MemReadBufferByte(m_Base + offset, b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

void CPexiliCard::WriteWord(uint32_t offset, uint16_t value)
{
    // The low byte goes last, so a flag such as kOffStart turns to 1 with the final write. 0x1234
    // puts 0x12 at offset + 1, then 0x34 at offset.
    WriteByte(offset + 1, static_cast<uint8_t>(value >> 8));
    WriteByte(offset, static_cast<uint8_t>(value & 0xFF));
}

// Takes the card for the calling thread by means of the lock file. A thread that already holds it
// gets already set to true and must hand that to GiveCard, so that the outer holder's lock
// survives. After kErrNoSemaphore nothing is held, and GiveCard must not be called.
uint32_t CPexiliCard::TakeCard(uint32_t timeoutMs, bool& already)
{
    already = m_SemOwner.load() == std::this_thread::get_id();
    if (!already) {
        // Waited for without any lock: the holder may need them to finish.
        auto sem = std::make_unique<sys::LockFile>(m_LockPath, timeoutMs);
        if (!sem->Held())
            return kErrNoSemaphore;
        std::lock_guard lock(m_SemMutex);
        m_Sem = std::move(sem);
        m_SemOwner.store(std::this_thread::get_id());
    }
    if (ReadWord(kOffPCTaskID) == 0)
        WriteWord(kOffPCTaskID, 1);
    return 0;
}

void CPexiliCard::GiveCard(bool keep)
{
    // A holder that keeps the card (a command pending, an outer caller)
    // leaves PCTaskID set.
    if (keep)
        return;
    // Cleared while the lock file is still held: later it could wipe the mark of the next holder.
    if (ReadWord(kOffPCTaskID) != 0)
        WriteWord(kOffPCTaskID, 0);
    std::lock_guard lock(m_SemMutex);
    m_SemOwner.store(std::thread::id());
    m_Sem.reset();
}

// Writes a command into the card's command area and starts it. A waited-for command polls kOffDone
// here; an async one fills m_Pending and returns at once, and LookAfterPending sees to its end.
// The caller must hold the card and have written parameters and data before.
uint32_t CPexiliCard::IssueCmd(int line, uint16_t type, bool async)
{
    if (ReadWord(kOffPCTaskID) == 0)
        return kErrNoTaskId;
    if (async) {
        // LookAfterPending and StartNextJob hold this mutex when they get here, so it has to let
        // the same thread in twice.
        std::lock_guard lock(m_CardMutex);
        if (m_Pending)
            return kErrCmdPending;
        m_Pending = std::make_unique<Pending>();
        m_Pending->line = line;
        m_Pending->type = type;
        m_Pending->startTick = sys::TickCount();
        m_Pending->realStart = std::chrono::steady_clock::now();
        m_Pending->limit = TimeLimit(type) + 1;
    }
    // Start goes to 0 first and to 1 last, so the card does not see a half-written line or type
    // with the start flag set, and Done cannot still show the previous command's 1.
    WriteWord(kOffStart, 0);
    WriteWord(kOffCleared, 0);
    WriteWord(kOffDone, 0);
    WriteWord(kOffLine, static_cast<uint16_t>(line));
    WriteWord(kOffType, type);
    WriteWord(kOffStart, 1);
    if (async)
        return 0;
    // Polled every few microseconds until the limit has passed.
    const uint32_t limit = TimeLimit(type);
    const uint32_t start = sys::TickCount();
    const auto realStart = std::chrono::steady_clock::now();
    bool done = false;
    for (;;) {
        if (ReadWord(kOffDone) == 1) {
            done = true;
            break;
        }
        if (LimitPassed(start, realStart, limit)) {
            done = ReadWord(kOffDone) == 1;
            break;
        }
        // A short pause leaves the processor to the card's side when it
        // is simulated on the same machine.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    WriteWord(kOffStart, 0);
    return done ? 0 : kErrCmdTimeout;
}

uint32_t CPexiliCard::SyncCmd(int line, uint16_t type, uint16_t param1)
{
    WriteWord(kOffParam1, param1);
    return IssueCmd(line, type, false);
}

uint32_t CPexiliCard::QueryStatus()
{
    bool already = false;
    uint32_t rc = TakeCard(kTakeMs, already);
    if (rc != 0)
        return rc;
    rc = IssueCmd(1, CmdStatus, false);
    m_Status.store(rc == 0 ? static_cast<int32_t>(ReadWord(kOffParam1)) : -1);
    GiveCard(already);
    return rc;
}

CPexiliCard::Port* CPexiliCard::FindPort(int line)
{
    auto it = m_Ports.find(line);
    return it == m_Ports.end() ? nullptr : it->second.get();
}

void CPexiliCard::DropFromNext(int line) { m_NextPortJob.remove(line); }

// Must run with no card or port lock held. Callers may have their overlapped locked around Send,
// which then takes the card lock; taking the two the other way round here could deadlock.
void CPexiliCard::Complete(Completions& done)
{
    for (Completion& c : done)
        if (c.ov)
            c.ov->TerminateSendOpAndSetEvent(c.code, c.bytes);
    done.clear();
}

void CPexiliCard::Signal(CEventEC* event, uint32_t code)
{
    if (event)
        event->Signal(code);
}

// Registers the line with an open as its first job and returns before the card has done anything;
// the result comes through openEvent. The three event pointers are kept, so the events must live
// until the line is removed.
uint32_t CPexiliCard::AddPort(int line, const PexiliLineSettings& settings, int evChar, CEventEC* openEvent,
                              sys::Event* errEvent, sys::Event* evCharEvent)
{
    std::lock_guard lock(m_CardMutex);
    if (m_ShutDown || !ValidLine(line))
        return kErrNoLine;
    if (FindPort(line))
        return kErrPortInUse;
    if (m_Ports.size() >= m_Lines)
        return kErrNoLine;
    auto port = std::make_unique<Port>();
    port->line = line;
    port->settings = settings;
    port->evChar = evChar;
    port->openEvent = openEvent;
    port->errEvent = errEvent;
    port->evCharEvent = evCharEvent;
    PortCmd open;
    open.type = CmdOpen;
    open.event = openEvent;
    port->jobs.push_back(std::move(open));
    m_Ports.emplace(line, std::move(port));
    m_NextPortJob.push_back(line);
    return 0;
}

uint32_t CPexiliCard::Send(int line, const void* data, uint32_t length, COverlapped* ov)
{
    std::lock_guard lock(m_CardMutex);
    Port* port = FindPort(line);
    if (!port || !port->open)
        return kErrPortNotOpen;
    PortCmd job;
    job.type = CmdSend;
    job.length = length;
    job.ov = ov;
    // A caller that gives up on its send may free its buffer at once.
    job.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    {
        std::lock_guard portLock(port->mutex);
        port->jobs.push_back(std::move(job));
    }
    // One entry per job: the worker takes an entry and starts the front job of that line, so the
    // lines take turns in the order of the calls.
    m_NextPortJob.push_back(line);
    return 0;
}

// Serves from rcvBuf, which the worker fills, and never waits for data: with 10 bytes there and a
// size of 4, four go out and six stay. An empty buffer is a success with received at 0.
uint32_t CPexiliCard::Rcv(int line, void* buffer, uint32_t size, uint32_t& received)
{
    received = 0;
    std::lock_guard lock(m_CardMutex);
    Port* port = FindPort(line);
    if (!port)
        return kErrNoLine;
    if (!port->open)
        return kErrPortNotOpen;
    std::lock_guard portLock(port->mutex);
    uint32_t n = std::min<uint32_t>(size, port->rcvBuf.GetSize());
    if (n > 0) {
        std::memcpy(buffer, port->rcvBuf.GetPtr(), n);
        port->rcvBuf.DeleteHead(n);
    }
    received = n;
    return 0;
}

// Ends the line's jobs with code: sends go to done for Complete, opens and closes signal their
// event here. With keepStarted the job the card is working on stays, as LookAfterPending still
// needs it at the front. Sends already handed to the card end as well, so inCardSendBuf starts
// again at 0.
void CPexiliCard::EndJobs(Port& port, uint32_t code, bool keepStarted, Completions& done)
{
    std::lock_guard portLock(port.mutex);
    std::deque<PortCmd> kept;
    for (PortCmd& job : port.jobs) {
        if (keepStarted && job.started) {
            kept.push_back(std::move(job));
            continue;
        }
        if (job.type == CmdSend && job.ov)
            done.push_back({job.ov, code, 0});
        else if (job.type != CmdSend && job.event)
            Signal(job.event, code);
    }
    port.jobs.swap(kept);
    for (PortCmd& job : port.waiting)
        done.push_back({job.ov, code, 0});
    port.waiting.clear();
    port.inCardSendBuf = 0;
}

// The caller holds m_CardMutex and calls Complete(done) after releasing it. Pointers to this
// line's Port are dead afterwards.
void CPexiliCard::RemovePortLocked(int line, Completions& done)
{
    Port* port = FindPort(line);
    if (!port)
        return;
    EndJobs(*port, kErrCancelled, false, done);
    DropFromNext(line);
    m_Ports.erase(line);
}

void CPexiliCard::RemovePort(int line)
{
    Completions done;
    {
        std::lock_guard lock(m_CardMutex);
        RemovePortLocked(line, done);
    }
    Complete(done);
}

// True means the line is gone, also when it was never there. Test and removal share one hold of
// the card lock, so the worker cannot start the open in between.
bool CPexiliCard::RemovePortIfNotStarted(int line)
{
    Completions done;
    {
        std::lock_guard lock(m_CardMutex);
        Port* port = FindPort(line);
        if (!port)
            return true;
        {
            std::lock_guard portLock(port->mutex);
            if (port->open || port->jobs.empty() || port->jobs.front().type != CmdOpen ||
                port->jobs.front().started)
                return false;
        }
        RemovePortLocked(line, done);
    }
    Complete(done);
    return true;
}

bool CPexiliCard::HasPort(int line)
{
    std::lock_guard lock(m_CardMutex);
    return FindPort(line) != nullptr;
}

bool CPexiliCard::IsPortOpen(int line)
{
    std::lock_guard lock(m_CardMutex);
    Port* port = FindPort(line);
    return port && port->open;
}

uint32_t CPexiliCard::GetAndClearErrors(int line, uint32_t& bits)
{
    bits = 0;
    std::lock_guard lock(m_CardMutex);
    Port* port = FindPort(line);
    if (!port)
        return kErrPortNotOpen;
    std::lock_guard portLock(port->mutex);
    bits = port->errors;
    port->errors = 0;
    return 0;
}

void CPexiliCard::SetEventChar(int line, int c, sys::Event* evCharEvent)
{
    std::lock_guard lock(m_CardMutex);
    Port* port = FindPort(line);
    if (!port)
        return;
    std::lock_guard portLock(port->mutex);
    port->evChar = c;
    port->evCharEvent = evCharEvent;
}

// DTR and RTS are taken back first; a failure there is logged and the close goes on, so its result
// alone counts. The caller must hold the card.
uint32_t CPexiliCard::DoClose(int line)
{
    WriteByte(kOffData, 0);
    if (IssueCmd(line, CmdDtrRts, false) != 0)
        LogMsgLn("DPM_Close: DPM_ResetDTRAndRTS meldet Fehler");
    return IssueCmd(line, CmdClose, false);
}

// With an event the close is queued and the worker signals its end, so the caller does not wait.
// Without one the card is taken here, and the call blocks until the close has ended or timed out.
uint32_t CPexiliCard::ClosePort(int line, CEventEC* closeEvent)
{
    Completions done;
    uint32_t rc = 0;
    if (closeEvent) {
        {
            std::lock_guard lock(m_CardMutex);
            Port* port = FindPort(line);
            if (!port)
                return kErrPortNotOpen;
            if (std::find(m_NextPortJob.begin(), m_NextPortJob.end(), line) != m_NextPortJob.end())
                LogMsgLn("ClosePort: es sind noch Jobs in der m_NextPortJob Liste.");
            DropFromNext(line);
            // Sends that the card has not started end here.
            EndJobs(*port, kErrCancelled, true, done);
            if (port->open) {
                PortCmd close;
                close.type = CmdClose;
                close.event = closeEvent;
                {
                    std::lock_guard portLock(port->mutex);
                    port->jobs.push_back(std::move(close));
                }
                m_NextPortJob.push_back(line);
            } else {
                // Not open, so there is nothing to close, and a queued or running open ends with
                // kErrCancelled. If the card is opening the line right now, LookAfterPending finds
                // no port and closes it on the card.
                RemovePortLocked(line, done);
                rc = kErrPortNotOpen;
            }
        }
        Complete(done);
        return rc;
    }
    bool already = false;
    rc = TakeCard(kTakeMs, already);
    if (rc != 0)
        return rc;
    bool open = false;
    {
        std::lock_guard lock(m_CardMutex);
        Port* port = FindPort(line);
        if (!port) {
            rc = kErrPortNotOpen;
        } else {
            open = port->open;
            rc = open ? 0 : kErrPortNotOpen;
            RemovePortLocked(line, done);
        }
    }
    // The line is gone from the card's lists; the card is still ours.
    if (open) {
        rc = DoClose(line);
        if (rc != 0)
            LogMsgLn("DPM_Close meldet Fehler");
    }
    GiveCard(already);
    Complete(done);
    return rc;
}

// Detaches the send the card is working on: its overlapped ends now, while the job stays until
// LookAfterPending drops it. True means that the flush is left to that moment, since the command
// area is still in use.
bool CPexiliCard::CancelStartedSend(Port& port, bool flush, Completions& done)
{
    std::lock_guard portLock(port.mutex);
    if (port.jobs.empty() || port.jobs.front().type != CmdSend || !port.jobs.front().started)
        return false;
    PortCmd& job = port.jobs.front();
    if (job.ov)
        done.push_back({job.ov, kErrCancelled, 0});
    job.ov = nullptr;
    job.cancelled = true;
    job.flushAfter = job.flushAfter || flush;
    return flush;
}

// Sends end at once without the card. Its own buffers are cleared on request, the send side by
// CmdFlush and the receive side by CmdFree of the whole ring; with both flags false the card is
// not needed and the call does not wait for it.
uint32_t CPexiliCard::CancelIO(int line, bool sendSide, bool rcvSide)
{
    Completions done;
    bool flushSend = false;
    bool freeRing = false;
    {
        std::lock_guard lock(m_CardMutex);
        Port* port = FindPort(line);
        if (!port)
            return kErrPortNotOpen;
        // The sends end without the card: the caller need not wait for it.
        EndJobs(*port, kErrCancelled, true, done);
        DropFromNext(line);
        const bool leftToCard = CancelStartedSend(*port, sendSide, done);
        flushSend = port->open && sendSide && !leftToCard;
        freeRing = port->open && rcvSide;
        if (freeRing) {
            std::lock_guard portLock(port->mutex);
            // Keeps Round from reading the ring while it is being freed; otherwise readCount would
            // grow for bytes the card is dropping.
            port->freeing = true;
        }
    }
    Complete(done);
    if (!flushSend && !freeRing)
        return 0;
    bool already = false;
    uint32_t rc = TakeCard(kTakeMs, already);
    if (rc == 0) {
        if (flushSend)
            SyncCmd(line, CmdFlush, 0xFFFF);
        if (freeRing)
            SyncCmd(line, CmdFree, m_RingSize);
    }
    if (freeRing) {
        std::lock_guard lock(m_CardMutex);
        if (Port* port = FindPort(line)) {
            std::lock_guard portLock(port->mutex);
            port->freeing = false;
            if (rc == 0) {
                port->rcvBuf.SetSize(0);
                port->readCount = 0;
            }
        }
    }
    if (rc == 0)
        GiveCard(already);
    return rc;
}

uint32_t CPexiliCard::Break(int line, uint32_t ms)
{
    if (!HasPort(line))
        return kErrPortNotOpen;
    bool already = false;
    uint32_t rc = TakeCard(kTakeMs, already);
    if (rc != 0)
        return rc;
    // The card stays taken for the whole break, so no other command runs between on and off. The
    // break is switched off even if switching it on failed.
    rc = IssueCmd(line, CmdBreakOn, false);
    sys::SleepMs(ms);
    uint32_t off = IssueCmd(line, CmdBreakOff, false);
    GiveCard(already);
    return rc != 0 ? rc : off;
}

void CPexiliCard::ThreadMain(const std::weak_ptr<CPexiliCard>& weak, sys::Event& stop)
{
    sys::SetCurrentThreadPriority(sys::ThreadPriority::Highest);
    Completions done;
    // The card is held for a round at a time; when the last owner lets go
    // meanwhile, it goes here and the stop event is set.
    while (!stop.Wait(kRoundMs)) {
        std::shared_ptr<CPexiliCard> card = weak.lock();
        if (!card)
            return;
        card->Round(done);
        Complete(done);
    }
    // Only the pending command is looked after now, for a while.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopPendingMs);
    for (;;) {
        bool pending = false;
        if (std::shared_ptr<CPexiliCard> card = weak.lock())
            pending = card->LookAfterPending(true, done);
        Complete(done);
        if (!pending)
            return;
        if (std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    LogMsgLn("Letztes Kommando lässt sich nicht beenden");
}

// One turn of the worker. Received bytes and finished sends are read straight from the tables and
// go on while a command is pending; error checks and new jobs need the command area, so they wait
// until it is free.
void CPexiliCard::Round(Completions& done)
{
    bool pending = LookAfterPending(false, done);
    {
        std::lock_guard lock(m_CardMutex);
        for (auto& [line, port] : m_Ports) {
            if (!port->open)
                continue;
            std::lock_guard portLock(port->mutex);
            if (ReadWord(AddrOverrun(line)) != 0) {
                port->errors |= kErrOverrun;
                LogMsgLn("DPM_GetCommError liefert Overrun in Rcv-Puffer. Port %i", line);
            }
            if (!port->freeing)
                ReadNewRcvdData(*port);
            ReportSendsDone(*port, done);
        }
    }
    if (pending)
        return;
    bool already = false;
    if (TakeCard(kRoundTakeMs, already) != 0) {
        LogMsgLn("Semaphore konnte nicht gelockt werden");
        return;
    }
    std::vector<int> open;
    {
        std::lock_guard lock(m_CardMutex);
        for (auto& [line, port] : m_Ports)
            if (port->open)
                open.push_back(line);
    }
    // The lines were copied out first because CheckLine waits for commands, which should not
    // happen under m_CardMutex. It looks the line up again, as it may have gone.
    for (int line : open)
        CheckLine(line);
    StartNextJob(done);
    bool keep = false;
    {
        std::lock_guard lock(m_CardMutex);
        keep = m_Pending != nullptr;
    }
    GiveCard(keep || already);
}

void CPexiliCard::CheckLine(int line)
{
    uint32_t rc = SyncCmd(line, CmdGetErrors, 0);
    if (rc == kErrCmdTimeout) {
        LogMsgLn("DPM_GetCommError liefert TimeOut");
        rc = SyncCmd(line, CmdGetErrors, 0);
    }
    uint32_t bits = rc == 0 ? ReadByte(kOffData) : 0;
    if (bits & kErrOverrun)
        LogMsgLn("DPM_GetCommError liefert Overrun. Port %i", line);
    if (ReadWord(AddrOverrun(line)) != 0)
        bits |= kErrOverrun;
    uint32_t toFree = 0;
    {
        std::lock_guard lock(m_CardMutex);
        Port* port = FindPort(line);
        if (!port)
            return;
        std::lock_guard portLock(port->mutex);
        if (bits != 0) {
            if (port->errors == 0 && port->errEvent)
                port->errEvent->Set();
            port->errors |= bits;
        }
        // Freeing waits until more than half the ring has been read, which saves a command in most
        // rounds: with a ring of 3000 bytes it starts at 1501.
        if (port->readCount > m_RingSize / 2u)
            toFree = port->readCount;
    }
    if (toFree == 0)
        return;
    if (SyncCmd(line, CmdFree, static_cast<uint16_t>(toFree)) != 0) {
        LogMsgLn("Fehler bei Delete");
        return;
    }
    std::lock_guard lock(m_CardMutex);
    if (Port* port = FindPort(line)) {
        std::lock_guard portLock(port->mutex);
        port->readCount -= std::min(toFree, port->readCount);
    }
}

// Returns true while a command still runs, which includes a send's next chunk started here.
// Otherwise the ended command is applied to its port and the card is given back. The port is
// looked up anew, since it may have been removed meanwhile.
bool CPexiliCard::LookAfterPending(bool stopping, Completions& done)
{
    std::unique_lock lock(m_CardMutex);
    if (!m_Pending)
        return false;
    if (ReadWord(kOffDone) != 1) {
        if (!LimitPassed(m_Pending->startTick, m_Pending->realStart, m_Pending->limit))
            return true;
        EndPendingByTimeout(done);
        return false;
    }
    // Copied and reset before anything else: StartChunk below needs a new m_Pending, and IssueCmd
    // refuses while one exists.
    const Pending pending = *m_Pending;
    m_Pending.reset();
    WriteWord(kOffStart, 0);
    Port* port = FindPort(pending.line);
    // Commands that follow are waited for with the card still ours and
    // without the card lock.
    bool closeAgain = !port && pending.type == CmdOpen;
    bool flush = false;
    if (port && pending.type == CmdOpen) {
        lock.unlock();
        WriteByte(kOffData, 3);
        if (IssueCmd(pending.line, CmdDtrRts, false) != 0)
            LogMsgLn("Handshake konnte nicht gesetzt werden");
        lock.lock();
        // The line may have gone meanwhile, and come again with an open
        // the card has not started.
        port = FindPort(pending.line);
        closeAgain = true;
        if (port) {
            std::lock_guard portLock(port->mutex);
            if (!port->jobs.empty() && port->jobs.front().type == CmdOpen && port->jobs.front().started) {
                port->open = true;
                port->readCount = 0;
                Signal(port->jobs.front().event, 0);
                port->jobs.pop_front();
                closeAgain = false;
            }
        }
    } else if (port && pending.type == CmdClose) {
        {
            std::lock_guard portLock(port->mutex);
            if (!port->jobs.empty() && port->jobs.front().type == CmdClose) {
                Signal(port->jobs.front().event, 0);
                port->jobs.pop_front();
            }
            port->open = false;
        }
        RemovePortLocked(pending.line, done);
    } else if (port && pending.type == CmdSend) {
        std::lock_guard portLock(port->mutex);
        PortCmd* job = port->jobs.empty() ? nullptr : &port->jobs.front();
        if (job && job->type == CmdSend) {
            if (ReadWord(kOffParam1) != job->lastChunk)
                LogMsgLn("Pexili hat weniger Bytes übernommen, als geliefert");
            job->sent += job->lastChunk;
            if (job->cancelled) {
                flush = job->flushAfter;
                port->jobs.pop_front();
            } else if (pending.moreChunks && !stopping) {
                uint32_t rc = StartChunk(*port, *job);
                if (rc == 0)
                    return true; // the card stays taken
                if (job->ov)
                    done.push_back({job->ov, rc, 0});
                port->jobs.pop_front();
            } else {
                // The bytes now sit in the card's send buffer. The overlapped ends later, when
                // ReportSendsDone sees them leave; a send without one is not tracked any further.
                if (job->ov) {
                    port->inCardSendBuf += job->length;
                    port->waiting.push_back(std::move(*job));
                }
                port->jobs.pop_front();
            }
        }
    }
    lock.unlock();
    // The line went while the card opened it: it is closed on the card again.
    if (closeAgain)
        DoClose(pending.line);
    if (flush)
        SyncCmd(pending.line, CmdFlush, 0xFFFF);
    GiveCard();
    return false;
}

void CPexiliCard::EndPendingByTimeout(Completions& done)
{
    // The card never finished: the command is taken back, its job ends
    // with the time-out and the card goes on with the next one.
    LogMsgLn("Kommando Timed out");
    const Pending pending = *m_Pending;
    m_Pending.reset();
    WriteWord(kOffStart, 0);
    if (Port* port = FindPort(pending.line)) {
        std::lock_guard portLock(port->mutex);
        if (!port->jobs.empty() && port->jobs.front().started) {
            PortCmd& job = port->jobs.front();
            if (job.type == CmdSend)
                done.push_back({job.ov, kErrCmdTimeout, 0});
            else
                Signal(job.event, kErrCmdTimeout);
            port->jobs.pop_front();
        }
    }
    GiveCard();
}

// Copies what came in since the last round from the line's ring to rcvBuf. The card's count c
// still covers bytes that were read but not freed, so c - readCount are new. Table values that do
// not fit together end the call with nothing copied.
void CPexiliCard::ReadNewRcvdData(Port& port)
{
    const int line = port.line;
    const uint32_t c = ReadWord(AddrRcvCount(line));
    const uint32_t b = ReadWord(AddrRingOffset(line));
    const uint32_t o = ReadWord(AddrOldest(line));
    const uint32_t s = ReadWord(AddrRingSize(line));
    const uint32_t r = port.readCount;
    if (c < r) {
        LogMsgLn("ReadNewRcvdData: dwNrOfBytesInSendBuf < dwNrOfBytesAlreadyRead");
        return;
    }
    if (c == r)
        return;
    if (b == 0) {
        LogMsgLn("ReadNewRcvdData: Empfangspuffer existiert nicht");
        return;
    }
    if (s < c) {
        LogMsgLn("ReadNewRcvdData: dwRcvBufSize < dwNrOfBytesInSendBuf: Firmware liefert falsche Daten");
        return;
    }
    // The ring must lie in the card's memory behind the tables, with its
    // oldest byte inside it.
    const uint32_t memSize = m_DPMSizeKB * 1024;
    if (b < kTablesEnd || s == 0 || b + s > memSize || o < b || o >= b + s) {
        LogMsgLn("ReadNewRcvdData: Empfangspuffer liegt nicht im DPM (Port %i, Offset %u, Größe %u, Ältestes %u)",
                 line, b, s, o);
        return;
    }
    const uint32_t n = c - r;
    std::vector<uint8_t> bytes(n);
    // With the ring at b = 2000, s = 100, the oldest byte at o = 2090, c = 30 and r = 5, 25 new
    // bytes start at (90 + 5) % 100 = 95: five are read up to the ring's end and 20 from its
    // start.
    uint32_t pos = (o - b + r) % s;
    uint32_t first = std::min(n, s - pos);
    m_Mem->MemReadBufferByte(m_Base + b + pos, bytes.data(), first);
    if (first < n)
        m_Mem->MemReadBufferByte(m_Base + b, bytes.data() + first, n - first);
    port.rcvBuf.AddTail(bytes.data(), n);
    port.readCount += n;
    if (port.evChar >= 0 && port.evCharEvent &&
        std::find(bytes.begin(), bytes.end(), static_cast<uint8_t>(port.evChar)) != bytes.end())
        port.evCharEvent->Set();
}

// A send counts as done once its bytes have left the card's buffer, oldest first. With sends of
// 100 and 50 waiting, inCardSendBuf is 150; if the card still holds 40, 110 have gone, so the
// first is reported and the second stays.
void CPexiliCard::ReportSendsDone(Port& port, Completions& done)
{
    const uint32_t inCard = ReadWord(AddrSendCount(port.line));
    while (port.inCardSendBuf > inCard && !port.waiting.empty() &&
           port.waiting.front().length <= port.inCardSendBuf - inCard) {
        PortCmd& job = port.waiting.front();
        done.push_back({job.ov, 0, job.length});
        if (job.length > port.inCardSendBuf) {
            LogMsgLn("RemoveNrOfBytesWrittenToSendBuf: inkonsistente Daten");
            port.inCardSendBuf = 0;
        } else {
            port.inCardSendBuf -= job.length;
        }
        port.waiting.pop_front();
    }
}

// Hands over at most kMaxChunk bytes: a send that is one byte longer gets a second chunk of one
// byte, started by LookAfterPending. There job.sent moves on as well, after the card has finished
// the chunk. The caller holds the card, its mutex and the port's mutex.
uint32_t CPexiliCard::StartChunk(Port& port, PortCmd& job)
{
    uint32_t chunk = std::min(kMaxChunk, job.length - job.sent);
    m_Mem->MemWriteBufferByte(m_Base + kOffData, job.data.data() + job.sent, chunk);
    WriteWord(kOffParam1, static_cast<uint16_t>(chunk));
    job.lastChunk = chunk;
    job.started = true;
    uint32_t rc = IssueCmd(port.line, CmdSend, true);
    if (rc == 0)
        m_Pending->moreChunks = job.length - job.sent > chunk;
    return rc;
}

// Like DoClose, but the close itself is left pending, because it may take over a second and a
// half. The locks are taken only after IssueCmd has failed, and the job is then looked up again,
// since the line may have changed.
void CPexiliCard::StartClose(int line)
{
    WriteByte(kOffData, 0);
    if (IssueCmd(line, CmdDtrRts, false) != 0)
        LogMsgLn("DPM_Close: DPM_ResetDTRAndRTS meldet Fehler");
    const uint32_t rc = IssueCmd(line, CmdClose, true);
    if (rc == 0)
        return;
    LogMsgLn("DPM_Close meldet Fehler");
    std::lock_guard lock(m_CardMutex);
    Port* port = FindPort(line);
    if (!port)
        return;
    std::lock_guard portLock(port->mutex);
    if (!port->jobs.empty() && port->jobs.front().type == CmdClose && port->jobs.front().started) {
        Signal(port->jobs.front().event, rc);
        port->jobs.pop_front();
    }
}

// Starts at most one job per round, for the line at the head of m_NextPortJob. A started job stays
// at the front of its queue while the card works on it; one that cannot start is ended and
// removed. Runs on the worker with the card taken and nothing pending.
void CPexiliCard::StartNextJob(Completions& done)
{
    std::unique_lock lock(m_CardMutex);
    if (m_NextPortJob.empty())
        return;
    const int line = m_NextPortJob.front();
    m_NextPortJob.pop_front();
    Port* port = FindPort(line);
    if (!port) {
        LogMsgLn("m_NextPortJob enthält ungültige PortNr");
        return;
    }
    std::unique_lock portLock(port->mutex);
    if (port->jobs.empty()) {
        LogMsgLn("CPexiliCardPort hat keinen Job mehr");
        return;
    }
    PortCmd& job = port->jobs.front();
    uint32_t rc = 0;
    switch (job.type) {
    case CmdOpen: {
        const PexiliLineSettings& set = port->settings;
        int code = BaudCode(set.baud);
        if (code < 0)
            rc = kErrBadBaud;
        else if (set.dataBits < 5 || set.dataBits > 8)
            rc = kErrBadDataBits;
        else if (set.stopBits != 1 && set.stopBits != 2)
            rc = kErrBadStopBits;
        else if (set.parity < 0 || set.parity > 2)
            rc = kErrBadParity;
        else if (set.handshake != 0 && set.handshake != 2)
            rc = kErrBadHandshake;
        if (rc == 0) {
            // The card takes the settings as small codes: 9600 baud, 8 data bits, 1 stop bit,
            // parity 0 and handshake 0 become 3, 3, 0, 0, 0.
            const uint8_t data[5] = {static_cast<uint8_t>(code), static_cast<uint8_t>(set.dataBits - 5),
                                     static_cast<uint8_t>(set.stopBits == 2 ? 1 : 0),
                                     static_cast<uint8_t>(set.parity),
                                     static_cast<uint8_t>(set.handshake == 2 ? 1 : 0)};
            m_Mem->MemWriteBufferByte(m_Base + kOffData, data, sizeof data);
            WriteWord(kOffParam1, 4096);
            WriteWord(kOffParam2, m_RingSize);
            job.started = true;
            rc = IssueCmd(line, CmdOpen, true);
        }
        break;
    }
    case CmdClose:
        // Its first command is waited for: without the card lock.
        job.started = true;
        portLock.unlock();
        lock.unlock();
        StartClose(line);
        return;
    case CmdSend:
        rc = StartChunk(*port, job);
        if (rc != 0) {
            if (job.ov)
                done.push_back({job.ov, rc, 0});
            port->jobs.pop_front();
        }
        return;
    default:
        LogMsgLn("Falsches Cmd in pCPexiliCardPort");
        port->jobs.pop_front();
        return;
    }
    if (rc != 0) {
        Signal(job.event, rc);
        port->jobs.pop_front();
    }
}

// Even when the card cannot be taken, the jobs end and the lists are emptied, so callers do not
// hang; the lines then stay open on the card.
void CPexiliCard::CloseAllPexiliPorts()
{
    Completions done;
    bool already = false;
    bool taken = TakeCard(m_StopMs.load(), already) == 0;
    if (!taken)
        LogMsgLn("CloseAllPexiliPorts: LockSemaphore meldet Fehler.");
    std::vector<int> open;
    {
        std::lock_guard lock(m_CardMutex);
        m_ShutDown = true;
        for (auto& [line, port] : m_Ports) {
            if (port->open)
                open.push_back(line);
            EndJobs(*port, kErrCancelled, false, done);
        }
        m_Ports.clear();
        m_NextPortJob.clear();
    }
    if (taken) {
        for (int line : open)
            if (DoClose(line) != 0)
                LogMsgLn("CloseAllPexiliPorts: meldet Fehler bei DPM_Close.");
        GiveCard(already);
    }
    Complete(done);
}

// The thread is stopped first, so that it starts no commands while the lines are being closed. A
// call after m_ShutDown is set returns early, which matters because the destructor calls this too.
void CPexiliCard::Shutdown()
{
    {
        std::lock_guard lock(m_CardMutex);
        if (m_ShutDown)
            return;
    }
    if (!m_Thread.StopAndWait(m_StopMs.load())) {
        LogMsgLn("CPexiliCard: CPexiliCard-Thread wurde nicht beendet");
        // Given up on: it keeps the card alive while it still touches it.
        m_Thread.Stop(0);
    }
    bool pending = false;
    {
        std::lock_guard lock(m_CardMutex);
        pending = m_Pending != nullptr;
        m_Pending.reset();
    }
    // The worker kept the card for this command; giving it back here lets CloseAllPexiliPorts take
    // the lock file on this thread.
    if (pending) {
        LogMsgLn("letztes Kommando wurde nicht beendet");
        GiveCard();
    }
    CloseAllPexiliPorts();
}
