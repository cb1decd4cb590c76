// CheckBuffer of the Telquist telegrams on arbitrary bytes, the check when
// the line falls idle and the next frame start; the first byte picks the
// protocol id (16, 17, 18) and the option bits (0-2 and, by its bit 5, the
// counted data frames, by its bit 6, a frame dropped before).
#include "Comm/TelquistProtocol.h"
#include "Comm/TelquistResults.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace TelquistInternas;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static CTelquistProtocol p16(nullptr, 16), p17(nullptr, 17), p18(nullptr, 18);
    CTelquistProtocol* ps[] = {&p16, &p17, &p18, &p17};
    CTelquistProtocol& p = *ps[data[0] & 3];
    const uint8_t* bytes = data + 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    const uint64_t given =
        ((data[0] >> 2) & 7u) | (data[0] & 0x20 ? kOptCounted : 0) | (data[0] & 0x40 ? kFrameDropped : 0);
    const uint64_t kept = ~(kStatusMask | kFrameDropped);
    uint64_t option = given;
    TgOrder o;
    if (p.CheckBuffer(bytes, n, o, &option) != 0)
        return n == 0 ? 0 : (std::abort(), 0);
    if ((option & kept) != (given & kept))
        std::abort();
    // A dropped frame is noted until a reply comes.
    const bool noted = (option & kFrameDropped) != 0;
    if (StatusOf(option) == Rs_Error ? !noted : o.m_Order == TgOrder::Telegram && noted)
        std::abort();
    switch (o.m_Order) {
    case TgOrder::Telegram:
        if (o.m_Code < 1 || uint64_t(o.m_Code) + o.m_Len > n || bytes[o.m_Code - 1] != kSTX)
            std::abort();
        break;
    case TgOrder::Discard:
    case TgOrder::Retry:
        if (o.m_Len > n)
            std::abort();
        break;
    default:
        std::abort();
    }
    option = given;
    p.CheckIdleBuffer(bytes, n, o, &option);
    if ((option & kept) != (given & kept))
        std::abort();
    if (o.m_Order != 0 && (o.m_Order != TgOrder::Retry || o.m_Len != n || uint32_t(o.m_Code) != kErrTqFormat))
        std::abort();
    const uint32_t next = p.NextFrameStart(bytes, n);
    if (next > n || (n > 0 && next == 0) || (next < n && bytes[next] != kSTX))
        std::abort();
    return 0;
}
