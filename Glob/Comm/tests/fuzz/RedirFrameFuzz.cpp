// Redirector frames on arbitrary bytes: the first byte chooses the binary or
// the ASCII form, the rest is the receive buffer. Every frame taken off it
// must be rebuilt by CreateTg into a frame that gives the same data again.
#include "Comm/RedirProtocol.h"
#include "Util/GlbMem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void CheckOrder(CRedirProtocol& p, const uint8_t* data, size_t size)
{
    std::vector<unsigned char> copy(data, data + size);
    TgOrder o;
    uint64_t ctx = 0;
    p.CheckBuffer(copy.data(), static_cast<uint32_t>(size), o, &ctx);
    if (o.m_Order == TgOrder::Telegram &&
        (o.m_Code < 0 || static_cast<size_t>(o.m_Code) + o.m_Len > size || o.m_TgLen > size))
        std::abort();
    if (o.m_Order == TgOrder::Discard && o.m_Len > size)
        std::abort();
}

void Rebuild(CRedirProtocol& p, uint64_t header, const CGlbMem* data)
{
    const uint32_t n = data ? static_cast<uint32_t>(data->GetSize()) : 0;
    std::vector<unsigned char> out(p.OutputDataSize(n));
    uint32_t len = 0;
    uint64_t h = header;
    if (p.CreateTg(0, data ? data->GetPtr() : nullptr, n, out.data(), static_cast<uint32_t>(out.size()), len, &h) != 0)
        std::abort();
    CGlbMem rx;
    rx.AddTail(out.data(), len);
    bool got = false;
    uint64_t back = 0;
    std::unique_ptr<CGlbMem> again;
    // The two-byte form checks a packet header in the data; other data
    // needs the one-byte form to come back.
    uint32_t rc = p.ExtractTelegram(rx, got, back, again);
    if (rc == 0x10006)
        return; // an ASCII frame longer than the work area
    if (rc != 0 || !got || rx.GetSize() != 0)
        std::abort();
    const uint32_t m = again ? static_cast<uint32_t>(again->GetSize()) : 0;
    if (m != n || (n > 0 && std::memcmp(again->GetPtr(), data->GetPtr(), n) != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static CRedirProtocol binary(nullptr);
    static CRedirProtocol ascii(nullptr);
    static const bool asciiMade = ascii.CreateASCIIConvObject();
    CRedirProtocol& p = (data[0] & 1) && asciiMade ? ascii : binary;
    ++data;
    --size;
    CheckOrder(p, data, size);

    CGlbMem rx;
    rx.AddTail(data, size);
    for (;;) {
        const unsigned long before = rx.GetSize();
        bool got = false;
        uint64_t header = 0;
        std::unique_ptr<CGlbMem> frame;
        p.ExtractTelegram(rx, got, header, frame);
        if (rx.GetSize() > before || (frame && frame->GetSize() > CRedirProtocol::kMaxData))
            std::abort();
        if (got)
            Rebuild(p, header, frame.get());
        else if (rx.GetSize() == before)
            break;
    }
    return 0;
}
