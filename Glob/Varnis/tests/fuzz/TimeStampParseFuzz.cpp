// Time stamp texts of any shape: Parse either refuses or gives a stamp that
// formats back to a text that parses to the same stamp.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Varnis/PQUTCTimeStamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CPQUTCTimeStamp t = CPQUTCTimeStamp::Parse(text);
    if (t.IsInvalidTS())
        return 0;
    if (t > CPQUTCTimeStamp::MaxTS() || CPQUTCTimeStamp::Parse(t.Format()) != t)
        std::abort();
    return 0;
}
