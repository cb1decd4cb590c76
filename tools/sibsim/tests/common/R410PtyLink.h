#pragma once
// The R410 tests' side of a link: a serial port on the simulator's pty and
// a recorder of the progress messages that a connection posts.
#include "Comm/MsgTarget.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"
#include "lineserve/LineServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace r410kit {

class Progress : public comm::IMsgTarget {
public:
    void post(uint32_t, uintptr_t wParam, intptr_t lParam) override
    {
        std::lock_guard lock(mutex_);
        msgs_.emplace_back(wParam, lParam);
    }
    std::vector<std::pair<uintptr_t, intptr_t>> Msgs() const
    {
        std::lock_guard lock(mutex_);
        return msgs_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<uintptr_t, intptr_t>> msgs_;
};

// Serves the simulator on a pty and opens a serial port on it.
inline ::testing::AssertionResult OpenPtyPort(lineserve::LineServer& server, int baud, std::unique_ptr<CPort>& port)
{
    std::string path;
    if (server.StartPty(path) != 0)
        return ::testing::AssertionFailure() << "no pty";
    if (CSysSerialPort::RegisterClass() != 0)
        return ::testing::AssertionFailure() << "no serial port class";
    CPort* made = nullptr;
    const std::string cfg =
        "PortID=\"" + path + "\", Baudrate=" + std::to_string(baud) + ", Framing=81n, Handshake=None";
    if (CPort::CreateAndInitPort("Serial", cfg.c_str(), made) != 0)
        return ::testing::AssertionFailure() << "no port";
    port.reset(made);
    if (port->Open("") != 0)
        return ::testing::AssertionFailure() << "port not opened";
    return ::testing::AssertionSuccess();
}

} // namespace r410kit
