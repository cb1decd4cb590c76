#include "platform/sys/Module.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace sys {

std::string ModulePathOf(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return {};
    std::string name = info.dli_fname;
    // The main program reports the name it was started with.
    if (name.find('/') == std::string::npos) {
        char buf[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0)
            return {};
        return std::string(buf, static_cast<size_t>(n));
    }
    char resolved[PATH_MAX];
    if (realpath(name.c_str(), resolved))
        return resolved;
    return name;
}

std::string ModuleDirOf(const void* address)
{
    std::string p = ModulePathOf(address);
    auto slash = p.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : p.substr(0, slash);
}

} // namespace sys
