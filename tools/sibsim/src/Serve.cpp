/*
 * Starts a line server on the single link the options select, prints where it can be reached, then
 * blocks until SIGINT or SIGTERM arrives and stops the server.
 */
#include "sibsim/Serve.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace sibsim {

lineserve::LinkArg ReadLine(int argc, char** argv, int& i, lineserve::LinkOptions& line)
{
    return lineserve::ReadLinkOption(argc, argv, i, line, {.lenient = true, .ptyLink = false});
}

int ServeUntilSignal(lineserve::LineServer& server, const lineserve::LinkOptions& line)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit this mask, so it is set before the server starts; a stop signal then stays
    // pending for sigwait instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    int rc = 0;
    // A TCP port of 0 or more wins over a device name.
    if (line.tcp >= 0) {
        uint16_t bound = 0;
        rc = server.StartTcp(static_cast<uint16_t>(line.tcp), bound);
        if (rc == 0)
            std::printf("TCP 127.0.0.1:%u\n", bound);
    } else if (!line.device.empty()) {
        rc = server.StartDevice(line.device, static_cast<uint32_t>(line.baud));
        if (rc == 0)
            std::printf("DEVICE %s\n", line.device.c_str());
    } else {
        std::string path;
        rc = server.StartPty(path);
        if (rc == 0)
            std::printf("PTY %s\n", path.c_str());
    }
    if (rc != 0) {
        std::fprintf(stderr, "sibsim: %s\n", std::strerror(rc));
        return 1;
    }
    // Piped stdout is fully buffered, so a waiting reader needs this flush.
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}

} // namespace sibsim
