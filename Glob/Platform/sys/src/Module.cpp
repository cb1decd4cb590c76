/*
 * Finds the file a code or data address was loaded from, and loads shared libraries by name behind
 * an owning object. ModuleDirOf cuts the directory out of what ModulePathOf returns, and both give
 * an empty string when nothing is found. LoadedModule::Load takes the first candidate that
 * OpenFirst can open; the destructor gives the handle back, so pointers from Symbol must not
 * outlive the object.
 */
#include "platform/sys/Module.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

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
        // readlink writes no closing 0, so the string is built from the length n.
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
    // For /libx.so the slash is at 0, and the directory is "/" rather than empty.
    return slash == 0 ? "/" : p.substr(0, slash);
}

namespace {
void* OpenFirst(const std::string& name, const std::string& firstDir)
{
    std::vector<std::string> names{name};
    // The name foo is tried as foo and then foo.so, while foo.so is tried once.
    if (name.size() < 3 || name.compare(name.size() - 3, 3, ".so") != 0)
        names.push_back(name + ".so");
    std::vector<std::string> tries;
    if (name.find('/') != std::string::npos) {
        tries.push_back(name);
    } else {
        if (!firstDir.empty())
            for (const std::string& n : names)
                tries.push_back(firstDir + "/" + n);
        tries.insert(tries.end(), names.begin(), names.end());
    }
    for (const std::string& t : tries)
        if (void* h = dlopen(t.c_str(), RTLD_NOW | RTLD_LOCAL))
            return h;
    return nullptr;
}
} // namespace

std::unique_ptr<LoadedModule> LoadedModule::Load(const std::string& name, const std::string& firstDir)
{
    if (name.empty())
        return nullptr;
    void* handle = OpenFirst(name, firstDir);
    if (!handle)
        return nullptr;
    return std::unique_ptr<LoadedModule>(new LoadedModule(handle));
}

LoadedModule::~LoadedModule() { dlclose(handle_); }

void* LoadedModule::Symbol(const char* name) const { return dlsym(handle_, name); }

} // namespace sys
