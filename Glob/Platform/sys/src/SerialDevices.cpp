#include "platform/sys/SerialDevices.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace sys {
namespace {

namespace fs = std::filesystem;

std::string Basename(const fs::path& p)
{
    return p.filename().string();
}

// The bus a sysfs device sits on ("usb", "pnp", "serial-base"), "" when none.
std::string SubsystemOf(const fs::path& device)
{
    std::error_code ec;
    fs::path sub = fs::read_symlink(device / "subsystem", ec);
    return ec ? std::string() : Basename(sub);
}

// Whether the tty's device is one a driver serves: a "device" link whose
// device has a driver, and not an unused slot of the serial8250 driver.
bool HasRealDriver(const fs::path& tty)
{
    std::error_code ec;
    fs::path device = fs::canonical(tty / "device", ec);
    if (ec || !fs::exists(device / "driver", ec))
        return false;
    fs::path owner = device;
    while (SubsystemOf(owner) == "serial-base" && owner.has_parent_path())
        owner = owner.parent_path();
    return Basename(owner) != "serial8250";
}

std::string FirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The "product" text of the nearest USB device above the tty's device.
std::string ProductOf(const fs::path& tty)
{
    std::error_code ec;
    fs::path p = fs::canonical(tty / "device", ec);
    for (int up = 0; !ec && up < 4 && p.has_parent_path(); ++up, p = p.parent_path())
        if (fs::exists(p / "product", ec))
            return FirstLine(p / "product");
    return {};
}

// kernel name -> by-id path, from the links of the by-id folder.
std::map<std::string, std::string> ByIdNames(const std::string& dir)
{
    std::map<std::string, std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        fs::path target = fs::read_symlink(it->path(), lec);
        if (!lec)
            names.emplace(Basename(target), it->path().string());
    }
    return names;
}

} // namespace

std::vector<SerialDevice> ListSerialDevices(const SerialRoots& roots)
{
    const std::map<std::string, std::string> byId = ByIdNames(roots.byId);
    std::vector<SerialDevice> devices;
    std::error_code ec;
    for (fs::directory_iterator it(roots.ttyClass, ec), end; !ec && it != end; it.increment(ec)) {
        if (!HasRealDriver(it->path()))
            continue;
        SerialDevice d;
        d.kernelName = Basename(it->path());
        d.devPath = (fs::path(roots.dev) / d.kernelName).string();
        if (auto found = byId.find(d.kernelName); found != byId.end())
            d.byIdPath = found->second;
        d.product = ProductOf(it->path());
        devices.push_back(std::move(d));
    }
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.kernelName < b.kernelName; });
    return devices;
}

} // namespace sys
