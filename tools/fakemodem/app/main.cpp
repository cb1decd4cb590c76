// fakemodem: an AT-command modem on a pty that serves a simulated device
// behind CONNECT. Prints the pty it serves, then answers until it is
// interrupted, and lists the commands it received.
//
//   fakemodem [--address N] [--result connect|busy|nocarrier|nodialtone|noanswer|error|silent]
//             [--delay MS] [--speed BPS] [--silent]
#include "devsim/Device.h"
#include "fakemodem/Modem.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <pthread.h>

namespace {

// Returns the exit status 2, so that main can return the call directly; a pty that can't be set up
// exits with 1 instead.
int Usage()
{
    std::fprintf(stderr, "usage: fakemodem [--address N] "
                         "[--result connect|busy|nocarrier|nodialtone|noanswer|error|silent] "
                         "[--delay MS] [--speed BPS] [--silent]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::map<std::string, fakemodem::DialResult> results = {
        {"connect", fakemodem::DialResult::Connect},       {"busy", fakemodem::DialResult::Busy},
        {"nocarrier", fakemodem::DialResult::NoCarrier},   {"nodialtone", fakemodem::DialResult::NoDialtone},
        {"noanswer", fakemodem::DialResult::NoAnswer},     {"error", fakemodem::DialResult::Error},
        {"silent", fakemodem::DialResult::Silent},
    };
    // Kept wide until the range check has run: an address of 300 cast to uint8_t at once would
    // pass as 44.
    unsigned long address = 1;
    fakemodem::DialResult result = fakemodem::DialResult::Connect;
    unsigned long delay = 0;
    unsigned long speed = 9600;
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch because of this flag and
        // ends in the usage text.
        bool more = i + 1 < argc;
        if (arg == "--address" && more) {
            // Base 0 also takes prefixed numbers: 0x10 is 16.
            address = std::strtoul(argv[++i], nullptr, 0);
        } else if (arg == "--result" && more) {
            auto it = results.find(argv[++i]);
            if (it == results.end())
                return Usage();
            result = it->second;
        } else if (arg == "--delay" && more) {
            delay = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--speed" && more) {
            speed = std::strtoul(argv[++i], nullptr, 10);
        } else if (arg == "--silent") {
            silent = true;
        } else {
            return Usage();
        }
    }
    // The delay may be at most one hour. The zero test also catches a speed that is not a number,
    // for which strtoul gives 0.
    if (address > 255 || delay > 3600000 || speed == 0 || speed > 4000000)
        return Usage();

    // Blocked before StartPty creates the modem's thread, which inherits the mask. The signals
    // then stay pending for sigwait; unblocked, their default action would end the process before
    // the listing is printed.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Declared before the modem, so it is destroyed after it: the modem's thread uses the device
    // until it is stopped.
    devsim::Device device(static_cast<uint8_t>(address));
    fakemodem::Modem modem(device);
    modem.SetDialResult(result);
    modem.SetConnectDelay(static_cast<uint32_t>(delay));
    modem.SetConnectSpeed(static_cast<uint32_t>(speed));
    modem.SetSilent(silent);
    std::string path;
    if (int rc = modem.StartPty(path); rc != 0) {
        std::fprintf(stderr, "fakemodem: %s\n", std::strerror(rc));
        return 1;
    }
    std::printf("PTY %s\n", path.c_str());
    // Into a pipe stdout is fully buffered, and a parent waiting for the path would not see it
    // without the flush.
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // Joins the modem's thread first, so that the commands and counters printed below no longer
    // change.
    modem.Stop();
    for (const std::string& command : modem.Commands())
        std::printf("command %s\n", command.c_str());
    std::printf("hang-ups %u, requests %llu, answers %llu\n", modem.HangUps(),
                static_cast<unsigned long long>(device.Requests()),
                static_cast<unsigned long long>(device.Answers()));
    return 0;
}
