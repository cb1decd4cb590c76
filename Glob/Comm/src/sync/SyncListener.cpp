// The UDP listener that sets the PC clock from another PC's requests.
#include "Comm/ClockSync.h"

#include "Comm/CommResults.h"
#include "Comm/DLSocket.h"
#include "Comm/PeerAllowList.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "platform/sys/IpAddress.h"
#include "platform/sys/Settings.h"
#include "platform/sys/Thread.h"
#include "platform/sys/Wait.h"

#include <memory>
#include <mutex>
#include <string>

using namespace comm;
using std::chrono::system_clock;

namespace {

// Takes clock requests over UDP and sets the PC clock from those that pass the checks.
// CreateSyncThread reads the settings, binds a socket and starts a thread; there ListenerLoop
// waits for a datagram or the stop event and hands what it receives to HandleDatagram. The
// settings are copied into the thread at its start, so a later change needs a stop and a new
// start. The mutex in Listener guards the thread pointer that the create, destroy and query calls
// share.
struct ListenerSettings {
    bool enabled = false;
    sys::IpAddress bindAddress;
    std::string allowedSenders;
    long long maxStepSeconds = kSyncDefaultMaxStepSeconds;
};

// False when a value is there but cannot be used.
bool ReadSettings(ListenerSettings& settings)
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kClockSyncKey);
    auto text = [&](const char* name, const char* dflt) {
        // An empty value counts as a missing one, so clearing the sender list brings back the
        // default list, not an empty one.
        auto value = key ? key->GetString(name) : std::nullopt;
        return value && !value->empty() ? *value : std::string(dflt);
    };
    auto listen = key ? key->GetInt(kSyncListenValue) : std::nullopt;
    // Only the number 1 turns the listener on; a missing key, a missing value or any other number
    // leaves it off.
    settings.enabled = listen && *listen == 1;
    settings.allowedSenders = text(kSyncAllowedSendersValue, kSyncDefaultAllowedSenders);
    std::string bind = text(kSyncBindAddressValue, kSyncDefaultBindAddress);
    // Parsed even when the listener is off, so a bad address is reported before the disabled state
    // is.
    if (!sys::ParseIpAddress(bind, settings.bindAddress)) {
        LogMsgLn("CreateSyncThread - bind address \"%s\" is no IP address.", bind.c_str());
        return false;
    }
    // A missing value keeps the default limit, but one that is no number or is negative stops the
    // start, so a typing error does not quietly become the default.
    if (key && key->GetString(kSyncMaxStepValue)) {
        auto step = key->GetInt(kSyncMaxStepValue);
        if (!step || *step < 0) {
            LogMsgLn("CreateSyncThread - \"%s\" is no number of seconds.", kSyncMaxStepValue);
            return false;
        }
        settings.maxStepSeconds = *step;
    }
    return true;
}

// One datagram from `from`: sets the clock when it is a valid request from
// an allowed sender within the step limit.
void HandleDatagram(const ListenerSettings& settings, const unsigned char* data, uint32_t length,
                    const sys::SocketAddress& from)
{
    const sys::IpAddress peer = from.Ip();
    const std::string sender = sys::IpText(peer);
    // The sender is checked before the content, so bytes from a refused address are not decoded.
    if (!PeerAllowed(settings.allowedSenders, peer)) {
        LogMsgLn("SyncThread - request from %s refused: sender not allowed.", sender.c_str());
        return;
    }
    system_clock::time_point utc;
    if (!DecodeSyncRequest(data, length, utc)) {
        LogMsgLn("Illegal SyncRequest rcvd.");
        return;
    }
    auto step = utc - sys::GetClock().Now();
    // The limit holds in both directions, so the step is made positive before it is compared.
    if (step < system_clock::duration::zero())
        step = -step;
    // The comparison uses the full resolution while the log text drops the fraction: with a limit
    // of 60, a step of exactly 60 s passes and one of 60.5 s is refused but logged as 60 s.
    if (step > std::chrono::seconds(settings.maxStepSeconds)) {
        LogMsgLn("SyncThread - request from %s refused: step of %lld s above the limit of %lld s.",
                 sender.c_str(), static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(step).count()),
                 settings.maxStepSeconds);
        return;
    }
    std::string source = "SyncRequest of " + sender;
    if (SetPCClock(utc, source.c_str()) != 0)
        LogMsgLn("Failed to set system time.");
}

void ListenerLoop(CDLSocket& socket, const ListenerSettings& settings, sys::Event& stop)
{
    unsigned char buffer[kSyncMaxDatagram];
    for (;;) {
        uint32_t w = sys::WaitAny({&stop}, {sys::WaitFd{socket.Handle(), sys::kFdReadable}}, sys::kInfinite);
        // Result 1 is the socket, which follows the single event at 0. The second test lets a stop
        // win when both are ready, so steady traffic cannot keep the thread alive.
        if (w != 1 || stop.IsSet())
            return;
        int got = 0;
        sys::SocketAddress from;
        int error = socket.recvfrom(buffer, sizeof buffer, got, from);
        // These errors leave no datagram to handle but the socket is still usable, so the loop
        // goes back to waiting.
        if (error == wsa::kEWOULDBLOCK || error == wsa::kEINTR || error == wsa::kECONNREFUSED)
            continue;
        if (error != 0) {
            LogSocketError("recvfrom", error, "the synchronization thread ends");
            return;
        }
        HandleDatagram(settings, buffer, static_cast<uint32_t>(got), from);
    }
}

struct Listener {
    std::mutex mutex;
    std::unique_ptr<sys::Thread> thread;
};

Listener& TheListener()
{
    // Never deleted, so the mutex stays valid for calls made while static objects are being
    // destroyed at process exit.
    static Listener* listener = new Listener;
    return *listener;
}

} // namespace

uint32_t CreateSyncThread()
{
    Listener& l = TheListener();
    // Held through the whole start, so two simultaneous callers cannot both find no thread and
    // start one each.
    std::lock_guard lock(l.mutex);
    // A thread that ended by itself after a socket error does not block a new start; its object is
    // replaced below.
    if (l.thread && l.thread->Running())
        return kErrState;
    ListenerSettings settings;
    if (!ReadSettings(settings))
        return kErrSyncThreadStart;
    if (!settings.enabled) {
        LogMsgLn("Failed to start synchronization thread - the listener is off (\"%s\" of %s).",
                 kSyncListenValue, kClockSyncKey);
        return kErrSyncThreadStart;
    }
    // The thread owns its socket: it may outlive a stop that gave up on it.
    auto socket = std::make_shared<CDLSocket>();
    // The address family of the socket must match the bind address. If the service port cannot be
    // bound, the default port is tried on the same socket.
    if (socket->Init(CDLSocket::kDatagram, settings.bindAddress.v6) != 0 ||
        (socket->bind(SyncUdpPort(), settings.bindAddress) != 0 &&
         socket->bind(kSyncDefaultPort, settings.bindAddress) != 0)) {
        LogMsgLn("Failed to start synchronization thread - bind() failed.");
        return kErrSyncThreadStart;
    }
    // Without this, a wake-up with no datagram behind it would block in recvfrom, where the stop
    // event is not seen.
    if (socket->Hold()->SetNonBlocking() != 0) {
        LogMsgLn("Failed to start synchronization thread - EventSelect() failed.");
        return kErrSyncThreadStart;
    }
    auto thread = std::make_unique<sys::Thread>();
    bool started = thread->Start([socket, settings](sys::Event& stop) {
        // The requested time is applied without correcting for delay, so any wait before this
        // thread runs makes the clock late; hence the high priority, with normal as the fallback.
        if (!sys::SetCurrentThreadPriority(sys::ThreadPriority::Highest))
            sys::SetCurrentThreadPriority(sys::ThreadPriority::Normal);
        ListenerLoop(*socket, settings, stop);
    });
    if (!started) {
        LogMsgLn("Failed to start synchronization thread - no thread.");
        return kErrSyncThreadStart;
    }
    l.thread = std::move(thread);
    LogMsgLn("SyncThread - listening on %s:%u.", sys::IpText(settings.bindAddress).c_str(), SyncUdpPort());
    return 0;
}

void DestroySyncThread()
{
    std::unique_ptr<sys::Thread> thread;
    {
        Listener& l = TheListener();
        std::lock_guard lock(l.mutex);
        // Taken out under the lock but stopped after it, so other calls do not wait up to
        // kSyncThreadStopMs. A second call finds null and does nothing.
        thread.swap(l.thread);
    }
    if (thread && !thread->Stop(kSyncThreadStopMs))
        LogMsgLn("DestroySyncThread - the listener did not end in time.");
}

bool SyncThreadRunning()
{
    Listener& l = TheListener();
    std::lock_guard lock(l.mutex);
    // The pointer alone is not enough: it stays set after the loop has ended on a socket error.
    return l.thread && l.thread->Running();
}
