#pragma once
// Decoding of one R410 fault transfer: the head telegram ('K', telegram 0)
// and the data telegrams ('a', from 1) of either device kind, into a
// CR4xyDAUData. The data format of the head picks the decoder: packed or
// compressed 12-bit samples, 8-bit samples with gap interpolation, events.
#include "Comm/R4xyDAUData.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace TelquistInternas {

inline constexpr uint32_t kR4xyMaxSegmentSize = 0x1400000;

// How a transfer starts.
struct R410FaultStart {
    bool twelveBit = true;                   // the device kind (decoding kind 0); false: 8-bit (kind 1)
    CR4xyDAUData* record = nullptr;          // receives head and segments when `store`
    bool store = true;
    uint32_t preHistoryMs = 0xFFFFFFFF;      // requested pre-history; 0xFFFFFFFF: all
    uint8_t dau = 1;                         // DAU number of the request (head offset 2)
    uint32_t maxSegmentSize = kR4xyMaxSegmentSize;  // bytes; tests may set less
};

class R410DecodeState;

class CR410FaultDecoder {
public:
    // When storing, the record is emptied first.
    explicit CR410FaultDecoder(const R410FaultStart& start);
    // Releases the open segments and a head not handed over.
    ~CR410FaultDecoder();
    CR410FaultDecoder(const CR410FaultDecoder&) = delete;
    CR410FaultDecoder& operator=(const CR410FaultDecoder&) = delete;

    // One reply payload (framing removed) of telegram `n`: 0 the head, from 1
    // the data telegrams; `hex`: data as two hexadecimal characters a byte.
    // Gives 0 or the transfer's result code; `end` is set when the telegram
    // ended the transfer (every open segment is then handed over).
    // 0x110001: the first data telegram is empty. After an error the context
    // is released, the record (when storing) emptied, and every further call
    // gives that error again.
    uint32_t Telegram(uint32_t n, const unsigned char* payload, size_t size, bool hex, bool& end);

    // Fault files: the whole binary data of data telegram `n`, without
    // telegram head (a mapped file may be passed as it is). A count of 0 is
    // the end telegram.
    uint32_t DataBytes(uint32_t n, const unsigned char* data, size_t count, bool& end);

    // Ends the transfer as an end telegram does: the compressed decoders give
    // the bits they still hold, bytes of an unfinished 8-bit event record give
    // 0x110004, every open segment is handed over.
    uint32_t Finish();
    // Hands every open segment over as it is (nothing more is decoded).
    uint32_t HandOverSegments();

    bool HeadDone() const;
    // The head block as decoded (zero before the head telegram).
    const R4xyHeadTp& Head() const;
    // The data format code of the head.
    uint32_t Format() const;
    // 0, or the error that ended the transfer.
    uint32_t Result() const;

private:
    std::unique_ptr<R410DecodeState> m_State;
};

} // namespace TelquistInternas
