// The FT 1.2 frame reader and CheckBuffer of the VDEW protocol (ids 48,
// 49) on arbitrary bytes; the first byte is the request's control field.
#include "Comm/VdEWProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static CVdEWProtocol p(nullptr, 49);
    const uint8_t* bytes = data + 1;
    uint32_t n = static_cast<uint32_t>(size - 1);
    if (n > 0 && (bytes[0] == 0x10 || bytes[0] == 0x68)) {
        CVdEWProtocol::Frame f = CVdEWProtocol::ReadFrame(bytes, n);
        if (f.state == CVdEWProtocol::Frame::Complete && (f.length > n || f.headerLen + f.payloadLen > f.length))
            std::abort();
    }
    uint64_t ctx = data[0];
    TgOrder o;
    p.CheckBuffer(bytes, n, o, &ctx);
    if (o.m_Order == TgOrder::Telegram &&
        (o.m_Code < 0 || static_cast<uint64_t>(o.m_Code) + o.m_Len > n || o.m_TgLen > n))
        std::abort();
    if (o.m_Order != TgOrder::Telegram && o.m_Len > n)
        std::abort();
    return 0;
}
