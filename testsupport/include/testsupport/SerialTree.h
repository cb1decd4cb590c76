#pragma once
// A fake machine for the serial device lister (sys::ListSerialDevices): a
// sysfs tty class and a /dev with by-id links below a root directory.
#include "platform/sys/SerialDevices.h"

#include "testsupport/TempDir.h"

#include <filesystem>
#include <string>

namespace testsupport {

// A sysfs tty class and a /dev with by-id links, as a machine with a UART
// (ttyS0), an unused serial8250 slot (ttyS1), a virtual terminal (tty0), a
// USB serial adapter (ttyUSB0) and a USB modem-class device (ttyACM0) has.
class FakeSerialTree {
public:
    explicit FakeSerialTree(const std::string& root)
        : root_(root), roots_{root + "/sys/class/tty", root + "/dev/serial/by-id", root + "/dev"}
    {
        std::filesystem::create_directories(roots_.byId);
        Tty("ttyS0", "devices/pnp0/00:05/00:05:0/00:05:0.0", "serial-base", "port");
        std::filesystem::create_symlink(Sys("bus/pnp"), Sys("devices/pnp0/00:05") / "subsystem");
        Tty("ttyS1", "devices/platform/serial8250/serial8250:0/serial8250:0.1", "serial-base", "port");
        std::filesystem::create_symlink(Sys("bus/serial-base"),
                                        Sys("devices/platform/serial8250/serial8250:0") / "subsystem");
        std::filesystem::create_symlink(Sys("bus/platform"), Sys("devices/platform/serial8250") / "subsystem");
        std::filesystem::create_directories(Sys("class/tty/tty0"));
        Tty("ttyUSB0", "devices/pci0/usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
        testsupport::WriteFile(Sys("devices/pci0/usb1/1-1") / "product", "FT232R USB UART\n");
        Tty("ttyACM0", "devices/pci0/usb1/1-2/1-2:1.0", "usb", "cdc_acm");
        testsupport::WriteFile(Sys("devices/pci0/usb1/1-2") / "product", "Arduino Uno\n");
        std::filesystem::create_symlink("../../ttyUSB0", UsbId());
        std::filesystem::create_symlink("../../ttyACM0", AcmId());
    }

    const sys::SerialRoots& Roots() const { return roots_; }
    std::string UsbId() const { return roots_.byId + "/usb-FTDI_FT232R_USB_UART_A10K3V2F-if00-port0"; }
    std::string AcmId() const { return roots_.byId + "/usb-Arduino__www.arduino.cc__0043_95635333-if00"; }

private:
    std::filesystem::path Sys(const std::string& rel) const { return std::filesystem::path(root_) / "sys" / rel; }

    // class/tty/<name>/device -> the device, which has a bus and a driver.
    void Tty(const std::string& name, const std::string& device, const std::string& bus, const std::string& driver)
    {
        std::filesystem::create_directories(Sys(device));
        std::filesystem::create_directories(Sys("bus/" + bus + "/drivers/" + driver));
        std::filesystem::create_symlink(Sys("bus/" + bus), Sys(device) / "subsystem");
        std::filesystem::create_symlink(Sys("bus/" + bus + "/drivers/" + driver), Sys(device) / "driver");
        std::filesystem::create_directories(Sys("class/tty/" + name));
        std::filesystem::create_symlink(Sys(device), Sys("class/tty/" + name) / "device");
    }

    std::string root_;
    sys::SerialRoots roots_;
};

} // namespace testsupport
