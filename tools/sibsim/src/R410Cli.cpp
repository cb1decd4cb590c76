// sibsim --r410: a simulated R410 on a pty (default), a serial device or a
// TCP port on the loopback interface.
#include "sibsim/R410Peer.h"
#include "sibsim/Serve.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sibsim {

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: sibsim --r410 [--crc | --sum] [--password P] [--address N] "
                         "[--pty | --device PATH [--baud B] | --tcp PORT] [--nak N] [--busy N] "
                         "[--wrong-check N] [--silent N] [--faults] [--fault-files DIR] [--fault-empty] "
                         "[--wrong-number N] [--short-count N]\n"
                         "  --faults: fault N of DAU N in the DAU memory and in file P2-0101.DAT on disk 1\n"
                         "  --fault-files DIR: writes them as P2-0101.008 (directory layout) and, for the\n"
                         "    12-bit kind, P2-0101.012 (record layout; packed and events only)\n");
    return 2;
}

} // namespace

// Reads the options, sets up the peer and then serves. The result is 2 for bad usage, 1 when a
// fault file cannot be written or serving fails, and 0 otherwise. The faults are loaded before
// serving starts, so the first request already meets them.
int R410Main(int argc, char** argv)
{
    bool crc = true;
    std::string password;
    lineserve::LinkOptions line;
    long address = 1, naks = 0, busy = 0, wrongCheck = 0, silent = 0, wrongNumber = 0, shortCount = 0;
    bool faults = false, faultEmpty = false;
    std::string faultDir;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Guards each argv[++i] below. An option that needs a value but stands last matches no
        // branch and ends in Usage().
        bool more = i + 1 < argc;
        if (arg == "--r410")
            continue;
        // The shared line options are tried first. Only an argument reported as Other reaches the
        // options below; a result that is neither Other nor Taken ends the run.
        if (const lineserve::LinkArg read = ReadLine(argc, argv, i, line); read != lineserve::LinkArg::Other) {
            if (read != lineserve::LinkArg::Taken)
                return Usage();
            continue;
        }
        if (arg == "--crc")
            crc = true;
        else if (arg == "--sum")
            crc = false;
        else if (arg == "--password" && more)
            password = argv[++i];
        else if (arg == "--address" && more)
            address = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--nak" && more)
            naks = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--busy" && more)
            busy = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--wrong-check" && more)
            wrongCheck = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--silent" && more)
            silent = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--faults")
            faults = true;
        else if (arg == "--fault-files" && more)
            faultDir = argv[++i];
        else if (arg == "--fault-empty")
            faultEmpty = true;
        else if (arg == "--wrong-number" && more)
            wrongNumber = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--short-count" && more)
            shortCount = std::strtol(argv[++i], nullptr, 10);
        else
            return Usage();
    }
    // strtol gives 0 for text without digits. The address range rejects that, while for the
    // counters it is the same as leaving the option out.
    if (line.tcp > 65535 || address < 1 || address > 255 || password.size() > 8)
        return Usage();

    R410Peer peer(crc, password, static_cast<int>(address));
    peer.SetNaks(static_cast<int>(naks));
    peer.SetBusy(static_cast<int>(busy));
    peer.SetWrongCheck(static_cast<int>(wrongCheck));
    peer.SetSilent(static_cast<int>(silent));
    peer.SetFaultEmpty(faultEmpty);
    peer.SetWrongTelegramNumber(static_cast<int>(wrongNumber));
    peer.SetShortByteCount(static_cast<int>(shortCount));
    // --fault-files also loads the faults into the peer, even without --faults.
    if (faults || !faultDir.empty()) {
        // The password decides the kind as well: with one there are three 12-bit faults, without
        // one two 8-bit faults.
        std::map<int, R410Fault> demo = DemoFaults(!password.empty());
        for (const auto& [dau, f] : demo) {
            peer.AddFaultDAU(dau, dau, f);
            peer.AddFaultDisk("P2-0101.DAT", 1, dau, f);
        }
        if (!faultDir.empty()) {
            const std::string base = faultDir + "/P2-0101.";
            // The directory layout takes every demo fault, so it is written before the erase below
            // shortens the map.
            if (!WriteFaultFile(base + "008", true, demo, static_cast<int>(address))) {
                std::fprintf(stderr, "cannot write %s008\n", base.c_str());
                return 1;
            }
            if (!password.empty()) {
                // FaultFileBytes gives up on the whole file when it meets format 130, so fault 2
                // has to go. Faults 1 and 3, packed samples and events, remain.
                demo.erase(2);  // the record layout holds no compressed data
                if (!WriteFaultFile(base + "012", false, demo, static_cast<int>(address))) {
                    std::fprintf(stderr, "cannot write %s012\n", base.c_str());
                    return 1;
                }
            }
            std::printf("fault files in %s\n", faultDir.c_str());
        }
    }
    if (ServeUntilSignal(peer.Server(), line) != 0)
        return 1;
    // The totals are read after serving has ended, so they cover the whole run.
    std::printf("requests %zu, bad frames %llu\n", peer.Requests().size(),
                static_cast<unsigned long long>(peer.BadFrames()));
    return 0;
}

} // namespace sibsim
