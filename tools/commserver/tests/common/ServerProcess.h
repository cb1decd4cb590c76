#pragma once
// The communication server as a process for tests: its configuration in a
// temporary directory, the program started with it, and client links made
// of a redirector port and its redirector connection.
#include "Comm/RedirConnection.h"
#include "Comm/RedirPort.h"
#include "common/TcpHelpers.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace cstest {

using commtest::ConnectTo;
using commtest::FreeTcpPort;
using commtest::FreeTcpPort6;
using commtest::HasIpv6Loopback;
using commtest::kLoopback;

// A device section for a protocol-97 device on the pty at `path`.
inline std::string DeviceSection(const std::string& name, const std::string& path, int address)
{
    return "[Device " + name + "]\nPort=Serial\nConfig=PortID=\"" + path +
           "\", Baudrate=115200, Framing=81n, Handshake=None\nProtocol=97\nAddress=" + std::to_string(address) +
           "\n";
}

// A configuration in its own directory: a free port, a lock there.
struct ServerSetup {
    testsupport::TempDir dir;
    unsigned short port = FreeTcpPort();
    bool ipv6 = false;
    std::string lockPath = dir / "presence";
    std::string configPath = dir / "commserver.ini";

    // Writes the configuration: the server section and `more` after it.
    void Write(const std::string& serverKeys = "", const std::string& more = "")
    {
        keys_ = serverKeys;
        more_ = more;
        written_ = true;
        testsupport::WriteFile(configPath, "[Server]\nPort=" + std::to_string(port) + "\nLockFile=" + lockPath +
                                               "\n" + serverKeys + more);
    }
    // A free port on the IPv6 loopback in place of the IPv4 one.
    void UseIpv6Port()
    {
        ipv6 = true;
        port = FreeTcpPort6();
    }
    // Another free port, and the configuration written with it again; false
    // when the configuration was not written by Write.
    bool TakeAnotherPort()
    {
        if (!written_)
            return false;
        port = ipv6 ? FreeTcpPort6() : FreeTcpPort();
        Write(keys_, more_);
        return true;
    }
    std::string LockFileName() const { return lockPath + ".lock"; }

private:
    std::string keys_;
    std::string more_;
    bool written_ = false;
};

inline std::string ServerProgram() { return testsupport::ProgramDir() + "/commserver"; }

// The program on `configPath`, its error output with its output.
inline std::unique_ptr<testsupport::ChildProcess> StartServer(const std::string& configPath)
{
    return std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{ServerProgram(), "--config", configPath}, true);
}

// Starts the server and waits for its line that it listens; null when it
// does not come.
inline std::unique_ptr<testsupport::ChildProcess> StartListening(const std::string& configPath,
                                                                 std::string* line = nullptr)
{
    auto server = StartServer(configPath);
    // A loaded machine may take a while to start a sanitizer build of it.
    std::string first = server->ReadLine(60000);
    if (line)
        *line = first;
    if (first.find("listening on") == std::string::npos) {
        std::fprintf(stderr, "commserver did not start: %s\n", first.c_str());
        return nullptr;
    }
    return server;
}

// As above on the configuration of `setup`. A port that was free when it was
// chosen may have gone to a test running beside meanwhile: the server is
// started again on another one.
inline std::unique_ptr<testsupport::ChildProcess> StartListening(ServerSetup& setup, std::string* line = nullptr)
{
    std::string first;
    auto server = StartListening(setup.configPath, &first);
    for (int tries = 0; !server && tries < 3 && first.find("cannot listen on") != std::string::npos &&
                        setup.TakeAnotherPort();
         ++tries)
        server = StartListening(setup.configPath, &first);
    if (line)
        *line = first;
    return server;
}

// Reads the server's lines until one holds `part` (at most `ms`).
inline bool Says(testsupport::ChildProcess& server, const std::string& part, int ms = 20000)
{
    const auto start = testsupport::SteadyClock::now();
    for (long left = ms; left > 0; left = ms - testsupport::MsSince(start))
        if (server.ReadLine(static_cast<int>(left)).find(part) != std::string::npos)
            return true;
    return false;
}

// Reads the server's lines away until it goes out of scope (a full pipe
// holds up nothing, but the lines would be lost to later looks).
inline std::jthread ReadingAway(testsupport::ChildProcess& server)
{
    return std::jthread([&server](std::stop_token stop) {
        while (!stop.stop_requested())
            server.ReadLine(20);
    });
}

// A client's redirector link to the server on `port` of `host`.
struct ClientLink {
    std::unique_ptr<CRedirPort> port;
    CRedirConnection* conn = nullptr; // the port's

    uint32_t Open(unsigned short serverPort, const char* host = "127.0.0.1")
    {
        CRedirPort::SetRedirServiceID(serverPort);
        port = std::make_unique<CRedirPort>();
        uint32_t rc = port->Init("UseRemoteRedirSrv=1");
        if (rc == 0)
            rc = port->Open(host);
        if (rc == 0)
            rc = port->CreateRedirConn(conn, 0, 0, 0);
        if (rc == 0)
            rc = conn->StartDataTransfer(0);
        return rc;
    }
    bool Broken()
    {
        uint32_t code = 0;
        return port && port->LineBroken(code);
    }
    ~ClientLink()
    {
        if (conn)
            conn->StopDataTransfer();
        port.reset();
    }
};

// Command 5 to the server (is it alive), as a client's command block, and
// the time-out a client gives it.
inline const std::string kAlive("\0\0\5\0\1\0\0\0\0", 9);
inline constexpr uint32_t kAliveTimeOutMs = 3000;

// A job of command 5 on `link`: its end result.
inline uint32_t AliveJob(ClientLink& link)
{
    CommResTp record;
    return link.conn->DoSWDevJob(kAlive.data(), static_cast<uint32_t>(kAlive.size()), record, kAliveTimeOutMs,
                                 nullptr, CRedirConnection::kServerId, 0, -1);
}

// Raw callers and what each got until the server closed it.
struct Callers {
    std::vector<int> fds;
    std::vector<std::string> got;
    std::vector<bool> closed;

    ~Callers()
    {
        for (int fd : fds)
            ::close(fd);
    }
    bool Add(int fd)
    {
        if (fd < 0)
            return false;
        fds.push_back(fd);
        got.emplace_back();
        closed.push_back(false);
        return true;
    }
    // Takes what has come without waiting; the number closed by the server.
    size_t Sweep()
    {
        for (size_t i = 0; i < fds.size(); ++i) {
            char buf[256];
            ssize_t n = 0;
            while (!closed[i] && (n = ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT)) > 0)
                got[i].append(buf, static_cast<size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                closed[i] = true;
        }
        return static_cast<size_t>(std::count(closed.begin(), closed.end(), true));
    }
};

} // namespace cstest
