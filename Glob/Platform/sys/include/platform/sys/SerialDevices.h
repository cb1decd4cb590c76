#pragma once
// The serial devices of the machine: every terminal of the kernel's tty
// class that a driver serves, by its stable /dev/serial/by-id name where it
// has one.
#include <string>
#include <vector>

namespace sys {

// Where the lister looks (tests give trees of their own).
struct SerialRoots {
    std::string ttyClass = "/sys/class/tty";
    std::string byId = "/dev/serial/by-id";
    std::string dev = "/dev";
};

struct SerialDevice {
    std::string kernelName; // "ttyUSB0"
    std::string devPath;    // "/dev/ttyUSB0"
    std::string byIdPath;   // "/dev/serial/by-id/usb-...-port0", empty when none
    std::string product;    // the USB product name, empty when unknown

    // The path to store: the by-id one where there is one.
    const std::string& Path() const { return byIdPath.empty() ? devPath : byIdPath; }
};

// The devices in order of their kernel names; virtual terminals, ptys and
// the unused UART slots of the serial8250 driver are left out.
std::vector<SerialDevice> ListSerialDevices(const SerialRoots& roots = {});

} // namespace sys
