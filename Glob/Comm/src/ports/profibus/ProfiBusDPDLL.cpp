#include "Comm/ProfiBusDPPort.h"

#include "Util/Log.h"
#include "platform/sys/Module.h"
#include "platform/sys/Settings.h"

#include <dlfcn.h>

namespace {

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A plain name first from this library's directory, then by the system's search.
void* OpenLibrary(const std::string& name)
{
    if (name.find('/') == std::string::npos) {
        std::string dir = sys::ModuleDirOf(reinterpret_cast<const void*>(&CProfiBusDPDLL::DPEC));
        if (!dir.empty())
            if (void* handle = dlopen((dir + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL))
                return handle;
    }
    return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

} // namespace

CProfiBusDPDLL::~CProfiBusDPDLL()
{
    if (m_Handle)
        dlclose(m_Handle);
}

std::string CProfiBusDPDLL::LibraryName()
{
    std::string name = kDefaultName;
    if (auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kSettingsKey))
        if (auto value = key->GetString(kSettingsValue); value && !value->empty())
            name = *value;
    if (!EndsWith(name, ".so"))
        name += ".so";
    return name;
}

std::unique_ptr<CProfiBusDPDLL> CProfiBusDPDLL::Load()
{
    std::string name = LibraryName();
    void* handle = OpenLibrary(name);
    if (!handle) {
        LogMsgLn("CProfiBusDPDLL::Init - Failed to load DLL %s.", name.c_str());
        return nullptr;
    }
    auto get = reinterpret_cast<ZelGetDPLibFn>(dlsym(handle, kDPLibEntry));
    DPLib* lib = get ? get() : nullptr;
    if (!lib) {
        LogMsgLn("CProfiBusDPDLL::Init - Failed to retrieve fct pointers from DLL %s.", name.c_str());
        dlclose(handle);
        return nullptr;
    }
    return std::unique_ptr<CProfiBusDPDLL>(new CProfiBusDPDLL(handle, lib));
}

uint32_t CProfiBusDPDLL::DPEC(uint16_t result)
{
    if (result == DPN_OK)
        return 0;
    if (result >= DPN_ERR_FIRST && result <= DPN_ERR_LAST)
        return 0x20000u | (result - 127u);
    LogMsgLn("CProfiBusDPDLL::DPEC - Illegal DPResult: %u.", static_cast<unsigned>(result));
    return 0x2F000u | result;
}
