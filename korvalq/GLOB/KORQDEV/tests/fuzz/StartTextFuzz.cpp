// "Start" texts of a device configuration file of any bytes: the reader never
// fails badly, and a start it reads is written in a form that reads back to
// the same second (starts past the local stamps' range excepted).
#include "device/StartText.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool locale = std::setlocale(LC_TIME, "C") != nullptr;
    (void)locale;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto start = kordev::ParseStartText(text);
    if (!start || start->IsMaxTS())
        return 0;
    const auto again = kordev::ParseStartText(kordev::FormatStartText(*start));
    if (!again || again->GetSecondsSince1970() != start->GetSecondsSince1970())
        std::abort();
    return 0;
}
