/*
 * Opens a library file, finds the function that returns its resource blob, and puts the blob into
 * the process-wide resource chain, where dialogs look up their templates. The function is sought
 * by file name first, then as the single export with the right suffix, then under the language
 * library's symbol. With a language code the matching language library must be found too. The
 * object owns both the loaded handle and the chain entry, so the dialogs can be used only while it
 * lives.
 */
#include "dlgview/ResourceLibrary.h"

#include "platform/res/ResourceChain.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace dlgview {

namespace {

// The name ends at its first dot: "/x/KorQParCore.so" gives "KorQParCore". Without a slash rfind
// gives npos, and npos + 1 is 0, so the whole path is the name.
std::string Stem(const std::string& path)
{
    std::string name = path.substr(path.rfind('/') + 1);
    return name.substr(0, name.find('.'));
}

// The functions "<name>_Resources" that the shared library at `path`
// exports (read from its dynamic symbol table).
std::vector<std::string> ExportedResourceFunctions(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be read leaves the image empty, and the size check below then gives no
    // names.
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    Elf64_Ehdr eh{};
    if (image.size() < sizeof eh)
        return names;
    std::memcpy(&eh, image.data(), sizeof eh);
    // The offset is checked before it is subtracted, so the difference cannot wrap. Dividing the
    // rest by the header size avoids a product that could overflow.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shoff > image.size() ||
        eh.e_shnum > (image.size() - eh.e_shoff) / sizeof(Elf64_Shdr))
        return names;
    // Copies the header out, since the string's bytes need not be aligned for it. The index must
    // be below e_shnum, which the check above has bounded.
    auto section = [&](size_t i) {
        Elf64_Shdr sh{};
        std::memcpy(&sh, image.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
        return sh;
    };
    const std::string suffix = "_Resources";
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr symtab = section(i);
        // sh_link is the index of the string table that holds this symbol table's names.
        if (symtab.sh_type != SHT_DYNSYM || symtab.sh_link >= eh.e_shnum ||
            symtab.sh_entsize != sizeof(Elf64_Sym) || symtab.sh_offset > image.size() ||
            symtab.sh_size > image.size() - symtab.sh_offset)
            continue;
        const Elf64_Shdr strtab = section(symtab.sh_link);
        if (strtab.sh_offset > image.size() || strtab.sh_size > image.size() - strtab.sh_offset)
            continue;
        const std::string_view strings(image.data() + strtab.sh_offset, strtab.sh_size);
        for (size_t at = 0; at + sizeof(Elf64_Sym) <= symtab.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym{};
            std::memcpy(&sym, image.data() + symtab.sh_offset + at, sizeof sym);
            // Undefined symbols are imports from other libraries, which this one does not provide.
            if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_shndx == SHN_UNDEF || sym.st_name >= strings.size())
                continue;
            // If no zero byte follows, find gives npos and substr cuts the count to the end of the
            // table.
            const std::string_view name = strings.substr(sym.st_name, strings.find('\0', sym.st_name) - sym.st_name);
            if (name.size() > suffix.size() && name.ends_with(suffix))
                names.emplace_back(name);
        }
    }
    return names;
}

// The library's own resource function: "<file name>_Resources", else the
// one "<name>_Resources" it exports (a library may be named otherwise than
// its resources, such as KorQParCore.so with KorQPar_Resources).
void* ResourceFunction(void* handle, const std::string& path, const std::string& stem)
{
    if (void* fn = dlsym(handle, (stem + "_Resources").c_str()))
        return fn;
    const std::vector<std::string> names = ExportedResourceFunctions(path);
    // With two or more candidates nothing tells which one is meant, so none is taken.
    if (names.size() == 1)
        return dlsym(handle, names.front().c_str());
    return nullptr;
}

// A language library beside the library: "<stem><code>.so", else
// "<stem>_<code>.so" (as the archive library names its English one); the
// module path under which the resource chain finds it.
std::string LanguageModulePath(const std::string& path, const std::string& code, std::string& langPath)
{
    // If neither file exists, langPath keeps the first form, and the caller's error message names
    // that one.
    struct stat st{};
    langPath = res::LanguageLibraryPath(path, code).value_or("");
    if (stat(langPath.c_str(), &st) == 0)
        return path;
    // Cuts the code and ".so" off again: "/x/Varnisen.so" less 2 and 3 characters is "/x/Varnis".
    const std::string stemPath = langPath.substr(0, langPath.size() - code.size() - 3);
    const std::string underscored = stemPath + "_";
    if (stat((underscored + code + ".so").c_str(), &st) != 0)
        return path;
    langPath = underscored + code + ".so";
    return underscored;
}

// Language libraries can repeat the ids of the main library, so an id already present is skipped.
// New ones are appended unsorted; Open sorts the list at its end.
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
    // Created before anything is acquired, so that each early return below runs the destructor,
    // which undoes the steps taken so far. The private constructor rules out make_unique.
    std::unique_ptr<ResourceLibrary> lib(new ResourceLibrary);
    // RTLD_NOW makes unresolved symbols fail here, where they can be reported, and not at a later
    // call.
    lib->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->handle_) {
        error = "cannot load " + path + ": " + dlerror();
        return nullptr;
    }
    const std::string stem = Stem(path);
    const std::string symbol = stem + "_Resources";
    void* fn = ResourceFunction(lib->handle_, path, stem);
    // This lets a language library be opened on its own as the main file.
    if (!fn)
        fn = dlsym(lib->handle_, res::kLanguageResourcesSymbol);
    const res::ResourceBlob* blob = fn ? reinterpret_cast<res::LanguageResourcesFn>(fn)() : nullptr;
    if (!blob) {
        error = path + " holds no resources (neither " + symbol + ", one other *_Resources nor " +
                res::kLanguageResourcesSymbol + ")";
        return nullptr;
    }
    // Parsed before the chain is touched, so resources that cannot be read never become an entry.
    // The parser's own message is kept at the end of the error.
    auto module = res::ResourceModule::Parse(*blob, &error);
    if (!module) {
        error = "the resources of " + path + " do not parse: " + error;
        return nullptr;
    }
    AddIds(lib->ids_, *module);

    auto& chain = res::ResourceChain::Instance();
    // Set just before the entry is added, because the destructor takes a non-empty name as the
    // sign that there is an entry to remove.
    lib->entry_ = "dlgview:" + stem;
    std::string langPath;
    const std::string modulePath = code.empty() ? std::string() : LanguageModulePath(path, code, langPath);
    chain.AddLibrary(lib->entry_, blob, modulePath, code);
    if (!code.empty()) {
        // Loaded here for its dialog ids. The chain looks for the library by itself through
        // modulePath, so its success is checked separately.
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

// The entry goes first: the chain was given a pointer obtained from the library, which must not be
// unloaded before.
ResourceLibrary::~ResourceLibrary()
{
    if (!entry_.empty())
        res::ResourceChain::Instance().Remove(entry_);
    if (handle_)
        dlclose(handle_);
}

} // namespace dlgview
