/*
 * Turns the telegrams of one transfer into a head block and per-channel segments. Telegram 0 goes
 * to ReadHead, which fixes the frame layout and the time base; later ones go to Data, which cuts
 * the hexadecimal text into values and passes each to Store. Store keeps analog values as samples
 * and binary ones as timed events, and MakeRoom grows or replaces a full segment. Position,
 * partial value and frame count run on across telegrams, so they must be fed in ascending order,
 * each accepted once.
 */
#include "sibling/telquist/R4x0FaultDecoder.h"

#include "Comm/CommResults.h"
#include "Comm/KorQASCIIProtocol.h"
#include "Comm/TelquistResults.h"
#include "platform/sys/GlobalMemory.h"
#include "sibling/telquist/R410Segment.h"
#include "sibling/telquist/R4x0Requests.h"
#include "sibling/telquist/TelquistFields.h"

#include <cstring>
#include <string>
#include <vector>

namespace TelquistInternas {

namespace {

constexpr size_t kSegmentBytes = 26960;
constexpr R410SegmentKind kSampleSegment{CR4xyDAUData::kR4x0SampleBytes, kSegmentBytes, kSegmentBytes, 1};
constexpr R410SegmentKind kEventSegment{sizeof(R4xyEventTp), kSegmentBytes, kSegmentBytes, 1};
// Data begins after the letter and the four digits of the telegram number.
constexpr uint32_t kDataAt = 5;
constexpr uint32_t kHeadLength = 54;

bool ReadHex(const unsigned char* p, size_t n, uint32_t& v)
{
    v = 0;
    for (size_t k = 0; k < n; ++k) {
        const int d = comm::ascii::CharToHexDigit(p[k]);
        if (d < 0)
            return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    return true;
}

// D4 with blanks read as '0'.
bool ReadD4Blank(const unsigned char* p, uint32_t& v)
{
    v = 0;
    for (int k = 0; k < 4; ++k) {
        const unsigned char c = p[k] == ' ' ? '0' : p[k];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    return true;
}

// Bit 0 becomes bit 7 and so on: 0x06 gives 0x60.
uint8_t BitReversed(uint8_t b)
{
    uint8_t r = 0;
    for (int k = 0; k < 8; ++k)
        r = static_cast<uint8_t>(r << 1 | ((b >> k) & 1));
    return r;
}

} // namespace

void R4x0EventTime(uint64_t periodUs, uint64_t s, uint64_t k, int32_t& ms, int16_t& micro)
{
    // Both frames are unsigned, so the smaller is taken from the larger. Before the trigger the ms
    // are rounded down to keep micro within 0 to 999: 2500 µs early gives whole 2, part 500, hence
    // -3 and 500.
    const uint64_t d = periodUs * (s >= k ? s - k : k - s);
    const auto whole = static_cast<int32_t>(d / 1000);
    const auto part = static_cast<int16_t>(d % 1000);
    if (s >= k || part == 0) {
        ms = s >= k ? whole : -whole;
        micro = part;
    } else {
        ms = -whole - 1;
        micro = static_cast<int16_t>(1000 - part);
    }
}

class R4x0DecodeState {
public:
    explicit R4x0DecodeState(const R4x0FaultStart& s) : start(s)
    {
        // Any kind but 3 is treated as 2.
        start.kind = s.kind == 3 ? 3 : 2;
        if (start.record)
            start.record->Recycle();
    }

    uint32_t Telegram(uint32_t i, const unsigned char* p, size_t size, bool& done);

    struct Channel {
        bool binary = false;
        uint8_t number = 0;
        int16_t sequence = 1;
        // No 8-bit state equals -1, so a channel's first value counts as a change.
        int lastState = -1;
        R410Segment segment;
    };

    uint32_t Fail(uint32_t code);
    uint32_t ReadHead(const R410Reply& r);
    uint32_t OpenSegments();
    uint32_t Data(const unsigned char* p, size_t size, bool last);
    uint32_t Store(Channel& ch, uint32_t value, bool inTail);
    uint32_t MakeRoom(Channel& ch);
    uint32_t HandOver(Channel& ch);
    uint32_t HandOverAll();

    R4x0FaultStart start;
    R400HeadDataTp head{};
    bool headDone = false;
    uint32_t result = 0;
    uint32_t all = 0;
    uint32_t charsPerSample = 2;
    uint64_t periodUs = 0;
    uint64_t triggerFrame = 0;
    uint64_t frames = 0;
    // Index of the next channel in the frame; equal to `all` when the separator is due, which may
    // be in the next telegram.
    uint32_t position = 0;
    std::string partial;
    std::vector<Channel> channels;
};

uint32_t R4x0DecodeState::Fail(uint32_t code)
{
    // Destroying the channels frees their open blocks. The stored result makes Telegram refuse
    // further input.
    channels.clear();
    partial.clear();
    if (start.record)
        start.record->Recycle();
    result = code;
    return code;
}

uint32_t R4x0DecodeState::Telegram(uint32_t i, const unsigned char* p, size_t size, bool& done)
{
    done = false;
    if (result != 0)
        return result;
    const R410Reply r(p, static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX)));
    unsigned char letter = 0;
    uint32_t number = 0;
    if (i > 0 && !headDone)
        return Fail(kErrTqFormat);
    // A telegram of another letter or number may be asked for again.
    if (!r.Char(0, letter) || letter != 'M' || !r.H4(1, number) || number != i)
        return kErrTqFormat;
    // When lastTelegram is 0 the transfer ends with the head, and no segment is opened or handed
    // over.
    const bool last = i == start.lastTelegram;
    uint32_t rc = i == 0 ? ReadHead(r) : Data(p, r.Size(), last);
    if (rc == 0 && last && i > 0)
        rc = HandOverAll();
    if (rc != 0)
        return Fail(rc);
    done = last;
    return 0;
}

uint32_t R4x0DecodeState::ReadHead(const R410Reply& r)
{
    FieldTime t;
    uint32_t ms = 0, binary = 0, rateCode = 0, k = 0;
    unsigned char binaryDigit = 0, resolution = 0;
    std::string name;
    // The size test must come first, since At does not check bounds; the last field read ends at
    // 50 + 4 = 54.
    if (r.Size() < kHeadLength || !ReadR4x0Date(r, 11, t) || !ReadD4Blank(r.At(50), ms) || !r.Text(24, 16, name) ||
        !r.H2(40, all) || !r.Char(42, binaryDigit) || binaryDigit < '0' || binaryDigit > '9' ||
        !ReadHex(r.At(43), 3, rateCode) || !r.Char(46, resolution) || !r.H2(47, k))
        return kErrTqFormat;
    binary = binaryDigit - '0';
    // Counts the frames are divided by and indexed with, and a rate to divide by.
    if (all == 0 || binary > all || binary > kR4x0MaxBinary || all - binary > kR4x0MaxAnalog)
        return kErrTqFormat;
    // The rate is in thousandths of a frame per second, as the period below shows. Code 0x140
    // (320) with 32 channels gives 1000000, a period of 1000 µs.
    const uint64_t rate = uint64_t{rateCode} * 100000 / all;
    if (rate == 0)
        return kErrTqFormat;
    uint8_t bits = 0;
    switch (resolution) {
    case '0': bits = 8; break;
    case '1': bits = 10; break;
    case '2': bits = 12; break;
    default: return kErrTqFormat;
    }
    charsPerSample = bits == 8 ? 2 : 3;
    periodUs = 1000000000 / rate;
    // With k = 4 and 32 channels the trigger is at frame 128.
    triggerFrame = uint64_t{k} * 1024 / all;

    head = R400HeadDataTp{};
    head.address = start.address;
    std::memcpy(head.name, name.data(), sizeof head.name);
    head.analogChannels = static_cast<uint8_t>(all - binary);
    head.binaryChannels = static_cast<uint8_t>(binary);
    head.rate = static_cast<uint32_t>(rate);
    head.preTriggerFrames = static_cast<int16_t>(triggerFrame);
    head.bits = bits;
    head.trigger.year = static_cast<int16_t>(t.year);
    head.trigger.month = static_cast<uint8_t>(t.month);
    head.trigger.day = static_cast<uint8_t>(t.day);
    head.trigger.hour = static_cast<uint8_t>(t.hour);
    head.trigger.minute = static_cast<uint8_t>(t.minute);
    head.trigger.second = static_cast<uint8_t>(t.second);
    head.trigger.milliseconds = static_cast<int16_t>(ms);
    head.lastTelegram = start.lastTelegram;

    // Built at full length in one go because R410Segment can be neither copied nor moved.
    channels = std::vector<Channel>(all);
    for (uint32_t pos = 0; pos < all; ++pos) {
        // With 10 channels, 2 of them binary, kind 2 makes channels 1 and 2 binary, kind 3
        // channels 9 and 10.
        channels[pos].binary = start.kind == 2 ? pos < binary : pos >= all - binary;
        channels[pos].number = static_cast<uint8_t>(pos + 1);
    }
    if (start.record) {
        void* h = sys::GlobalAlloc(sizeof head);
        if (h == nullptr)
            return comm::kErrNoMemory;
        std::memcpy(sys::GlobalLock(h), &head, sizeof head);
        sys::GlobalUnlock(h);
        // The block stays ours to free only if the record reports an error.
        if (uint32_t e = start.record->SetHeadData(h, sizeof head)) {
            sys::GlobalFree(h);
            return e;
        }
    }
    headDone = true;
    return 0;
}

uint32_t R4x0DecodeState::OpenSegments()
{
    // Runs for each data telegram but opens just what is closed, so a channel has a segment even
    // if no value follows.
    for (Channel& ch : channels) {
        if (ch.segment.IsOpen())
            continue;
        if (!ch.segment.Open(ch.binary ? kEventSegment : kSampleSegment, ch.binary ? '2' : '1', ch.number,
                             ch.sequence))
            return comm::kErrNoMemory;
    }
    return 0;
}

uint32_t R4x0DecodeState::Data(const unsigned char* p, size_t size, bool last)
{
    if (uint32_t rc = OpenSegments())
        return rc;
    const size_t tail = size_t{2} * all * charsPerSample;
    // In the last telegram the tail covers about two frames: 10 channels of 2 characters make 40,
    // so size 500 gives 460. A shorter telegram is all tail; in other telegrams the limit is the
    // size, which no value start reaches.
    const size_t tailFrom = last && size > tail ? size - tail : (last ? 0 : size);
    for (size_t at = kDataAt; at < size;) {
        // The separator is skipped whatever character it is. Frames are counted here, so during a
        // frame `frames` is its index from 0.
        if (position == all) {
            ++frames;
            position = 0;
            ++at;
            continue;
        }
        // A value may be split between telegrams: "1F" left in partial and a following "4" make
        // 0x1F4.
        const size_t take = std::min<size_t>(charsPerSample - partial.size(), size - at);
        partial.append(reinterpret_cast<const char*>(p + at), take);
        at += take;
        if (partial.size() < charsPerSample)
            break;
        uint32_t value = 0;
        if (!ReadHex(reinterpret_cast<const unsigned char*>(partial.data()), charsPerSample, value))
            return kErrTqFormat;
        partial.clear();
        if (uint32_t rc = Store(channels[position], value, at - charsPerSample >= tailFrom))
            return rc;
        ++position;
    }
    return 0;
}

uint32_t R4x0DecodeState::Store(Channel& ch, uint32_t value, bool inTail)
{
    if (!ch.binary) {
        // Moves the middle of the range to zero: 8-bit 0x7F gives 0, 0xFF gives 128.
        const int32_t offset = head.bits == 8 ? 127 : head.bits == 10 ? 511 : 2047;
        const int32_t sample = static_cast<int32_t>(value) - offset;
        if (uint32_t rc = MakeRoom(ch))
            return rc;
        std::memcpy(ch.segment.Append(), &sample, sizeof sample);
        return 0;
    }
    // The state is the top 8 bits of the value: 10-bit 0x2AC and 12-bit 0xAB0 both give 0xAB.
    const int state = static_cast<int>((head.bits == 8 ? value : value >> (head.bits == 10 ? 2 : 4)) & 0xFF);
    const bool changed = state != ch.lastState;
    ch.lastState = state;
    // Repeated states are dropped, except as the first event of a segment, so that each segment
    // tells its starting state, and in the tail, so that the end of the recording is marked.
    if (!changed && ch.segment.Count() != 0 && !inTail)
        return 0;
    if (uint32_t rc = MakeRoom(ch))
        return rc;
    R4xyEventTp e{};
    R4x0EventTime(periodUs, frames, triggerFrame, e.time, e.micro);
    // Kind 2 carries the states inverted: 0xFE becomes 0x01 and, bits reversed, 0x80; for kind 3
    // it becomes 0x7F.
    const auto byte = static_cast<uint8_t>(start.kind == 2 ? ~state : state);
    e.state = BitReversed(byte);
    std::memcpy(ch.segment.Append(), &e, sizeof e);
    return 0;
}

uint32_t R4x0DecodeState::MakeRoom(Channel& ch)
{
    if (!ch.segment.Full())
        return 0;
    // Growing comes first; at the size limit the segment goes to the record and an empty one with
    // the next sequence number replaces it. Either way one entry fits afterwards, as Append
    // requires.
    if (ch.segment.CanGrow(start.maxSegmentSize))
        return ch.segment.Grow() ? 0 : comm::kErrNoMemory;
    if (uint32_t rc = HandOver(ch))
        return rc;
    ++ch.sequence;
    return ch.segment.Open(ch.binary ? kEventSegment : kSampleSegment, ch.binary ? '2' : '1', ch.number,
                           ch.sequence)
               ? 0
               : comm::kErrNoMemory;
}

uint32_t R4x0DecodeState::HandOver(Channel& ch)
{
    void* h = ch.segment.Release();
    // Without a record the block has no taker and is freed, so decoding still yields the head and
    // the frame count.
    if (h == nullptr || start.record == nullptr) {
        if (h)
            sys::GlobalFree(h);
        return 0;
    }
    if (uint32_t e = start.record->AddSegmentData(h, CR4xyDAUData::kR4x0SampleBytes)) {
        sys::GlobalFree(h);
        return e;
    }
    return 0;
}

uint32_t R4x0DecodeState::HandOverAll()
{
    // This order holds for the segments still open at the end; those filled earlier were already
    // added by MakeRoom.
    for (bool events : {true, false})
        for (Channel& ch : channels)
            if (ch.binary == events)
                if (uint32_t rc = HandOver(ch))
                    return rc;
    return 0;
}

CR4x0FaultDecoder::CR4x0FaultDecoder(const R4x0FaultStart& start) : m_State(std::make_unique<R4x0DecodeState>(start))
{
}

// Defined here because unique_ptr needs the complete R4x0DecodeState to delete it.
CR4x0FaultDecoder::~CR4x0FaultDecoder() = default;

uint32_t CR4x0FaultDecoder::Telegram(uint32_t i, const unsigned char* payload, size_t size, bool& done)
{
    return m_State->Telegram(i, payload, size, done);
}

bool CR4x0FaultDecoder::HeadDone() const { return m_State->headDone; }
const R400HeadDataTp& CR4x0FaultDecoder::Head() const { return m_State->head; }
uint64_t CR4x0FaultDecoder::Frames() const { return m_State->frames; }

} // namespace TelquistInternas
