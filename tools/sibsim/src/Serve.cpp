#include "sibsim/Serve.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace sibsim {

int ServeUntilSignal(lineserve::LineServer& server, const std::string& device, uint32_t baud, long tcp)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    int rc = 0;
    if (tcp >= 0) {
        uint16_t bound = 0;
        rc = server.StartTcp(static_cast<uint16_t>(tcp), bound);
        if (rc == 0)
            std::printf("TCP 127.0.0.1:%u\n", bound);
    } else if (!device.empty()) {
        rc = server.StartDevice(device, baud);
        if (rc == 0)
            std::printf("DEVICE %s\n", device.c_str());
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
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}

} // namespace sibsim
