// A second PC program on a device line, for the line tests.
//   devsim_line_pc <port path> <protocol>
// opens the serial port, prints "open <code>", then runs one job a line of
// its input:
//   job <address> <time-out ms> <request>
// and prints "end <code> <end time> <reply>" (code in hex, the steady
// clock's nanoseconds when the job had ended, the reply's bytes in hex or
// "-" for none).
// "quit" or the input's end closes the port. Exit 2 on bad arguments.
#include "Comm/CommRes.h"
#include "Comm/Connection.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string Hex(uint32_t value)
{
    char text[16];
    auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
    return std::string(text, end);
}

std::string HexBytes(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text.empty() ? "-" : text;
}

std::string Decimal(int64_t value)
{
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string path = argv[1];
    int protocol = 0;
    if (std::from_chars(argv[2], argv[2] + std::string(argv[2]).size(), protocol).ec != std::errc())
        return 2;
    CSysSerialPort::RegisterClass();
    CPort* made = nullptr;
    const std::string cfg = "PortID=\"" + path + "\", Baudrate=9600, Framing=81n, Handshake=None";
    uint32_t rc = CPort::CreateAndInitPort("Serial", cfg.c_str(), made);
    std::unique_ptr<CPort> port(made);
    if (rc == 0)
        rc = port->Open("");
    std::cout << "open " << Hex(rc) << std::endl;
    if (rc != 0)
        return 1;
    std::map<int, CConnection*> connections;
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        std::istringstream in(line);
        std::string word, request;
        int address = 0;
        uint32_t timeoutMs = 0;
        if (!(in >> word >> address >> timeoutMs >> request) || word != "job")
            return 2;
        CConnection*& conn = connections[address];
        rc = conn ? 0 : port->CreateConn(protocol, address, 0, conn);
        CommResTp rec;
        if (rc == 0)
            rc = conn->DoJob(request.data(), static_cast<uint32_t>(request.size()), nullptr, rec, timeoutMs, nullptr);
        const int64_t endNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count();
        std::string reply(reinterpret_cast<const char*>(rec.m_Data.GetPtr()), rec.m_Data.GetSize());
        std::cout << "end " << Hex(rc) << " " << Decimal(endNs) << " " << HexBytes(reply) << std::endl;
    }
    port->Close();
    port.reset();
    return 0;
}
