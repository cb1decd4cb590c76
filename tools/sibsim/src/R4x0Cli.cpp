// sibsim --r4x0: a simulated R4x0 on a pty (default), a serial device or a
// TCP port on the loopback interface.
#include "sibsim/R4x0Peer.h"
#include "sibsim/Serve.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sibsim {

namespace {

// Returns the exit status 2, so that a caller can print the text and leave in one statement.
int Usage()
{
    std::fprintf(stderr, "usage: sibsim --r4x0 [--kind 2|3] [--address N] [--pty | --device PATH [--baud B] | "
                         "--tcp PORT] [--wrong-number N] [--wrong-check N] [--drop N] [--refuse F|N|X]\n"
                         "  holds fault 0x12/3 (4 channels, 1 binary, 12 bits) and directory 1 of two entries;\n"
                         "  --wrong-number, --wrong-check, --drop: fault telegram N goes out spoilt once;\n"
                         "  --refuse: the first request after the wake-up is answered with that letter\n");
    return 2;
}

} // namespace

int R4x0Main(int argc, char** argv)
{
    lineserve::LinkOptions line;
    // Zero means that a disturbance is off, so telegram 0, the head, cannot be chosen for one from
    // the command line.
    long address = 1, kind = 2, wrongNumber = 0, wrongCheck = 0, drop = 0;
    char refuse = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--r4x0")
            continue;
        // The link options are tried first. Other passes the argument on to the options below, and
        // a result that is neither Other nor Taken ends with the usage text.
        if (const lineserve::LinkArg read = ReadLine(argc, argv, i, line); read != lineserve::LinkArg::Other) {
            if (read != lineserve::LinkArg::Taken)
                return Usage();
            continue;
        }
        // strtol gives 0 for text without a number: such a kind is rejected below, while such an
        // address is taken as 0.
        if (arg == "--kind" && more)
            kind = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--address" && more)
            address = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--wrong-number" && more)
            wrongNumber = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--wrong-check" && more)
            wrongCheck = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--drop" && more)
            drop = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--refuse" && more && std::string("FNX").find(argv[i + 1][0]) != std::string::npos &&
                 argv[i + 1][0] != '\0')
            refuse = argv[++i][0];
        else
            return Usage();
    }
    // The address travels as two hex digits, hence the limit of 255.
    if ((kind != 2 && kind != 3) || line.tcp > 65535 || address < 0 || address > 255)
        return Usage();

    R4x0Peer peer(static_cast<int>(kind), static_cast<int>(address));
    // Three analog channels and one binary channel of 200 frames; a client asks for this fault
    // with "001203".
    peer.AddFault(0x12, 3, DemoR4x0Fault(static_cast<int>(kind), 12, 3, 1, 200));
    peer.SetDir(1, "FEEDER SOUTH", {"150326 1345590001.", "140326 0810000002."});
    // The disturbances are set before serving starts, so the first request already meets them.
    if (wrongNumber > 0)
        peer.SetWrongNumber(static_cast<int>(wrongNumber), 1);
    if (wrongCheck > 0)
        peer.SetWrongCheck(static_cast<int>(wrongCheck), 1);
    if (drop > 0)
        peer.SetDrop(static_cast<int>(drop), 1);
    if (refuse)
        peer.SetRefusals(refuse, 1);
    // A failure to serve gives status 1, distinct from the 2 for wrong arguments.
    if (ServeUntilSignal(peer.Server(), line) != 0)
        return 1;
    std::printf("requests %zu\n", peer.Requests().size());
    return 0;
}

} // namespace sibsim
