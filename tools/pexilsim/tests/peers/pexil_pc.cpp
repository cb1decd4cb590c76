// A second PC on a simulated PEXILi card, for tests with two processes.
//   pexil_pc <window> send <line> <count>
//     opens line <line> of the card at 0xD0000 (DPM 16, 4 lines) and sends
//     <count> blocks of 1000 bytes of the letter '@' + line, each waited
//     for; prints "done <failures>".
//   pexil_pc <window> hold
//     takes the lock of the card at 0xD0000, prints "held" and sleeps.
// Exit 2 on bad arguments, 1 when the port cannot be opened.
#include "Comm/CommResults.h"
#include "Comm/DriverAgent.h"
#include "Comm/Overlapped.h"
#include "Comm/PexiliCard.h"
#include "Comm/PexilSerialPort.h"
#include "pexilsim/Card.h"
#include "platform/sys/LockFile.h"
#include "platform/sys/RuntimeDir.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string window = argv[1];
    const std::string mode = argv[2];
    if (mode == "hold") {
        std::string dir;
        if (sys::RuntimeDir(dir) != 0)
            return 1;
        sys::LockFile lock(dir + "/" + CPexiliCard::LockNameFor(0xD0000));
        if (!lock.Held())
            return 1;
        std::cout << "held" << std::endl;
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (mode != "send" || argc < 5)
        return 2;
    const int line = std::atoi(argv[3]);
    const int count = std::atoi(argv[4]);
    pexilsim::SlowClock slowClock;
    sys::ScopedClock useSlowClock(slowClock);
    pexili::SetDriverAgentFactory([window] { return pexilsim::MakeDriverAgent(window); });
    CPort* raw = nullptr;
    std::string cfg = "PortID=PexilPort" + std::to_string(line) +
                      "AddrD0000, Baudrate=9600, Framing=81n, DPMSize=16, NrOfPortsPerCardUsed=4";
    uint32_t rc = CPort::CreateAndInitPort("Serial", cfg.c_str(), raw);
    std::unique_ptr<CPort> port(raw);
    if (rc == 0)
        rc = port->Open("");
    if (rc != 0) {
        std::cout << "failed " << std::hex << rc << std::endl;
        return 1;
    }
    const std::string block(1000, static_cast<char>('@' + line));
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        COverlapped ov(port.get());
        uint32_t written = 0;
        uint32_t rc = ov.Send(block.data(), static_cast<uint32_t>(block.size()), written, -1);
        if (rc == comm::kStatusPending && ov.GetEvent().Wait(10000))
            rc = ov.GetResult(written, 0);
        if (rc != 0 || written != block.size())
            ++failures;
    }
    port->Close();
    port.reset();
    CPexilSerialPort::ReleaseAPI();
    std::cout << "done " << failures << std::endl;
    return 0;
}
