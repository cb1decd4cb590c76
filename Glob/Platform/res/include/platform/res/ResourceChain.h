#pragma once
// The look-up chain: the application first, then each library in the order
// they registered; within an entry its language resource library comes
// before its built-in (German) resources. A missing language library is not
// an error: the entry then answers from its built-in resources alone.
#include "platform/res/Resources.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace res {

// A language code is two ASCII letters ("GR", "UK" ...).
bool IsValidLanguageCode(std::string_view code);

// The language resource library of a module: the module's path without its
// extension (a "." in the file name, not in a directory), the code and ".so".
// Nullopt for an invalid code or an empty path.
std::optional<std::string> LanguageLibraryPath(std::string_view modulePath, std::string_view code);

// A loaded language resource library (unloaded with the object).
class LanguageLibrary {
public:
    // Nullptr, silently, when the file is missing, cannot be loaded, or does
    // not export valid resources.
    static std::unique_ptr<LanguageLibrary> Load(const std::string& path);
    ~LanguageLibrary();
    LanguageLibrary(const LanguageLibrary&) = delete;
    LanguageLibrary& operator=(const LanguageLibrary&) = delete;

    const std::shared_ptr<const ResourceModule>& Module() const { return module_; }
    const std::string& Path() const { return path_; }

private:
    LanguageLibrary() = default;
    void* handle_ = nullptr;
    std::string path_;
    std::shared_ptr<const ResourceModule> module_;
};

class ResourceChain {
public:
    static ResourceChain& Instance();

    // Registers a module (replacing one of the same name). `builtin` may be
    // null (no resources of its own); with a valid `code` and a module path
    // the language library is looked for. The application entry always
    // comes first. False when the built-in resources do not parse (the entry
    // is then registered with its language library only).
    bool SetApplication(const std::string& name, const ResourceBlob* builtin,
                        std::string_view modulePath, std::string_view code);
    bool AddLibrary(const std::string& name, const ResourceBlob* builtin,
                    std::string_view modulePath, std::string_view code);
    void Remove(const std::string& name);
    void Clear();

    // Whether the entry of that name runs on a language library.
    bool HasLanguageLibrary(const std::string& name) const;
    // The reason the last registration's built-in resources failed.
    std::string LastError() const;

    std::optional<std::string> LoadString(unsigned id) const;
    // The string of one entry alone (its language library, then its built-in
    // table), whatever the entries before it hold; nullopt when the entry is
    // missing or has no such string.
    std::optional<std::string> LoadString(std::string_view name, unsigned id) const;
    std::optional<DialogTemplate> FindDialog(unsigned id) const;
    std::optional<std::vector<uint8_t>> FindData(std::string_view type, unsigned id) const;
    std::optional<BitmapResource> FindBitmap(unsigned id) const;

private:
    struct Entry {
        std::string name;
        std::unique_ptr<LanguageLibrary> language;
        std::shared_ptr<const ResourceModule> builtin;
    };
    bool Register(const std::string& name, const ResourceBlob* builtin, std::string_view modulePath,
                  std::string_view code, bool application);
    template <class F>
    auto Search(F&& find) const -> decltype(find(std::declval<const ResourceModule&>()));

    mutable std::mutex mutex_;
    std::vector<Entry> entries_; // application first
    bool hasApplication_ = false;
    std::string lastError_;
};

// Short forms on the process's chain.
std::string LoadResString(unsigned id); // empty when missing

} // namespace res
