/*
 * Registers the library's built-in resources, its own file path and a code with the ResourceChain,
 * and reads strings back from there. LoadString registers on demand with an empty code, while
 * InitTamro32DLL registers with the caller's code even if that was done before.
 */
#include "Tamro32/Tamro32.h"

#include "platform/res/ResourceChain.h"
#include "platform/sys/Module.h"

#include <atomic>

extern "C" const res::ResourceBlob* Tamro32_Resources();

namespace tamro {

namespace {

std::atomic<bool> g_started{false};

void Register(const std::string& code)
{
    // A failed look-up of our own file leaves the built-in resources alone.
    const std::string path = sys::ModulePathOf(reinterpret_cast<const void*>(&InitTamro32DLL));
    res::ResourceChain::Instance().AddLibrary(kModuleName, Tamro32_Resources(), path, code);
    g_started = true;
}

} // namespace

void EnsureStarted()
{
    if (!g_started)
        Register({});
}

std::string LoadString(unsigned id)
{
    EnsureStarted();
    // An id that is not found gives an empty string.
    return res::ResourceChain::Instance().LoadString(kModuleName, id).value_or(std::string());
}

} // namespace tamro

void InitTamro32DLL(const std::string& code)
{
    tamro::Register(code);
}
