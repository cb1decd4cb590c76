// INI text of any shape: look-ups, and values and name lists copied into
// buffers of any size, never fail badly.
#include "platform/sys/Profile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The text as a file the profile functions can open.
std::string AsFile(const std::string& text)
{
    static const int fd = memfd_create("profile-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        return {};
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    // The first line names the section and key to look for.
    auto nl = text.find('\n');
    std::string head = text.substr(0, nl == std::string::npos ? 0 : nl);
    auto bar = head.find('|');
    std::string section = head.substr(0, bar);
    std::string key = bar == std::string::npos ? "k" : head.substr(bar + 1);
    (void)sys::FindProfileValue(text, section, key);
    (void)sys::FindProfileValue(text, "Logging", "Enabled");

    const std::string path = AsFile(text);
    if (path.empty())
        return 0;
    // A buffer of exactly the size given, so a sanitizer sees any overrun.
    std::vector<char> buffer(size % 67);
    (void)sys::GetPrivateProfileString(nullptr, nullptr, "", buffer.data(), buffer.size(), path);
    (void)sys::GetPrivateProfileString(section.c_str(), nullptr, "", buffer.data(), buffer.size(), path);
    (void)sys::GetPrivateProfileString(section.c_str(), key.c_str(), "def  ", buffer.data(),
                                       buffer.size(), path);
    return 0;
}
