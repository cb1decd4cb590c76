/*
 * Lists the serial ports of the machine: first the COMn names with a terminal device behind them,
 * then the listed devices that no COMn name reaches. The constructor gathers them once and notes
 * which ports the process may not open, with a group for each. Device roots and access check are
 * static and read during construction, so they must be set before the object is created.
 */
#include "Tamro32/single/TvSerialPortNames.h"

#include "platform/sys/SerialLine.h"
#include "platform/sys/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

TV_IMPLEMENT_SINGLETON(TvSerialPortNames)

namespace {

// The path with links resolved, or as it is when it cannot be.
std::string Resolved(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::canonical(path, ec);
    return ec ? path : p.string();
}

sys::SerialRoots& DeviceRoots()
{
    static sys::SerialRoots roots;
    return roots;
}

TvSerialPortNames::AccessCheck& Check()
{
    static TvSerialPortNames::AccessCheck check;
    return check;
}

std::optional<std::string> RefusingGroup(const std::string& path)
{
    // Other errors, such as a missing node, are not a matter of rights and name no group.
    if (access(path.c_str(), R_OK | W_OK) == 0 || (errno != EACCES && errno != EPERM))
        return std::nullopt;
    struct stat st{};
    // The group of the device node is named unless it is group 0 or has no entry; then "dialout"
    // stands in.
    if (stat(path.c_str(), &st) == 0)
        if (const struct group* g = getgrgid(st.st_gid); g && st.st_gid != 0)
            return std::string(g->gr_name);
    return std::string("dialout");
}

} // namespace

TvSerialPortNames::TvSerialPortNames()
    : ports_(GatherAll([](const std::string& name) { return sys::SerialDevicePath(name); },
                       sys::ListSerialDevices(DeviceRoots())))
{
    for (const Port& port : ports_) {
        // Ports from the device listing may be stored as full paths, while COMn names must be
        // mapped first.
        const std::string path = port.name.starts_with('/') ? port.name : sys::SerialDevicePath(port.name);
        if (auto group = Check() ? Check()(path) : RefusingGroup(path))
            refused_.push_back({port.name, std::move(*group)});
    }
}

void TvSerialPortNames::SetAccessCheck(AccessCheck check)
{
    Check() = std::move(check);
}

std::vector<TvSerialPortNames::Refused> TvSerialPortNames::TakeRefusedPorts()
{
    // Empties the stored list, so a refused port is handed out once.
    return std::exchange(refused_, {});
}

void TvSerialPortNames::SetDeviceRoots(const sys::SerialRoots& roots)
{
    DeviceRoots() = roots;
}

bool TvSerialPortNames::GetPortName(int index, std::string& name) const
{
    if (index < 0 || index >= GetPortListCount())
        return false;
    name = ports_[static_cast<size_t>(index)].name;
    return true;
}

bool TvSerialPortNames::GetPortProduct(int index, std::string& product) const
{
    if (index < 0 || index >= GetPortListCount())
        return false;
    product = ports_[static_cast<size_t>(index)].product;
    return true;
}

void TvSerialPortNames::AddPortNames(const std::string& name, const std::string& product)
{
    // Appended without a check for duplicates or access; the indexes of earlier ports stay valid.
    ports_.push_back({name, product});
}

bool TvSerialPortNames::IsPresentTty(const std::string& path)
{
    struct stat st{};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // A UART node without hardware fails to open (EIO); a port that is there
    // but not ours to open (EACCES, EBUSY) still counts.
    sys::UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    // errno still belongs to the open above, so nothing may be called in between. O_NONBLOCK keeps
    // that open from waiting for a carrier.
    if (fd.Get() < 0)
        return errno == EACCES || errno == EPERM || errno == EBUSY;
    // Character devices that are no terminals, such as /dev/null, are dropped here.
    return isatty(fd.Get()) == 1;
}

std::vector<std::string> TvSerialPortNames::Gather(
    const std::function<std::string(const std::string&)>& pathOf)
{
    std::vector<std::string> names;
    for (int n = 1; n <= kMaxPort; ++n) {
        std::string name = "COM" + std::to_string(n);
        if (IsPresentTty(pathOf(name)))
            names.push_back(std::move(name));
    }
    // The result is never empty: COM1 is offered even when its device was not found.
    if (names.empty())
        names.emplace_back("COM1");
    return names;
}

std::vector<TvSerialPortNames::Port> TvSerialPortNames::GatherAll(
    const std::function<std::string(const std::string&)>& pathOf, const std::vector<sys::SerialDevice>& devices)
{
    std::vector<Port> ports;
    std::vector<std::string> reached; // devices behind the listed COMn names
    for (std::string& name : Gather(pathOf)) {
        // Must come before the next line, which moves the name away.
        reached.push_back(Resolved(pathOf(name)));
        ports.push_back({std::move(name), {}});
    }
    // Compares resolved paths, so links do not list a device twice: if COM1 leads to /dev/ttyS0,
    // the listed ttyS0 is left out.
    for (const sys::SerialDevice& d : devices)
        if (std::find(reached.begin(), reached.end(), Resolved(d.devPath)) == reached.end())
            ports.push_back({d.Path(), d.product});
    return ports;
}
