/*
 * Holds the library's language code, help file name and page hook, and registers its resources.
 * InitKorQDevDLL registers them with the module's path and language; without it, the first
 * EnsureStarted or LoadString registers them with an empty path and code.
 */
#include "KorQDev/KorQDev.h"

#include "Tamro32/cfg/XCfgDlg.h"
#include "Tamro32/comp/TvCfgComp.h"

#include "platform/res/ResourceChain.h"
#include "platform/sys/Module.h"

#include <atomic>

extern "C" const res::ResourceBlob* KorQDev_Resources();

namespace kordev {

namespace {

// Library-wide values; only the user-interface thread changes them.
struct LibraryState {
    std::string code = "GR";
    std::string helpFile = "KorQDevGR.hlp";
};

LibraryState& State()
{
    static LibraryState state;
    return state;
}

std::atomic<bool> g_started{false};

std::string OwnPath()
{
    // The address of a function in this library identifies the module whose path is wanted.
    return sys::ModulePathOf(reinterpret_cast<const void*>(&InitKorQDevDLL));
}

void Register(const std::string& path, const std::string& code)
{
    res::ResourceChain::Instance().AddLibrary(kModuleName, KorQDev_Resources(), path, code);
    // Set after the library is in the chain, so a thread that reads true finds it there.
    g_started = true;
}

} // namespace

void EnsureStarted()
{
    if (!g_started)
        Register({}, {});
}

std::string LoadString(unsigned id)
{
    EnsureStarted();
    return res::ResourceChain::Instance().LoadString(kModuleName, id).value_or(std::string());
}

const std::string& LanguageCode()
{
    return State().code;
}

const std::string& HelpFileName()
{
    return State().helpFile;
}

std::string ModuleBase()
{
    const std::string path = OwnPath();
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // A dot in a directory name is no extension: "/opt/kor.d/libkor" stays whole, while
    // "/opt/libkor.so" becomes "/opt/libkor".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

bool PageHelpRequest(XCfgDlg& page, bool forWindow)
{
    if (forWindow && page.Controls())
        page.Controls()->Help(HelpFileName(), tamro::HELP_CONTEXT,
                              kHelpContextBase + static_cast<unsigned long>(page.GetTemplateId()));
    return true;
}

namespace {

PageStartedHook& Hook()
{
    static PageStartedHook hook;
    return hook;
}

} // namespace

void SetPageStartedHook(PageStartedHook hook)
{
    Hook() = std::move(hook);
}

void PageStarted(XCfgDlg& page)
{
    if (Hook() && page.Controls())
        Hook()(page);
}

TvCfgComp* FindComp(TvCfgComp* comp, unsigned nameId)
{
    if (!comp)
        return nullptr;
    const std::string name = LoadString(nameId);
    // A text that cannot be loaded comes back empty and ends the search here.
    if (name.empty())
        return nullptr;
    return comp->GetRoot()->GetComp(name);
}

} // namespace kordev

void InitKorQDevDLL(const std::string& code)
{
    using namespace kordev;
    const std::string path = OwnPath();
    if (!path.empty()) {
        State().code = code;
        // "/opt/libkor.so" with the code "EN" gives "/opt/libkorEN.hlp".
        State().helpFile = ModuleBase() + code + ".hlp";
    }
    // Without our own path only the built-in resources can be registered.
    Register(path, path.empty() ? std::string() : code);
}
