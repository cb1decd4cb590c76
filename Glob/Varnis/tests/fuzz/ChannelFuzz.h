#pragma once
// Shared by the channel file fuzzers: a folder for the files, reading a
// channel through every reader, and a cap on single allocations while a
// file is read: no reader allocates more than the files hold (twice that for
// the floats that digits are converted to).
#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/channel/VarnisChannel.h"
#include "Varnis/samples/VarnisSample.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sanitizer/allocator_interface.h>
#include <string>
#include <unistd.h>

namespace channelfuzz {

// The largest allocation allowed now; 0: no cap.
inline size_t g_cap = 0;

inline const std::string& Folder()
{
    static const std::string folder = [] {
        char templ[] = "/tmp/channelfuzz.XXXXXX";
        const char* made = ::mkdtemp(templ);
        if (!made)
            std::abort();
        return std::string(made);
    }();
    return folder;
}

inline void WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        std::abort();
}

template <class T>
void ReadAll(const CVarnisChannel& c, long block)
{
    std::unique_ptr<T[]> values;
    uint32_t n = 0;
    if (c.GetArray(block, values, n) == 0 && n > 0 && !values)
        std::abort();
}

// Every reader over every block, with allocations capped by `fileBytes`.
inline void ReadChannel(const std::string& base, size_t fileBytes)
{
    g_cap = 2 * fileBytes + 64 * 1024;
    try {
        CVarnisChannel c;
        if (c.Init(base + ".Sam") == 0) {
            for (long b = -1; b <= c.GetBlockCount(); ++b) {
                ReadAll<float>(c, b);
                ReadAll<int16_t>(c, b);
                ReadAll<SEvent>(c, b);
                ReadAll<SBinary_BYTE>(c, b);
                ReadAll<SBinary_WORD>(c, b);
                ReadAll<SBinary_DWORD>(c, b);
                ReadAll<SBinary_Text>(c, b);
                CVarnisSample s;
                s.Init(&c, b);
                s.Init(&c, b, c.GetStartTime(b) + CPQMSecTimeSpan(0, 500), c.GetEndTime(b), true);
            }
            CPQUTCTimeStamp from = CPQUTCTimeStamp::InvalidTS(), to = from;
            c.GetTimeRange(from, to);
        }
    } catch (const std::exception&) {
        // a file error is an answer too
    }
    g_cap = 0;
}

} // namespace channelfuzz

// One allocation beyond the cap ends the run (the sanitizer's allocator
// reports every allocation to the hook).
inline void CheckAllocation(const volatile void*, size_t n)
{
    if (channelfuzz::g_cap != 0 && n > channelfuzz::g_cap)
        std::abort();
}
inline void NoteFree(const volatile void*) {}

inline const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(CheckAllocation, NoteFree) != 0;
