#pragma once
// Where a loaded library or program lives.
#include <memory>
#include <string>

namespace sys {

// Full path of the shared object (or program) that contains `address`;
// empty when it cannot be told.
std::string ModulePathOf(const void* address);
// Its directory, without the final "/".
std::string ModuleDirOf(const void* address);

// A shared library loaded by name (dlopen), unloaded with the object.
class LoadedModule {
public:
    // A name holding "/" is a path. A plain name is looked for first in
    // `firstDir`, then along the system's search; without ".so" it is also
    // tried with ".so". Null when nothing loads.
    static std::unique_ptr<LoadedModule> Load(const std::string& name, const std::string& firstDir);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // The address of an exported symbol, or null.
    void* Symbol(const char* name) const;

private:
    explicit LoadedModule(void* handle) : handle_(handle) {}
    void* handle_;
};

} // namespace sys
