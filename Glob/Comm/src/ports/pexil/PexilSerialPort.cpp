// The serial port on a line of a PEXILi card.
#include "Comm/PexilSerialPort.h"

#include "Comm/CommResults.h"
#include "Comm/DriverAgent.h"
#include "Comm/Overlapped.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

using namespace comm;

namespace {

// Implements a serial port whose line lives on a shared card object. InitSerial finds or makes the
// card for the address in the port name, StartOpenJob queues the open on it, and the Do_ methods
// carry the state on, from Opening or WaitingForCall to Open and from Closing to Closed. The card
// reports back through events that are members of the port, so the line must leave the card before
// the port goes. m_OpenOnCard tells whether the card has the line open, which can differ from the
// port's state. Cards and hardware access are shared by the process under one mutex.
constexpr uint32_t kLogCategory = 0x1000;

// The cards of the process and the hardware access.
struct PexiliShared {
    std::mutex mutex;
    std::map<uint32_t, std::shared_ptr<CPexiliCard>> cards;
    // Zero until a first card is known; after that FindOrKeepCard refuses ports that ask for
    // another size, until ReleaseAPI sets it back to zero.
    uint32_t dpmSize = 0;
    std::shared_ptr<pexili::DriverAgent> agent;
};

PexiliShared& Shared()
{
    static PexiliShared* shared = new PexiliShared;
    return *shared;
}

// Takes digits alone: a sign, a blank or an empty text fails and leaves the value as it was. Nine
// digits at most, 999999999, fit 32 bits, so stoul cannot overflow.
bool ParseDecimal(const std::string& text, uint32_t& value)
{
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    value = static_cast<uint32_t>(std::stoul(text));
    return true;
}

// A port's card as its configuration names it.
struct CardWanted {
    bool dpmOk = false;
    uint32_t dpm = 0;
    bool linesOk = false;
    uint32_t lines = 0;
    uint32_t address = 0;
};

// Under the shared lock: checks the wanted card and finds it in `card`.
// An unknown one is kept when `made` is given, else `card` stays null
// (there is room for it).
uint32_t FindOrKeepCard(PexiliShared& shared, const CardWanted& want, const std::shared_ptr<CPexiliCard>& made,
                        std::shared_ptr<CPexiliCard>& card)
{
    // The first card fixes the size: once dpmSize is 32, a port asking for 16 gets kErrDPMSize
    // even for a different address.
    if (!want.dpmOk || (want.dpm != 16 && want.dpm != 32) || (shared.dpmSize != 0 && want.dpm != shared.dpmSize))
        return CPexilSerialPort::kErrDPMSize;
    if (!want.linesOk || want.lines < 1 || want.lines > 8)
        return CPexilSerialPort::kErrLines;
    if (want.address < pexili::kWindowBase || want.address > pexili::kWindowEnd)
        return CPexilSerialPort::kErrCardAddress;
    if (auto it = shared.cards.find(want.address); it != shared.cards.end()) {
        card = it->second;
    } else if (shared.cards.size() >= CPexilSerialPort::kMaxCards) {
        return CPexilSerialPort::kErrTooManyCards;
    } else if (made) {
        shared.cards.emplace(want.address, made);
        card = made;
    }
    // Set after the card is certain: a lookup that finds nothing must not fix the size for the
    // process.
    if (card && shared.dpmSize == 0)
        shared.dpmSize = want.dpm;
    return 0;
}

} // namespace

CPexilSerialPort::CPexilSerialPort() = default;

CPexilSerialPort::~CPexilSerialPort()
{
    Destroy();
    ClosePort();
    // The card keeps no pointer to this port's events once the line is gone.
    if (m_pCard)
        m_pCard->RemovePort(m_Line);
}

uint32_t CPexilSerialPort::RegisterClass()
{
    return RegisterPortClass("CPEXILSERIALPORT", &CPexilSerialPort::Create);
}

std::shared_ptr<CPexiliCard> CPexilSerialPort::FindCard(uint32_t address)
{
    PexiliShared& shared = Shared();
    std::lock_guard lock(shared.mutex);
    auto it = shared.cards.find(address);
    return it == shared.cards.end() ? nullptr : it->second;
}

void CPexilSerialPort::ReleaseAPI()
{
    // Emptied under the lock but shut down after it, because Shutdown waits for the card's thread
    // and other ports may need the lock meanwhile.
    std::map<uint32_t, std::shared_ptr<CPexiliCard>> cards;
    std::shared_ptr<pexili::DriverAgent> agent;
    {
        PexiliShared& shared = Shared();
        std::lock_guard lock(shared.mutex);
        cards.swap(shared.cards);
        agent.swap(shared.agent);
        shared.dpmSize = 0;
    }
    // A port that still holds its card finds it shut down. The hardware
    // access closes when the last card lets go of it.
    for (auto& [address, card] : cards)
        card->Shutdown();
}

uint32_t CPexilSerialPort::ParsePortName(const std::string& name, int& line, uint32_t& address)
{
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    size_t port = upper.find("PORT");
    size_t addr = upper.find("ADDR");
    if (port == std::string::npos || addr == std::string::npos || port + 4 >= upper.size())
        return kErrPortName;
    char digit = upper[port + 4];
    if (digit < '1' || digit > '8')
        return kErrPortName;
    size_t start = addr + 4;
    size_t end = start;
    while (end < upper.size() && std::isxdigit(static_cast<unsigned char>(upper[end])))
        ++end;
    if (end == start || end - start > 8)
        return kErrPortName;
    line = digit - '0';
    address = static_cast<uint32_t>(std::stoul(upper.substr(start, end - start), nullptr, 16));
    return 0;
}

uint32_t CPexilSerialPort::InitSerial(const std::string& portName, uint32_t baud, int parity, uint8_t dataBits,
                                      uint8_t stopBits, int handshake, const SerialFlagsTp& flags)
{
    if (IsInitialized())
        return kErrPortInitialized;
    uint32_t rc = PlausibilityCheck(baud, parity, dataBits, stopBits, handshake);
    if (rc != 0)
        return rc;
    int line = 0;
    uint32_t address = 0;
    rc = ParsePortName(portName, line, address);
    if (rc != 0)
        return rc;
    std::string dpmText = m_Config["DPMSize"];
    std::string linesText = m_Config["NrOfPortsPerCardUsed"];
    CardWanted want;
    want.dpmOk = ParseDecimal(dpmText.empty() ? "32" : dpmText, want.dpm);
    want.linesOk = ParseDecimal(linesText.empty() ? "8" : linesText, want.lines);
    want.address = address;

    // Nothing is waited for under the shared lock: a new card is made and
    // asked for its status outside it.
    PexiliShared& shared = Shared();
    std::shared_ptr<CPexiliCard> card;
    std::shared_ptr<pexili::DriverAgent> agent;
    {
        std::lock_guard lock(shared.mutex);
        // The first port opens the hardware for the process. A failure leaves shared.agent empty,
        // so the next InitSerial tries again.
        if (!shared.agent) {
            std::unique_ptr<pexili::DriverAgent> made = pexili::MakeDriverAgent();
            if (!made || pexili::InitializePEXILi(*made) < 0) {
                LogMsgLn("CPexilSerialPort::InitSerial - InitializePEXILi failed.");
                return kErrInitLib;
            }
            // Closed by its last user: a card thread given up on may still read.
            shared.agent.reset(made.release(), [](pexili::DriverAgent* a) {
                pexili::UninitializePEXILi(*a);
                delete a;
            });
        }
        if (rc = FindOrKeepCard(shared, want, nullptr, card); rc != 0)
            return rc;
        agent = shared.agent;
    }
    if (!card) {
        auto made = CPexiliCard::Create(address, want.dpm, want.lines, CPexiliCard::LockNameFor(address), agent);
        // The status query doubles as a test that a card answers at the address; on failure the
        // new card is shut down and never enters the map.
        rc = made->QueryStatus();
        if (rc == 0) {
            // Another port may have made it meanwhile, or a fifth card.
            std::lock_guard lock(shared.mutex);
            rc = FindOrKeepCard(shared, want, made, card);
        }
        // Either the race was lost or a check failed: card then points to the other port's card or
        // to nothing, and the one made here has a thread to stop.
        if (card != made)
            made->Shutdown();
        if (rc != 0)
            return rc;
    }
    m_pCard = card;
    m_Line = line;
    m_CardAddress = address;
    m_DPMSize = want.dpm;
    m_NrOfLines = want.lines;
    m_Settings.baud = baud;
    m_Settings.parity = parity;
    m_Settings.dataBits = dataBits;
    m_Settings.stopBits = stopBits;
    m_Settings.handshake = handshake;
    StoreFlags(flags);
    return CPort::Init(nullptr);
}

// Queues the open on the card and returns; the result comes later through m_OpenEvent, which
// Do_Opening or Do_WaitingForCall picks up. A line that the card refuses ends the job at once with
// the error.
uint32_t CPexilSerialPort::StartOpenJob(CommResTp& record, const char* address)
{
    CStackCS lock(m_CS);
    LogMsgLn(kLogCategory, "CPexilSerialPort::StartOpenJob");
    m_OpenError.store(0);
    std::string own;
    uint32_t rc = CSerialPort::StartOpenJobEx(record, address, own);
    if (rc != 0)
        return rc;
    m_OpenOnCard.store(false);
    m_ClosingFailedOpen.store(false);
    m_BreakRcvd.store(false);
    m_CharEventPending.store(false);
    const uint32_t flags = GetDeviceTypeFlags();
    rc = HandshakeAddress(flags, own, m_HsAddress);
    if (rc == 0) {
        // Reset before AddPort: from then on the card's thread may signal them, and a later reset
        // would lose the result.
        m_OpenEvent.Reset();
        m_CloseEvent.Reset();
        m_EvRcvdEventChar.Reset();
        m_EvCommErr.Reset();
        int evChar = GetCharForRcvdEvent();
        rc = m_pCard->AddPort(m_Line, m_Settings, evChar == 0 ? -1 : evChar, &m_OpenEvent, &m_EvCommErr,
                              &m_EvRcvdEventChar);
    }
    if (rc != 0) {
        SetJobEndRes(rc);
        return rc;
    }
    if ((flags & kDtHandshakeOnOpen) && own.empty()) {
        SetJobStatus(kJobStatusWaitingForCall);
        SetState(WaitingForCall);
    } else {
        SetJobStatus(kJobStatusOpening);
        SetState(Opening);
    }
    TriggerPortEv(kEvOpenStarted);
    return 0;
}

uint32_t CPexilSerialPort::StartCloseJob(CommResTp& record)
{
    const PortState before = GetState();
    uint32_t rc = CSerialPort::StartCloseJob(record);
    // A port closed by a line break can still have its line open on the card. The exchange lets
    // one caller close it, and the null event makes that call wait for the card.
    if (before == ClosedByLineBreak && m_OpenOnCard.exchange(false))
        m_pCard->ClosePort(m_Line, nullptr);
    if (rc != 0 || before != PortState::Open)
        return rc;
    {
        CStackCS lock(m_CS);
        if (!m_OpenOnCard.load() && m_OpenEvent.IsSet() && m_OpenEvent.Code() == 0)
            m_OpenOnCard.store(true);
    }
    return InternalStartCloseJob();
}

// There are two ways to close. A line open on the card gets a queued close and the state Closing,
// which Do_Closing finishes; a line not open there is removed and the port is Closed at once.
uint32_t CPexilSerialPort::InternalStartCloseJob()
{
    if (m_OpenOnCard.load()) {
        if (GetDeviceTypeFlags() & kDtBreakOnClose)
            SendBreak();
        m_CloseEvent.Reset();
        uint32_t rc = m_pCard->ClosePort(m_Line, &m_CloseEvent);
        // A line the card no longer has is closed.
        if (rc != 0)
            m_CloseEvent.Signal(0);
        CStackCS lock(m_CS);
        SetState(Closing);
        SetJobStatus(kJobStatusClosing);
        TriggerPortEv(kEvCloseStarted);
        return rc;
    }
    CStackCS lock(m_CS);
    m_pCard->RemovePort(m_Line);
    SetState(Closed);
    SetJobStatus(0);
    // A failed open reports the error that caused the close; the exchange clears the mark so a
    // later close does not report it again.
    SetJobEndRes(m_ClosingFailedOpen.exchange(false) ? m_OpenError.load() : 0);
    RestoreDeviceTypeFlags();
    TriggerPortEv(kEvCloseStarted);
    return 0;
}

// One turn of an active open. Earlier turns wait for the card; once m_OpenOnCard is set, the next
// one runs the handshake. A turn that times out just returns, and the state stays Opening for the
// next.
void CPexilSerialPort::Do_Opening()
{
    if (m_OpenOnCard.load()) {
        RunHandshake();
        return;
    }
    sys::WaitAny({&GetPortEvent(), &m_OpenEvent.GetEvent()}, {}, kOpenWaitMs);
    const uint32_t evFlags = GetEventFlags();
    if (evFlags & kEvTerminate)
        return;
    if (!m_OpenEvent.IsSet()) {
        // A cancelled open can be dropped while the card has not begun it. Once begun,
        // RemovePortIfNotStarted refuses and this turn leaves the line alone.
        if ((evFlags & kEvCancelOpen) && m_pCard->RemovePortIfNotStarted(m_Line))
            EndOpenClosed(kErrCancelled, false);
        return;
    }
    const uint32_t code = m_OpenEvent.Code();
    if (code != 0) {
        EndOpenClosed(code, true);
        return;
    }
    m_OpenOnCard.store(true);
    // The line is open by now, so the cancel needs a real close. The two members make Do_Closing
    // report kErrCancelled instead of the close's own result.
    if (evFlags & kEvCancelOpen) {
        m_OpenError.store(kErrCancelled);
        m_ClosingFailedOpen.store(true);
        InternalStartCloseJob();
        return;
    }
    const uint32_t flags = GetDeviceTypeFlags();
    if (!(flags & kDtHandshakeOnOpen) || m_HsAddress < 0) {
        CStackCS lock(m_CS);
        SetState(PortState::Open);
        SetJobEndRes(0);
        return;
    }
    // The break calls the other side, the same signal that Do_WaitingForCall answers with a NAK;
    // the address telegram follows if the device type wants one.
    SendBreak();
    if (flags & kDtAddressTelegram) {
        const auto telegram = AddressTelegram(m_HsAddress);
        m_pCard->Send(m_Line, telegram.data(), static_cast<uint32_t>(telegram.size()), nullptr);
    }
    // The next turn waits for the answer.
}

// Ends an open that never reached Open. Callers pass false for removeLine after
// RemovePortIfNotStarted or ClosePort, which deal with the line themselves.
void CPexilSerialPort::EndOpenClosed(uint32_t code, bool removeLine)
{
    // A line the card could not open goes, so the port can be opened again.
    if (removeLine)
        m_pCard->RemovePort(m_Line);
    CStackCS lock(m_CS);
    SetState(Closed);
    RestoreDeviceTypeFlags();
    SetJobEndRes(code);
}

// Reads one byte at a time, so bytes after the answer stay in the card's buffer for the first Rcv.
// HandshakeAnswer decides whether a byte ends the wait and sets the code; zero opens the port,
// another code closes the line and is reported by Do_Closing.
void CPexilSerialPort::RunHandshake()
{
    const uint32_t start = sys::TickCount();
    uint32_t code = kErrHandshake;
    for (;;) {
        const uint32_t evFlags = GetEventFlags();
        if (evFlags & kEvTerminate)
            return;
        if (evFlags & kEvCancelOpen) {
            code = kErrCancelled;
            break;
        }
        if (GetState() != Opening)
            return;
        uint8_t byte = 0;
        uint32_t got = 0;
        m_pCard->Rcv(m_Line, &byte, 1, got);
        if (got == 1) {
            if (HandshakeAnswer(byte, code))
                break;
            continue;
        }
        if (sys::TickCount() - start > kHandshakeWaitMs) {
            code = kErrHandshake;
            break;
        }
        sys::WaitAny({&GetPortEvent()}, {}, kNoAnswerSleepMs);
    }
    if (code != 0) {
        m_OpenError.store(code);
        m_ClosingFailedOpen.store(true);
        InternalStartCloseJob();
        return;
    }
    CStackCS lock(m_CS);
    SetState(PortState::Open);
    SetJobEndRes(0);
}

// One turn of a passive open: first the card's open, then a break from the caller, then a NAK sent
// back. The port becomes Open when that send has succeeded within its time.
void CPexilSerialPort::Do_WaitingForCall()
{
    sys::WaitAny({&GetPortEvent(), &m_OpenEvent.GetEvent()}, {}, kHandshakeWaitMs);
    const uint32_t evFlags = GetEventFlags();
    if (evFlags & kEvTerminate)
        return;
    if (evFlags & kEvCancelOpen) {
        m_OpenError.store(kErrCancelled);
        m_ClosingFailedOpen.store(true);
        if (!m_OpenOnCard.load() && m_OpenEvent.IsSet() && m_OpenEvent.Code() == 0)
            m_OpenOnCard.store(true);
        if (m_OpenOnCard.load() || !m_pCard->RemovePortIfNotStarted(m_Line)) {
            if (m_OpenOnCard.load()) {
                InternalStartCloseJob();
            } else {
                // The card opens the line now: the close follows its end.
                CStackCS lock(m_CS);
                m_ClosingFailedOpen.store(false);
            }
            return;
        }
        m_ClosingFailedOpen.store(false);
        EndOpenClosed(kErrCancelled, false);
        return;
    }
    if (!m_OpenOnCard.load() && m_OpenEvent.IsSet()) {
        const uint32_t code = m_OpenEvent.Code();
        if (code != 0) {
            EndOpenClosed(code, true);
            return;
        }
        m_OpenOnCard.store(true);
    }
    if (GetState() != WaitingForCall || !m_OpenOnCard.load())
        return;
    CheckCommError();
    if (!m_BreakRcvd.exchange(false))
        return;
    const uint8_t nak = 0x15;
    uint32_t rc = SendSynchron(&nak, 1, kNakSendMs);
    if (rc == 0) {
        CStackCS lock(m_CS);
        SetState(PortState::Open);
        SetJobEndRes(0);
        return;
    }
    // With a null event the close is carried out during the call, so the port can go straight to
    // Closed without passing through Do_Closing.
    m_pCard->ClosePort(m_Line, nullptr);
    m_OpenOnCard.store(false);
    EndOpenClosed(rc, false);
}

// Finishes what InternalStartCloseJob began. After a failed open the port ends Closed with
// m_OpenError, whatever the close returned; after a normal close an error puts it back to Open.
void CPexilSerialPort::Do_Closing()
{
    sys::WaitAny({&GetPortEvent(), &m_CloseEvent.GetEvent()}, {}, kCloseWaitMs);
    if (GetEventFlags() & kEvTerminate)
        return;
    if (!m_CloseEvent.IsSet())
        return;
    const uint32_t code = m_CloseEvent.Code();
    CStackCS lock(m_CS);
    if (m_ClosingFailedOpen.exchange(false)) {
        // A line that would not close is taken off the card's list, or the next AddPort would
        // return kErrPortInUse.
        if (code != 0)
            m_pCard->RemovePort(m_Line);
        m_OpenOnCard.store(false);
        SetState(Closed);
        RestoreDeviceTypeFlags();
        SetJobEndRes(m_OpenError.load());
        return;
    }
    if (code != 0) {
        // The card could not close the line: it stays open.
        SetState(PortState::Open);
        SetJobEndRes(code);
        return;
    }
    m_OpenOnCard.store(false);
    SetState(Closed);
    SetLineBrokenCode(0);
    RestoreDeviceTypeFlags();
    SetJobEndRes(0);
}

uint32_t CPexilSerialPort::Send(const void* data, uint32_t length, uint32_t& written, COverlapped* ov, int)
{
    // No port lock: the caller's overlapped is locked around this call and
    // the port lock comes before it. The card has its own locks.
    LogMsgLn(kLogCategory, "CPexilSerialPort::Send");
    uint32_t rc = 0;
    if (!StartIo(length, written, rc))
        return rc;
    rc = CheckCommError();
    if (rc != 0)
        return rc;
    // Set before the hand-over: the card's thread may finish the send before Send returns, and a
    // later write would cover the result.
    if (ov)
        ov->SetResult(kStatusPending);
    rc = m_pCard->Send(m_Line, data, length, ov);
    if (rc != 0) {
        if (ov)
            ov->TerminateSendOpAndSetEvent(rc, 0);
        return rc;
    }
    NoteSend();
    return kStatusPending;
}

uint32_t CPexilSerialPort::SendByte(uint8_t byte)
{
    uint32_t broken = 0;
    if (!IsOpen())
        return kErrPortNotOpen;
    if (LineBroken(broken))
        return broken;
    uint32_t rc = m_pCard->Send(m_Line, &byte, 1, nullptr);
    return rc != 0 ? rc : kStatusPending;
}

uint32_t CPexilSerialPort::Rcv(void* buffer, uint32_t size, uint32_t& received, int)
{
    uint32_t rc = 0;
    if (!StartIo(size, received, rc))
        return rc;
    CStackCS lock(m_CS);
    rc = CheckCommError();
    // Of the line errors, only a broken line stops the read; the others go along with the bytes to
    // RcvPostProc.
    if (rc == kErrLineBroken)
        return rc;
    m_pCard->Rcv(m_Line, buffer, size, received);
    return RcvPostProc(buffer, size, received, rc);
}

uint32_t CPexilSerialPort::RcvRaw(void* buffer, uint32_t size, uint32_t& received, int)
{
    received = 0;
    if (!buffer || size == 0 || !m_pCard)
        return 0;
    return m_pCard->Rcv(m_Line, buffer, size, received);
}

uint32_t CPexilSerialPort::SendRaw(const void* data, uint32_t length, int, uint32_t timeoutMs)
{
    return SendSynchron(data, length, timeoutMs);
}

// Sends and waits on an overlapped of its own. After timeoutMs the send is cancelled and waited
// for once more, so a call with 500 can spend 1000 ms on the event alone.
uint32_t CPexilSerialPort::SendSynchron(const void* data, uint32_t length, uint32_t timeoutMs)
{
    auto ov = std::make_unique<COverlapped>(static_cast<CPort*>(this));
    ov->SetResult(kStatusPending);
    uint32_t rc = m_pCard->Send(m_Line, data, length, ov.get());
    if (rc != 0)
        return rc;
    if (!ov->GetEvent().Wait(timeoutMs)) {
        m_pCard->CancelIO(m_Line, true, false);
        if (!ov->GetEvent().Wait(timeoutMs)) {
            LogMsgLn("CSerialPort::SendSynchron - warten auf Event hat nicht funktioniert");
            // The card's thread may still end it: it is left to it.
            ov.release();
            return kErrWriteFailed;
        }
    }
    uint32_t bytes = 0;
    rc = ov->GetResult(bytes, 0);
    if (rc == 0)
        SendPostProc(data, bytes, 0);
    return rc;
}

void CPexilSerialPort::SetCharForRcvdEvent(int c)
{
    // Values from 256 are ignored, negative ones switch the event off. Zero does so too, as the
    // card gets -1 for both, so a zero byte cannot be waited for.
    if (c >= 256)
        return;
    CStackCS lock(m_CS);
    CPort::SetCharForRcvdEvent(c < 0 ? 0 : c);
    if (m_pCard)
        m_pCard->SetEventChar(m_Line, c <= 0 ? -1 : c, &m_EvRcvdEventChar);
}

int CPexilSerialPort::CancelIO()
{
    LogMsgLn(kLogCategory, "CPexilSerialPort::CancelIO");
    if (m_pCard)
        m_pCard->CancelIO(m_Line, false, false);
    FlushPostProc(false, false, 0);
    return 1;
}

uint32_t CPexilSerialPort::Flush(bool sendSide, bool rcvSide, int)
{
    LogMsgLn(kLogCategory, "CPexilSerialPort::Flush");
    uint32_t rc = m_pCard ? m_pCard->CancelIO(m_Line, sendSide, rcvSide) : kErrPortNotOpen;
    return FlushPostProc(sendSide, rcvSide, rc);
}

// Returns 0 for the port's and the card's events and 1 for the overlapped, wherever they sit in
// the array. With an overlapped the character event is at 2 and the error event at 3; without one
// they are at 1 and 2, and ovIndex is 99 so that no result is taken for it.
uint32_t CPexilSerialPort::WaitForPortEv(uint32_t ms, COverlapped* ov, bool* flag)
{
    const uint32_t poll = GetPollCycle();
    if (poll != 0)
        ms = std::min(ms, poll);
    if (flag)
        *flag = false;
    if (flag && m_CharEventPending.exchange(false)) {
        *flag = true;
        return 0;
    }
    if (GetEventFlags() & kEvTerminate)
        return sys::kWaitFailed;
    // The port event and the overlapped keep their places (0 and 1); the
    // card's events wake like the port event.
    sys::Event* events[4] = {&GetPortEvent(), nullptr, nullptr, nullptr};
    size_t count = 1;
    size_t ovIndex = 99;
    if (ov) {
        ovIndex = count;
        events[count++] = &ov->GetEvent();
    }
    const size_t charIndex = count;
    events[count++] = &m_EvRcvdEventChar;
    const size_t errIndex = count;
    events[count++] = &m_EvCommErr;
    uint32_t rc = sys::WaitAny(std::span<sys::Event* const>(events, count), std::span<const sys::WaitFd>(), ms);
    if (rc == charIndex) {
        LogMsgLn(kLogCategory, "WaitForPortEv: m_EvRcvdEventChar");
        if (flag)
            *flag = true;
        else
            m_CharEventPending.store(true);
        rc = 0;
    } else if (rc == errIndex) {
        LogMsgLn(kLogCategory, "WaitForPortEv: m_EvCommErr");
        CheckCommError();
        rc = 0;
    } else if (rc == ovIndex) {
        rc = 1;
    }
    if (GetEventFlags() & kEvTerminate)
        return sys::kWaitFailed;
    return rc;
}

uint32_t CPexilSerialPort::SendBreak()
{
    if (!m_pCard)
        return kErrState;
    // Twenty bit times in whole milliseconds plus one: 9600 baud gives 2 + 1 = 3, 300 baud gives
    // 66 + 1 = 67. The lower bound of 1 prevents a division by zero.
    const uint32_t baud = std::max<uint32_t>(m_Settings.baud, 1);
    return m_pCard->Break(m_Line, 20000 / baud + 1);
}

bool CPexilSerialPort::BreakRcvd() { return m_BreakRcvd.exchange(false); }

// Fetches and clears the line's error bits, so a break would be lost if it were not kept in
// m_BreakRcvd. For an open port with kDtBreakMeansBroken it becomes kErrLineBroken, otherwise it
// counts as a plain line error.
uint32_t CPexilSerialPort::CheckCommError()
{
    uint32_t bits = 0;
    if (!m_pCard || m_pCard->GetAndClearErrors(m_Line, bits) != 0)
        return 0;
    if (bits & CPexiliCard::kErrBreak) {
        TrcMsgLn(" CE_BREAK");
        m_BreakRcvd.store(true);
        if (GetState() == PortState::Open && (GetDeviceTypeFlags() & kDtBreakMeansBroken)) {
            SetLineBrokenCode(kErrLineBroken);
            TriggerPortEv(0);
            return kErrLineBroken;
        }
    }
    const uint32_t any = CPexiliCard::kErrOverrun | CPexiliCard::kErrParity | CPexiliCard::kErrFraming |
                         CPexiliCard::kErrBreak;
    return (bits & any) ? kErrSerialLineError : 0;
}

// Closes without the Do_ methods, as the destructor needs it: waits up to kDestroyCloseWaitMs,
// then removes the line whatever the result, so the card drops its pointers to this port's events.
void CPexilSerialPort::ClosePort()
{
    if (!m_pCard)
        return;
    switch (GetState()) {
    case Opening:
    case WaitingForCall:
    case PortState::Open:
    case ClosedByLineBreak:
        if (GetState() == PortState::Open && (GetDeviceTypeFlags() & kDtBreakOnClose) && m_OpenOnCard.load())
            SendBreak();
        // The card may have opened the line before m_OpenOnCard was set, so it is asked as well.
        if (m_OpenOnCard.load() || m_pCard->IsPortOpen(m_Line)) {
            m_CloseEvent.Reset();
            if (m_pCard->ClosePort(m_Line, &m_CloseEvent) == 0 && !m_CloseEvent.GetEvent().Wait(kDestroyCloseWaitMs))
                LogMsgLn("CPexilSerialPort::Do_DestroyPort: Port ließ sich nicht schließen");
        }
        m_pCard->RemovePort(m_Line);
        SetState(Closed);
        break;
    default:
        break;
    }
}
