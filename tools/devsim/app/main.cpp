// devsim: a simulated device on a pty (default), a serial device or a TCP
// port on the loopback interface. Prints what it serves, then answers until
// it is interrupted.
//
//   devsim [--address N] [--pty | --device PATH [--baud B] | --tcp PORT]
//          [--busy] [--silent]
#include "devsim/Device.h"
#include "devsim/Simulator.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <pthread.h>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: devsim [--address N] [--pty | --device PATH [--baud B] | --tcp PORT] "
                         "[--busy] [--silent]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned long address = 1;
    std::string device;
    unsigned long baud = 9600;
    long tcp = -1;
    bool busy = false;
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool more = i + 1 < argc;
        if (arg == "--address" && more)
            address = std::strtoul(argv[++i], nullptr, 0);
        else if (arg == "--device" && more)
            device = argv[++i];
        else if (arg == "--baud" && more)
            baud = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--tcp" && more)
            tcp = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--pty")
            device.clear(), tcp = -1;
        else if (arg == "--busy")
            busy = true;
        else if (arg == "--silent")
            silent = true;
        else
            return Usage();
    }
    if (address > 255 || tcp > 65535)
        return Usage();

    // The signals that end the program are taken by sigwait only (the
    // simulator's thread inherits the mask).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    devsim::Device dev(static_cast<uint8_t>(address));
    dev.SetBusy(busy ? -1 : 0);
    dev.SetSilent(silent);
    devsim::Simulator sim(dev);
    int rc = 0;
    if (tcp >= 0) {
        uint16_t bound = 0;
        rc = sim.StartTcp(static_cast<uint16_t>(tcp), bound);
        if (rc == 0)
            std::printf("TCP 127.0.0.1:%u\n", bound);
    } else if (!device.empty()) {
        rc = sim.StartDevice(device, static_cast<uint32_t>(baud));
        if (rc == 0)
            std::printf("DEVICE %s\n", device.c_str());
    } else {
        std::string path;
        rc = sim.StartPty(path);
        if (rc == 0)
            std::printf("PTY %s\n", path.c_str());
    }
    if (rc != 0) {
        std::fprintf(stderr, "devsim: %s\n", std::strerror(rc));
        return 1;
    }
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    sim.Stop();
    std::printf("requests %llu, answers %llu, unknown %llu, rejected %llu\n",
                static_cast<unsigned long long>(dev.Requests()), static_cast<unsigned long long>(dev.Answers()),
                static_cast<unsigned long long>(dev.Unknown()), static_cast<unsigned long long>(sim.Rejected()));
    return 0;
}
