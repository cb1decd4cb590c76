// Telegram sequences through the R4x0 fault decoder: the first bytes pick
// the recorder kind, the resolution, the channel counts and the maximum
// segment size; a head telegram follows, then data telegrams cut from the
// input (each: 16-bit length, frame characters). In raw mode the chunks are
// whole payloads, head included, so malformed telegrams reach the parser too.
#include "Comm/R4xyDAUData.h"
#include "sibling/telquist/R4x0FaultDecoder.h"
#include "sibling/telquist/TelquistFields.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace TelquistInternas;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const bool raw = data[0] & 0x80;
    const int kind = data[0] & 1 ? 3 : 2;
    const char resolution = static_cast<char>('0' + (data[0] >> 1) % 4);
    const uint32_t all = data[1] % 42;
    const char binary = static_cast<char>('0' + data[2] % 10);
    const uint32_t maxSegment = data[3] & 1 ? 26960 : 0x1400000;
    std::vector<std::string> telegrams;
    if (!raw)
        telegrams.push_back("M0000......150326 134559FEEDER          " + WriteH2(all) + binary + "0FA" + resolution +
                            "10. 5 7");
    for (size_t at = 4; at + 2 <= size;) {
        const size_t n = std::min<size_t>(size_t{data[at]} << 8 | data[at + 1], size - at - 2);
        const std::string body(reinterpret_cast<const char*>(data + at + 2), n);
        const uint32_t i = static_cast<uint32_t>(telegrams.size());
        telegrams.push_back(raw ? body : "M" + WriteH4(i) + body);
        at += 2 + n;
    }
    if (telegrams.empty())
        return 0;
    CR4xyDAUData record;
    R4x0FaultStart start;
    start.kind = kind;
    start.record = &record;
    start.lastTelegram = static_cast<uint16_t>(telegrams.size() - 1);
    start.maxSegmentSize = maxSegment;
    CR4x0FaultDecoder decoder(start);
    for (uint32_t i = 0; i < telegrams.size(); ++i) {
        bool done = false;
        const std::string& t = telegrams[i];
        if (decoder.Telegram(i, reinterpret_cast<const unsigned char*>(t.data()), t.size(), done) != 0 || done)
            break;
    }
    return 0;
}
