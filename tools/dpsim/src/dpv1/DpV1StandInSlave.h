#pragma once
// STAND-IN until the shared slave model joins the simulator: a DP-V1 slave
// that takes a device telegram (3-byte header: sequence, status, command,
// then the request object) by a write and gives the device's answer (same
// header, the answer object) to the next read, from the device table.
#include <cstdint>
#include <string>

namespace devsim {
class Device;
}

namespace dpsim {

class DpV1StandInSlave {
public:
    explicit DpV1StandInSlave(devsim::Device& device) : device_(device) {}
    void Write(const uint8_t* data, uint32_t length);
    // Copies at most `room` bytes of the pending answer; how many.
    uint32_t Read(uint8_t* out, uint32_t room);

private:
    devsim::Device& device_;
    std::string answer_;
};

} // namespace dpsim
