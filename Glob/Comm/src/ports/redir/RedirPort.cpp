// The redirector port: the service port, the start of the local
// communication server, and the callers it serves.
#include "Comm/RedirPort.h"

#include "Comm/CommResults.h"
#include "Comm/PeerAllowList.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "platform/sys/CommandLine.h"
#include "platform/sys/LockFile.h"
#include "platform/sys/Process.h"
#include "platform/sys/RuntimeDir.h"
#include "platform/sys/Settings.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

using namespace comm;

namespace {

std::atomic<unsigned short> g_RedirServiceID{0};

// Servers this process started. They are meant to outlive the process, so
// they are never killed here; one that has ended is reaped at the next start.
struct StartedServers {
    std::mutex mutex;
    std::vector<std::unique_ptr<sys::Process>> processes;

    void Add(std::unique_ptr<sys::Process> process)
    {
        std::lock_guard lock(mutex);
        processes.erase(std::remove_if(processes.begin(), processes.end(),
                                       [](const auto& p) {
                                           int code = 0;
                                           return p->Ended(code);
                                       }),
                        processes.end());
        processes.push_back(std::move(process));
    }
};

StartedServers& Started()
{
    // Never destroyed: its destructor would kill the servers at exit.
    static auto* started = new StartedServers;
    return *started;
}

} // namespace

CRedirPort::CRedirPort() : m_Runner(std::make_shared<sys::SpawnRunner>()) {}

CRedirPort::~CRedirPort() { Destroy(); }

uint32_t CRedirPort::RegisterClass() { return RegisterPortClass("CREDIRPORT", &CRedirPort::Create); }

void CRedirPort::SetProcessRunner(std::shared_ptr<sys::ProcessRunner> runner)
{
    m_Runner = runner ? std::move(runner) : std::make_shared<sys::SpawnRunner>();
}

unsigned short CRedirPort::GetRedirServiceID() { return g_RedirServiceID.load(); }

void CRedirPort::SetRedirServiceID(unsigned short port) { g_RedirServiceID.store(port); }

uint32_t CRedirPort::Init(const char* cfg)
{
    if (uint32_t rc = TakeConfig(cfg))
        return rc;
    uint32_t remote = 0;
    m_Config.ParseDWORD("UseRemoteRedirSrv", remote, 0);
    return InitRedir(remote != 0);
}

uint32_t CRedirPort::InitRedir(bool remote)
{
    unsigned short port = 0;
    FindServicePort(port);
    if (!remote) {
        uint32_t rc = StartLocalRedirServer();
        if (rc != 0)
            return rc;
    }
    // A local address keeps a port that waits for calls on that interface.
    sys::IpAddress local;
    if (uint32_t rc = LocalAddrOf(m_Config, local))
        return rc;
    return InitTCP(port, local, false);
}

std::optional<std::string> CRedirPort::AllowList() { return AllowedPeersSetting(); }

void CRedirPort::FindServicePort(unsigned short& port)
{
    port = g_RedirServiceID.load();
    if (port != 0) {
        m_Config.Add(("ServiceID=" + std::to_string(port)).c_str());
        return;
    }
    port = kRedirDefaultPort;
    m_Config.Add("ServiceID=RedirServiceDefaultID");
    unsigned short found = 0;
    if (CDLSocket::getservbyname("ZelRedir", "tcp", found) == 0 && found != 0) {
        m_Config.Add("ServiceID=ZelRedir/tcp");
        port = found;
    }
    g_RedirServiceID.store(port);
}

int CRedirPort::ServerLockPath(std::string& path)
{
    path.clear();
    std::string dir;
    if (int error = sys::RuntimeDir(dir))
        return error;
    path = dir + "/" + kServerLockName;
    return 0;
}

uint32_t CRedirPort::StartLocalRedirServer()
{
    std::string lockPath;
    if (int error = ServerLockPath(lockPath)) {
        LogMsgLn("CRedirPort::StartLocalRedirServer - no runtime directory (0x%X): %s", kErrRedirServerNotStarted,
                 std::strerror(error));
        return kErrRedirServerNotStarted;
    }
    if (sys::LockFile::IsHeld(lockPath))
        return 0;
    std::vector<std::string> args;
    if (uint32_t rc = ReadServerCommand(args))
        return rc;
    // The server outlives this client: no signal of the client's terminal
    // reaches it, and it writes to its log, not to the client's terminal.
    sys::SpawnOptions options;
    options.newSession = true;
    options.outputPath = lockPath + kServerLogSuffix;
    std::unique_ptr<sys::Process> process;
    if (int error = m_Runner->Start(args, options, process)) {
        LogMsgLn("CRedirPort::StartLocalRedirServer - cannot start %s (0x%X): %s", args[0].c_str(),
                 kErrRedirServerNotStarted, std::strerror(error));
        return kErrRedirServerNotStarted;
    }
    Started().Add(std::move(process));
    return WaitForServer(lockPath);
}

uint32_t CRedirPort::ReadServerCommand(std::vector<std::string>& args)
{
    auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kLocationKey);
    auto line = key ? key->GetString("") : std::nullopt;
    if (!line || line->size() >= kLocationMax) {
        LogMsgLn("CRedirPort::StartLocalRedirServer - %s (0x%X).",
                 line ? "server location too long" : "server location not set", kErrRedirNoServerLocation);
        return kErrRedirNoServerLocation;
    }
    if (sys::SplitCommandLine(*line, args) != 0) {
        LogMsgLn("CRedirPort::StartLocalRedirServer - server location is no command line (0x%X).",
                 kErrRedirServerNotStarted);
        return kErrRedirServerNotStarted;
    }
    return 0;
}

uint32_t CRedirPort::WaitForServer(const std::string& lockPath)
{
    uint32_t start = sys::TickCount();
    for (;;) {
        if (sys::LockFile::IsHeld(lockPath)) {
            sys::SleepMs(kServerSettleMs);
            return 0;
        }
        uint32_t passed = sys::TickCount() - start;
        if (passed >= kServerWaitMs)
            break;
        sys::SleepMs(std::min(kServerPollMs, kServerWaitMs - passed));
    }
    LogMsgLn("CRedirPort::StartLocalRedirServer - server did not appear within %u ms (0x%X).", kServerWaitMs,
             kErrRedirServerNotStarted);
    return kErrRedirServerNotStarted;
}
