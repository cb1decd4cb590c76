#pragma once
// A serial device connection (protocol 97) on the system's serial port, over
// a pty, to the simulated device at address 1; files in a temp directory.
#include "KorQDev/connection/KorQDevSerialConnection.h"

#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kortest {

class DeviceLink : public ::testing::Test {
protected:
    devsim::Device device{1};
    devsim::Simulator sim{device};
    testsupport::TempDir dir;
    std::string path;
    std::unique_ptr<CPort> port;
    // Owned by the port.
    CKorQDevSerialConnection* conn = nullptr;

    void SetUp() override;
    void TearDown() override;

    devsim::DeviceModel& Model() { return device.Model(); }
    // The request objects the device got since the last call. The line's
    // first job opens with the resync ("G00000", or "E00000" before an
    // identification), checked here once and left out; a later one is
    // among them.
    std::vector<std::string> Requests();
    // The line's first job done, resync and all: one identification
    // request, its requests dropped. What a test sets up next (a busy
    // device, say) meets its own requests only.
    void FirstJobDone();
    // A file in the temp directory with `content`, opened for reading and writing.
    std::unique_ptr<CFile> File(const std::string& name, const std::string& content);
    std::string Content(const std::string& name) { return testsupport::ReadFile(dir / name); }

private:
    bool m_ResyncSeen = false;
};

// A pattern of all byte values.
std::string Pattern(size_t size);

} // namespace kortest
