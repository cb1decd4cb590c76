#include "dlgview/ResourceLibrary.h"

#include "platform/res/ResourceChain.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

namespace dlgview {

namespace {

std::string Stem(const std::string& path)
{
    std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.find('.'));
}

void AddIds(std::vector<unsigned>& ids, const res::ResourceModule& m)
{
    for (unsigned id : m.DialogIds())
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
}

} // namespace

std::unique_ptr<ResourceLibrary> ResourceLibrary::Open(const std::string& path,
                                                       const std::string& code, std::string& error)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "no library " + path;
        return nullptr;
    }
    std::unique_ptr<ResourceLibrary> lib(new ResourceLibrary);
    lib->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle_) {
        error = "cannot load " + path + ": " + dlerror();
        return nullptr;
    }
    const std::string stem = Stem(path);
    const std::string symbol = stem + "_Resources";
    void* fn = dlsym(lib->handle_, symbol.c_str());
    if (!fn)
        fn = dlsym(lib->handle_, res::kLanguageResourcesSymbol);
    const res::ResourceBlob* blob = fn ? reinterpret_cast<res::LanguageResourcesFn>(fn)() : nullptr;
    if (!blob) {
        error = path + " holds no resources (neither " + symbol + " nor " +
                res::kLanguageResourcesSymbol + ")";
        return nullptr;
    }
    auto module = res::ResourceModule::Parse(*blob, &error);
    if (!module) {
        error = "the resources of " + path + " do not parse: " + error;
        return nullptr;
    }
    AddIds(lib->ids_, *module);

    auto& chain = res::ResourceChain::Instance();
    lib->entry_ = "dlgview:" + stem;
    chain.AddLibrary(lib->entry_, blob, code.empty() ? std::string_view() : path, code);
    if (!code.empty()) {
        std::string langPath = res::LanguageLibraryPath(path, code).value_or("");
        auto language = res::LanguageLibrary::Load(langPath);
        if (!language || !chain.HasLanguageLibrary(lib->entry_)) {
            error = "no language library " + langPath;
            return nullptr;
        }
        AddIds(lib->ids_, *language->Module());
    }
    std::sort(lib->ids_.begin(), lib->ids_.end());
    return lib;
}

ResourceLibrary::~ResourceLibrary()
{
    if (!entry_.empty())
        res::ResourceChain::Instance().Remove(entry_);
    if (handle_)
        dlclose(handle_);
}

} // namespace dlgview
