// GUID texts of any shape (folder and read-lock file names on disk): reading
// never fails badly, and what it reads prints as a text that reads back to
// the same GUID.
#include "Varnis/GUID.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const GUID g = StringToGUID(text);
    const std::string printed = GUIDToString(g);
    if (printed.size() != 36 || StringToGUID(printed) != g)
        std::abort();
    return 0;
}
