// CheckBuffer of the ASCII protocols (ids 96, 97, 112) on arbitrary bytes:
// the verdict must stay inside the buffer.
#include "Comm/KorQASCIIProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built once and reused for all inputs; the context below starts at 0 for each protocol.
    static CKorQASCIIProtocol p96(nullptr);
    static CKorQASCIIExProtocol p97(nullptr);
    static CKorPASCIIProtocol p112;
    CProtocol* protocols[] = {&p96, &p97, &p112};
    for (CProtocol* p : protocols) {
        TgOrder o;
        uint64_t ctx = 0;
        p->CheckBuffer(data, static_cast<uint32_t>(size), o, &ctx);
        if (o.m_Order < 1 || o.m_Order > 4)
            std::abort();
        if (o.m_Order == TgOrder::Telegram &&
            (o.m_Code < 0 || static_cast<size_t>(o.m_Code) + o.m_Len > size || o.m_TgLen > size))
            std::abort();
        if (o.m_Order != TgOrder::Telegram && o.m_Len > size)
            std::abort();
        // Gets the context as CheckBuffer left it; no result is checked here.
        p->KickCheckBuffer(data, static_cast<uint32_t>(size), ctx);
    }
    return 0;
}
