#pragma once
// The port through which a client program reaches the communication server:
// a TCP port on the redirector's service port that, before it is used, makes
// sure a server runs on this machine, unless the configuration says the
// server runs elsewhere ("UseRemoteRedirSrv").
//
// A running server holds the lock file "Mtx_ZelHostrel_V1.lock" in the
// user's runtime directory (platform/sys/RuntimeDir.h); the command line
// that starts it is the default value of the machine key
// "SOFTWARE\Valdrin\Zel\Hostrel\Location", run without a shell
// (platform/sys/CommandLine.h), in a session of its own, its output appended
// to "Mtx_ZelHostrel_V1.log" beside the lock. Waiting for a started server
// runs on the process's clock (platform/sys/Clock.h).
//
// A call accepted on this port is served only for a peer in the redirector's
// allow-list setting (Comm/PeerAllowList.h, read when the port starts to
// wait for a call; loopback when it is not set); any other call is closed
// unread and the port waits on. A "LocalAddr" in the configuration keeps a
// waiting port on that interface, as for the TCP port.
#include "Comm/RedirResults.h"
#include "Comm/TCPPort.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sys {
class ProcessRunner;
}

class CRedirPort : public CTCPPort {
public:
    static constexpr unsigned short kRedirDefaultPort = 5100;
    static constexpr const char* kServerLockName = "Mtx_ZelHostrel_V1";
    // The started server's output goes to the lock's path with this suffix.
    static constexpr const char* kServerLogSuffix = ".log";
    static constexpr const char* kLocationKey = "SOFTWARE\\Valdrin\\Zel\\Hostrel\\Location";
    // The longest command line read from the location.
    static constexpr size_t kLocationMax = 512;
    // Waiting for a started server: how long, how often it is looked for,
    // and the pause after it has appeared.
    static constexpr uint32_t kServerWaitMs = 5000;
    static constexpr uint32_t kServerPollMs = 333;
    static constexpr uint32_t kServerSettleMs = 200;

    CRedirPort();
    ~CRedirPort() override;

    static CPort* Create() { return new CRedirPort; }
    // Registers the class with the port factory ("CREDIRPORT").
    static uint32_t RegisterClass();
    static void ReleaseAPI() {}

    // The runner that starts the server (the system's unless set); set it
    // before Init.
    void SetProcessRunner(std::shared_ptr<sys::ProcessRunner> runner);

    uint32_t Init(const char* cfg) override;
    // Finds the service port, makes sure the local server runs (unless
    // `remote`) and initialises the TCP port on the service port.
    uint32_t InitRedir(bool remote);
    // 0 when a server runs or has been started and appeared in time.
    uint32_t StartLocalRedirServer();

    // The process's redirector service port: 0 until the first port has
    // looked it up, then used by every later port. Setting it stands for
    // that look-up (0 makes the next port look again).
    static unsigned short GetRedirServiceID();
    static void SetRedirServiceID(unsigned short port);
    // The path that the server's lock guards (LockFile.h): 0 and the path,
    // or an errno value of the runtime directory.
    static int ServerLockPath(std::string& path);

protected:
    std::optional<std::string> AllowList() override;

private:
    void FindServicePort(unsigned short& port);
    // 0 and the split command line of the server's location, or the code.
    uint32_t ReadServerCommand(std::vector<std::string>& args);
    // Waits for the server's lock on the process's clock.
    uint32_t WaitForServer(const std::string& lockPath);

    std::shared_ptr<sys::ProcessRunner> m_Runner;
};
