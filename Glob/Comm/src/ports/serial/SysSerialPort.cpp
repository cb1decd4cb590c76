// The serial port on termios devices: settings, opening and closing,
// sending, receiving, events and line errors.
#include "Comm/SysSerialPort.h"

#include "Comm/CommResults.h"
#include "Comm/Overlapped.h"
#include "Util/Log.h"
#include "Util/Regexp.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>

using namespace comm;

namespace {

// Drives a serial port through a termios line: opening with an optional handshake, sending,
// receiving and turning line activity into port events. Bytes taken in while looking for events
// wait in m_RxHold and are handed out before newer ones. m_LineMutex guards the line and what was
// gathered from it, m_CS the port's state; where both are taken here, m_CS comes first. Line
// errors are found by comparing counters, kept in m_PendingLineErrors and taken by CheckCommError.
// Handshakes and closing are started by the job methods and finished by the Do_ methods.
constexpr uint32_t kErrLineError = 0x30001;
constexpr uint32_t kErrSettings = 0x30002;
constexpr uint32_t kErrNoDevice = 0x30008;
constexpr uint32_t kErrDeviceInUse = 0x30009;
constexpr uint32_t kErrDeviceIo = 0x3000A;
constexpr uint32_t kErrAccessDenied = 0x3000D;
constexpr uint32_t kErrDeviceOpen = 0x10010;
// A wait shorter than this did not block: the line was looked at just before.
constexpr auto kNoWait = std::chrono::microseconds(50);

} // namespace

CSysSerialPort::CSysSerialPort() = default;

CSysSerialPort::~CSysSerialPort()
{
    // Done while the object is still a whole CSysSerialPort: in the base destructors, virtual
    // calls no longer reach this class.
    Destroy();
    CStackCS lock(m_CS);
    CloseOSHandle();
}

uint32_t CSysSerialPort::RegisterClass() { return RegisterPortClass("CSYSSERIALPORT", &CSysSerialPort::Create); }

std::unique_ptr<sys::SerialLine> CSysSerialPort::CreateLine() { return std::make_unique<sys::TermiosLine>(); }

bool CSysSerialPort::DeviceOpen() const
{
    std::lock_guard lock(m_LineMutex);
    return m_Line && m_Line->IsOpen();
}

intptr_t CSysSerialPort::ConvertToHndl()
{
    std::lock_guard lock(m_LineMutex);
    // The number is a snapshot, as the lock is gone on return; -1 stands for no open line, and
    // callers test for it.
    return m_Line && m_Line->IsOpen() ? m_Line->Fd() : -1;
}

uint32_t CSysSerialPort::InitSerial(const std::string& portName, uint32_t baud, int parity, uint8_t dataBits,
                                    uint8_t stopBits, int handshake, const SerialFlagsTp& flags)
{
    uint32_t rc = PlausibilityCheck(baud, parity, dataBits, stopBits, handshake);
    if (rc != 0)
        return rc;
    if (stopBits != 1 && stopBits != 2) {
        LogMsgLn("CSysSerialPort::InitSerial - invalid NrOfStopBits.");
        return 0x30005;
    }
    sys::SerialSettings settings;
    settings.baud = baud;
    settings.dataBits = dataBits;
    settings.stopBits = stopBits;
    // The casts rely on the port's and the line's enums using the same numbers.
    settings.parity = static_cast<sys::SerialParity>(parity);
    settings.handshake = static_cast<sys::SerialHandshake>(handshake);
    if (handshake == SWHandshake)
        SetASCIIConversionNeededFlag();
    return InitSerial(portName, settings, flags);
}

// Stores the settings and makes the line object; the device itself is opened and configured in
// OpenOSHandle, so settings the device refuses show up only there.
uint32_t CSysSerialPort::InitSerial(const std::string& portName, const sys::SerialSettings& settings,
                                    const SerialFlagsTp& flags)
{
    if (IsInitialized())
        return kErrPortInitialized;
    m_PortName = portName;
    m_Settings = settings;
    StoreFlags(flags);
    // "Com1" to "Com4", with or without a colon and blanks, keep the poll cycle they have; "Com5"
    // or a device path gets kPollCycleNonStdMs.
    CRegExp standard(" *Com[1234]:? *$", 1);
    if (!standard.Match(portName.c_str()))
        SetPollCycle(kPollCycleNonStdMs);
    {
        std::lock_guard lock(m_LineMutex);
        m_Line = CreateLine();
    }
    return CPort::Init(nullptr);
}

std::string CSysSerialPort::LineName()
{
    std::lock_guard lock(m_LineMutex);
    return m_LineName;
}

// Opens and configures the device, then resets what was known of an earlier connection. If
// configuring fails, the line is closed again, so that a failed open leaves no descriptor behind.
uint32_t CSysSerialPort::OpenOSHandle()
{
    std::unique_lock lock(m_LineMutex);
    if (!m_Line)
        return kErrPortNotInitialized;
    if (m_Line->IsOpen())
        return kErrState;
    // The given name is replaced by the device path, which later messages show; on a reopen the
    // path itself goes through SerialDevicePath again.
    m_PortName = sys::SerialDevicePath(m_PortName);
    int error = m_Line->Open(m_PortName);
    if (error != 0) {
        switch (error) {
        case ENOENT: case ENODEV: case ENXIO: return kErrNoDevice;
        case EBUSY: return kErrDeviceInUse;
        case EACCES: case EPERM: return kErrAccessDenied; // logged by StartOpenJob
        default:
            LogMsgLn("CSysSerialPort::OpenOSHandle - Failed to open device %s. SysErrCode: %i.", m_PortName.c_str(),
                     error);
            return kErrDeviceOpen;
        }
    }
    uint32_t rc = 0;
    error = m_Line->Configure(m_Settings);
    // EINVAL gets a code of its own, so that the caller can tell refused settings from a device
    // that failed.
    if (error == EINVAL) {
        rc = kErrSettings;
    } else if (error != 0) {
        LogMsgLn("CSysSerialPort::OpenOSHandle - Failed to set new comm state. SysErrCode: %i.", error);
        rc = kErrDeviceOpen;
    }
    if (rc != 0) {
        m_Line->Close();
        return rc;
    }
    // The node, not its name: a device under two names is one line.
    const std::string node = m_Line->Identity();
    m_LineName = "serial:" + (node.empty() ? m_PortName : node);
    m_Line->Purge(false, true);
    ForgetLineStateLocked();
    // The counters as they stand now are the base for later comparisons. With a base of 0, a break
    // counted before this open would be reported as a new one.
    m_Counters = sys::SerialCounters();
    m_Line->GetCounters(m_Counters);
    m_LineErrors = 0;
    m_PendingLineErrors = 0;
    // Built anew at each open, because CloseOSHandle sets the mask to 0.
    m_EventMask.store(EV_BREAK | (GetCharForRcvdEvent() != 0 ? EV_RXFLAG : 0) |
                      (TriggersOnAnyChar() ? EV_RXCHAR : 0));
    lock.unlock();
    CSerialPort::NoteSend();
    return 0;
}

// Does nothing on a closed line, so a second call does no harm, as when the destructor follows a
// finished close.
void CSysSerialPort::CloseOSHandle()
{
    if (!DeviceOpen())
        return;
    {
        std::lock_guard lock(m_LineMutex);
        m_Line->Purge(true, true);
    }
    CheckCommError();
    uint32_t broken = 0;
    // The closing break goes out only from Open or Closing, and not on a broken line. Callers must
    // therefore change the state to Closed after this call, not before. CheckCommError runs first
    // because a break still pending can itself break an open line.
    PortState state = GetState();
    if ((state == PortState::Open || state == Closing) && (GetDeviceTypeFlags() & kDtBreakOnClose) &&
        !LineBroken(broken))
        SendBreak();
    std::lock_guard lock(m_LineMutex);
    m_EventMask.store(0);
    m_Line->DropModemLines();
    m_Line->Close();
    ForgetLineStateLocked();
    RestoreDeviceTypeFlags();
}

// The caller holds m_LineMutex. Run at both open and close, so that held bytes, a pending wake or
// a hang-up of one connection do not show up in the next.
void CSysSerialPort::ForgetLineStateLocked()
{
    m_RxHold.clear();
    m_WakePending = false;
    m_HungUp = false;
    m_PurgedSinceSend = false;
    m_LineQuiet = false;
    m_EventsSeen.store(0);
}

uint32_t CSysSerialPort::StartOpenJob(CommResTp& record, const char* address)
{
    std::string own;
    uint32_t rc = StartOpenJobEx(record, address, own);
    if (rc != 0)
        return rc;
    rc = OpenDevice(own);
    if (rc == kErrAccessDenied) {
        // Outside the port lock: the group's name may come from a name service.
        std::string path;
        {
            std::lock_guard lock(m_LineMutex);
            path = m_PortName;
        }
        std::string group = sys::DeviceGroupName(path);
        LogMsgLn("CSysSerialPort::OpenOSHandle - Access to device %s denied; the user must be a member of "
                 "group %s.",
                 path.c_str(), group.empty() ? "?" : group.c_str());
    }
    return rc;
}

// Opens the device and either ends the job at once or leaves the port in a handshake state. With
// an own address this side calls: it sends a break and, if number is not negative, the address
// telegram, then waits in Opening. With an empty address it waits in WaitingForCall for the other
// side's break. A failure on the way closes the line and ends the job with the code.
uint32_t CSysSerialPort::OpenDevice(const std::string& own)
{
    CStackCS lock(m_CS);
    uint32_t flags = GetDeviceTypeFlags();
    long number = -1;
    uint32_t code = HandshakeAddress(flags, own, number);
    if (code == 0)
        code = OpenOSHandle();
    if (code == 0 && (flags & kDtHandshakeOnOpen) && !own.empty()) {
        SendBreak();
        if (number >= 0) {
            CheckCommError();
            const auto telegram = AddressTelegram(number);
            if (WriteBlocking(telegram.data(), telegram.size(), kBlockingWriteMs) != 0)
                code = 0x3000B;
        }
        if (code != 0)
            CloseOSHandle();
    }
    if (code != 0) {
        SetJobEndRes(code);
        return code;
    }
    if (!(flags & kDtHandshakeOnOpen)) {
        SetState(PortState::Open);
        TriggerPortEv(0);
        SetJobEndRes(0);
        return 0;
    }
    if (own.empty()) {
        SetJobStatus(kJobStatusWaitingForCall);
        SetState(WaitingForCall);
    } else {
        SetJobStatus(kJobStatusOpening);
        SetState(Opening);
    }
    m_EventMask.fetch_or(EV_RXCHAR | EV_BREAK);
    // Takes and drops the errors seen so far, so that Do_WaitingForCall counts only a later break
    // as a call.
    CheckCommError();
    TriggerPortEv(kEvOpenStarted);
    return 0;
}

// For an open port this only marks it as Closing and wakes it; the line is closed in Do_Closing.
uint32_t CSysSerialPort::StartCloseJob(CommResTp& record)
{
    // The state, not IsOpen: a port whose script has not run with success
    // is not "open" to callers but still has to close its line.
    bool wasOpen = GetState() == PortState::Open;
    uint32_t rc = CSerialPort::StartCloseJob(record);
    if (rc != 0 || !wasOpen)
        return rc;
    CStackCS lock(m_CS);
    // Cleared so that Do_Closing ends this job with 0; HandshakeWait sets the flag when an opening
    // is cancelled, and the job then ends with kErrCancelled.
    m_ClosingCancelledOpen = false;
    SetState(Closing);
    SetJobStatus(kJobStatusClosing);
    TriggerPortEv(kEvCloseStarted);
    return 0;
}

// One wait within a handshake. On false the caller must return without calling EndHandshake: the
// port is terminating, has moved to Closing for a cancelled open, or is in another state already.
// A wait that timed out still gives true, so the caller has to watch the time itself.
bool CSysSerialPort::HandshakeWait(uint32_t ms, PortState expected)
{
    WaitForPortEv(ms);
    uint32_t flags = GetEventFlags();
    if (flags & kEvTerminate)
        return false;
    if (flags & kEvCancelOpen) {
        CStackCS lock(m_CS);
        m_ClosingCancelledOpen = true;
        SetState(Closing);
        SetJobStatus(kJobStatusClosing);
        return false;
    }
    return GetState() == expected;
}

// Ends either handshake and its job. On a failure the line is closed while the state is still
// Opening or WaitingForCall, which keeps CloseOSHandle from sending its closing break.
void CSysSerialPort::EndHandshake(uint32_t code)
{
    CStackCS lock(m_CS);
    // OpenDevice added EV_RXCHAR for the handshake; it stays only for a port that triggers on any
    // character.
    m_EventMask.fetch_and(~EV_RXCHAR);
    if (TriggersOnAnyChar())
        m_EventMask.fetch_or(EV_RXCHAR);
    if (code != 0) {
        CloseOSHandle();
        SetState(Closed);
    } else {
        SetState(PortState::Open);
    }
    SetJobEndRes(code);
}

// Waits for the answer to this side's call, for kHandshakeWaitMs in all: each round waits only for
// what is left, since a wake or the poll cycle can end a wait early. The code starts as
// kErrHandshake, which is the result when time runs out.
void CSysSerialPort::Do_Opening()
{
    uint32_t start = sys::TickCount();
    uint32_t code = kErrHandshake;
    for (;;) {
        uint32_t passed = sys::TickCount() - start;
        if (passed > kHandshakeWaitMs)
            break;
        if (!HandshakeWait(kHandshakeWaitMs - passed, Opening))
            return;
        if (LineGone()) {
            code = kErrLineBroken;
            break;
        }
        CheckCommError();
        uint8_t byte = 0;
        uint32_t got = 0;
        bool answered = false;
        // Reads one byte at a time, so that what follows the answer stays in m_RxHold or the line
        // for the first receive.
        while (!answered && ReadLine(&byte, 1, got) == 0 && got == 1)
            answered = HandshakeAnswer(byte, code);
        if (answered)
            break;
    }
    EndHandshake(code);
}

// Makes one round of waiting. Without a call it returns with the state unchanged, so the next run
// waits again; a break is answered with one byte and opens the port.
void CSysSerialPort::Do_WaitingForCall()
{
    if (!HandshakeWait(kHandshakeWaitMs, WaitingForCall))
        return;
    if (LineGone()) {
        EndHandshake(kErrLineBroken);
        return;
    }
    uint32_t rc = CheckCommError();
    bool call = false;
    {
        std::lock_guard lock(m_LineMutex);
        call = (m_LineErrors & CE_BREAK) != 0;
    }
    // In this state a break comes back from CheckCommError as kErrLineError, so that code is no
    // failure here. Noise with a framing error but no break ends up with rc 0 and no call, and is
    // thrown away below.
    if (call || rc == kErrLineError)
        rc = 0;
    if (rc == 0 && !call) {
        // Anything but a break is not a call.
        std::lock_guard lock(m_LineMutex);
        m_Line->Purge(false, true);
        m_RxHold.clear();
        return;
    }
    if (rc == 0) {
        const uint8_t nak = 0x15;
        rc = WriteBlocking(&nak, 1, kBlockingWriteMs);
    }
    // Takes leftover errors while the state is still WaitingForCall; once the port is Open, a
    // pending break could break the line.
    CheckCommError();
    EndHandshake(rc);
}

void CSysSerialPort::Do_Closing()
{
    CStackCS lock(m_CS);
    CloseOSHandle();
    uint32_t code = m_ClosingCancelledOpen ? kErrCancelled : 0;
    m_ClosingCancelledOpen = false;
    SetState(Closed);
    // Cleared only after CloseOSHandle, which still asks whether the line is broken; the next open
    // then starts with a whole line.
    SetLineBrokenCode(0);
    SetJobEndRes(code);
}

// Makes one successful write at most, which may take only part of the data. A return of 0 does not
// mean that bytes went out: written tells how many did, and a failed write or a full line also
// returns 0.
uint32_t CSysSerialPort::Send(const void* data, uint32_t length, uint32_t& written, COverlapped*, int)
{
    uint32_t rc = 0;
    if (!StartIo(length, written, rc))
        return rc;
    // No port lock here: the caller's overlapped is locked around this call
    // and the port lock comes before it (CPort::GetOv). The line has its own.
    rc = CheckCommError();
    if (rc != 0)
        return rc;
    // Another thread may have taken a break that broke the line.
    uint32_t broken = 0;
    if (LineBroken(broken))
        return broken;
    NoteSend();
    int fd = static_cast<int>(ConvertToHndl());
    uint32_t start = sys::TickCount();
    for (;;) {
        size_t n = 0;
        int error = 0;
        {
            std::lock_guard lineLock(m_LineMutex);
            error = m_Line->Write(data, length, n);
            NoteLineSendLocked();
            if (sys::SerialHungUp(error))
                HangUpLocked(error);
        }
        // A hang-up on an open port has just marked the line as broken, and that code goes to the
        // caller; other write errors fall through to the next case.
        if (error != 0 && LineBroken(broken))
            return broken;
        if (error != 0) {
            // Counted by the job like a write without progress.
            LogMsgLn("CSysSerialPort::Send - failed with SysErrCode %i.", error);
            return 0;
        }
        if (n > 0) {
            written = static_cast<uint32_t>(n);
            return SendPostProc(data, written, 0);
        }
        // The line takes nothing now (flow control): wait a while for room.
        uint32_t passed = sys::TickCount() - start;
        // The limit covers all rounds together, not each wait. Without a descriptor there is
        // nothing to wait on.
        if (passed >= kSendRoomWaitMs || fd < 0)
            return 0;
        sys::WaitFd room{fd, sys::kFdWritable};
        sys::Event* events[1] = {&GetPortEvent()};
        uint32_t w = sys::WaitAny(std::span<sys::Event* const>(events, 1), std::span<const sys::WaitFd>(&room, 1),
                                  kSendRoomWaitMs - passed);
        if (w == 0) {
            // Someone woke the port: hand the event on and let the job look.
            GetPortEvent().Set();
            return 0;
        }
        // The one result left is 1, the index after the single event: the line has room, so the
        // write is tried again.
        if (w == sys::kWaitTimeout || w == sys::kWaitFailed)
            return 0;
    }
}

// Hands out held bytes first, as they are older than what is still in the line. With 3 bytes held
// and a size of 10, heldAlone gives just those 3; otherwise up to 7 more are read from the line.
uint32_t CSysSerialPort::ReadLine(void* buffer, uint32_t size, uint32_t& received, bool heldAlone)
{
    received = 0;
    std::lock_guard lock(m_LineMutex);
    if (!m_Line || !m_Line->IsOpen())
        return kErrPortNotOpen;
    auto* bytes = static_cast<char*>(buffer);
    uint32_t held = static_cast<uint32_t>(std::min<size_t>(m_RxHold.size(), size));
    std::memcpy(bytes, m_RxHold.data(), held);
    m_RxHold.erase(0, held);
    received = held;
    // After a hang-up the held bytes still go out with a result of 0; the call that finds none
    // left gets kErrLineBroken.
    if (received < size && m_HungUp)
        return received > 0 ? 0 : kErrLineBroken;
    if (received < size && !(heldAlone && received > 0)) {
        size_t n = 0;
        int error = m_Line->Read(bytes + received, size - received, n);
        // On this and the next error, received still counts the held bytes already copied; Rcv
        // relies on that.
        if (sys::SerialHungUp(error)) {
            HangUpLocked(error);
            return kErrLineBroken;
        }
        if (error != 0) {
            LogMsgLn("CSysSerialPort::Rcv - failed with SysErrCode %i.", error);
            SetLineBrokenCode(kErrDeviceIo);
            return kErrDeviceIo;
        }
        received += static_cast<uint32_t>(n);
        if (n > 0)
            m_LineQuiet = false;
    }
    return 0;
}

uint32_t CSysSerialPort::Rcv(void* buffer, uint32_t size, uint32_t& received, int)
{
    uint32_t rc = 0;
    if (!StartIo(size, received, rc))
        return rc;
    CStackCS lock(m_CS);
    rc = CheckCommError();
    // Only a broken line stops the receive here. Another code, such as kErrLineError, goes on to
    // RcvPostProc together with the bytes.
    if (rc == kErrLineBroken)
        return rc;
    // Another thread may have taken a break that broke the line.
    uint32_t broken = 0;
    if (LineBroken(broken))
        return broken;
    // A failed read breaks the line; what came before it is still handed out.
    // A job's held bytes go out alone: the line's come with its next call.
    ReadLine(buffer, size, received, true);
    return RcvPostProc(buffer, size, received, rc);
}

// A negative c switches the event character off. The base call comes first, since CollectLocked
// asks GetCharForRcvdEvent for the character once the mask has EV_RXFLAG.
void CSysSerialPort::SetCharForRcvdEvent(int c)
{
    CStackCS lock(m_CS);
    CPort::SetCharForRcvdEvent(c);
    if (c < 0)
        m_EventMask.fetch_and(~EV_RXFLAG);
    else
        m_EventMask.fetch_or(EV_RXFLAG);
    if (TriggersOnAnyChar())
        m_EventMask.fetch_or(EV_RXCHAR);
}

void CSysSerialPort::TriggerOnAnyChar()
{
    if (TriggersOnAnyChar())
        return;
    // Comes before SetCharForRcvdEvent, which asks TriggersOnAnyChar to decide whether EV_RXCHAR
    // goes into the mask.
    CSerialPort::TriggerOnAnyChar();
    SetCharForRcvdEvent(0);
}

int CSysSerialPort::CancelIO()
{
    intptr_t fd = ConvertToHndl();
    if (fd < 0)
        return 0;
    CStackCS lock(m_CS);
    return CPort::CancelIO(fd);
}

uint32_t CSysSerialPort::Flush(bool sendSide, bool rcvSide, int)
{
    if (!DeviceOpen())
        return kErrPortNotOpen;
    CStackCS lock(m_CS);
    {
        std::lock_guard lineLock(m_LineMutex);
        // A purge of a quiet line would find nothing: what arrives after the
        // last look counts as arriving after this flush.
        if (!(sendSide && rcvSide && m_LineQuiet)) {
            m_Line->Purge(sendSide, rcvSide);
            m_LineQuiet = false;
            // Only a purge of both sides counts: after one side alone, an empty read could not
            // show that the whole line is quiet.
            if (sendSide && rcvSide)
                m_PurgedSinceSend = true;
        }
        if (rcvSide) {
            m_RxHold.clear();
            // The bytes this wake would announce are gone, so it is dropped with them.
            m_WakePending = false;
        }
    }
    return FlushPostProc(sendSide, rcvSide, 0);
}

// Moves what the line has into m_RxHold and notes events and errors for the next wait; the caller
// holds m_LineMutex. Pass ready only after a wait has found the descriptor readable: it selects
// ReadReady for the first read, while later rounds use Read. A full buffer leads to another round:
// 5000 waiting bytes come as 4096 and 904, and the short read ends the loop.
void CSysSerialPort::CollectLocked(bool ready)
{
    if (!m_Line || !m_Line->IsOpen() || m_HungUp)
        return;
    char buf[4096];
    for (bool first = true;; first = false) {
        size_t n = 0;
        int error = ready ? m_Line->ReadReady(buf, sizeof buf, n) : m_Line->Read(buf, sizeof buf, n);
        ready = false;
        // The line reports a far end that has gone as an error of its read.
        if (sys::SerialHungUp(error)) {
            HangUpLocked(error);
            return;
        }
        // Only an empty first read says that nothing was waiting, and it makes the line quiet only
        // if a full purge came after the last send.
        if (first && error == 0 && n == 0)
            m_LineQuiet = m_PurgedSinceSend;
        if (error != 0 || n == 0)
            break;
        uint32_t mask = m_EventMask.load();
        int evChar = GetCharForRcvdEvent();
        uint32_t seen = EV_RXCHAR;
        if ((mask & EV_RXFLAG) && std::memchr(buf, evChar, n))
            seen |= EV_RXFLAG;
        m_EventsSeen.fetch_or(seen);
        m_RxHold.append(buf, n);
        m_LineQuiet = false;
        // The oldest bytes go: at 10 over the limit the first 10 are erased and the newest
        // kRxHoldLimit stay.
        if (m_RxHold.size() > kRxHoldLimit) {
            // The receive buffer overflowed, as a driver's would: say so.
            m_RxHold.erase(0, m_RxHold.size() - kRxHoldLimit);
            m_PendingLineErrors |= CE_RXOVER;
        }
        m_WakePending = true;
        if (n < sizeof buf)
            break;
    }
    uint32_t errors = CounterErrorsLocked();
    if (errors != 0) {
        // Kept here because CounterErrorsLocked has already moved its base and will not report
        // these errors again.
        m_PendingLineErrors |= errors;
        if (errors & CE_BREAK)
            m_EventsSeen.fetch_or(EV_BREAK);
        m_WakePending = true;
    }
}

// After a send or a break, bytes may lie in the line and an answer may come, so the next full
// flush has to purge again. The caller holds m_LineMutex.
void CSysSerialPort::NoteLineSendLocked()
{
    m_PurgedSinceSend = false;
    m_LineQuiet = false;
}

// Acts once per connection, as m_HungUp stays set until ForgetLineStateLocked. The pending wake
// makes the next wait return at once, though the descriptor is no longer watched.
void CSysSerialPort::HangUpLocked(int error)
{
    if (m_HungUp)
        return;
    m_HungUp = true;
    m_WakePending = true;
    LogMsgLn("CSysSerialPort - the line %s has hung up (SysErrCode %i), the line is broken.", m_PortName.c_str(),
             error);
    // The handshakes end on it themselves; an open port's jobs and sends
    // end with the broken line.
    if (GetState() == PortState::Open)
        SetLineBrokenCode(kErrLineBroken);
    TriggerPortEv(0);
}

bool CSysSerialPort::LineGone() const
{
    std::lock_guard lock(m_LineMutex);
    return m_HungUp;
}

// Tells which counters changed since the last call and makes the new values the base, so a change
// is reported once. Several events give one flag: breaks going from 2 to 5 yield a single
// CE_BREAK. Counters that cannot be read count as no errors. The caller holds m_LineMutex.
uint32_t CSysSerialPort::CounterErrorsLocked()
{
    sys::SerialCounters now;
    if (!m_Line || !m_Line->IsOpen() || m_Line->GetCounters(now) != 0)
        return 0;
    uint32_t errors = 0;
    if (now.breaks != m_Counters.breaks)
        errors |= CE_BREAK;
    if (now.frame != m_Counters.frame)
        errors |= CE_FRAME;
    if (now.overrun != m_Counters.overrun)
        errors |= CE_OVERRUN;
    if (now.parity != m_Counters.parity)
        errors |= CE_RXPARITY;
    if (now.bufOverrun != m_Counters.bufOverrun)
        errors |= CE_RXOVER;
    m_Counters = now;
    return errors;
}

// Waits for the port's event, the event of ov or line activity. Activity found before waiting
// returns 0, like the port's event; otherwise the result is the index of what ended the wait, with
// the descriptor after the events: 1 without ov, 2 with it. Termination gives kWaitFailed.
uint32_t CSysSerialPort::WaitForPortEv(uint32_t ms, COverlapped* ov, bool* flag)
{
    uint32_t poll = GetPollCycle();
    // The poll cycle can shorten the wait: 1000 ms with a cycle of 50 may time out after 50.
    if (poll != 0)
        ms = std::min(ms, poll);
    if (flag)
        *flag = false;
    if (GetEventFlags() & kEvTerminate)
        return sys::kWaitFailed;
    // The character and break events are used up only when the caller passes a flag; otherwise
    // they stay in m_EventsSeen.
    auto charEvent = [&] {
        if (flag && (m_EventsSeen.load() & (EV_RXFLAG | EV_BREAK | EV_RX80FULL))) {
            *flag = true;
            m_EventsSeen.fetch_and(~(EV_RXFLAG | EV_BREAK | EV_RX80FULL));
        }
    };
    // An event set before the line is looked at ends the wait at once: the
    // line need not be looked at again after it.
    bool setBefore = GetPortEvent().IsSet() || (ov && ov->GetEvent().IsSet());
    int fd = -1;
    {
        std::lock_guard lock(m_LineMutex);
        // Looked at before waiting, because bytes already moved to m_RxHold, by BreakRcvd for
        // example, no longer make the descriptor readable; m_WakePending stands for them.
        CollectLocked();
        if (m_WakePending) {
            m_WakePending = false;
            charEvent();
            return 0;
        }
        fd = DrivenLineFdLocked();
    }
    sys::Event* events[2] = {&GetPortEvent(), nullptr};
    size_t count = 1;
    if (ov)
        events[count++] = &ov->GetEvent();
    sys::WaitFd input{fd, sys::kFdReadable};
    auto waitStart = std::chrono::steady_clock::now();
    uint32_t rc = sys::WaitAny(std::span<sys::Event* const>(events, count),
                               std::span<const sys::WaitFd>(&input, fd >= 0 ? 1 : 0), ms);
    bool atOnce = setBefore && rc < count && std::chrono::steady_clock::now() - waitStart < kNoWait;
    {
        std::lock_guard lock(m_LineMutex);
        if (!atOnce)
            CollectLocked(fd >= 0 && rc == count);
        // This return is itself the wake for whatever was just collected.
        m_WakePending = false;
    }
    charEvent();
    if (GetEventFlags() & kEvTerminate)
        return sys::kWaitFailed;
    return rc;
}

int CSysSerialPort::DrivenLineFdLocked() const
{
    // The descriptor is used only while the worker thread drives the line
    // (it is closed on that thread only), and not once the far end has
    // gone: it would stay ready for good.
    PortState state = GetState();
    if (m_Line && m_Line->IsOpen() && !m_HungUp &&
        (state == PortState::Open || state == Opening || state == WaitingForCall))
        return m_Line->Fd();
    return -1;
}

// Leaves out the checks for line errors and a broken line that Send makes, and blocks until all is
// written or time is up.
uint32_t CSysSerialPort::SendRaw(const void* data, uint32_t length, int, uint32_t timeoutMs)
{
    if (!DeviceOpen())
        return kErrPortNotOpen;
    return WriteBlocking(data, length, timeoutMs);
}

// Writes everything or fails. The time limit covers the whole block, but at least one write is
// tried even with a limit of 0. Each round goes on after what the line took: if 4 of 10 bytes
// went, the next write starts at byte 4 with 6 left.
uint32_t CSysSerialPort::WriteBlocking(const void* data, uint32_t length, uint32_t timeoutMs)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint32_t done = 0;
    uint32_t start = sys::TickCount();
    while (done < length) {
        size_t n = 0;
        int error = 0;
        int fd = -1;
        {
            std::lock_guard lock(m_LineMutex);
            if (!m_Line || !m_Line->IsOpen())
                return kErrPortNotOpen;
            error = m_Line->Write(bytes + done, length - done, n);
            NoteLineSendLocked();
            fd = m_Line->Fd();
            if (sys::SerialHungUp(error))
                HangUpLocked(error);
        }
        if (error != 0) {
            LogMsgLn("CSysSerialPort::WriteBlocking - failed with SysErrCode %i.", error);
            break;
        }
        done += static_cast<uint32_t>(n);
        if (done >= length)
            break;
        // The unsigned 32-bit difference stays right when the tick count wraps.
        uint32_t passed = sys::TickCount() - start;
        if (passed >= timeoutMs)
            break;
        sys::WaitFd room{fd, sys::kFdWritable};
        if (sys::WaitAny(std::span<sys::Event* const>(), std::span<const sys::WaitFd>(&room, 1),
                         timeoutMs - passed) == sys::kWaitFailed)
            break;
    }
    if (done < length) {
        // Drops what still waits to be sent, so that the rest of a failed block does not go out
        // later. Flush locks m_LineMutex itself, so the lock above must be released by now.
        Flush(true, false, -1);
        return kErrWriteFailed;
    }
    SendPostProc(data, done, 0);
    return 0;
}

// Makes no error check, unlike Rcv, and fills up from the line after the held bytes within the
// same call.
uint32_t CSysSerialPort::RcvRaw(void* buffer, uint32_t size, uint32_t& received, int)
{
    received = 0;
    if (!DeviceOpen())
        return kErrPortNotOpen;
    return ReadLine(buffer, size, received);
}

uint32_t CSysSerialPort::SendBreak()
{
    if (!DeviceOpen())
        return kErrState;
    CStackCS lock(m_CS);
    // 20 bit times in milliseconds, plus 5: at 9600 baud 2 + 5 = 7 ms, at 300 baud 66 + 5 = 71 ms.
    // It serves as the pause before the break and as the length of the break; max keeps a baud of
    // 0 from dividing.
    uint32_t d = 20000 / std::max<uint32_t>(m_Settings.baud, 1) + 5;
    sys::SleepMs(d);
    int error = 0;
    {
        std::lock_guard lineLock(m_LineMutex);
        NoteLineSendLocked();
        error = m_Line->SetBreak(true);
    }
    sys::SleepMs(d);
    {
        std::lock_guard lineLock(m_LineMutex);
        // Switched off even if switching on failed, and the first error is the one reported. The
        // line lock is free during the sleeps, so the line can still be read.
        int off = m_Line->SetBreak(false);
        if (error == 0)
            error = off;
    }
    if (error != 0) {
        LogMsgLn("CSysSerialPort::SendBreak failed - SysErrCode: %i.", error);
        return kErrDeviceIo;
    }
    return 0;
}

// Only looks: the event stays until CheckCommError takes the break or a wait with a flag uses it
// up.
bool CSysSerialPort::BreakRcvd()
{
    std::lock_guard lock(m_LineMutex);
    CollectLocked();
    return (m_EventsSeen.load() & EV_BREAK) != 0;
}

// Takes the errors gathered since the last call, so a second call reports only new ones. The set
// stays in m_LineErrors, where Do_WaitingForCall looks for its break. Overflows alone are logged
// and return 0; parity, framing and overrun errors, and a break that does not break the line, give
// kErrLineError.
uint32_t CSysSerialPort::CheckCommError()
{
    uint32_t errors = 0;
    bool breaksLine = false;
    {
        // Taking a break and breaking the line by it are one step: no send
        // may find the break gone and the line still whole.
        std::lock_guard lock(m_LineMutex);
        errors = CounterErrorsLocked() | m_PendingLineErrors;
        m_PendingLineErrors = 0;
        m_LineErrors = errors;
        if (errors & CE_BREAK) {
            m_EventsSeen.fetch_and(~EV_BREAK);
            breaksLine = GetState() == PortState::Open && (GetDeviceTypeFlags() & kDtBreakMeansBroken);
            if (breaksLine)
                SetLineBrokenCode(kErrLineBroken);
        }
    }
    if (!(errors & (CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK | CE_TXFULL | CE_IOE)))
        return 0;
    uint32_t rc = 0;
    if (errors & (CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK)) {
        TrcMsgLn("SerialLineErr:%s%s%s%s", (errors & CE_BREAK) ? " CE_BREAK" : "",
                 (errors & CE_FRAME) ? " CE_FRAME" : "", (errors & CE_OVERRUN) ? " CE_OVERRUN" : "",
                 (errors & CE_RXPARITY) ? " CE_RXPARITY" : "");
        // The event is triggered only here, after m_LineMutex has been released.
        if (breaksLine) {
            TriggerPortEv(0);
            return kErrLineBroken;
        }
        rc = kErrLineError;
    }
    if (rc == 0 && (errors & CE_IOE)) {
        LogMsgLn("CSysSerialPort::CheckCommError - ClearCommError delivered CE_IOE.");
        rc = kErrDeviceIo;
    }
    if (rc == 0 && (errors & CE_RXOVER))
        LogMsgLn("CSysSerialPort::CheckCommError - ClearCommError delivered CE_RXOVER.");
    if (rc == 0 && (errors & CE_TXFULL))
        LogMsgLn("CSysSerialPort::CheckCommError - ClearCommError delivered CE_TXFULL.");
    return rc;
}

uint32_t CSysSerialPort::SendByte(uint8_t byte)
{
    if (!DeviceOpen())
        return kErrPortNotOpen;
    return WriteBlocking(&byte, 1, kBlockingWriteMs);
}
