// Span texts of any shape: Parse either refuses or gives a span that
// formats back to a text that parses to the same span.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Varnis/PQMSecTimeSpan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const CPQMSecTimeSpan span = CPQMSecTimeSpan::Parse(text);
    if (span.IsInvalidTS())
        return 0;
    if (CPQMSecTimeSpan::Parse(span.Format()) != span)
        std::abort();
    return 0;
}
