// CheckBuffer of the PROFIBUS protocol (id 98) on arbitrary bytes; the
// first 8 bytes are the telegram context.
#include "Comm/KorQPBProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CKorQPBProtocol p(nullptr);
    uint64_t ctx = 0;
    size_t n = size < 8 ? size : 8;
    for (size_t i = 0; i < n; ++i)
        ctx |= uint64_t{data[i]} << (8 * i);
    TgOrder o;
    p.CheckBuffer(data + n, static_cast<uint32_t>(size - n), o, &ctx);
    if (o.m_Order == TgOrder::Telegram && (static_cast<size_t>(o.m_Code) + o.m_Len > size - n))
        std::abort();
    if (o.m_Order == TgOrder::Discard && o.m_Len > size - n)
        std::abort();
    return 0;
}
