// The process's dial-up object and its dial thread.
#include "Comm/DialUp.h"

#include "Comm/Port.h"
#include "Util/ErrText.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"

#include <algorithm>
#include <strings.h>

using namespace comm;

namespace {

constexpr ComponentID kRasComponent = 21;

struct Globals {
    std::mutex mutex;
    CRASAPI* instance = nullptr;
    bool failed = false;
    CRASAPI::BackendFactory factory;
};

Globals& G()
{
    static Globals* g = new Globals;
    return *g;
}

bool SameEntry(const std::string& a, const char* b) { return b && ::strcasecmp(a.c_str(), b) == 0; }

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
    delete instance;
}

void CRASAPI::SetBackendFactory(BackendFactory factory)
{
    Globals& g = G();
    std::lock_guard lock(g.mutex);
    g.factory = std::move(factory);
    g.failed = false;
}

CRASAPI::CRASAPI(std::unique_ptr<IDialUpBackend> backend) : m_Backend(std::move(backend)) {}

CRASAPI::~CRASAPI()
{
    if (!m_Thread.Stop(kThreadEndWaitMs))
        LogMsgLn("CRASAPI::~CRASAPI - failed to terminate RAS thread.");
}

bool CRASAPI::EntryExists(const char* entry)
{
    if (!entry || !*entry)
        return false;
    std::vector<std::string> entries;
    if (!m_Backend->EnumEntries(entries))
        return false;
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return SameEntry(e, entry); });
}

uint32_t CRASAPI::Dial(const char* entry)
{
    if (!entry || !*entry || !EntryExists(entry))
        return kErrRasNoEntry;
    std::lock_guard lock(m_Mutex);
    if (!m_ThreadStarted) {
        m_State = Idle;
        if (!m_Thread.Start([this](sys::Event& stop) { ThreadFct(stop); })) {
            LogMsgLn("CRASAPI::Dial - Failed to create thread");
            return kErrRasThread;
        }
        m_ThreadStarted = true;
    }
    if (m_Conn != 0 || m_State == DialRequested)
        return SameEntry(m_Entry, entry) ? 0 : kErrRasOtherEntry;
    m_Entry = entry;
    m_LastError = 0;
    m_State = DialRequested;
    m_WakeEvent.Set();
    return 0;
}

void CRASAPI::GetState(std::string& entry, int& state, uint32_t& error)
{
    std::lock_guard lock(m_Mutex);
    entry = m_Entry;
    state = m_State;
    error = m_LastError;
}

void CRASAPI::AddPort(CPort* port)
{
    {
        std::lock_guard lock(m_Mutex);
        if (std::find(m_Ports.begin(), m_Ports.end(), port) == m_Ports.end())
            m_Ports.push_back(port);
    }
    m_WakeEvent.Set();
}

void CRASAPI::RemovePort(CPort* port)
{
    std::lock_guard lock(m_Mutex);
    m_Ports.erase(std::remove(m_Ports.begin(), m_Ports.end(), port), m_Ports.end());
}

int CRASAPI::NrOfPorts()
{
    std::lock_guard lock(m_Mutex);
    return static_cast<int>(m_Ports.size());
}

void CRASAPI::ThreadFct(sys::Event& stop)
{
    uint32_t wait = kIdleWaitMs;
    for (;;) {
        sys::Event* events[2] = {&m_WakeEvent, &stop};
        if (wait != 0)
            sys::WaitAny(std::span<sys::Event* const>(events, 2), {}, wait);
        if (stop.IsSet())
            break;
        wait = Pass();
        ++m_Passes;
    }
    HangUpAtStop();
}

void CRASAPI::HangUpAtStop()
{
    uint64_t conn = 0;
    {
        std::lock_guard lock(m_Mutex);
        m_State = Ending;
        conn = m_Conn;
    }
    if (conn != 0) {
        m_Backend->HangUp(conn);
        uint32_t start = sys::TickCount();
        for (;;) {
            DialConnState state;
            uint32_t error = 0;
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

void CRASAPI::TellPorts()
{
    // Under the dial-up's lock; setting a port's event takes no port lock.
    for (CPort* port : m_Ports)
        port->TriggerPortEv(0);
}

uint32_t CRASAPI::RegisterRASError(uint32_t error)
{
    std::string text = m_Backend->ErrorText(error);
    if (text.size() > 256)
        text.resize(256);
    RegisterErrText(kRasComponent, static_cast<unsigned short>(error), text.c_str(), LANGUAGE_DEFAULT);
    return RasEC(error);
}

uint32_t CRASAPI::Pass()
{
    std::unique_lock lock(m_Mutex);
    int state = m_State;
    switch (state) {
    case Idle:
        m_Conn = 0;
        m_Entry.clear();
        return kIdleWaitMs;
    case DialRequested: {
        m_Conn = 0;
        m_NotifyError = 0;
        DialCredentials credentials = GetDialCredentials(m_Entry);
        uint64_t handle = 0;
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
    case Dialling:
    case Connected:
    case HangingUp: {
        DialConnState conn = DialConnState::Disconnected;
        uint32_t connError = 0;
        uint32_t rc = m_Conn != 0 ? m_Backend->GetConnectStatus(m_Conn, conn, connError)
                                  : IDialUpBackend::kInvalidHandle;
        uint32_t wait = state == Connected ? kConnectedWaitMs : kBusyWaitMs;
        if (rc == 0 && conn == DialConnState::Disconnected) {
            m_LastError = RegisterRASError(connError);
            m_State = Failed;
            return 0;
        }
        if (rc == IDialUpBackend::kInvalidHandle && state == HangingUp) {
            m_Conn = 0;
            m_State = Idle;
            return kIdleWaitMs;
        }
        if (rc == IDialUpBackend::kInvalidHandle && state == Dialling) {
            if (m_NotifyError.load() != 0) {
                m_LastError = m_NotifyError.load();
                m_Conn = 0;
                m_State = Failed;
                return 0;
            }
            return wait;
        }
        if (rc != 0 && state == Dialling) {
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
            lock.unlock();
            sys::SleepMs(kNobodyWaitingSleepMs);
            lock.lock();
            m_State = HangUpRequested;
            return 0;
        }
        if (state == Connected) {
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
        }
        return wait;
    }
    case HangUpRequested: {
        uint32_t rc = m_Conn != 0 ? m_Backend->HangUp(m_Conn) : IDialUpBackend::kInvalidHandle;
        if (rc == IDialUpBackend::kInvalidHandle) {
            m_Conn = 0;
            m_State = Idle;
            return kIdleWaitMs;
        }
        m_State = HangingUp;
        return kBusyWaitMs;
    }
    case Failed:
        TellPorts();
        m_State = m_Conn != 0 ? HangUpRequested : Idle;
        return 0;
    default:
        return kIdleWaitMs;
    }
}
