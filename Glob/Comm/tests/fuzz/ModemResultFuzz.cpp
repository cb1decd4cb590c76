// A modem's bytes as result lines, and dial strings.
#include "Comm/TAPIApp.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// Feeds the bytes one at a time to the result-line reader, which keeps the unfinished line in
// `pending` between calls, then gives the same bytes whole to the dial-string check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string pending;
    std::string result;
    size_t lines = 0;
    for (char c : bytes) {
        if (comm::TakeModemResult(pending, c, result)) {
            ++lines;
            if (result.empty() || result.size() > comm::kMaxResultLine ||
                result.find_first_of("\r\n") != std::string::npos || result.front() == ' ' ||
                result.back() == ' ')
                std::abort();
        }
        // Checked after each character, so that a line that never ends cannot grow the buffer past
        // the limit.
        if (pending.size() > comm::kMaxResultLine)
            std::abort();
    }
    if (lines > size)
        std::abort();
    // A dial string that passes holds dial characters only.
    if (comm::CheckDialString("T", bytes) == 0 &&
        bytes.find_first_not_of("0123456789*#,+WPT ") != std::string_view::npos)
        std::abort();
    return 0;
}
