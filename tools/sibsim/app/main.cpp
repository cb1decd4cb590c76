// sibsim: a simulated sibling device on a pty (default), a serial device or
// a TCP port on the loopback interface. Prints what it serves, then answers
// until it is interrupted.
//
//   sibsim --hubra [--pty | --device PATH [--baud B] | --tcp PORT] [--packet]
//          [--reply TEXT] [--result N] [--no-acks] [--silent] [--alive N]
//          [--cancel] [--wrong-crc] [--order 3,1,2]
//   sibsim --korvalr [--pty | --device PATH [--baud B] | --tcp PORT] [--text]
//          [--reply TEXT] [--file NAME] [--error N] [--abort N] [--refuse]
//          [--no-acks] [--silent] [--order 2,0,1]
//     The recorder answers every command with reply code command | 0x80 and
//     the reply (as a file of that name with --file); on a TCP port its
//     link is transparent.
//   sibsim --r410 ... (see R410Cli.cpp)
//   sibsim --r4x0 ... (see R4x0Cli.cpp)
#include "sibsim/HubraPeer.h"
#include "sibsim/KorvalRPeer.h"
#include "sibsim/R410Peer.h"
#include "sibsim/R4x0Peer.h"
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
                         "[--wrong-crc] [--order 3,1,2]\n"
                         "       sibsim --korvalr [--pty | --device PATH [--baud B] | --tcp PORT] [--text] "
                         "[--reply TEXT] [--file NAME] [--error N] [--abort N] [--refuse] [--no-acks] [--silent] "
                         "[--order 2,0,1]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--r410") == 0)
            return sibsim::R410Main(argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--r4x0") == 0)
            return sibsim::R4x0Main(argc, argv);
    bool hubra = false, korvalr = false;
    lineserve::LinkOptions line;
    bool packet = false, text = false, refuse = false;
    sibsim::HubraAnswer answer;
    std::string fileName;
    long error = 0, abortCode = -1;
    bool noAcks = false, silent = false, cancel = false, wrongCrc = false;
    long alive = 0;
    std::vector<uint16_t> order;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool more = i + 1 < argc;
        if (const lineserve::LinkArg read = sibsim::ReadLine(argc, argv, i, line); read != lineserve::LinkArg::Other) {
            if (read != lineserve::LinkArg::Taken)
                return Usage();
            continue;
        }
        if (arg == "--hubra")
            hubra = true;
        else if (arg == "--korvalr")
            korvalr = true;
        else if (arg == "--packet")
            packet = true;
        else if (arg == "--text")
            text = true;
        else if (arg == "--reply" && more)
            answer.reply = argv[++i];
        else if (arg == "--file" && more)
            fileName = argv[++i];
        else if (arg == "--result" && more)
            answer.deviceResult = static_cast<uint16_t>(std::strtoul(argv[++i], nullptr, 0));
        else if (arg == "--error" && more)
            error = std::strtol(argv[++i], nullptr, 0);
        else if (arg == "--abort" && more)
            abortCode = std::strtol(argv[++i], nullptr, 0);
        else if (arg == "--refuse")
            refuse = true;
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
    if (hubra == korvalr || line.tcp > 65535 || alive < 0 || alive > 1000 || error < 0 || error > 0xFFFF ||
        abortCode < -1 || abortCode > 0xFFFF)
        return Usage();

    if (korvalr) {
        sibsim::KorvalRPeer peer(line.tcp >= 0, text);
        for (int command = 0; command < 256; ++command) {
            sibsim::KorvalRAnswer a;
            a.replyCode = static_cast<uint8_t>(command | 0x80);
            a.data = answer.reply;
            a.fileName = fileName;
            a.error = static_cast<uint16_t>(error);
            peer.SetAnswer(static_cast<uint8_t>(command), a);
        }
        peer.SetAbort(static_cast<int>(abortCode));
        peer.SetRefuse(refuse);
        peer.SetNoAcks(noAcks);
        peer.SetSilent(silent);
        peer.SetReplyOrder(order);
        if (sibsim::ServeUntilSignal(peer.Server(), line) != 0)
            return 1;
        std::printf("requests %zu, data PDUs %llu, ACKs %llu, aborts %zu, rejected %llu\n", peer.Requests().size(),
                    static_cast<unsigned long long>(peer.DataPdus()),
                    static_cast<unsigned long long>(peer.AcksReceived()), peer.AbortsReceived().size(),
                    static_cast<unsigned long long>(peer.Rejected()));
        return 0;
    }

    sibsim::HubraPeer peer(packet, packet ? 32000 : 1024);
    for (int type = 0; type < 256; ++type)
        peer.SetAnswer(static_cast<uint8_t>(type), answer);
    peer.SetNoAcks(noAcks);
    peer.SetSilent(silent);
    peer.SetAliveBeforeReply(static_cast<int>(alive));
    peer.SetCancelInsteadOfReply(cancel);
    peer.SetWrongCrc(wrongCrc);
    peer.SetReplyOrder(order);
    if (sibsim::ServeUntilSignal(peer.Server(), line) != 0)
        return 1;
    std::printf("requests %zu, data PDUs %llu, ACKs %llu, cancels %llu, rejected %llu\n", peer.Requests().size(),
                static_cast<unsigned long long>(peer.DataPdus()), static_cast<unsigned long long>(peer.AcksReceived()),
                static_cast<unsigned long long>(peer.CancelsReceived()),
                static_cast<unsigned long long>(peer.Rejected()));
    return 0;
}
