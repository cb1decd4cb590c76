#include "Tamro32/single/TvSerialPortNames.h"

#include "platform/sys/SerialLine.h"
#include "platform/sys/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TV_IMPLEMENT_SINGLETON(TvSerialPortNames)

TvSerialPortNames::TvSerialPortNames()
    : names_(Gather([](const std::string& name) { return sys::SerialDevicePath(name); }))
{
}

bool TvSerialPortNames::GetPortName(int index, std::string& name) const
{
    if (index < 0 || index >= GetPortListCount())
        return false;
    name = names_[static_cast<size_t>(index)];
    return true;
}

void TvSerialPortNames::AddPortNames(const std::string& name)
{
    names_.push_back(name);
}

bool TvSerialPortNames::IsPresentTty(const std::string& path)
{
    struct stat st{};
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // A UART node without hardware fails to open (EIO); a port that is there
    // but not ours to open (EACCES, EBUSY) still counts.
    sys::UniqueFd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0)
        return errno == EACCES || errno == EPERM || errno == EBUSY;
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
    if (names.empty())
        names.emplace_back("COM1");
    return names;
}
