// CheckBuffer of the concentrator's frames with the header parse, on
// arbitrary bytes; the first byte picks normal or packet mode.
#include "Comm/HUBRAProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static CHUBRAProtocol normal(false, CHUBRAProtocol::kSegmentNormal);
    static CHUBRAProtocol packet(true, CHUBRAProtocol::kSegmentPacket);
    // An odd first byte picks packet mode, an even one normal mode; the same byte also seeds the
    // context.
    CHUBRAProtocol& p = data[0] & 1 ? packet : normal;
    const uint8_t* bytes = data + 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    uint64_t ctx = data[0];
    TgOrder o;
    p.CheckBuffer(bytes, n, o, &ctx);
    if (o.m_Order == TgOrder::Telegram) {
        // The payload starts at offset 1. Its minimum of 30 is tested before ASCIIToHeader, which
        // is given no length.
        if (o.m_Code != 1 || o.m_TgLen > n || o.m_Len + p.NrOfFramingBytes() != o.m_TgLen || o.m_Len < 30)
            std::abort();
        HUBRAStuff::PduHeader h;
        // The payload is 30 header characters plus the data: a dataLength of 10 needs m_Len 40.
        if (!HUBRAStuff::ASCIIToHeader(reinterpret_cast<const char*>(bytes + 1), h) || h.dataLength + 30 != o.m_Len)
            std::abort();
    } else if (o.m_Order != TgOrder::Discard || o.m_Len > n) {
        std::abort();
    }
    // ASCIIToJobHeader takes no length either, so shorter input must skip it.
    if (n >= HUBRAStuff::kJobHeaderChars) {
        unsigned char header[HUBRAStuff::kJobHeaderBytes];
        HUBRAStuff::ASCIIToJobHeader(reinterpret_cast<const char*>(bytes), header);
    }
    return 0;
}
