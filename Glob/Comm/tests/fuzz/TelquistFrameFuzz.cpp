// CheckBuffer of the Telquist telegrams on arbitrary bytes, and the check
// when the line falls idle; the first byte picks the protocol id (16, 17,
// 18) and the option bits (0-2 and, by its bit 5, the counted data frames).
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
    const uint64_t given = ((data[0] >> 2) & 7u) | (data[0] & 0x20 ? kOptCounted : 0);
    uint64_t option = given;
    TgOrder o;
    if (p.CheckBuffer(bytes, n, o, &option) != 0)
        return n == 0 ? 0 : (std::abort(), 0);
    if ((option & ~kStatusMask) != given)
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
    if ((option & ~kStatusMask) != given)
        std::abort();
    if (o.m_Order != 0 && (o.m_Order != TgOrder::Retry || o.m_Len != n || uint32_t(o.m_Code) != kErrTqFormat))
        std::abort();
    return 0;
}
