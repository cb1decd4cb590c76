#pragma once
// The compiled form of a module's resource source: its text and the files it
// names, as the resource compiler (cmake/ZelResources.cmake) embeds them.
#include <cstddef>

namespace res {

extern "C" {
struct BlobFile {
    const char* name;
    const unsigned char* bytes;
    size_t size;
};

struct ResourceBlob {
    const unsigned char* text;
    size_t textSize;
    const BlobFile* files;
    size_t fileCount;
};
}

// The function every language resource library exports.
inline constexpr const char* kLanguageResourcesSymbol = "ZelLanguageResources";
using LanguageResourcesFn = const ResourceBlob* (*)();

} // namespace res
