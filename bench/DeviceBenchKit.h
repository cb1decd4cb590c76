#pragma once
// What the device benchmarks share: the simulated device on a pty, and a
// serial device connection (protocol 97, address 1) on the library's serial
// port at a simulator's pty.
#include "KorQDev/connection/KorQDevSerialConnection.h"

#include "devsim/Device.h"
#include "devsim/Simulator.h"

#include "BenchKit.h"

#include <memory>
#include <string>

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

} // namespace benchkit
