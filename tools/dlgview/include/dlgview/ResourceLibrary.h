#pragma once
// The resources of a library file: a module's built-in ones (the function
// "<name>_Resources" it exports, <name> being the file name without ".so")
// or a language library's ("ZelLanguageResources"). While open they are an
// entry of the process's resource chain, with the language library of the
// chosen code in front.
#include <memory>
#include <string>
#include <vector>

namespace dlgview {

class ResourceLibrary {
public:
    // Nullptr with the reason in `error` when the file is missing, cannot be
    // loaded, holds no resources that parse, or the language library of
    // `code` (when not empty) is missing.
    static std::unique_ptr<ResourceLibrary> Open(const std::string& path, const std::string& code,
                                                 std::string& error);
    ~ResourceLibrary();
    ResourceLibrary(const ResourceLibrary&) = delete;
    ResourceLibrary& operator=(const ResourceLibrary&) = delete;

    // The dialogs of the library and of its language library, ascending.
    const std::vector<unsigned>& DialogIds() const { return ids_; }

private:
    ResourceLibrary() = default;
    void* handle_ = nullptr;
    std::string entry_; // the chain entry's name
    std::vector<unsigned> ids_;
};

} // namespace dlgview
