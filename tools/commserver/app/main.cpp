// commserver: the communication server. Takes the presence lock, shares the
// devices of its configuration and serves redirector links until SIGTERM or
// SIGINT.
//
//   commserver [--config FILE]
//   commserver --help
#include "commserver/Config.h"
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
    "MaxLinks, MaxLinksPerPeer, HandshakeTime, IdleTimeout, TrustedPeers; one\n"
    "[Device <name>] section per device with Port, Config, Protocol, Address,\n"
    "Key). Ends on SIGTERM or SIGINT.\n";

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
    if (!configPath.empty() && !commserver::LoadConfig(configPath, cfg, error)) {
        std::fprintf(stderr, "commserver: %s\n", error.c_str());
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
            std::fprintf(stderr, "commserver: %s\n", error.c_str());
            rc = 1;
        } else {
            std::printf("commserver: listening on %s:%u, lock %s\n", cfg.address.c_str(), server.Port(),
                        server.LockPath().c_str());
            std::fflush(stdout);
            int signal = 0;
            sigwait(&stopSignals, &signal);
            server.Stop();
            std::printf("commserver: stopped\n");
            std::fflush(stdout);
        }
    }
    ReleaseCommAPI();
    return rc;
}
