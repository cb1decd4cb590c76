// The process's dial-up object and its dial thread.
#include "Comm/DialUp.h"

#include "Comm/DialTimeout.h"
#include "Comm/Port.h"
#include "Util/ErrText.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Event.h"
#include "platform/sys/Wait.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <strings.h>

using namespace comm;

namespace {

// Runs the process's single dial-up connection on its own thread. Dial only records a request and
// wakes that thread, which walks a state machine pass by pass: DialRequested, Dialling, Connected,
// HangUpRequested, HangingUp and back to Idle, with Failed as the way out for errors. Registered
// ports keep a connection up and have their event triggered when it connects or fails; once none
// has been registered for a while, the line is hung up. The API object and the thread share the
// Core, whose mutex guards the state, entry, handle, ports and last error.
constexpr ComponentID kRasComponent = 21;

struct Globals {
    std::mutex mutex;
    CRASAPI* instance = nullptr;
    bool failed = false;
    CRASAPI::BackendFactory factory;
};

Globals& G()
{
    // Allocated once and not deleted, so the mutex stays usable while other static objects are
    // destroyed at process exit.
    static Globals* g = new Globals;
    return *g;
}

// Slice of the wait for the dial thread's end, so that the wait runs on
// the process's clock.
constexpr uint32_t kEndPollMs = 100;

} // namespace

uint32_t CRASAPI::GetInstance(CRASAPI*& instance)
{
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    instance = g.instance;
    if (instance)
        return 0;
    if (g.failed)
        return kErrRasNoBackend;
    std::unique_ptr<IDialUpBackend> backend = g.factory ? g.factory() : MakeCommandDialUpBackend();
    if (!backend) {
        LogMsgLn("CRASAPI::GetInstance - Failed to load the dial-up backend");
        // The failure is remembered: later calls return the error without trying the factory
        // again, until SetBackendFactory clears the flag.
        g.failed = true;
        return kErrRasNoBackend;
    }
    g.instance = new CRASAPI(std::move(backend));
    instance = g.instance;
    return 0;
}

void CRASAPI::ReleaseAPI()
{
    CRASAPI* instance = nullptr;
    {
        Globals& g = G();
        std::lock_guard lock(g.mutex);
        instance = g.instance;
        g.instance = nullptr;
    }
    // Deleted after the global mutex is released, because the destructor may wait for the dial
    // thread. GetInstance hands out a plain pointer, so nobody may still be using it at this
    // point.
    delete instance;
}

void CRASAPI::SetBackendFactory(BackendFactory factory)
{
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    // Takes effect when the next instance is made; an existing one keeps the backend it was built
    // with.
    g.factory = std::move(factory);
    g.failed = false;
}

class CRASAPI::Core {
public:
    explicit Core(std::unique_ptr<IDialUpBackend> backend) : m_Backend(std::move(backend)) {}

    // The entry's name as the backend lists it: the same name, else one
    // that differs only in case; empty when there is none.
    std::string FindEntry(const char* entry);
    void ThreadFct(sys::Event& stop);
    // Asks the dial thread to end and waits up to `timeoutMs` on the
    // process's clock until it has.
    bool StopAndWait(uint32_t timeoutMs);

    std::unique_ptr<IDialUpBackend> m_Backend;
    std::mutex m_Mutex;
    // Changed by callers only without a connection; with one, only by the
    // dial thread.
    int m_State = Idle;
    std::string m_Entry;
    // Backend handle of the current connection; 0 means there is none.
    uint64_t m_Conn = 0;
    std::vector<CPort*> m_Ports;
    uint32_t m_IdleStart = 0;
    // Tells whether m_IdleStart is in use, since 0 could also be a real tick count.
    bool m_IdleTiming = false;
    uint32_t m_LastError = 0;
    // When the dial began and how long it may take to connect.
    uint32_t m_DialStart = 0;
    uint32_t m_DialTimeoutMs = 0;
    // Error from the dial callback, already registered and mapped; 0 while there is none. It is
    // atomic because the callback stores it without m_Mutex.
    std::atomic<uint32_t> m_NotifyError{0};
    sys::Event m_WakeEvent{false, false};
    std::atomic<uint64_t> m_Passes{0};

private:
    // One pass; the wait before the next.
    uint32_t Pass();
    uint32_t PassDial();
    // Takes the lock object because it releases the mutex during the pause that follows a connect
    // nobody is waiting for.
    uint32_t PassStatus(std::unique_lock<std::mutex>& lock, int state);
    uint32_t PassConnected();
    uint32_t PassHangUp(std::unique_lock<std::mutex>& lock);
    // The dial has not connected within its time-out: it fails (and is hung up).
    uint32_t EndDialByTimeOut();
    void TellPorts();
    uint32_t RegisterRASError(uint32_t error);
    void HangUpAtStop();

    sys::Event m_Stop{true, false};
    sys::Event m_Ended{true, false};
};

CRASAPI::CRASAPI(std::unique_ptr<IDialUpBackend> backend) : m_Core(std::make_shared<Core>(std::move(backend))) {}

CRASAPI::~CRASAPI()
{
    // The first Dial starts the thread, so without one there is no connection to hang up.
    if (!m_ThreadStarted)
        return;
    if (m_Core->StopAndWait(kThreadEndWaitMs)) {
        // The thread has already signalled its end, so only its return is left to wait for.
        m_Thread.Stop(sys::kInfinite);
        return;
    }
    // A hang stays a hang: the thread keeps the core it still uses.
    LogMsgLn("CRASAPI::~CRASAPI - failed to terminate RAS thread.");
    m_Thread.Stop(0);
}

bool CRASAPI::EntryExists(const char* entry) { return !m_Core->FindEntry(entry).empty(); }

// Returns once the request is recorded: 0 means accepted, not connected. The outcome shows up
// later in GetState and through the ports' events.
uint32_t CRASAPI::Dial(const char* entry)
{
    std::string name = m_Core->FindEntry(entry);
    if (name.empty())
        return kErrRasNoEntry;
    Core& core = *m_Core;
    std::lock_guard lock(core.m_Mutex);
    if (!m_ThreadStarted) {
        core.m_State = Idle;
        // The lambda holds its own shared_ptr, which keeps the core alive for as long as the
        // thread runs, even if the destructor gives up waiting.
        if (!m_Thread.Start([shared = m_Core](sys::Event& stop) { shared->ThreadFct(stop); })) {
            LogMsgLn("CRASAPI::Dial - Failed to create thread");
            return kErrRasThread;
        }
        m_ThreadStarted = true;
    }
    // The handle stays 0 until the backend has taken the dial, hence the extra test for
    // DialRequested. Asking again for the same entry succeeds without a second dial; a different
    // entry is refused.
    if (core.m_Conn != 0 || core.m_State == DialRequested)
        return core.m_Entry == name ? 0 : kErrRasOtherEntry;
    core.m_Entry = name;
    core.m_LastError = 0;
    core.m_State = DialRequested;
    core.m_WakeEvent.Set();
    return 0;
}

void CRASAPI::GetState(std::string& entry, int& state, uint32_t& error)
{
    // One lock for all three values, so the error and state belong to the entry returned with
    // them.
    std::lock_guard lock(m_Core->m_Mutex);
    entry = m_Core->m_Entry;
    state = m_Core->m_State;
    error = m_Core->m_LastError;
}

void CRASAPI::AddPort(CPort* port)
{
    {
        std::lock_guard lock(m_Core->m_Mutex);
        std::vector<CPort*>& ports = m_Core->m_Ports;
        // A port is held once however often it is added, so a single RemovePort is enough.
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
    }
    // Ends the thread's current wait, so that a connected line notices the port at once and stops
    // its idle timing.
    m_Core->m_WakeEvent.Set();
}

// Ports are told under this same lock, so after the return the dial thread no longer touches the
// port. A port has to be removed before it is destroyed.
void CRASAPI::RemovePort(CPort* port)
{
    std::lock_guard lock(m_Core->m_Mutex);
    std::vector<CPort*>& ports = m_Core->m_Ports;
    ports.erase(std::remove(ports.begin(), ports.end(), port), ports.end());
}

int CRASAPI::NrOfPorts()
{
    std::lock_guard lock(m_Core->m_Mutex);
    return static_cast<int>(m_Core->m_Ports.size());
}

void CRASAPI::Wake() { m_Core->m_WakeEvent.Set(); }

uint64_t CRASAPI::Passes() const { return m_Core->m_Passes.load(); }

std::string CRASAPI::Core::FindEntry(const char* entry)
{
    std::vector<std::string> entries;
    if (!entry || !*entry || !m_Backend->EnumEntries(entries))
        return {};
    std::string found;
    for (const std::string& e : entries) {
        // An exact match wins over an earlier one that differs in case: with "OFFICE" and "Office"
        // listed in that order, "Office" yields the second.
        if (e == entry)
            return e;
        if (found.empty() && ::strcasecmp(e.c_str(), entry) == 0)
            found = e;
    }
    return found;
}

bool CRASAPI::Core::StopAndWait(uint32_t timeoutMs)
{
    m_Stop.Set();
    uint32_t start = sys::TickCount();
    while (!m_Ended.Wait(kEndPollMs)) {
        // Checked after each slice, so the limit is noticed late by up to a slice: with 250 ms it
        // is seen after the third slice, at about 300 ms.
        if (sys::TickCount() - start >= timeoutMs)
            return false;
    }
    return true;
}

void CRASAPI::Core::ThreadFct(sys::Event& stop)
{
    uint32_t wait = kIdleWaitMs;
    for (;;) {
        // A wait of 0 goes straight to the next pass, which lets follow-up states such as Failed
        // be handled without delay. The stop events are still checked in between.
        if (wait != 0)
            sys::WaitAny({&m_WakeEvent, &stop, &m_Stop}, {}, wait);
        if (stop.IsSet() || m_Stop.IsSet())
            break;
        wait = Pass();
        ++m_Passes;
    }
    HangUpAtStop();
    // Set last, because StopAndWait takes it as the sign that the hang-up is over and the thread
    // has finished with the backend.
    m_Ended.Set();
}

void CRASAPI::Core::HangUpAtStop()
{
    uint64_t conn = 0;
    {
        std::lock_guard lock(m_Mutex);
        m_State = Ending;
        // The handle is copied out so that the hang-up and the polling run without the lock and do
        // not block GetState or RemovePort.
        conn = m_Conn;
    }
    if (conn != 0) {
        m_Backend->HangUp(conn);
        uint32_t start = sys::TickCount();
        for (;;) {
            DialConnState state;
            uint32_t error = 0;
            // An invalid handle means the connection is gone. Until then the status is polled, for
            // at most about kStopHangUpWaitMs.
            if (m_Backend->GetConnectStatus(conn, state, error) == IDialUpBackend::kInvalidHandle)
                break;
            if (sys::TickCount() - start >= kStopHangUpWaitMs)
                break;
            sys::SleepMs(kStopPollMs);
        }
    }
    std::lock_guard lock(m_Mutex);
    m_Conn = 0;
    m_State = Ended;
}

void CRASAPI::Core::TellPorts()
{
    // Under the dial-up's lock; setting a port's event takes no port lock.
    for (CPort* port : m_Ports)
        port->TriggerPortEv(0);
}

// Registers the backend's text for the error, cut to 256 characters, and returns the code as
// mapped by RasEC, the form GetState reports. It does not take m_Mutex, so the dial callback can
// use it while the dial thread holds that lock.
uint32_t CRASAPI::Core::RegisterRASError(uint32_t error)
{
    std::string text = m_Backend->ErrorText(error);
    if (text.size() > 256)
        text.resize(256);
    RegisterErrText(kRasComponent, static_cast<unsigned short>(error), text.c_str(), LANGUAGE_DEFAULT);
    return RasEC(error);
}

// Performs one step under m_Mutex and returns the milliseconds to wait before the next, 0 for at
// once.
uint32_t CRASAPI::Core::Pass()
{
    std::unique_lock lock(m_Mutex);
    int state = m_State;
    switch (state) {
    case Idle:
        m_Conn = 0;
        // m_LastError is left alone, so GetState can still tell why a dial failed after the state
        // is back to Idle.
        m_Entry.clear();
        return kIdleWaitMs;
    case DialRequested:
        return PassDial();
    case Dialling:
    case Connected:
    case HangingUp:
        return PassStatus(lock, state);
    case HangUpRequested:
        return PassHangUp(lock);
    case Failed:
        TellPorts();
        // A failed dial whose handle is still set must be hung up first; with a handle of 0 there
        // is nothing left to close.
        m_State = m_Conn != 0 ? HangUpRequested : Idle;
        return 0;
    default:
        return kIdleWaitMs;
    }
}

uint32_t CRASAPI::Core::PassDial()
{
    m_Conn = 0;
    // Cleared before the backend call, so that an error reported while Dial is still running is
    // kept.
    m_NotifyError = 0;
    DialCredentials credentials = GetDialCredentials(m_Entry);
    m_DialTimeoutMs = GetDialUpTimeoutMs(m_Entry);
    // Taken before the backend call, so the time spent inside it counts towards the time-out.
    m_DialStart = sys::TickCount();
    uint64_t handle = 0;
    // The callback only stores an error and wakes the thread. It must not take m_Mutex, which is
    // held here during the call.
    uint32_t rc = m_Backend->Dial(m_Entry, credentials,
                                  [this](uint32_t error) {
                                      if (error != 0)
                                          m_NotifyError = RegisterRASError(error);
                                      m_WakeEvent.Set();
                                  },
                                  handle);
    if (rc != 0) {
        m_LastError = RegisterRASError(rc);
        m_State = Failed;
        return 0;
    }
    m_Conn = handle;
    m_State = Dialling;
    return kBusyWaitMs;
}

// Polls the backend for the three states that can have an open connection. The order of the checks
// matters: a reported disconnect comes first, then the dial time-out. An invalid handle then
// depends on the state: finished when HangingUp, undecided when Dialling, lost when Connected.
uint32_t CRASAPI::Core::PassStatus(std::unique_lock<std::mutex>& lock, int state)
{
    DialConnState conn = DialConnState::Disconnected;
    uint32_t connError = 0;
    uint32_t rc = m_Conn != 0 ? m_Backend->GetConnectStatus(m_Conn, conn, connError) : IDialUpBackend::kInvalidHandle;
    uint32_t wait = state == Connected ? kConnectedWaitMs : kBusyWaitMs;
    if (rc == 0 && conn == DialConnState::Disconnected) {
        m_LastError = RegisterRASError(connError);
        m_State = Failed;
        return 0;
    }
    // A dial that has just connected or has reported its own error is exempt, so the time-out does
    // not hide the real result. With 60000 ms, a dial begun at tick 1000 times out at tick 61000,
    // not at 60999.
    if (state == Dialling && !(rc == 0 && conn == DialConnState::Connected) && m_NotifyError.load() == 0 &&
        sys::TickCount() - m_DialStart >= m_DialTimeoutMs)
        return EndDialByTimeOut();
    if (rc == IDialUpBackend::kInvalidHandle && state == HangingUp) {
        m_Conn = 0;
        m_State = Idle;
        return kIdleWaitMs;
    }
    if (rc == IDialUpBackend::kInvalidHandle && state == Dialling) {
        // Only an error from the callback proves that the dial failed; without one the handle is
        // polled again until the time-out. The handle is already invalid, so it is zeroed and
        // Failed leads to Idle without a hang-up.
        if (m_NotifyError.load() != 0) {
            m_LastError = m_NotifyError.load();
            m_Conn = 0;
            m_State = Failed;
            return 0;
        }
        return wait;
    }
    if (rc != 0 && state == Dialling) {
        // The handle is kept here, so the Failed pass goes on to hang up.
        m_LastError = kErrRasStatus;
        m_State = Failed;
        return 0;
    }
    if (rc != 0 && state == Connected) {
        // The connection went away without a disconnect state.
        m_Conn = 0;
        m_LastError = RegisterRASError(rc);
        m_State = Failed;
        return 0;
    }
    if (state == Dialling && conn == DialConnState::Connected) {
        m_State = Connected;
        m_NotifyError = 0;
        m_LastError = 0;
        m_IdleTiming = false;
        if (!m_Ports.empty()) {
            TellPorts();
            return kConnectedWaitMs;
        }
        // Callers are not blocked during the pause. As m_Conn is set, Dial cannot change the state
        // meanwhile.
        lock.unlock();
        sys::SleepMs(kNobodyWaitingSleepMs);
        lock.lock();
        m_State = HangUpRequested;
        return 0;
    }
    if (state == Connected)
        return PassConnected();
    return wait;
}

// The idle period starts with the first pass that finds no port, and a pass that finds one cancels
// it. The hang-up is requested once kHangUpDelayMs have gone by.
uint32_t CRASAPI::Core::PassConnected()
{
    if (!m_Ports.empty()) {
        m_IdleTiming = false;
    } else if (!m_IdleTiming) {
        m_IdleTiming = true;
        m_IdleStart = sys::TickCount();
    } else if (sys::TickCount() - m_IdleStart >= kHangUpDelayMs) {
        m_IdleTiming = false;
        m_State = HangUpRequested;
        return 0;
    }
    return kConnectedWaitMs;
}

uint32_t CRASAPI::Core::PassHangUp(std::unique_lock<std::mutex>& lock)
{
    uint64_t conn = m_Conn;
    uint32_t rc = IDialUpBackend::kInvalidHandle;
    if (conn != 0) {
        // The hang-up waits for the system: not under the lock. With a
        // connection, nobody but this thread changes the state meanwhile.
        lock.unlock();
        rc = m_Backend->HangUp(conn);
        lock.lock();
    }
    // No handle, or one the system no longer knows, needs no further polling. Otherwise HangingUp
    // lets PassStatus poll until the handle turns invalid.
    if (rc == IDialUpBackend::kInvalidHandle) {
        m_Conn = 0;
        m_State = Idle;
        return kIdleWaitMs;
    }
    m_State = HangingUp;
    return kBusyWaitMs;
}

uint32_t CRASAPI::Core::EndDialByTimeOut()
{
    LogMsgLn("CRASAPI::Dial - %s: not connected within %u ms; hanging up.", m_Entry.c_str(), m_DialTimeoutMs);
    m_LastError = RegisterRASError(kDialTimedOut);
    // m_Conn stays set, which makes the Failed pass request the hang-up after telling the ports.
    m_State = Failed;
    return 0;
}
