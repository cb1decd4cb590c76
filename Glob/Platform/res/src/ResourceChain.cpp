/*
 * Answers resource lookups from an ordered list of modules, each with an optional language library
 * and optional built-in resources. Register parses the built-in blob, derives the library's file
 * name from the module path and the language code, and loads that file if it exists. Search walks
 * the entries, asks the language library before the built-in table of the same entry, and returns
 * the first hit as a copy. The list, the application flag and the last error are shared and
 * guarded by one mutex.
 */
#include "platform/res/ResourceChain.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace res {

bool IsValidLanguageCode(std::string_view code)
{
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return code.size() == 2 && letter(code[0]) && letter(code[1]);
}

std::optional<std::string> LanguageLibraryPath(std::string_view modulePath, std::string_view code)
{
    if (!IsValidLanguageCode(code) || modulePath.empty())
        return std::nullopt;
    size_t slash = modulePath.rfind('/');
    size_t dot = modulePath.rfind('.');
    // A dot starts an extension only if it comes after the first character of the file name. In
    // "/opt/zel.d/KorvalQPar" the dot is at 8 and the name starts at 11, so nothing is cut and
    // "FR" gives "/opt/zel.d/KorvalQParFR.so".
    size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view stem =
        dot != std::string_view::npos && dot > nameStart ? modulePath.substr(0, dot) : modulePath;
    return std::string(stem) + std::string(code) + ".so";
}

std::unique_ptr<LanguageLibrary> LanguageLibrary::Load(const std::string& path)
{
    // A missing file is an ordinary case and ends here before dlopen is tried; directories and
    // other non-regular files are refused too.
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    // RTLD_NOW makes unresolved functions fail here rather than at a later call. RTLD_LOCAL keeps
    // the symbols private, so several language libraries can export the same entry point.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    // The handle is owned by lib from here on, so the early return below closes it through the
    // destructor.
    std::unique_ptr<LanguageLibrary> lib(new LanguageLibrary);
    lib->handle_ = handle;
    lib->path_ = path;
    auto fn = reinterpret_cast<LanguageResourcesFn>(dlsym(handle, kLanguageResourcesSymbol));
    const ResourceBlob* blob = fn ? fn() : nullptr;
    if (blob)
        lib->module_ = ResourceModule::Parse(*blob, nullptr);
    if (!lib->module_)
        return nullptr;
    return lib;
}

LanguageLibrary::~LanguageLibrary()
{
    module_.reset(); // parsed copies; nothing points into the library any more
    if (handle_)
        dlclose(handle_);
}

ResourceChain& ResourceChain::Instance()
{
    static ResourceChain chain;
    return chain;
}

bool ResourceChain::Register(const std::string& name, const ResourceBlob* builtin,
                             std::string_view modulePath, std::string_view code, bool application)
{
    Entry e;
    e.name = name;
    std::string error;
    bool ok = true;
    if (builtin) {
        e.builtin = ResourceModule::Parse(*builtin, &error);
        ok = e.builtin != nullptr;
    }
    if (auto path = LanguageLibraryPath(modulePath, code))
        e.language = LanguageLibrary::Load(*path);

    // Parsing and loading are done by now, so lookups on other threads are not held up by them.
    std::lock_guard lock(mutex_);
    if (!ok)
        lastError_ = name + ": " + error;
    // An entry of the same name is replaced, not merged, and a library moves to the end of the
    // list. While hasApplication_ is set, the front entry is the application; the flag has to drop
    // with it, or the code below would erase an ordinary library.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->name == name) {
            if (it == entries_.begin() && hasApplication_)
                hasApplication_ = false;
            entries_.erase(it);
            break;
        }
    }
    if (application) {
        if (hasApplication_)
            entries_.erase(entries_.begin());
        entries_.insert(entries_.begin(), std::move(e));
        hasApplication_ = true;
    } else {
        entries_.push_back(std::move(e));
    }
    return ok;
}

bool ResourceChain::SetApplication(const std::string& name, const ResourceBlob* builtin,
                                   std::string_view modulePath, std::string_view code)
{
    return Register(name, builtin, modulePath, code, true);
}

bool ResourceChain::AddLibrary(const std::string& name, const ResourceBlob* builtin,
                               std::string_view modulePath, std::string_view code)
{
    return Register(name, builtin, modulePath, code, false);
}

void ResourceChain::Remove(const std::string& name)
{
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->name == name) {
            if (it == entries_.begin())
                hasApplication_ = false;
            entries_.erase(it);
            return;
        }
    }
}

void ResourceChain::Clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
    hasApplication_ = false;
    lastError_.clear();
}

bool ResourceChain::HasLanguageLibrary(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_)
        if (e.name == name)
            return e.language != nullptr;
    return false;
}

std::string ResourceChain::LastError() const
{
    std::lock_guard lock(mutex_);
    return lastError_;
}

// find returns an optional, and the first one holding a value ends the walk. The results are
// copies because an entry can be removed as soon as the lock is released. Dereferencing Module()
// relies on Load refusing a library without a parsed module.
template <class F>
auto ResourceChain::Search(F&& find) const -> decltype(find(std::declval<const ResourceModule&>()))
{
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (e.language)
            if (auto r = find(*e.language->Module()))
                return r;
        if (e.builtin)
            if (auto r = find(*e.builtin))
                return r;
    }
    return {};
}

std::optional<std::string> ResourceChain::LoadString(unsigned id) const
{
    return Search([id](const ResourceModule& m) -> std::optional<std::string> {
        if (auto s = m.FindString(id))
            return *s;
        return std::nullopt;
    });
}

std::optional<std::string> ResourceChain::LoadString(std::string_view name, unsigned id) const
{
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
        if (e.name != name)
            continue;
        if (e.language)
            if (auto s = e.language->Module()->FindString(id))
                return *s;
        if (e.builtin)
            if (auto s = e.builtin->FindString(id))
                return *s;
        // Names are unique in the list, since Register removes an older entry first, so there is
        // nothing to look for after the match.
        break;
    }
    return std::nullopt;
}

std::optional<DialogTemplate> ResourceChain::FindDialog(unsigned id) const
{
    return Search([id](const ResourceModule& m) -> std::optional<DialogTemplate> {
        if (auto d = m.FindDialog(id))
            return *d;
        return std::nullopt;
    });
}

std::optional<std::vector<uint8_t>> ResourceChain::FindData(std::string_view type, unsigned id) const
{
    return Search([type, id](const ResourceModule& m) -> std::optional<std::vector<uint8_t>> {
        if (auto d = m.FindData(type, id))
            return *d;
        return std::nullopt;
    });
}

std::optional<BitmapResource> ResourceChain::FindBitmap(unsigned id) const
{
    return Search([id](const ResourceModule& m) -> std::optional<BitmapResource> {
        if (auto b = m.FindBitmap(id))
            return *b;
        return std::nullopt;
    });
}

std::string LoadResString(unsigned id)
{
    return ResourceChain::Instance().LoadString(id).value_or(std::string());
}

} // namespace res
