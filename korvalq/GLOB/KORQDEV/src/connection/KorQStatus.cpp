/*
 * Brings two forms of device status to one numbering of measuring states: 1 not started, 2
 * waiting, 3 running, 4 stopped. The serial form looks up a text in a profile file, the other
 * decodes bits of a binary block.
 */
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
    // The order sets the numbers, position plus one, and must agree with
    // KorQStatusPB::GetMeasState. Unknown text gives 0.
    static constexpr std::string_view kStates[] = {"NotStarted", "Waiting", "Running", "Stopped"};
    for (size_t i = 0; i < std::size(kStates); ++i) {
        if (text == kStates[i])
            return static_cast<int>(i) + 1;
    }
    return 0;
}

namespace {
uint32_t Le32(const uint8_t* b) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }
} // namespace

KorQStatusPB::KorQStatusPB(const std::array<uint8_t, kBlockLen>& block)
    : m_Status0(Le32(block.data())), m_Status1(Le32(block.data() + 4)), m_Status2(block[8])
{
}

int KorQStatusPB::GetMeasState() const
{
    constexpr uint32_t kWaiting = 0x04, kStopped = 0x08;
    const bool waiting = m_Status0 & kWaiting, stopped = m_Status0 & kStopped;
    // Both bits together mean running, so 0x0C gives 3; this has to be tested before the single
    // bits.
    if (waiting && stopped)
        return 3;
    if (waiting)
        return 2;
    return stopped ? 4 : 1;
}
