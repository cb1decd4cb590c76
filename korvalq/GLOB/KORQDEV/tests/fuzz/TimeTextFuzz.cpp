// Time texts of a host's buffer, any bytes: the reader never fails badly,
// and a time it reads is a real date that writes back to the same text.
#include "command/TimeText.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (std::string_view key : {kordev::kTimeToSet, kordev::kTimeToStart, kordev::kTimeToStartInterval,
                                 kordev::kTimeToStopInterval}) {
        for (size_t pos : {size_t{0}, text.find(key)}) {
            if (pos == std::string::npos)
                continue;
            const auto fields = kordev::ParseTimeText(text, pos, key);
            if (!fields)
                continue;
            const auto again = kordev::ParseTimeText(kordev::FormatTimeText(key, *fields), 0, key);
            if (!again || !(*again == *fields))
                std::abort();
            if (key == kordev::kTimeToSet && kordev::FieldsOf(kordev::UtcOf(*fields)) != *fields)
                std::abort();
        }
    }
    return 0;
}
