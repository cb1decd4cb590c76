// commserver: the communication server. Takes the presence lock, shares the
// devices of its configuration and serves redirector links until SIGTERM or
// SIGINT.
//
//   commserver [--config FILE]
//   commserver --help
#include "commserver/Config.h"
#include "commserver/LineOutput.h"
#include "commserver/Server.h"

#include "Comm/CommLib.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: commserver [--config FILE]\n"
    "       commserver --help\n"
    "\n"
    "Serves redirector links on 127.0.0.1, port \"ZelRedir\"/5100, and shares the\n"
    "devices named in FILE (INI: [Server] Address, Port, LockFile, Listeners,\n"
    "MaxLinks, MaxLinksPerPeer, HandshakeTime, IdleTimeout, WaitLife,\n"
    "TrustedPeers; one [Device <name>] section per device with Port, Config,\n"
    "Protocol, Address, Key). Ends on SIGTERM or SIGINT.\n";

int Usage(FILE* to, int code)
{
    std::fputs(kUsage, to);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    std::string configPath;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return Usage(stdout, 0);
        if (arg == "--config" && i + 1 < argc)
            configPath = argv[++i];
        else
            return Usage(stderr, 2);
    }
    commserver::ServerCfg cfg;
    std::string error;
    // An output that nobody reads drops the lines; it never holds the
    // program up.
    using commserver::LineOutput;
    if (!configPath.empty() && !commserver::LoadConfig(configPath, cfg, error)) {
        LineOutput::Err().Write("commserver: " + error);
        return 2;
    }

    // The signals that end the program are taken by sigwait only (every
    // thread inherits the mask); a peer that goes away is an error code.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int rc = 0;
    {
        commserver::CommServer server(cfg);
        if (!server.Start(error)) {
            LineOutput::Err().Write("commserver: " + error);
            rc = 1;
        } else {
            LineOutput::Out().Write("commserver: listening on " + cfg.address + ":" + std::to_string(server.Port()) +
                                    ", lock " + server.LockPath());
            int signal = 0;
            sigwait(&stopSignals, &signal);
            server.Stop();
            LineOutput::Out().Write("commserver: stopped");
        }
    }
    ReleaseCommAPI();
    return rc;
}
