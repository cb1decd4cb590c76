#pragma once
// Test faults of the simulated R410 and what the fault record should hold
// after their transfer.
#include "sibsim/R410Fault.h"

#include "Comm/R4xyDAUData.h"
#include "Util/GlbMem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace r410kit {

// Channel c: a 50 Hz-like wave of amplitude `amp` with some jitter,
// `count` samples, offset by `zero`.
inline sibsim::Channels Wave(size_t count, int amp, int zero, int lo, int hi)
{
    sibsim::Channels ch;
    uint32_t seed = 12345;
    for (size_t c = 0; c < 4; ++c)
        for (size_t k = 0; k < count; ++k) {
            seed = seed * 1103515245 + 12345;
            const int jitter = static_cast<int>((seed >> 16) % 61) - 30;
            int v = zero + static_cast<int>(std::lround(amp * std::sin(0.1 * static_cast<double>(k) + c))) + jitter;
            v = std::clamp(v, lo, hi);
            // 8-bit values that would read as a short reply between STX and ETX.
            if (v == 0x06 || v == 0x15 || v == 'l')
                ++v;
            ch[c].push_back(v);
        }
    // Bytes 0x02 and 0x03 in the data.
    if (count > 7) {
        ch[0][7] = lo == 0 ? 2 : 2 - 2048;
        ch[1][7] = lo == 0 ? 3 : 3 - 2048;
    }
    return ch;
}

// True when the bytes hold STX and ETX but never STX, ACK, NAK or 'l', ETX
// (which a receiver takes for a short reply when a read ends there).
inline bool HasFramingBytesSafely(const std::string& data)
{
    for (size_t k = 0; k + 2 < data.size(); ++k)
        if (data[k] == 0x02 && data[k + 2] == 0x03 && (data[k + 1] == 0x06 || data[k + 1] == 0x15 || data[k + 1] == 'l'))
            return false;
    return data.find('\x02') != std::string::npos && data.find('\x03') != std::string::npos;
}

// The sum character of a sum-checked telegram whose payload bytes add up
// to `sum`.
inline unsigned char SumChar(unsigned sum)
{
    sum &= 0x7F;
    return static_cast<unsigned char>(sum < 32 ? sum + 32 : sum);
}

inline unsigned char SumChar(std::string_view payload)
{
    unsigned sum = 0;
    for (unsigned char b : payload)
        sum += b;
    return SumChar(sum);
}

// The places in `payload` where a sum-checked telegram seems to end early:
// a byte 0x03 right behind a byte that is the sum character of the bytes
// before it.
inline size_t FalseEnds(const std::string& payload)
{
    size_t count = 0;
    unsigned sum = 0;
    for (size_t k = 1; k + 1 < payload.size(); ++k) {
        sum += static_cast<unsigned char>(payload[k - 1]);
        if (payload[k + 1] == 0x03 && static_cast<unsigned char>(payload[k]) == SumChar(sum))
            ++count;
    }
    return count;
}

// False ends in all data telegrams of `f` as the recorder at `address`
// sends them in binary transfer.
inline size_t FalseEnds(const sibsim::R410Fault& f, int address)
{
    size_t count = 0;
    for (size_t n = 1; n <= f.data.size(); ++n)
        count += FalseEnds(sibsim::FaultDataPayload(f, address, static_cast<int>(n), static_cast<int>(n), false));
    return count;
}

// Packed samples (`groups` a telegram) changed so that sample k of every
// `every` makes a false end: channel 2's low byte is the sum character of
// the payload before it, and the group's high nibbles byte is 0x03.
inline void PlantFalseEnds(sibsim::Channels& ch, size_t groups, size_t every, int address)
{
    sibsim::R410Fault f;
    for (size_t k = every / 2; k < ch[0].size(); k += every) {
        ch[0][k] = (0x300 | ((ch[0][k] + 2048) & 0xFF)) - 2048;
        ch[1][k] = 0;
        f.data = sibsim::EncodePacked(ch, groups);
        const int n = static_cast<int>(k / groups) + 1;
        const std::string payload = sibsim::FaultDataPayload(f, address, n, n, false);
        ch[1][k] = SumChar(std::string_view(payload).substr(0, 11 + 6 * (k % groups) + 1)) - 2048;
    }
}

inline sibsim::R410Fault Packed12(size_t samples, size_t groupsPerTelegram)
{
    sibsim::R410Fault f;
    f.typeCode = 148;
    f.format = 2;
    f.rate = 2000;
    f.preTrigger = 50;
    f.data = sibsim::EncodePacked(Wave(samples, 1800, 0, -2048, 2047), groupsPerTelegram);
    return f;
}

inline sibsim::R410Fault Compressed12(size_t samples, size_t blockBytes, size_t blocksPerTelegram)
{
    sibsim::R410Fault f;
    f.typeCode = 196;
    f.format = 130;
    f.rate = 0x8005;
    f.preTrigger = 20;
    f.data = sibsim::EncodeCompressed(Wave(samples, 1800, 0, -2048, 2047), blockBytes, blocksPerTelegram);
    return f;
}

inline sibsim::R410Fault Samples8(size_t samples, size_t pairsPerTelegram)
{
    sibsim::R410Fault f;
    f.twelve = false;
    f.typeCode = 20;
    f.format = 0;
    f.preTrigger = 30;
    f.data = sibsim::Encode8Bit(Wave(samples, 100, 128, 0, 255), 1, pairsPerTelegram);
    return f;
}

inline std::vector<sibsim::R410Event> SomeEvents()
{
    std::vector<sibsim::R410Event> e(6);
    for (size_t k = 0; k < e.size(); ++k) {
        e[k].timeOfDayMs = 12 * 3600000 + 30 * 60000 + 9000 + static_cast<uint32_t>(k) * 250;
        e[k].change = {uint8_t(k % 2), uint8_t(k % 3 == 0), 0, uint8_t(k == 2)};
        e[k].state = {uint8_t(k & 1), uint8_t(k & 2 ? 3 : 2), 1, uint8_t(k)};
    }
    return e;
}

inline sibsim::R410Fault Events(bool twelve, size_t bytesPerTelegram)
{
    sibsim::R410Fault f;
    f.twelve = twelve;
    f.typeCode = twelve ? 160 : 32;
    f.format = 16;
    f.preTrigger = 10;
    f.data = sibsim::EncodeEvents(SomeEvents(), bytesPerTelegram);
    return f;
}

// The tries of each fault telegram among the recorder's requests, by
// telegram number.
inline std::map<int, int> FaultTries(const std::vector<std::string>& requests)
{
    std::map<int, int> tries;
    for (const std::string& r : requests)
        if (r.size() > 20 && r[4] == 'M')
            ++tries[std::stoi(r.substr(r.size() - 20, 4), nullptr, 16)];
    return tries;
}

// The record's buffers: the head, then every segment.
inline std::vector<std::string> Buffers(CR4xyDAUData& r)
{
    std::vector<std::string> out;
    if (CGlbMem* h = r.GetHeadData())
        out.emplace_back(reinterpret_cast<const char*>(h->GetPtr()), h->GetSize());
    for (int n = 0; n < r.GetNrSegments(); ++n)
        if (CGlbMem* s = r.GetSegment(n))
            out.emplace_back(reinterpret_cast<const char*>(s->GetPtr()), s->GetSize());
    return out;
}

inline R4xyHeadTp Head(CR4xyDAUData& r)
{
    R4xyHeadTp h{};
    if (CGlbMem* m = r.GetHeadData(); m && m->GetSize() >= sizeof h)
        std::memcpy(&h, m->GetPtr(), sizeof h);
    return h;
}

// Segment n's head and its 16-bit samples.
inline std::vector<int> Samples(CR4xyDAUData& r, int n, R4xySegmentTp& seg)
{
    std::vector<int> v;
    CGlbMem* m = r.GetSegment(n);
    if (!m || m->GetSize() < sizeof seg)
        return v;
    std::memcpy(&seg, m->GetPtr(), sizeof seg);
    for (uint32_t k = 0; k < seg.count && sizeof seg + 2 * (k + 1) <= m->GetSize(); ++k) {
        int16_t s;
        std::memcpy(&s, static_cast<const unsigned char*>(m->GetPtr()) + sizeof seg + 2 * k, 2);
        v.push_back(s);
    }
    return v;
}

} // namespace r410kit
