// sibsim: a simulated sibling device on a pty (default), a serial device or
// a TCP port on the loopback interface. Prints what it serves, then answers
// until it is interrupted.
//
//   sibsim --hubra [--pty | --device PATH [--baud B] | --tcp PORT] [--packet]
//          [--reply TEXT] [--result N] [--no-acks] [--silent] [--alive N]
//          [--cancel] [--wrong-crc] [--order 3,1,2]
//   sibsim --r410 ... (see R410Cli.cpp)
#include "sibsim/HubraPeer.h"
#include "sibsim/R410Peer.h"
#include "sibsim/Serve.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sstream>
#include <string>

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: sibsim --hubra [--pty | --device PATH [--baud B] | --tcp PORT] [--packet] "
                         "[--reply TEXT] [--result N] [--no-acks] [--silent] [--alive N] [--cancel] "
                         "[--wrong-crc] [--order 3,1,2]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--r410") == 0)
            return sibsim::R410Main(argc, argv);
    bool hubra = false;
    std::string device;
    unsigned long baud = 9600;
    long tcp = -1;
    bool packet = false;
    sibsim::HubraAnswer answer;
    bool noAcks = false, silent = false, cancel = false, wrongCrc = false;
    long alive = 0;
    std::vector<uint16_t> order;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool more = i + 1 < argc;
        if (arg == "--hubra")
            hubra = true;
        else if (arg == "--device" && more)
            device = argv[++i];
        else if (arg == "--baud" && more)
            baud = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--tcp" && more)
            tcp = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--pty")
            device.clear(), tcp = -1;
        else if (arg == "--packet")
            packet = true;
        else if (arg == "--reply" && more)
            answer.reply = argv[++i];
        else if (arg == "--result" && more)
            answer.deviceResult = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 0));
        else if (arg == "--no-acks")
            noAcks = true;
        else if (arg == "--silent")
            silent = true;
        else if (arg == "--alive" && more)
            alive = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--cancel")
            cancel = true;
        else if (arg == "--wrong-crc")
            wrongCrc = true;
        else if (arg == "--order" && more) {
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');)
                order.push_back(static_cast<uint16_t>(std::strtoul(n.c_str(), nullptr, 10)));
        } else
            return Usage();
    }
    if (!hubra || tcp > 65535 || alive < 0 || alive > 1000)
        return Usage();

    sibsim::HubraPeer peer(packet, packet ? 32000 : 1024);
    for (int type = 0; type < 256; ++type)
        peer.SetAnswer(static_cast<uint8_t>(type), answer);
    peer.SetNoAcks(noAcks);
    peer.SetSilent(silent);
    peer.SetAliveBeforeReply(static_cast<int>(alive));
    peer.SetCancelInsteadOfReply(cancel);
    peer.SetWrongCrc(wrongCrc);
    peer.SetReplyOrder(order);
    if (sibsim::ServeUntilSignal(peer.Server(), device, static_cast<uint32_t>(baud), tcp) != 0)
        return 1;
    std::printf("requests %zu, data PDUs %llu, ACKs %llu, cancels %llu, rejected %llu\n", peer.Requests().size(),
                static_cast<unsigned long long>(peer.DataPdus()), static_cast<unsigned long long>(peer.AcksReceived()),
                static_cast<unsigned long long>(peer.CancelsReceived()),
                static_cast<unsigned long long>(peer.Rejected()));
    return 0;
}
