#pragma once
// One folder per fuzzing process under /tmp, removed at exit, and the
// files that an input becomes.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzzfolder {

// `templ` ("/tmp/<name>.XXXXXX") is made the folder; it must outlive every
// destructor, as the removal runs at exit.
inline const std::string& Make(char* templ)
{
    static char* made = nullptr;
    static const std::string folder = [&] {
        made = ::mkdtemp(templ);
        if (!made)
            std::abort();
        std::atexit([] { std::filesystem::remove_all(made); });
        return std::string(made);
    }();
    return folder;
}

// Writes `size` bytes as the whole file; aborts when that fails.
inline void WriteFile(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        std::abort();
}

} // namespace fuzzfolder
