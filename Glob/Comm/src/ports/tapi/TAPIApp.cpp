// The telephony application on AT-command modems: the modem list, opening,
// dialling and closing lines, and the look-ups of the modem port.
#include "Comm/TAPIApp.h"

#include "Comm/CommResults.h"
#include "Comm/DialTimeout.h"
#include "Comm/ModemSettings.h"
#include "Util/Log.h"
#include "Util/PropertyMap.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

// Runs calls on serial modems: the modem list is read from the settings, MakeCall opens a modem's
// device, sends its first command and files the line under a handle, and the other calls find the
// line by that handle. Init must succeed first, so the public calls that need the list run it
// themselves. From there the event thread, which shares the core with this object, moves the line
// on, while callers poll GetLineState until CloseLine or a hang-up takes the line out. Locks are
// taken in one order: init lock, core lock, line lock.
constexpr uint32_t kLineErrBadDeviceId = 0x80000002;

// The TAPI error that stands for a failed open of the modem's device.
uint32_t OpenError(int error)
{
    // Three causes are told apart: no such device, a device that is busy or barred, and the rest.
    // EBUSY, for one, gives kLineErrResourceUnavail, which OpenSerial then passes through
    // MapLineErr.
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return comm::kLineErrNoDevice;
    case EBUSY:
    case EACCES:
    case EPERM: return comm::kLineErrResourceUnavail;
    default: return comm::kLineErrOperationFailed;
    }
}

std::string Upper(std::string text)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 may have.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Takes over the serial line. The event is shared, so a port that waits on it can keep it after
// the line has been removed.
CTAPILine::CTAPILine(HLINE handle, std::unique_ptr<sys::SerialLine> serial)
    : m_Serial(std::move(serial)), m_hLine(handle), m_Event(std::make_shared<sys::Event>(false, false))
{
}

CTAPILine::~CTAPILine() = default;

void CTAPILine::SetEndResult(uint32_t code)
{
    // The first cause stays: 0 means no result yet, and a later failure, such as a timeout after a
    // busy tone, does not replace the code.
    if (m_EndResult == 0)
        m_EndResult = code;
}

// The core is shared with the event thread, so maps and locks stay valid for a thread that has not
// ended within stopWaitMs.
CTAPIApp::CTAPIApp(uint32_t stopWaitMs) : m_StopWaitMs(stopWaitMs), m_Core(std::make_shared<Core>()) {}

// The lines go with the core, when the event thread has let go of it too.
CTAPIApp::~CTAPIApp() { StopEventThread(); }

// Runs when the last owner lets go, so no other thread can reach the maps and the lock is not
// taken. RemoveLocked takes one entry out per turn, which ends the loop.
CTAPIApp::Core::~Core()
{
    while (!m_Lines.empty())
        RemoveLocked(LinePtr(m_Lines.begin()->second)); // a copy: the map entry goes
}

void CTAPIApp::SetSerialFactory(SerialFactory factory)
{
    // OpenSerial reads the factory under this same lock, held by MakeCall.
    std::lock_guard lock(m_Core->m_Lock);
    m_SerialFactory = std::move(factory);
}

uint32_t CTAPIApp::Init()
{
    std::lock_guard lock(m_InitLock);
    // The first result is kept, good or bad: later calls return it without another attempt.
    // Callers that arrive during the first run wait on the init lock and then get its result.
    if (m_Initialised)
        return m_InitResult;
    m_Initialised = true;
    uint32_t rc = StartEventThread();
    if (rc == 0)
        rc = FillTAPIInfoListWithDevCaps();
    m_InitResult = rc;
    return rc;
}

uint32_t CTAPIApp::StartEventThread()
{
    try {
        // The wake event must exist before the thread starts, because TAPIEvents puts it into its
        // wait set.
        m_Core->m_Wake = std::make_unique<sys::Event>(false, false);
    } catch (const std::system_error& e) {
        LogMsgLn("CTAPIApp::CTAPIApp(): CreateEvent Fehler: %s", e.what());
        return comm::kErrStopEvent;
    }
    bool started = false;
    try {
        // The thread captures the core and not this object, so it may outlive the application
        // object.
        started = m_Thread.Start([core = m_Core](sys::Event& stop) { core->TAPIEvents(stop); });
    } catch (const std::system_error& e) {
        LogMsgLn("CTAPIApp::CTAPIApp(): CreateEvent Fehler: %s", e.what());
        return comm::kErrStopEvent;
    }
    if (!started) {
        LogMsgLn("CTAPIApp::CTAPIApp(): 0x%X: the event thread cannot be started", comm::kErrThreadStart);
        return comm::kErrThreadStart;
    }
    return 0;
}

bool CTAPIApp::StopEventThread()
{
    std::lock_guard lock(m_InitLock);
    // Waits no longer than m_StopWaitMs and returns false if the thread is still running then.
    // m_Initialised stays set, so a later Init starts no new thread.
    bool ended = m_Thread.Stop(m_StopWaitMs);
    if (!ended)
        LogMsgLn("CTAPIApp::~CTAPIApp(): TAPIEvent-Thread nicht beendet");
    return ended;
}

bool CTAPIApp::EventThreadRunning() const
{
    std::lock_guard lock(m_InitLock);
    return m_Thread.Running();
}

uint32_t CTAPIApp::FillTAPIInfoListWithDevCaps()
{
    std::vector<TAPIDeviceInfoTp> devices;
    uint32_t n = 0;
    for (comm::ModemSettings& modem : comm::LoadModemSettings()) {
        // Modem numbers in the settings start at 1 and list indices at 0: the entry read with n =
        // 1 becomes m_Devices[0].
        ++n;
        TAPIDeviceInfoTp info;
        info.name = std::move(modem.name);
        info.device = std::move(modem.device);
        // Incomplete modems stay in the list with their flags, so index and modem number keep
        // step. A missing device outweighs a missing name in the result; 0xC006B is also what
        // MapLineErr gives for LINEERR_NODEVICE.
        info.valid = !info.device.empty();
        info.unavailable = info.name.empty();
        info.result = !info.valid ? comm::kErrTapiApiVersion : (info.unavailable ? 0xC006B : 0);
        info.init = std::move(modem.init);
        info.dialPrefix = std::move(modem.dialPrefix);
        info.isdn = comm::ModemInt(n, "ISDN").value_or(0) != 0;
        info.dialTimeoutMs = GetModemDialTimeoutMs(n);
        info.baud = modem.speed;
        devices.push_back(std::move(info));
    }
    // The list is built without the lock and moved in whole, so a reader sees the old list or the
    // new one, not a mixture.
    std::lock_guard lock(m_Core->m_Lock);
    m_Devices = std::move(devices);
    return 0;
}

uint32_t CTAPIApp::ReloadDevices()
{
    // Lines already open are not touched by a reload: MakeCall has copied the dial command and
    // timeout into them. Device indices found earlier may name another modem afterwards.
    if (uint32_t rc = Init())
        return rc;
    return FillTAPIInfoListWithDevCaps();
}

uint32_t CTAPIApp::GetNumDevs()
{
    // A failed start and an empty list both give 0.
    if (Init() != 0)
        return 0;
    std::lock_guard lock(m_Core->m_Lock);
    return static_cast<uint32_t>(m_Devices.size());
}

uint32_t CTAPIApp::GetDeviceName(unsigned long index, std::string& name)
{
    name.clear();
    if (uint32_t rc = Init())
        return rc;
    std::lock_guard lock(m_Core->m_Lock);
    // The index counts from 0. On any error the name stays empty.
    if (index >= m_Devices.size())
        return comm::kErrTapiDeviceIndex;
    const TAPIDeviceInfoTp& info = m_Devices[index];
    if (!info.valid)
        return comm::kErrTapiApiVersion;
    if (info.unavailable || info.name.empty())
        return 0xC006B;
    name = info.name;
    return 0;
}

bool CTAPIApp::FindDevice(const char* name, int& index)
{
    // Compares the exact name, case included, and the first of two equal names wins. The index is
    // left alone when nothing matches.
    if (!name || Init() != 0)
        return false;
    std::lock_guard lock(m_Core->m_Lock);
    for (size_t i = 0; i < m_Devices.size(); ++i) {
        if (m_Devices[i].name == name) {
            index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

uint32_t CTAPIApp::FindLine(const char* lineName, int& deviceId)
{
    if (uint32_t rc = Init())
        return rc;
    // An empty name is turned down before the search, since it would match a modem that has no
    // name in the settings.
    if (!lineName || !*lineName || !FindDevice(lineName, deviceId)) {
        LogMsgLn("CTAPIApp::FindLine - 0x%X: no modem has the line name \"%s\"", comm::kErrTapiNoLineName,
                 lineName ? lineName : "");
        return comm::kErrTapiNoLineName;
    }
    return 0;
}

uint32_t CTAPIApp::LineNameOfConfig(const char* cfg, std::string& lineName)
{
    lineName.clear();
    CPropertyMap map;
    // An error of the property map is passed on as it is; a configuration that parses but has no
    // LineName gets its own code.
    if (uint32_t rc = static_cast<uint32_t>(map.Init(cfg)))
        return rc;
    lineName = map["LineName"];
    if (lineName.empty()) {
        LogMsgLn("CTAPIApp::LineNameOfConfig - 0x%X: the configuration names no line", comm::kErrTapiNoLineName);
        return comm::kErrTapiNoLineName;
    }
    return 0;
}

bool CTAPIApp::ConnectedToISDN(const std::string& lineName)
{
    if (Init() == 0) {
        // One look under the lock: the list may be read again meanwhile.
        std::lock_guard lock(m_Core->m_Lock);
        const auto it = std::find_if(m_Devices.begin(), m_Devices.end(),
                                     [&lineName](const TAPIDeviceInfoTp& d) { return d.name == lineName; });
        if (it != m_Devices.end() && it->isdn)
            return true;
    }
    // The name decides when the modem's ISDN setting does not say yes, or when Init failed:
    // "Office isdn 1" counts as ISDN in any spelling of case.
    return Upper(lineName).find("ISDN") != std::string::npos;
}

namespace {

CTAPIApp::SettingsDialog& SettingsDialogHook()
{
    // Created at first use, so it can be set however early. It has no lock: set the dialog before
    // other threads may ask for it.
    static CTAPIApp::SettingsDialog dialog;
    return dialog;
}

} // namespace

void CTAPIApp::SetSettingsDialog(SettingsDialog dialog)
{
    SettingsDialogHook() = std::move(dialog);
}

bool CTAPIApp::HasSettingsDialog()
{
    return static_cast<bool>(SettingsDialogHook());
}

uint32_t CTAPIApp::RunSettingsDialog(int deviceId, void* owner)
{
    // The hook must be set, since calling an empty std::function throws; both callers test it
    // first. A true return has the modem list read again.
    if (SettingsDialogHook()(deviceId, owner))
        return ReloadDevices();
    return 0;
}

uint32_t CTAPIApp::ConfigDialog(unsigned long deviceId, void* owner)
{
    if (SettingsDialogHook())
        return RunSettingsDialog(static_cast<int>(deviceId), owner);
    LogMsgLn("CTAPIApp::ConfigDialog - modem %lu: there is no configuration dialog here; the modems are set "
             "in the settings (%s)",
             deviceId, kModemsKey);
    return 0;
}

uint32_t CTAPIApp::ConfigProvider(void* owner)
{
    // -1 takes the place of a device index, as no single modem is meant.
    if (SettingsDialogHook())
        return RunSettingsDialog(-1, owner);
    LogMsgLn("CTAPIApp::ConfigProvider - there is no provider dialog here; the modems are set in the settings "
             "(%s)",
             kModemsKey);
    return 0;
}

// Needs the core lock: both the factory and info, a reference into the modem list, are guarded by
// it. The caller's pointer is set only on success.
uint32_t CTAPIApp::OpenSerial(const TAPIDeviceInfoTp& info, std::unique_ptr<sys::SerialLine>& serial)
{
    std::string path = sys::SerialDevicePath(info.device);
    std::unique_ptr<sys::SerialLine> line =
        m_SerialFactory ? m_SerialFactory() : std::make_unique<sys::TermiosLine>();
    sys::SerialSettings settings;
    settings.baud = info.baud;
    int error = line->Open(path);
    // Worked out before Configure runs, so errno values are sorted only for a failed open; a
    // failed Configure is reported as kLineErrOperationFailed.
    uint32_t lineErr = error != 0 ? OpenError(error) : comm::kLineErrOperationFailed;
    if (error == 0)
        error = line->Configure(settings);
    if (error != 0) {
        LogMsgLn("CTAPIApp::MakeCall(): lineOpen %s: %s", path.c_str(), std::strerror(error));
        return comm::MapLineErr(lineErr);
    }
    line->Purge(true, true); // nothing the last holder left behind
    serial = std::move(line);
    return 0;
}

uint32_t CTAPIApp::MakeCall(HLINE& line, unsigned long deviceId, const char* number)
{
    LogMsgLn(256, "CTAPIApp::MakeCall(): Started");
    // Stands before the core lock because Init takes that lock itself when it reads the modem
    // list.
    if (uint32_t rc = Init())
        return rc;
    std::lock_guard lock(m_Core->m_Lock);
    // A handle other than 0 would be overwritten, and its line could no longer be closed by the
    // caller.
    if (line != 0) {
        LogMsgLn("CTAPIApp::MakeCall(): 0x%X: the line handle is not 0", comm::kErrTapiGeneral);
        return comm::kErrTapiGeneral;
    }
    if (deviceId >= m_Devices.size() || !m_Devices[deviceId].valid)
        return comm::MapLineErr(kLineErrBadDeviceId);
    const TAPIDeviceInfoTp& info = m_Devices[deviceId];
    std::string dial;
    // A null number means waiting for a call. Otherwise prefix "0," and number "123" give
    // "ATD0,123".
    if (number) {
        if (uint32_t rc = comm::CheckDialString(info.dialPrefix, number))
            return rc;
        dial = "ATD" + info.dialPrefix + number;
    }
    std::unique_ptr<sys::SerialLine> serial;
    if (uint32_t rc = OpenSerial(info, serial))
        return rc;
    // Handle 0 stands for no line, so it is skipped when the counter comes round to it.
    if (m_NextLine == 0)
        ++m_NextLine;
    auto newLine = std::make_shared<CTAPILine>(m_NextLine++, std::move(serial));
    {
        std::lock_guard lineLock(newLine->m_Lock);
        newLine->m_DialCommand = dial;
        newLine->m_DialTimeoutMs = info.dialTimeoutMs;
        // The time starts before the init string goes out, as CheckDialTimeout counts that phase
        // for an outgoing call too.
        newLine->m_DialStart = sys::TickCount();
        newLine->m_LineState = number ? TLS_Opening : TLS_WaitingForCall;
        if (number) {
            newLine->m_PendingRequest = m_Core->m_NextRequest++;
            m_Core->m_Requests[newLine->m_PendingRequest] = newLine;
        }
        // With an init string the dial command has to wait: OnResult calls StartCall once the
        // modem answers OK. Without one the call starts at once.
        bool sent = info.init.empty() ? m_Core->StartCall(newLine) : Core::SendCommand(*newLine, info.init);
        if (!sent) {
            // The line is not in m_Lines yet, so the request entry and the device are all there is
            // to undo. The caller's handle stays 0.
            m_Core->m_Requests.erase(newLine->m_PendingRequest);
            newLine->m_Serial->Close();
            return comm::MapLineErr(comm::kLineErrOperationFailed);
        }
    }
    m_Core->m_Lines[newLine->Handle()] = newLine;
    line = newLine->Handle();
    // The event thread may be in an endless wait on the old set of descriptors; this makes it
    // build a new one with this line in it.
    m_Core->m_Wake->Set();
    return 0;
}

uint32_t CTAPIApp::CloseLine(HLINE& line, int& lineState, bool waitForReply)
{
    LogMsgLn(256, "CTAPIApp::CloseLine(): Started");
    if (line == 0)
        return comm::kErrTapiGeneral;
    // Must be declared above the lock guard: locals are destroyed in reverse order, so the device
    // is closed after the unlock and a slow close holds up no other caller.
    std::unique_ptr<sys::SerialLine> closing; // closed once the lock is let go
    std::lock_guard lock(m_Core->m_Lock);
    auto it = m_Core->m_Lines.find(line);
    // The event thread removes a line that hung up, so an unknown handle counts as closed and not
    // as an error.
    if (it == m_Core->m_Lines.end()) {
        LogMsgLn("CTAPIApp::CloseLine(): Line nicht mehr vorhanden");
        line = 0;
        lineState = TLS_Idle;
        return 0;
    }
    if (!waitForReply)
        LogMsgLn(256, "CTAPIApp::CloseLine():  Antwort nicht erwünscht");
    // The modem hangs up when DTR drops; the device is free on return.
    closing = m_Core->RemoveLocked(LinePtr(it->second));
    line = 0;
    lineState = TLS_Idle;
    return 0;
}

// The caller holds the core lock and passes a pointer of its own, for a reference into m_Lines
// would die with the erase below. The device is returned still open, so the caller chooses when it
// closes.
std::unique_ptr<sys::SerialLine> CTAPIApp::Core::RemoveLocked(const LinePtr& line)
{
    std::unique_ptr<sys::SerialLine> closing;
    {
        std::lock_guard lineLock(line->m_Lock);
        if (line->m_Serial->IsOpen()) {
            line->m_Serial->Purge(true, true); // so the close does not wait for output to drain
            line->m_Serial->DropModemLines(); // a pty has no modem lines: its close is the hang-up
        }
        // A fresh, unopened line takes the place of the device, so others that still hold this
        // line can test IsOpen without meeting a null pointer.
        closing = std::exchange(line->m_Serial, std::make_unique<sys::TermiosLine>());
        line->m_CommHandle = -1;
        line->m_LineState = TLS_Idle;
        m_Requests.erase(line->m_PendingRequest);
        m_Calls.erase(line->m_hCall);
        line->m_PendingRequest = 0;
        line->m_hCall = 0;
        line->m_CallOwned = false;
    }
    m_Lines.erase(line->Handle());
    // Wakes a port waiting on the line; its next GetLineState finds no such handle and reports
    // that as the result.
    line->Signal();
    // Lets the event thread drop the descriptor from its wait set. There is no wake event if the
    // thread was never started.
    if (m_Wake)
        m_Wake->Set();
    return closing;
}

uint32_t CTAPIApp::RemoveLine(HLINE line)
{
    std::unique_ptr<sys::SerialLine> closing; // closed once the lock is let go
    std::lock_guard lock(m_Core->m_Lock);
    auto it = m_Core->m_Lines.find(line);
    if (it != m_Core->m_Lines.end())
        closing = m_Core->RemoveLocked(LinePtr(it->second));
    return 0;
}

CTAPIApp::LinePtr CTAPIApp::FindByHandle(HLINE line)
{
    std::lock_guard lock(m_Core->m_Lock);
    auto it = m_Core->m_Lines.find(line);
    // The copied pointer keeps the line alive after the core lock is released, so callers go on
    // with the line lock alone.
    return it == m_Core->m_Lines.end() ? nullptr : it->second;
}

uint32_t CTAPIApp::GetLineState(HLINE line, int& state, uint32_t& result)
{
    LinePtr found = FindByHandle(line);
    if (!found) {
        // The missing line is reported through result, not through the return value, and state
        // keeps what the caller put there.
        result = comm::kErrTapiInvalLineHandle;
        return 0;
    }
    std::lock_guard lineLock(found->m_Lock);
    CheckDialTimeout(*found);
    state = found->m_LineState;
    result = found->m_EndResult;
    return 0;
}

void CTAPIApp::CheckDialTimeout(CTAPILine& line)
{
    using Phase = CTAPILine::Phase;
    // Needs the line lock. Waiting for a call has no time limit, and the init phase has one only
    // when a number is to be dialled.
    bool calling = line.m_Phase == Phase::Dialling || line.m_Phase == Phase::Answering ||
                   (line.m_Phase == Phase::Init && !line.m_DialCommand.empty());
    // With a start at 1000 and a limit of 60000 ms, tick 60999 is still in time and 61000 is not.
    // A limit of 0 means none.
    if (!calling || line.m_DialTimeoutMs == 0 || sys::TickCount() - line.m_DialStart < line.m_DialTimeoutMs)
        return;
    LogMsgLn("CTAPIApp::GetLineState(): the call has not connected after %u ms", line.m_DialTimeoutMs);
    // In this phase OnResult ignores a CONNECT that comes too late. No timer runs: the limit takes
    // effect when somebody asks for the state.
    line.m_Phase = Phase::Failed;
    line.SetEndResult(comm::MapDisconnectMode(comm::kDisconnectNoAnswer));
    line.Signal();
}

uint32_t CTAPIApp::GetCommHandle(HLINE line, intptr_t& handle)
{
    handle = -1;
    LinePtr found = FindByHandle(line);
    if (!found)
        return comm::kErrTapiGeneral;
    std::lock_guard lineLock(found->m_Lock);
    // It is -1 until Connected sets it and again after removal. The descriptor remains the line's,
    // so a caller that wants to keep it must duplicate it.
    handle = found->m_CommHandle;
    return handle < 0 ? comm::kErrTapiGeneral : 0;
}

uint32_t CTAPIApp::GetLineEvent(HLINE line, std::shared_ptr<sys::Event>& event)
{
    event.reset();
    LinePtr found = FindByHandle(line);
    if (!found)
        return comm::kErrTapiGeneral;
    event = found->Event();
    return 0;
}

uint32_t CTAPIApp::PurgeLine(HLINE line, bool tx, bool rx)
{
    LinePtr found = FindByHandle(line);
    if (!found)
        return comm::kErrTapiGeneral;
    std::lock_guard lineLock(found->m_Lock);
    if (!found->m_Serial->IsOpen())
        return comm::kErrTapiGeneral;
    // A failed purge has its own code, kErrFlush, which CTAPIPort::Flush tells apart from a line
    // that is already gone.
    if (int error = found->m_Serial->Purge(tx, rx)) {
        LogMsgLn("CTAPIApp::PurgeLine(): %s", std::strerror(error));
        return comm::kErrFlush;
    }
    return 0;
}

size_t CTAPIApp::LineCount()
{
    std::lock_guard lock(m_Core->m_Lock);
    return m_Core->m_Lines.size();
}
