#include "KorQDev/connection/KorQStatus.h"

#include "Util/ProfileText.h"

#include <string>

namespace {
// The longest value the status reader looks at.
constexpr size_t kMaxValue = 511;
} // namespace

KorQStatusSerial::KorQStatusSerial(const void* file, size_t size)
{
    std::string value;
    if (file && size > 0 &&
        FindProfileString(static_cast<const char*>(file), static_cast<unsigned long>(size), "DeviceStatus",
                          "MeasState", value))
        m_MeasState = MeasStateOf(std::string_view(value).substr(0, kMaxValue));
}

int KorQStatusSerial::MeasStateOf(std::string_view text)
{
    static constexpr std::string_view kStates[] = {"NotStarted", "Waiting", "Running", "Stopped"};
    for (size_t i = 0; i < std::size(kStates); ++i) {
        if (text == kStates[i])
            return static_cast<int>(i) + 1;
    }
    return 0;
}
