#pragma once
// Decoding of one R4x0 fault transfer: the head telegram (telegram 0) and
// the data telegrams (from 1), each a reply 'M' with its H4 telegram number,
// into the 42-byte head block and a CR4xyDAUData. A data telegram holds
// hexadecimal frames: a sample per channel, then one separator character.
#include "Comm/R4xyDAUData.h"
#include "Comm/TelqR4x0Records.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace TelquistInternas {

inline constexpr uint32_t kR4x0MaxAnalog = 32;
inline constexpr uint32_t kR4x0MaxBinary = 8;

struct R4x0FaultStart {
    int kind = 2;                       // 2: binary channels first in a frame; 3: analog first
    CR4xyDAUData* record = nullptr;     // receives head and segments; may be null
    uint8_t address = 0;                // head offset 0
    uint16_t lastTelegram = 0;          // the transfer is done after this telegram
    uint32_t maxSegmentSize = 0x1400000; // bytes; tests may set less
};

class R4x0DecodeState;

class CR4x0FaultDecoder {
public:
    // The record is emptied first.
    explicit CR4x0FaultDecoder(const R4x0FaultStart& start);
    // Frees the open segments.
    ~CR4x0FaultDecoder();
    CR4x0FaultDecoder(const CR4x0FaultDecoder&) = delete;
    CR4x0FaultDecoder& operator=(const CR4x0FaultDecoder&) = delete;

    // The reply payload of telegram `i`. 0 or 0x110004 (also 0x101, or the
    // record's error); `done` is set after the requested last telegram (every
    // open segment is then handed over, event segments first). A reply of
    // another letter or telegram number gives 0x110004 and may be followed by
    // the telegram again; after any other error the open segments are freed,
    // the record emptied, and every further call gives that error again.
    uint32_t Telegram(uint32_t i, const unsigned char* payload, size_t size, bool& done);

    bool HeadDone() const;
    const R400HeadDataTp& Head() const;
    // Frames counted so far.
    uint64_t Frames() const;

private:
    std::unique_ptr<R4x0DecodeState> m_State;
};

// The time of frame `s` relative to the trigger frame `k` at a frame
// period of `periodUs` µs: ms and thousandths of a ms, {-1, 40} for
// 0.96 ms before the trigger.
void R4x0EventTime(uint64_t periodUs, uint64_t s, uint64_t k, int32_t& ms, int16_t& micro);

} // namespace TelquistInternas
