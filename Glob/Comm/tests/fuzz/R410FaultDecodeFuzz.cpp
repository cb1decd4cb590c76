// Telegram sequences through the R410 fault decoder: the first bytes pick
// the device kind, the data format, hex transfer, the pre-history and the
// maximum segment size; a valid head telegram follows, then data telegrams
// cut from the input (each: 16-bit length, data). In raw mode the chunks are
// whole payloads instead, so malformed telegrams reach the parser too.
#include "Comm/R4xyDAUData.h"
#include "Util/GlbMem.h"
#include "sibling/telquist/R410FaultDecoder.h"
#include "sibling/telquist/TelquistFields.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace TelquistInternas;

namespace {

struct Kind {
    bool twelve;
    uint32_t typeCode, format;
};

constexpr Kind kKinds[] = {
    {true, 148, 2}, {true, 180, 130}, {true, 160, 16}, {true, 212, 130},
    {false, 4, 0},  {false, 32, 10},  {false, 50, 16}, {true, 148, 0},
};

constexpr uint32_t kPreHistory[] = {0xFFFFFFFF, 0, 1, 100, 0xFFFFFFFE, 40000, 7, 1000};

std::string Hex(const uint8_t* p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += WriteH2(p[i]);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const Kind kind = kKinds[data[0] & 7];
    const bool hex = data[0] & 0x08;
    const bool raw = data[0] & 0x10;
    const bool small = data[0] & 0x20;
    CR4xyDAUData record;
    CR410FaultDecoder decoder(R410FaultStart{kind.twelve, &record, !(data[0] & 0x40), kPreHistory[data[1] & 7],
                                             static_cast<uint8_t>(data[1] >> 3),
                                             small ? 27000u : kR4xyMaxSegmentSize});
    // Rate word and recorded pre-trigger samples from the input.
    const uint32_t rate = data[2] << 8 | data[3];
    const std::string head = "K07" + WriteH4(0) + "1122" + WriteH2(kind.typeCode) + WriteH4(rate) +
                             WriteH2(kind.format) + WriteH4(data[2]) + "0102031230004507";
    bool end = false;
    decoder.Telegram(0, reinterpret_cast<const unsigned char*>(head.data()), head.size(), false, end);
    size_t at = 4;
    for (uint32_t n = 1; at + 2 <= size && !end; ++n) {
        size_t length = data[at] << 8 | data[at + 1];
        at += 2;
        if (length > size - at)
            length = size - at;
        const uint8_t* chunk = data + at;
        at += length;
        std::string payload;
        if (raw) {
            payload.assign(reinterpret_cast<const char*>(chunk), length);
        } else {
            const uint32_t c = static_cast<uint32_t>(kind.twelve ? length & 0xFFFF : length & 0xFF);
            payload = "a07" + WriteH4(n) + (kind.twelve ? WriteH4(c) : WriteH2(c)) +
                      (hex ? Hex(chunk, c) : std::string(reinterpret_cast<const char*>(chunk), c));
        }
        if (decoder.Telegram(n, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), hex, end))
            break;
    }
    if (!end && !decoder.Result())
        decoder.Finish();
    // Walk what the record holds.
    size_t bytes = 0;
    for (int i = 0; i < record.GetNrSegments(); ++i)
        if (CGlbMem* s = record.GetSegment(i))
            bytes += s->GetSize();
    volatile size_t sink = bytes;
    (void)sink;
    return 0;
}
