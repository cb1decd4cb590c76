#pragma once
// What the device benchmarks share: the simulated device on a pty, and a
// serial device connection (protocol 97, address 1) on the library's serial
// port at a simulator's pty; objects exchanged with plain write and read.
#include "KorQDev/connection/KorQDevSerialConnection.h"

#include "devsim/Device.h"
#include "devsim/Simulator.h"
#include "devsim/Telegram.h"

#include "BenchKit.h"

#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace benchkit {

// The simulated device (address 1) on a pty of its own, recording without
// delay.
struct SimPty {
    devsim::Device device{1};
    devsim::Simulator sim{device};
    std::string path;
    SimPty()
    {
        device.Model().SetRecordMs(0);
        sim.StartPty(path);
    }
};

// The port opened and the connection bound to it (owned by the port);
// false when either fails.
inline bool OpenDeviceConnection(const std::string& path, std::unique_ptr<CPort>& port,
                                 CKorQDevSerialConnection*& conn)
{
    if (!OpenSerialPort(path, port))
        return false;
    auto connection = std::make_unique<CKorQDevSerialConnection>();
    if (connection->Init(port.get(), 97, 1, 0) != 0)
        return false;
    conn = connection.release();
    port->AddConn(conn);
    return true;
}

// Objects written and read as telegrams with plain write and read on the
// pty of a simulator `Peer` (a SimPty).
template <class Peer = SimPty>
struct PlainPty {
    Peer peer;
    int fd = -1;
    devsim::TelegramParser parser;

    bool Open()
    {
        fd = OpenRawTty(peer.path);
        return fd >= 0;
    }
    ~PlainPty()
    {
        if (fd >= 0)
            close(fd);
    }
    // The answer to `object`; false on a write failure, 2 s of silence or EOF.
    bool Exchange(const std::string& object, std::string& answer)
    {
        const std::string telegram = devsim::BuildTelegram(1, object);
        if (write(fd, telegram.data(), telegram.size()) != static_cast<ssize_t>(telegram.size()))
            return false;
        char buf[4096];
        for (;;) {
            if (auto tg = parser.Next()) {
                answer = std::move(tg->object);
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1)
                return false;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                return false;
            parser.Feed(std::string_view(buf, static_cast<size_t>(n)));
        }
    }
};

} // namespace benchkit
