#pragma once
// Dial-up networking: one connection to a named entry at a time, dialled on a
// thread of its own for the TCP ports that name the entry, shared by them,
// and hung up 5 s after the last of them stopped using it.
//
// The system side is a backend: the entries, dialling, the state of a
// connection and hanging up. The real one runs configured commands (pon and
// poff of ppp by default); tests install their own.
//
// Lock order: a port's lock before the dial-up's lock; the dial thread never
// takes a port's lock (it only sets port events).
#include "platform/sys/Event.h"
#include "platform/sys/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CPort;

namespace comm {
// Result codes of component 21 (CommRAS).
inline constexpr uint32_t kErrRasNoBackend = 0x150001;
inline constexpr uint32_t kErrRasNoEntry = 0x150002;
inline constexpr uint32_t kErrRasThread = 0x150003;
inline constexpr uint32_t kErrRasOtherEntry = 0x150004;
inline constexpr uint32_t kErrRasStatus = 0x150005;
inline constexpr uint32_t RasEC(uint32_t n) { return 0x150000 + (n & 0xFFFF); }
} // namespace comm

struct DialCredentials {
    std::string user;
    // Never logged.
    std::string password;
};

enum class DialConnState { Connecting, Connected, Disconnected };

class IDialUpBackend {
public:
    // The system's "invalid handle" error: the connection is gone.
    static constexpr uint32_t kInvalidHandle = 6;
    // Called with a dial error while a dial is under way (any thread).
    using NotifyFct = std::function<void(uint32_t error)>;

    virtual ~IDialUpBackend() = default;
    // The names of the entries; false when they cannot be listed.
    virtual bool EnumEntries(std::vector<std::string>& entries) = 0;
    // Starts dialling: 0 and a nonzero handle, or the system's error.
    virtual uint32_t Dial(const std::string& entry, const DialCredentials& credentials, NotifyFct notify,
                          uint64_t& handle) = 0;
    // 0 with the state (and its error for a disconnected one), or an error
    // (kInvalidHandle once the connection is gone).
    virtual uint32_t GetConnectStatus(uint64_t handle, DialConnState& state, uint32_t& error) = 0;
    virtual uint32_t HangUp(uint64_t handle) = 0;
    virtual std::string ErrorText(uint32_t error) = 0;
};

// The backend of this system: commands run without a shell. Settings under
// "SOFTWARE\Valdrin\Zel\DialUp" (machine): "DialCommand" (/usr/bin/pon),
// "HangUpCommand" (/usr/bin/poff), "EntriesDir" (/etc/ppp/peers: one file per
// entry), "StateDir" (/run: "ppp-<entry>.pid" of a link that is up). The
// credentials of an entry under "SOFTWARE\Valdrin\Zel\DialUp\<entry>":
// "User" (pirrel) and "Password" (vantu).
std::unique_ptr<IDialUpBackend> MakeCommandDialUpBackend();
// The credentials of an entry from its settings.
DialCredentials GetDialCredentials(const std::string& entry);

class CRASAPI {
public:
    enum DialState : int {
        Idle = 1,
        DialRequested = 2,
        Dialling = 3,
        Connected = 4,
        HangUpRequested = 5,
        HangingUp = 6,
        Failed = 7,
        Ending = 8,
        Ended = 9,
    };
    // Waits of the dial thread after a pass, by the state it began in.
    static constexpr uint32_t kIdleWaitMs = 30000;
    static constexpr uint32_t kBusyWaitMs = 500;
    static constexpr uint32_t kConnectedWaitMs = 2000;
    // Hang-up after the last port left.
    static constexpr uint32_t kHangUpDelayMs = 5000;
    static constexpr uint32_t kNobodyWaitingSleepMs = 200;
    static constexpr uint32_t kStopHangUpWaitMs = 10000;
    static constexpr uint32_t kStopPollMs = 333;
    static constexpr uint32_t kThreadEndWaitMs = 60000;

    using BackendFactory = std::function<std::unique_ptr<IDialUpBackend>()>;

    // The instance, made with the backend on first call; 0x150001 when there
    // is no backend (also every later call).
    static uint32_t GetInstance(CRASAPI*& instance);
    static void ReleaseAPI();
    // Replaces the backend factory (null: the command backend) and forgets
    // an earlier failure to make one. For tests; call with no instance.
    static void SetBackendFactory(BackendFactory factory);

    ~CRASAPI();
    CRASAPI(const CRASAPI&) = delete;
    CRASAPI& operator=(const CRASAPI&) = delete;

    // Entry names compare without regard to case.
    bool EntryExists(const char* entry);
    uint32_t Dial(const char* entry);
    void GetState(std::string& entry, int& state, uint32_t& error);
    void AddPort(CPort* port);
    void RemovePort(CPort* port);
    // Makes the dial thread run its next pass now.
    void Wake() { m_WakeEvent.Set(); }
    // Passes the dial thread has made (for tests).
    uint64_t Passes() const { return m_Passes.load(); }
    int NrOfPorts();

private:
    explicit CRASAPI(std::unique_ptr<IDialUpBackend> backend);

    void ThreadFct(sys::Event& stop);
    // One pass; the wait before the next.
    uint32_t Pass();
    void PassStatus(int state);
    void TellPorts();
    uint32_t RegisterRASError(uint32_t error);
    void HangUpAtStop();

    std::unique_ptr<IDialUpBackend> m_Backend;
    std::mutex m_Mutex;
    int m_State = Idle;
    std::string m_Entry;
    uint64_t m_Conn = 0;
    std::vector<CPort*> m_Ports;
    uint32_t m_IdleStart = 0;
    bool m_IdleTiming = false;
    uint32_t m_LastError = 0;
    std::atomic<uint32_t> m_NotifyError{0};
    sys::Event m_WakeEvent{false, false};
    sys::Thread m_Thread;
    bool m_ThreadStarted = false;
    std::atomic<uint64_t> m_Passes{0};
};
