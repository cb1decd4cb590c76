// The modem port: dialling, waiting for a call, hanging up, and the
// connected line's I/O.
#include "Comm/TAPIPort.h"

#include "Comm/CommLib.h"
#include "Comm/CommResults.h"
#include "Comm/Job.h"
#include "Comm/Overlapped.h"
#include "Comm/TAPIApp.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/FdIo.h"
#include "platform/sys/UniqueFd.h"
#include "platform/sys/Wait.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

using namespace comm;

// Runs one modem line as a port. StartOpenJob gets a line from the shared application, OpeningStep
// polls it until it is connected, and Do_OpenLastActions duplicates its descriptor for the port's
// own I/O. Received bytes pass through Collect into a hold buffer that the reads empty, and what
// the line does not take of a send at once is finished by ProgressSend. Closing gives up the
// port's descriptor before the line. The port lock m_CS guards states and jobs, m_IoMutex the
// descriptor, buffers and pending send; where both are held, m_CS comes first.
CTAPIApp& CTAPIPort::TAPIApp()
{
    // Lives as long as the process: ports that outlive the library's stop
    // still find it. The library's stop ends its event thread.
    static CTAPIApp* app = [] {
        auto* made = new CTAPIApp;
        // The time offered by the caller is not used; StopEventThread waits by the application's
        // own limit.
        RegisterEventThreadStop([made](uint32_t) { return made->StopEventThread(); });
        return made;
    }();
    return *app;
}

CTAPIPort::CTAPIPort() : CTAPIPort(TAPIApp()) {}

// Keeps a reference, so the application must outlive the port.
CTAPIPort::CTAPIPort(CTAPIApp& app) : m_App(app), m_SendDeadlineMs(CJob::kSendDeadlineMs)
{
    // The first modem port of the process starts the application and its
    // event thread; a failure shows again in Init.
    m_App.Init();
}

CTAPIPort::~CTAPIPort()
{
    Destroy();
    CStackCS lock(m_CS);
    PortState state = Closed;
    // Catches a line still held after Destroy. The resulting state goes into a local variable, as
    // the port is ending.
    if (m_hLine.load() != 0)
        ActionsForCloseLine(false, state);
}

uint32_t CTAPIPort::RegisterClass() { return RegisterPortClass("CTAPIPORT", &CTAPIPort::Create); }

uint32_t CTAPIPort::InitTAPIApp() { return TAPIApp().Init(); }

// Ends the event thread only; the application object stays for ports that still use it.
void CTAPIPort::ReleaseAPI() { TAPIApp().StopEventThread(); }

uint32_t CTAPIPort::GetNumDevs() { return TAPIApp().GetNumDevs(); }

uint32_t CTAPIPort::GetDeviceName(unsigned long index, std::string& name)
{
    return TAPIApp().GetDeviceName(index, name);
}

uint32_t CTAPIPort::ConfigDialog(unsigned long deviceId, void* owner)
{
    return TAPIApp().ConfigDialog(deviceId, owner);
}

uint32_t CTAPIPort::ConfigDialog(const std::string& lineName, void* owner)
{
    int index = 0;
    // A name that no modem has opens no dialog and is not an error.
    if (!TAPIApp().FindDevice(lineName.c_str(), index))
        return 0;
    return TAPIApp().ConfigDialog(static_cast<unsigned long>(index), owner);
}

uint32_t CTAPIPort::ConfigProvider(void* owner) { return TAPIApp().ConfigProvider(owner); }

std::string CTAPIPort::GetPhoneNr()
{
    CStackCS lock(m_CS);
    // Empty unless the port is open, and also for an incoming call, since StartOpenJob then stored
    // an empty number.
    return GetState() == PortState::Open ? m_PhoneNr : std::string();
}

bool CTAPIPort::ConnectedToISDN() { return m_App.ConnectedToISDN(m_LineName); }

uint32_t CTAPIPort::Init(const char* cfg)
{
    if (IsInitialized())
        return kErrPortInitialized;
    // The configuration is taken over only if none is stored yet; the line name below is read from
    // cfg in either case.
    if (cfg && m_Config.GetCount() == 0) {
        if (uint32_t rc = static_cast<uint32_t>(m_Config.Init(cfg)))
            return rc;
    }
    std::string name;
    if (!cfg) {
        LogMsgLn("CTAPIPort::Init - 0x%X: no configuration", kErrTapiNoLineName);
        return kErrTapiNoLineName;
    }
    if (uint32_t rc = CTAPIApp::LineNameOfConfig(cfg, name))
        return rc;
    return InitTAPI(name.c_str());
}

uint32_t CTAPIPort::InitTAPI(const char* lineName)
{
    int device = -1;
    if (uint32_t rc = m_App.FindLine(lineName, device))
        return rc;
    // Name and index are stored only once the modem has been found, so a failed look-up leaves the
    // port as it was.
    m_LineName = lineName;
    m_DeviceId = device;
    return CPort::Init(nullptr);
}

uint32_t CTAPIPort::StartOpenJob(CommResTp& record, const char* address)
{
    LogMsgLn(256, "CTAPIPort::StartOpenJob");
    CStackCS lock(m_CS);
    std::string own;
    // An own number that comes back empty means waiting for a call; it decides both the MakeCall
    // argument and the state set below.
    uint32_t rc = StartOpenJobEx(record, address, own);
    if (rc != 0)
        return rc;
    m_PhoneNr = own;
    // Results of an earlier open or close must not end this one.
    m_PendingEndRes = 0;
    m_CloseJobPending = false;
    HLINE line = 0;
    rc = m_App.MakeCall(line, static_cast<unsigned long>(m_DeviceId), own.empty() ? nullptr : own.c_str());
    std::shared_ptr<sys::Event> event;
    if (rc == 0)
        rc = m_App.GetLineEvent(line, event);
    if (rc != 0) {
        // MakeCall succeeded but the line was gone before its event could be fetched. The handle
        // is closed here, since m_hLine does not hold it yet and no later close would find it.
        if (line != 0) {
            int lineState = TLS_Idle;
            m_App.CloseLine(line, lineState, false);
        }
        SetJobEndRes(rc);
        return rc;
    }
    m_hLine.store(line);
    {
        // Set before the state changes, so the opening step finds the event to wait on.
        std::lock_guard io(m_IoMutex);
        m_LineEvent = std::move(event);
    }
    if (own.empty()) {
        SetJobStatus(kJobStatusWaitingForCall);
        SetState(WaitingForCall);
    } else {
        SetJobStatus(kJobStatusOpening);
        SetState(Opening);
    }
    TriggerPortEv(kEvOpenStarted);
    return 0;
}

void CTAPIPort::Do_Opening()
{
    LogMsgLn(256, "CTAPIPort::Do_Opening");
    OpeningStep(Opening);
}

void CTAPIPort::Do_WaitingForCall() { OpeningStep(WaitingForCall); }

// One turn of an open: look at cancel and line state under the port lock, then wait without it. It
// returns after each wait and relies on being called again while the state stays the same.
void CTAPIPort::OpeningStep(PortState own)
{
    // Looks first, then waits: a wake-up that an earlier wait took (the
    // port event merges the open's and the cancel's) is not lost.
    if (GetEventFlags() & kEvTerminate)
        return;
    {
        CStackCS lock(m_CS);
        // Another thread may have moved the port on before the lock was taken.
        if (GetState() != own)
            return;
        // Tested before the line state, so a cancel wins even if the call has connected in the
        // meantime.
        if (GetEventFlags() & kEvCancelOpen) {
            m_PendingEndRes = kErrCancelled;
            EndOpenByClose();
            return;
        }
        int lineState = TLS_Idle;
        uint32_t result = 0;
        m_App.GetLineState(m_hLine.load(), lineState, result);
        m_PendingEndRes = result;
        // Being connected is not enough: if the port cannot get its own descriptor, that error
        // becomes the result and the open ends like a failed call.
        if (result == 0 && lineState == TLS_Connected) {
            uint32_t rc = Do_OpenLastActions();
            if (rc == 0) {
                SetState(PortState::Open);
                SetJobEndRes(0);
                return;
            }
            m_PendingEndRes = rc;
        }
        if (m_PendingEndRes != 0) {
            EndOpenByClose();
            return;
        }
    }
    // Own copy of the event, because a close may reset m_LineEvent while this thread waits.
    std::shared_ptr<sys::Event> lineEvent;
    {
        std::lock_guard io(m_IoMutex);
        lineEvent = m_LineEvent;
    }
    sys::Event* events[2] = {&GetPortEvent(), lineEvent.get()};
    // The limited wait also drives the dial timeout, which is checked only inside GetLineState:
    // with a silent modem and no limit here, this thread would not look again.
    sys::WaitAny(std::span<sys::Event* const>(events, lineEvent ? 2 : 1), {}, kLineWaitMs);
}

// Needs the port lock and m_PendingEndRes set. If the line is closed at once, the open job ends
// here with that code; if it is still closing, Do_Closing reports the code later.
void CTAPIPort::EndOpenByClose()
{
    PortState state = GetState();
    ActionsForCloseLine(true, state);
    SetState(state);
    if (state == Closed)
        SetJobEndRes(m_PendingEndRes);
    else if (state == Closing)
        SetJobStatus(kJobStatusClosing);
}

uint32_t CTAPIPort::Do_OpenLastActions()
{
    intptr_t handle = -1;
    // Fails if the line was dropped after its state was read, as its handle is then gone or -1.
    if (uint32_t rc = m_App.GetCommHandle(m_hLine.load(), handle)) {
        LogMsgLn("CTAPIPort::Do_OpenLastActions : Fehler bei GetFileHandle");
        return rc;
    }
    // The port's own descriptor of the line: the line's may go with it.
    int fd = ::fcntl(static_cast<int>(handle), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        LogMsgLn("CTAPIPort::Do_OpenLastActions(): GetCommState: %s", std::strerror(errno));
        return kErrTapiCommState;
    }
    std::lock_guard io(m_IoMutex);
    m_Comm = std::make_shared<sys::UniqueFd>(fd);
    // Bytes and marks of an earlier connection must not show up in this one.
    m_RxHold.clear();
    m_HungUp = false;
    m_EventsSeen.store(0);
    // The fill mark is always wanted. The character mark is added here for a character set before
    // the port was open, when SetCharForRcvdEvent stores it but leaves the mask alone.
    m_EventMask.store(EV_RX80FULL | (GetCharForRcvdEvent() != 0 ? EV_RXFLAG : 0));
    return 0;
}

void CTAPIPort::RestoreOriginalSettings()
{
    // The line's settings are the application's; only the port's own go.
    m_EventMask.store(0);
    m_EventsSeen.store(0);
}

uint32_t CTAPIPort::ActionsForCloseLine(bool replyWanted, PortState& newState)
{
    RestoreOriginalSettings();
    // Before the descriptor goes, so that whoever waits for the pending send gets it back as
    // cancelled.
    DropPendingSend();
    CommPtr comm;
    {
        std::lock_guard io(m_IoMutex);
        // Moved out under the lock: new users find no descriptor, while one already held through
        // HoldComm stays open until its holder is done.
        comm = std::move(m_Comm);
        m_RxHold.clear();
        m_HungUp = false;
        m_LineEvent.reset();
    }
    // Closed before the line: the modem hangs up once no descriptor of a
    // pseudo-terminal is left.
    comm.reset();
    HLINE line = m_hLine.load();
    // Nothing was opened or it is closed already, so calling this twice does no harm.
    if (line == 0) {
        newState = Closed;
        return 0;
    }
    int lineState = TLS_Idle;
    uint32_t rc = m_App.CloseLine(line, lineState, replyWanted);
    m_hLine.store(line);
    if (lineState == TLS_Idle) {
        newState = Closed;
        m_App.RemoveLine(line);
        // 0 marks the port as having no line; the destructor and Do_DestroyPort go by it.
        m_hLine.store(0);
    } else if (lineState == TLS_Closing) {
        newState = Closing;
    } else {
        return kErrTapiGeneral;
    }
    return rc;
}

uint32_t CTAPIPort::StartCloseJob(CommResTp& record)
{
    LogMsgLn(256, "CTAPIPort::StartCloseJob");
    // Hung up on the port thread, which alone uses the line's descriptor.
    CStackCS lock(m_CS);
    uint32_t rc = 0;
    // The flag tells Do_Closing that it is finishing a close job and not a cancelled open. It is
    // set only if the port thread takes the job on.
    if (StartCloseByThread(record, rc))
        m_CloseJobPending = true;
    return rc;
}

void CTAPIPort::Do_Closing()
{
    LogMsgLn(256, "CTAPIPort::Do_Closing");
    CStackCS lock(m_CS);
    PortState state = Closing;
    ActionsForCloseLine(true, state);
    if (state == Closing) {
        // Waits for the line to let go, without the port lock.
        std::shared_ptr<sys::Event> event;
        m_App.GetLineEvent(m_hLine.load(), event);
        lock.Unlock();
        if (event)
            event->Wait(kLineWaitMs);
        return;
    }
    SetState(Closed);
    SetLineBrokenCode(0);
    // A close job ends with 0. Without one, the job that ends here is an open that did not
    // succeed, so it gets its stored cause or kErrCancelled and not 0.
    uint32_t code = 0;
    if (!m_CloseJobPending) {
        // An open cancelled while its port script ran.
        code = m_PendingEndRes != 0 ? m_PendingEndRes : kErrCancelled;
    }
    m_CloseJobPending = false;
    SetJobEndRes(code);
}

void CTAPIPort::Do_DestroyPort()
{
    CStackCS lock(m_CS);
    RestoreOriginalSettings();
    PortState state = GetState();
    // Closes without waiting for a reply and reports to no job; the new state stays in the local
    // variable.
    if (m_hLine.load() != 0 &&
        (state == Opening || state == WaitingForCall || state == PortState::Open || state == ClosedByLineBreak ||
         state == Closing))
        ActionsForCloseLine(false, state);
}

// The shared copy keeps the descriptor open during I/O even if the port closes meanwhile. With the
// bare number, the system could give it to another file in between.
CTAPIPort::CommPtr CTAPIPort::HoldComm()
{
    std::lock_guard io(m_IoMutex);
    return m_Comm;
}

intptr_t CTAPIPort::ConvertToHndl()
{
    CommPtr comm = HoldComm();
    // Gives the bare number without holding it, so it is good only while the port stays open.
    return comm ? comm->Get() : -1;
}

void CTAPIPort::Collect()
{
    CommPtr comm;
    {
        std::lock_guard io(m_IoMutex);
        // After a hang-up there is no further read; what is already held can still be fetched.
        if (!m_Comm || m_HungUp)
            return;
        comm = m_Comm;
    }
    char buf[4096];
    for (;;) {
        uint32_t got = 0;
        uint32_t rc = ReadFileNonBlocking(comm->Get(), buf, sizeof buf, got);
        // Handled before the error code, so bytes that came with a failing read are not lost.
        if (got > 0) {
            // Searches the data for the modem's NO CARRIER text. A hit becomes the line's end
            // result, which CheckLine picks up.
            m_App.CheckReceivedData(m_hLine.load(), buf, got);
            std::lock_guard io(m_IoMutex);
            int evChar = GetCharForRcvdEvent();
            uint32_t mask = m_EventMask.load();
            if ((mask & EV_RXFLAG) && std::memchr(buf, evChar, got))
                m_EventsSeen.fetch_or(EV_RXFLAG);
            m_RxHold.append(buf, got);
            // On overflow the oldest bytes go and the newest stay.
            if (m_RxHold.size() > kRxHoldLimit)
                m_RxHold.erase(0, m_RxHold.size() - kRxHoldLimit);
            // Eight tenths of the limit, divided first: a limit of 65536 would give 6553 * 8 =
            // 52424 bytes.
            if ((mask & EV_RX80FULL) && m_RxHold.size() >= kRxHoldLimit / 10 * 8)
                m_EventsSeen.fetch_or(EV_RX80FULL);
        }
        if (rc != 0) {
            // The line has gone under the port (a closed terminal): it is
            // no longer waited on.
            {
                std::lock_guard io(m_IoMutex);
                m_HungUp = true;
            }
            // Outside the open state the opening and closing steps deal with the line themselves.
            if (GetState() == PortState::Open)
                SetLineBrokenCode(kErrLineBroken);
            return;
        }
        // A short read means the input is drained for now; a full buffer of 4096 bytes calls for
        // another turn.
        if (got < sizeof buf)
            return;
    }
}

void CTAPIPort::CheckLine()
{
    HLINE line = m_hLine.load();
    if (line == 0 || GetState() != PortState::Open)
        return;
    int lineState = TLS_Idle;
    uint32_t result = 0;
    m_App.GetLineState(line, lineState, result);
    // Any end result breaks an open port: a lost carrier found in the data as well as a line the
    // event thread has removed.
    if (result != 0)
        SetLineBrokenCode(kErrLineBroken);
}

uint32_t CTAPIPort::WaitForPortEv(uint32_t ms, COverlapped* ov, bool* dataArrived)
{
    if (dataArrived)
        *dataArrived = false;
    if (GetEventFlags() & kEvTerminate)
        return sys::kWaitFailed;
    std::shared_ptr<sys::Event> lineEvent;
    int fd = -1;
    {
        std::lock_guard io(m_IoMutex);
        lineEvent = m_LineEvent;
    }
    // Without a line the port event alone wakes the port (a closed port's
    // idle thread waits here).
    auto takeArrival = [&] {
        if (dataArrived && (m_EventsSeen.load() & (EV_RXFLAG | EV_RX80FULL))) {
            *dataArrived = true;
            // Cleared once told, so one arrival is reported to one wait.
            m_EventsSeen.fetch_and(~(EV_RXFLAG | EV_RX80FULL));
            return true;
        }
        return false;
    };
    // Looks before it waits: input already taken into the hold buffer no longer makes the
    // descriptor readable, so its marks have to be checked here.
    Collect();
    CheckLine();
    if (takeArrival())
        return 0;
    ProgressSend();
    CommPtr comm;
    short fdEvents = sys::kFdReadable;
    {
        std::lock_guard io(m_IoMutex);
        // A descriptor that has hung up would be ready at once in each wait and keep the thread
        // spinning.
        if (m_Comm && !m_HungUp) {
            comm = m_Comm;
            fd = comm->Get();
            // Asked for only with a send pending, since an idle line nearly always has room and
            // would end the wait immediately.
            if (m_pPendingOv)
                fdEvents |= sys::kFdWritable;
        }
    }
    sys::Event* events[3] = {};
    size_t count = 0;
    // The order fixes the index returned: with a line event the port event is 1 and ov is 2,
    // without one they are 0 and 1.
    if (lineEvent)
        events[count++] = lineEvent.get();
    events[count++] = &GetPortEvent();
    if (ov)
        events[count++] = &ov->GetEvent();
    sys::WaitFd input{fd, fdEvents};
    uint32_t rc = sys::WaitAny(std::span<sys::Event* const>(events, count),
                               std::span<const sys::WaitFd>(&input, fd >= 0 ? 1 : 0), ms);
    if (rc == 0 && lineEvent)
        LogMsgLn(256, "WaitForPortEv: TAPI-Änderungen");
    // The same steps again after the wait, whichever source ended it. An arrival now shows in
    // dataArrived only; rc stays the result of the wait.
    ProgressSend();
    Collect();
    CheckLine();
    takeArrival();
    if (GetEventFlags() & kEvTerminate)
        return sys::kWaitFailed;
    return rc;
}

uint32_t CTAPIPort::Send(const void* data, uint32_t length, uint32_t& sent, COverlapped* ov, int)
{
    uint32_t rc = 0;
    if (!StartIo(length, sent, rc))
        return rc;
    CommPtr comm = HoldComm();
    if (!comm)
        return kErrPortNotOpen;
    // Without a record the call blocks until all bytes are out or the deadline passes. With one it
    // returns at once, either complete or as kStatusPending.
    if (!ov) {
        // Waits no longer than a job waits for its request to go out.
        if (WriteFileBlocking(comm->Get(), data, length, m_SendDeadlineMs.load()) != 0) {
            LogMsgLn("CTAPIPort::Send(): the line did not take %u bytes", length);
            return kErrTapiWriteFailed;
        }
        sent = length;
        return SendPostProc(data, sent, 0);
    }
    ov->SetHandle(comm->Get());
    // There is room for one pending send, so an unfinished earlier one is completed as cancelled
    // first.
    DropPendingSend();
    size_t n = 0;
    if (int error = sys::WriteNow(comm->Get(), data, length, n)) {
        LogMsgLn("CTAPIPort::Send(): GetCommState: %s", std::strerror(error));
        return kErrTapiWriteFailed;
    }
    if (n == length) {
        sent = length;
        return SendPostProc(data, sent, 0);
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    {
        std::lock_guard io(m_IoMutex);
        m_pPendingOv = ov;
        // The rest is copied, so the caller's buffer is not needed any longer. If 60 of 100 bytes
        // went out, 40 are kept here and m_PendingDone is 60.
        m_PendingBytes.assign(bytes + n, bytes + length);
        m_PendingDone = static_cast<uint32_t>(n);
    }
    // A wait that is on already waits for room too from its next turn.
    TriggerPortEv(0);
    return kStatusPending;
}

void CTAPIPort::ProgressSend()
{
    COverlapped* done = nullptr;
    int error = 0;
    uint32_t bytes = 0;
    {
        std::lock_guard io(m_IoMutex);
        if (!m_pPendingOv || !m_Comm)
            return;
        size_t n = 0;
        // Written under the I/O lock, so DropPendingSend cannot take the record away in the
        // middle.
        error = sys::WriteNow(m_Comm->Get(), m_PendingBytes.data(), m_PendingBytes.size(), n);
        if (error == 0) {
            m_PendingBytes.erase(m_PendingBytes.begin(), m_PendingBytes.begin() + static_cast<long>(n));
            m_PendingDone += static_cast<uint32_t>(n);
        }
        // Part of the data is left; the next turn of the wait goes on with it.
        if (error == 0 && !m_PendingBytes.empty())
            return;
        // Taking the pointer out under the lock makes sure that a record is completed once, here
        // or in DropPendingSend. An error reports 0 bytes, even if some had gone out before.
        done = std::exchange(m_pPendingOv, nullptr);
        bytes = error == 0 ? m_PendingDone : 0;
        m_PendingBytes.clear();
    }
    if (error != 0)
        LogMsgLn("CTAPIPort::Send(): GetCommState: %s", std::strerror(error));
    // Completed outside the I/O lock: the record's lock comes before it.
    done->CompleteIo(error, bytes);
}

bool CTAPIPort::DropPendingSend()
{
    COverlapped* dropped = nullptr;
    {
        std::lock_guard io(m_IoMutex);
        dropped = std::exchange(m_pPendingOv, nullptr);
        m_PendingBytes.clear();
    }
    // Completed after the I/O lock is released, by the same lock order as in ProgressSend.
    if (dropped)
        dropped->CompleteIo(ECANCELED, 0);
    return dropped != nullptr;
}

uint32_t CTAPIPort::ReadHeld(void* buffer, uint32_t size, uint32_t& received)
{
    received = 0;
    Collect();
    std::lock_guard io(m_IoMutex);
    // What does not fit stays for the next read: of 100 bytes held, a buffer of 30 takes the first
    // 30 and leaves 70.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(m_RxHold.size(), size));
    std::memcpy(buffer, m_RxHold.data(), n);
    m_RxHold.erase(0, n);
    received = n;
    // The broken line is reported only when nothing is left, so data received before the hang-up
    // still reaches the caller.
    return n == 0 && m_HungUp ? kErrLineBroken : 0;
}

uint32_t CTAPIPort::Rcv(void* buffer, uint32_t size, uint32_t& received, int)
{
    uint32_t rc = 0;
    if (!StartIo(size, received, rc))
        return rc;
    if (!HoldComm())
        return kErrPortNotOpen;
    rc = ReadHeld(buffer, size, received);
    // The read may just have found a lost carrier; this marks the port as broken before the result
    // is worked up.
    CheckLine();
    return RcvPostProc(buffer, size, received, rc);
}

uint32_t CTAPIPort::SendRaw(const void* data, uint32_t length, int, uint32_t timeoutMs)
{
    CommPtr comm = HoldComm();
    if (!comm)
        return kErrPortNotOpen;
    // Uses the caller's timeout instead of the port's send deadline.
    if (WriteFileBlocking(comm->Get(), data, length, timeoutMs) != 0)
        return kErrTapiWriteFailed;
    uint32_t written = length;
    return SendPostProc(data, written, 0);
}

uint32_t CTAPIPort::RcvRaw(void* buffer, uint32_t size, uint32_t& received, int)
{
    received = 0;
    if (!HoldComm())
        return kErrPortNotOpen;
    return ReadHeld(buffer, size, received);
}

void CTAPIPort::SetCharForRcvdEvent(int c)
{
    CStackCS lock(m_CS);
    if (c < 0) {
        // A negative value switches the mark off but leaves the stored character as it is.
        m_EventMask.fetch_and(~EV_RXFLAG);
        return;
    }
    if (c > 255) {
        LogMsgLn(256, "CTAPIPort::SetCharForRcvdEvent: falscher Wert übergeben");
        return;
    }
    // Stored even without a line; Do_OpenLastActions sets the mark from it at the next open.
    CPort::SetCharForRcvdEvent(c);
    if (!HoldComm()) {
        LogMsgLn(256, "CTAPIPort::SetCharForRcvdEvent: DCB noch nicht modifiziert");
        return;
    }
    m_EventMask.fetch_or(EV_RXFLAG);
}

int CTAPIPort::CancelIO()
{
    // The port's own pending send is finished as cancelled before the base class deals with the
    // descriptor, and also if there is none.
    DropPendingSend();
    CommPtr comm = HoldComm();
    return comm ? CPort::CancelIO(comm->Get()) : 0;
}

uint32_t CTAPIPort::Flush(bool sendSide, bool rcvSide, int)
{
    if (!HoldComm())
        return kErrPortNotOpen;
    if (sendSide) {
        // A line that is gone has nothing to purge.
        if (m_App.PurgeLine(m_hLine.load(), true, false) == kErrFlush) {
            LogMsgLn("CTAPIPort::Flush(): SendBuf: the output could not be purged");
            return kErrFlush;
        }
    }
    if (rcvSide) {
        // Read, not purged: what the line says in between (a lost carrier)
        // must be seen.
        Collect();
        CheckLine();
        std::lock_guard io(m_IoMutex);
        m_RxHold.clear();
        // The marks announced bytes that have just been thrown away.
        m_EventsSeen.store(0);
    }
    return FlushPostProc(sendSide, rcvSide, 0);
}

// Has no effect: the hold buffer is bounded by kRxHoldLimit whatever sizes are asked for.
void CTAPIPort::SetBufferSizes(int, int) {}
