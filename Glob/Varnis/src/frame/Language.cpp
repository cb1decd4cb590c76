/*
 * Switches the module's texts and help file between built-in German and an English language
 * library. SelectLanguage turns the language into a suffix, registers the matching resources with
 * the resource chain and hands the help file's path to the application. One process-wide state,
 * guarded by its mutex, remembers what is registered, so repeated calls for the same language do
 * not register it again.
 */
#include "frame/Language.h"

#include "Varnis/VarnisApp.h"

#include "platform/res/ResourceChain.h"
#include "platform/sys/Module.h"

#include <mutex>

extern "C" const res::ResourceBlob* Varnis_Resources();

namespace varnis {

namespace {

constexpr const char* kModuleName = "Varnis";

struct LanguageState {
    std::mutex mutex;
    bool registered = false;
    std::string suffixInUse; // "_en" while the English library is in use
};

LanguageState& State()
{
    static LanguageState s;
    return s;
}

// The library's own path without its extension.
std::string ModuleStem()
{
    // The address of a function in this library tells the system which module's path is wanted.
    std::string path = sys::ModulePathOf(reinterpret_cast<const void*>(&SelectLanguage));
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // Only a dot after the last slash starts an extension: "/a.b/x.so" becomes "/a.b/x", while
    // "/a.b/x" stays whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.erase(dot);
    return path;
}

} // namespace

std::string LanguageSuffix(const std::string& language)
{
    // A prefix test that minds case: "en-US" matches, "EN" does not.
    if (language.rfind("en", 0) == 0)
        return "_en";
    if (language.rfind("de", 0) == 0)
        return "_de";
    return "_en";
}

bool SelectLanguage(CVarnisApp& app, const std::string& language)
{
    const std::string suffix = LanguageSuffix(language);
    const std::string stem = ModuleStem();
    auto& chain = res::ResourceChain::Instance();
    LanguageState& s = State();
    std::lock_guard lock(s.mutex);
    bool ok = true;
    if (!s.registered) { // the built-in German table
        ok = chain.AddLibrary(kModuleName, Varnis_Resources(), {}, {});
        s.registered = true;
    }
    // Without a path neither the language library nor the help file can be named.
    if (stem.empty())
        return ok;
    // An empty suffixInUse means the German table is already in use.
    if (suffix == "_de" && !s.suffixInUse.empty()) {
        ok = chain.AddLibrary(kModuleName, Varnis_Resources(), {}, {});
        s.suffixInUse.clear();
    } else if (suffix != "_de" && s.suffixInUse != suffix &&
               res::LanguageLibrary::Load(stem + suffix + ".so")) {
        // The chain loads "<stem>_" + "en" + ".so"; a missing library keeps
        // the texts in use.
        ok = chain.AddLibrary(kModuleName, Varnis_Resources(), stem + "_", suffix.substr(1));
        // Set only after a successful load, so a later call tries a missing library again.
        s.suffixInUse = suffix;
    }
    // The help file follows the requested language even when its library could not be loaded.
    app.SetHelpFile(stem + suffix + ".hlp");
    return ok;
}

} // namespace varnis
