#pragma once
// Dial-up networking: one connection to a named entry at a time, dialled on a
// thread of its own for the TCP ports that name the entry, shared by them,
// and hung up 5 s after the last of them stopped using it.
//
// A dial that has not connected within the entry's dial time-out is hung up.
//
// The system side is a backend: the entries, dialling, the state of a
// connection and hanging up. The real one runs configured commands (pon and
// poff of ppp by default); tests install their own.
//
// Lock order: a port's lock before the dial-up's lock; the dial thread never
// takes a port's lock (it only sets port events).
#include "platform/sys/Thread.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CPort;

namespace sys {
class ProcessRunner;
}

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
// "User" (pirrel) and "Password" (vantu). The commands run through `runner`
// (null: the system's). Null when a command is not executable.
std::unique_ptr<IDialUpBackend> MakeCommandDialUpBackend(std::shared_ptr<sys::ProcessRunner> runner = nullptr);
// How long a hang-up waits for the hang-up command before it kills it.
inline constexpr uint32_t kHangUpCommandWaitMs = 10000;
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
    // The system's error with which a dial ends that has not connected
    // within the entry's dial time-out (Comm/DialTimeout.h); the waiting
    // ports' open jobs end with its code, RasEC(kDialTimedOut).
    static constexpr uint32_t kDialTimedOut = ETIMEDOUT;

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

    // Entry names compare without regard to case; a dial goes on with the
    // name as the backend lists it.
    bool EntryExists(const char* entry);
    uint32_t Dial(const char* entry);
    void GetState(std::string& entry, int& state, uint32_t& error);
    void AddPort(CPort* port);
    void RemovePort(CPort* port);
    // Makes the dial thread run its next pass now.
    void Wake();
    // Passes the dial thread has made (for tests).
    uint64_t Passes() const;
    int NrOfPorts();

private:
    // What the dial thread uses; the thread shares it, so a thread given up
    // on at destruction never touches freed memory.
    class Core;

    explicit CRASAPI(std::unique_ptr<IDialUpBackend> backend);

    std::shared_ptr<Core> m_Core;
    sys::Thread m_Thread; // started under the core's lock
    bool m_ThreadStarted = false;
};
