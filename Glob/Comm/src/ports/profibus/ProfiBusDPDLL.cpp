/*
 * Loads the DP library named in the settings, or a default one, and gets its function table
 * through a single exported entry. The module and the table are kept together in one object, which
 * exists only if both were obtained. DPEC turns the library's 16-bit results into 32-bit error
 * codes for the port.
 */
#include "Comm/ProfiBusDPPort.h"

#include "Util/Log.h"
#include "platform/sys/Module.h"
#include "platform/sys/Settings.h"

CProfiBusDPDLL::CProfiBusDPDLL(std::unique_ptr<sys::LoadedModule> module, DPLib* lib)
    : m_Module(std::move(module)), m_Lib(lib)
{
}

CProfiBusDPDLL::~CProfiBusDPDLL() = default;

std::string CProfiBusDPDLL::LibraryName()
{
    if (auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kSettingsKey))
        if (auto value = key->GetString(kSettingsValue); value && !value->empty())
            return *value;
    return kDefaultName;
}

std::unique_ptr<CProfiBusDPDLL> CProfiBusDPDLL::Load()
{
    std::string name = LibraryName();
    // A plain name first beside this library.
    auto module = sys::LoadedModule::Load(name, sys::ModuleDirOf(reinterpret_cast<const void*>(&CProfiBusDPDLL::DPEC)));
    if (!module) {
        LogMsgLn("CProfiBusDPDLL::Init - Failed to load DLL %s.", name.c_str());
        return nullptr;
    }
    auto get = reinterpret_cast<ZelGetDPLibFn>(module->Symbol(kDPLibEntry));
    DPLib* lib = get ? get() : nullptr;
    if (!lib) {
        LogMsgLn("CProfiBusDPDLL::Init - Failed to retrieve fct pointers from DLL %s.", name.c_str());
        return nullptr;
    }
    return std::unique_ptr<CProfiBusDPDLL>(new CProfiBusDPDLL(std::move(module), lib));
}

uint32_t CProfiBusDPDLL::DPEC(uint16_t result)
{
    if (result == DPN_OK)
        return 0;
    // Results in the known range are numbered from 127: if 130 lies in it, it becomes 0x20003.
    if (result >= DPN_ERR_FIRST && result <= DPN_ERR_LAST)
        return 0x20000u | (result - 127u);
    LogMsgLn("CProfiBusDPDLL::DPEC - Illegal DPResult: %u.", static_cast<unsigned>(result));
    // An unknown result is still an error, never 0: 5 becomes 0x2F005.
    return 0x2F000u | result;
}
