/*
 * Decodes the telegrams of one recorder fault into a head structure and per-channel segments of
 * samples or events, which go to the caller's record if storing is on. Telegram 0 must come first:
 * it supplies the sample period, the trigger time and the format, and the format selects one of
 * four decoders for the data telegrams. Data arrives framed through Telegram or bare through
 * DataBytes, and both paths meet in the state's Data method. An empty data telegram after the
 * first, or a call of Finish, ends the stream and hands over the open segments. The first error is
 * kept in the shared state, and later decoding calls return it unchanged.
 */
#include "sibling/telquist/R410FaultDecoder.h"

#include "Comm/CommMessage.h"
#include "Comm/CommResults.h"
#include "Comm/TelquistResults.h"
#include "platform/sys/GlobalMemory.h"
#include "sibling/telquist/R410Requests.h"
#include "sibling/telquist/R410SampleCodecs.h"
#include "sibling/telquist/R410Segment.h"
#include "sibling/telquist/TelquistFields.h"

#include <algorithm>
#include <initializer_list>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

using namespace comm;

namespace TelquistInternas {

namespace {

constexpr int kChannels = 4;
constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr uint32_t kHeadLength = 39;
constexpr uint32_t kPeriod8BitUs = 320;
// Five time bytes followed by three bytes for each of the four channels.
constexpr size_t kEventRecord = 17;
constexpr int64_t kHourMs = 3600000, kDayMs = 86400000;
// Lies below any relative time EventRecords can produce, since those stay above minus one hour.
constexpr int32_t kNoLatest = -2147483647;

enum class Decoder { Packed, Compressed, Samples8, Events };

int32_t ClampI32(int64_t v)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

R4xyEventTp ReadEvent(const unsigned char* p)
{
    R4xyEventTp e;
    // Copied bytewise, because an event inside a segment need not be aligned for its type.
    std::memcpy(&e, p, sizeof e);
    return e;
}

void WriteEvent(unsigned char* p, const R4xyEventTp& e) { std::memcpy(p, &e, sizeof e); }

// Sample period in us from the 12-bit kind's rate word; 0 for a word
// without one (0, or a divided rate of 1000 and more).
uint32_t PeriodFromRate(uint32_t w)
{
    if (!(w & 0x8000))
        return w == 0 ? 0 : 1000000 / w;
    // With the top bit set, the other 15 bits are the decimals of a rate below 1 Hz: 5 means 0.5
    // Hz and gives 2000000 us, 25 means 0.25 Hz and gives 4000000 us.
    uint32_t g = w & 0x7FFF;
    if (g == 0)
        g = 1;
    if (g < 10)
        return 10000000 / g;
    if (g < 100)
        return 100000000 / g;
    if (g < 1000)
        return 1000000000 / g;
    return 0;
}

// The type character of a type code; 0 for an unknown one.
char TypeChar(bool twelveBit, uint32_t code)
{
    struct Type {
        uint32_t code;
        char type;
    };
    static constexpr Type k12[] = {{148, '1'}, {160, '2'}, {180, '3'}, {196, '4'}, {212, '5'}};
    static constexpr Type k8[] = {{4, '1'}, {20, '1'}, {32, '2'}, {50, '2'}};
    const Type* begin = twelveBit ? std::begin(k12) : std::begin(k8);
    const Type* end = twelveBit ? std::end(k12) : std::end(k8);
    // Several codes may share a character. Type '2' is the one that Choose and PreHistory treat as
    // events; the others carry samples.
    const Type* t = std::find_if(begin, end, [code](const Type& x) { return x.code == code; });
    return t == end ? 0 : t->type;
}

bool HexByte(unsigned char hi, unsigned char lo, unsigned char& out)
{
    const unsigned char pair[2] = {hi, lo};
    uint32_t v = 0;
    if (!ReadH2(pair, v))
        return false;
    out = static_cast<unsigned char>(v);
    return true;
}

} // namespace

// Decoding state of one channel, kept across telegrams. Compressed data runs through prefix and
// then integrator, 8-bit samples through interpolator; packed samples and events need neither.
struct R410Channel {
    R410Segment segment;
    // Counts the segments opened for this channel, starting at 1.
    int16_t nextSequence = 1;
    // Samples still to be dropped before the first one is stored.
    int64_t skip = 0;
    R410PrefixDecoder prefix;
    R410Integrator integrator;
    R410Interpolator interpolator;
};

class R410DecodeState {
public:
    explicit R410DecodeState(const R410FaultStart& s) : start(s)
    {
        if (start.store && start.record)
            start.record->Recycle();
    }

    uint32_t Fail(uint32_t code);
    uint32_t Head(const R410Reply& r);
    uint32_t Data(uint32_t n, const unsigned char* p, size_t c, bool& end);
    uint32_t Finish();
    uint32_t HandOver();

    R410FaultStart start;
    R4xyHeadTp head{};
    bool headDone = false;
    // Set by Finish; data or a second Finish after it is a format error.
    bool ended = false;
    uint32_t format = 0;
    // The first error, or 0. The public decoding methods check it before doing anything else.
    uint32_t result = 0;
    // Holds the bytes decoded from hex while Data reads them.
    std::vector<unsigned char> scratch;

private:
    uint32_t HeadFields(const R410Reply& r, uint32_t& typeCode, uint32_t& rate, uint32_t& k, FieldTime& t);
    uint32_t Choose(char type);
    void PreHistory(uint32_t k);
    uint32_t Store(int ch, int16_t v);
    uint32_t AfterAdd(int ch);
    uint32_t HandOver(int ch);
    uint32_t Packed(const unsigned char* p, size_t c);
    uint32_t Compressed(const unsigned char* p, size_t c);
    uint32_t Integrate(int ch, int v);
    uint32_t FlushCompressed();
    uint32_t Samples8(const unsigned char* p, size_t c);
    uint32_t Events(uint32_t n, const unsigned char* p, size_t c);
    struct RecordSpan {
        const unsigned char* p;
        size_t records;
    };
    // What one telegram of events has seen so far.
    struct EventTelegram {
        // Latest time of a record with a flag set; quiet records do not move it.
        int64_t latest = kNoLatest;
        int64_t endTime = 0;
        // Set when a quiet record was not later than the events before it and had to be moved
        // behind them.
        bool ended = false;
        bool lastQuiet = false;
    };
    uint32_t EventRecords(uint32_t n, std::initializer_list<RecordSpan> spans);
    uint32_t EventRecord(uint32_t n, const unsigned char* rec, int64_t rel, EventTelegram& tg);
    uint32_t AddEvent(int ch, R4xyEventTp e, bool insert);
    void EndEvents(const EventTelegram& tg);
    static void Merge(R410Segment& s);

    Decoder decoder = Decoder::Packed;
    R410Channel channels[kChannels];
    bool anyStarted8 = false;
    // Counter of the very first 8-bit sample on whichever channel, the reference by which channels
    // that start later are padded.
    uint32_t startCounter8 = 0;
    // Trigger time in milliseconds since midnight.
    int64_t triggerMs = 0;
    int64_t eventPreMs = 0;
    // The beginning of an event record cut off by the end of a telegram, always shorter than one
    // record between calls.
    std::vector<unsigned char> leftover;
};

uint32_t R410DecodeState::Fail(uint32_t code)
{
    // Frees what is still open and recycles the record, so no half-decoded fault remains in it.
    // The code is returned so that callers can fail in one statement.
    for (R410Channel& c : channels)
        c.segment.Free();
    leftover.clear();
    if (start.store && start.record)
        start.record->Recycle();
    result = code;
    return code;
}

// ---- head telegram

uint32_t R410DecodeState::HeadFields(const R410Reply& r, uint32_t& typeCode, uint32_t& rate, uint32_t& k,
                                     FieldTime& t)
{
    uint32_t address = 0, number = 0, h1 = 0, h4 = 0;
    if (r.Size() < kHeadLength || !r.Head('K', address) || !r.H4(3, number) || number != 0 || !r.H2(7, h1) ||
        !r.H2(9, h4) || !r.H2(11, typeCode) || !r.H2(17, format) || !r.H4(19, k) || !ReadDT16(r.At(23), t))
        return kErrTqFormat;
    // Only the 12-bit kind sends a rate; for the other one rate stays 0 and Head uses the fixed
    // 320 us period.
    if (start.twelveBit && !r.H4(13, rate))
        return kErrTqFormat;
    head.address = static_cast<uint8_t>(address);
    head.valueH1 = static_cast<uint8_t>(h1);
    head.valueH4 = static_cast<int16_t>(h4);
    return 0;
}

uint32_t R410DecodeState::Head(const R410Reply& r)
{
    if (headDone)
        return Fail(kErrTqFormat);
    uint32_t typeCode = 0, rate = 0, k = 0;
    FieldTime t;
    if (uint32_t e = HeadFields(r, typeCode, rate, k, t))
        return Fail(e);
    const char type = TypeChar(start.twelveBit, typeCode);
    if (type == 0)
        return Fail(kErrTqFormat);
    head.periodUs = start.twelveBit ? PeriodFromRate(rate) : kPeriod8BitUs;
    if (head.periodUs == 0)
        return Fail(kErrTqFormat);
    // Needs the format that HeadFields has just read, and sets head.bits.
    if (uint32_t e = Choose(type))
        return Fail(e);
    head.dau = start.dau;
    head.type = type;
    head.year = static_cast<int16_t>(t.year);
    head.month = static_cast<uint8_t>(t.month);
    head.day = static_cast<uint8_t>(t.day);
    head.hour = static_cast<uint8_t>(t.hour);
    head.minute = static_cast<uint8_t>(t.minute);
    head.second = static_cast<uint8_t>(t.second);
    head.milliseconds = static_cast<int16_t>(t.millisecond);
    triggerMs = t.hour * kHourMs + t.minute * int64_t{60000} + t.second * int64_t{1000} + t.millisecond;
    // Must follow the period and type, which it reads, and precede the copy of head below, because
    // it fills in head.preTrigger.
    PreHistory(k);
    if (start.store && start.record) {
        void* h = sys::GlobalAlloc(sizeof head);
        if (h == nullptr)
            return Fail(kErrNoMemory);
        std::memcpy(sys::GlobalLock(h), &head, sizeof head);
        sys::GlobalUnlock(h);
        // On success the record owns the block; on failure it still belongs to this method and is
        // freed here.
        if (uint32_t e = start.record->SetHeadData(h, sizeof head)) {
            sys::GlobalFree(h);
            return Fail(e);
        }
    }
    headDone = true;
    return 0;
}

// The decoder of the data format; formats 0 and 1 are announced in a box.
uint32_t R410DecodeState::Choose(char type)
{
    const bool events = type == '2';
    // On the 8-bit kind format 0 is the ordinary sample format, so only 1 is announced there.
    // Other unmatched formats fail without a box.
    const bool unsupported = start.twelveBit ? format <= 1 : format == 1;
    if (unsupported) {
        ShowMessage("Datenformat noch nicht implementiert", "Error");
        return kErrTqFormat;
    }
    if (start.twelveBit) {
        if (events && format == 16)
            decoder = Decoder::Events;
        else if (!events && format == 2)
            decoder = Decoder::Packed;
        else if (!events && format == 130)
            decoder = Decoder::Compressed;
        else
            return kErrTqFormat;
        head.bits = events ? 1 : 12;
        return 0;
    }
    if (!events && format == 0)
        decoder = Decoder::Samples8;
    else if (events && (format == 10 || format == 16))
        decoder = Decoder::Events;
    else
        return kErrTqFormat;
    head.bits = events ? 1 : 8;
    return 0;
}

// Samples to skip and pre-trigger samples kept, in 64-bit arithmetic: a
// request of all, or of at least the recorded samples, keeps them all.
void R410DecodeState::PreHistory(uint32_t k)
{
    const uint64_t period = head.periodUs;
    const uint64_t recordedMs = uint64_t{k} * period / 1000;
    if (!start.twelveBit) {
        head.preTrigger = static_cast<int16_t>(k);
        eventPreMs = static_cast<int64_t>(uint64_t{k} * kPeriod8BitUs / 1000);
        return;
    }
    // The huge value for "all" is never multiplied; it only makes the last line choose recordedMs.
    const uint64_t asked = start.preHistoryMs == kAll ? ~uint64_t{0} / 2 : uint64_t{start.preHistoryMs};
    const uint64_t x = start.preHistoryMs == kAll ? uint64_t{k} : asked * 1000 / period;
    const uint64_t rem = start.preHistoryMs == kAll ? 0 : asked * 1000 % period;
    // One sample more than x is kept, except that a request for 0 keeps none. With a 1000 us
    // period, k = 500 and 100 ms asked, x is 100 and 399 samples are skipped. Events are not
    // skipped.
    const int64_t skip = head.type == '2' ? 0 : int64_t{k} - static_cast<int64_t>(x != 0 ? x + 1 : x);
    for (R410Channel& c : channels)
        c.skip = std::max<int64_t>(skip, 0);
    // Rounds to the nearest sample, halves upward: 1 ms at 400 us is 2 remainder 200, hence 3. The
    // result is capped at the k recorded samples.
    const uint64_t rounded = x + (rem * 2 >= period ? 1 : 0);
    head.preTrigger = static_cast<int16_t>(std::min<uint64_t>(k, rounded));
    eventPreMs = static_cast<int64_t>(std::min(asked, recordedMs));
}

// ---- segments

// Appends a sample to the channel's segment, opening one when none is open.
uint32_t R410DecodeState::Store(int ch, int16_t v)
{
    R410Segment& s = channels[ch].segment;
    // Channels are numbered from 1 in the segments.
    if (!s.IsOpen() &&
        !s.Open(kR410SampleSegment, head.type, static_cast<uint8_t>(ch + 1), channels[ch].nextSequence++))
        return kErrNoMemory;
    std::memcpy(s.Append(), &v, sizeof v);
    // Dealing with a full segment at once means that an open one has room whenever the next Append
    // comes.
    return s.Full() ? AfterAdd(ch) : 0;
}

// A full segment grows, or is handed over when it may not grow any more.
uint32_t R410DecodeState::AfterAdd(int ch)
{
    R410Segment& s = channels[ch].segment;
    // AddEvent calls this after each insertion without testing for a full segment itself.
    if (!s.Full())
        return 0;
    if (s.CanGrow(start.maxSegmentSize))
        return s.Grow() ? 0 : kErrNoMemory;
    return HandOver(ch);
}

uint32_t R410DecodeState::HandOver(int ch)
{
    R410Segment& s = channels[ch].segment;
    // Releasing passes the handle to this method; a null one means there was nothing to hand over.
    // It then goes to the record, or is freed when the record refuses it or nothing is stored.
    void* h = s.Release();
    if (h == nullptr)
        return 0;
    if (start.store && start.record) {
        const uint32_t e = start.record->AddSegmentData(h, CR4xyDAUData::kR410SampleBytes);
        if (e == 0)
            return 0;
        sys::GlobalFree(h);
        return e;
    }
    sys::GlobalFree(h);
    return 0;
}

uint32_t R410DecodeState::HandOver()
{
    for (int ch = 0; ch < kChannels; ++ch)
        if (uint32_t e = HandOver(ch))
            return Fail(e);
    return 0;
}

// ---- data telegrams

uint32_t R410DecodeState::Data(uint32_t n, const unsigned char* p, size_t c, bool& end)
{
    if (!headDone || ended)
        return Fail(kErrTqFormat);
    // An empty telegram marks the end, except as number 1, where it means that the fault has no
    // data. The end flag is raised only if Finish succeeds.
    if (c == 0) {
        if (n == 1)
            return Fail(kErrTqNoData);
        const uint32_t e = Finish();
        end = e == 0;
        return e;
    }
    uint32_t e = 0;
    switch (decoder) {
    case Decoder::Packed: e = Packed(p, c); break;
    case Decoder::Compressed: e = Compressed(p, c); break;
    case Decoder::Samples8: e = Samples8(p, c); break;
    case Decoder::Events: e = Events(n, p, c); break;
    }
    return e ? Fail(e) : 0;
}

uint32_t R410DecodeState::Finish()
{
    if (!headDone || ended)
        return Fail(kErrTqFormat);
    ended = true;
    // The prefix decoder may still hold values that need no further input; they must reach the
    // segments before these are handed over.
    if (decoder == Decoder::Compressed)
        if (uint32_t e = FlushCompressed())
            return Fail(e);
    // A partial event record at the end means that the data was cut short.
    if (!leftover.empty())
        return Fail(kErrTqFormat);
    return HandOver();
}

// ---- packed 12-bit samples

uint32_t R410DecodeState::Packed(const unsigned char* p, size_t c)
{
    if (c % 6 != 0)
        return kErrTqFormat;
    for (size_t i = 0; i < c; i += 6) {
        const unsigned char* b = p + i;
        // Six bytes hold four 12-bit values; bytes 2 and 5 supply the upper four bits of two
        // values each. With b[0] = 0x34 and b[2] = 0x12 the first value is 0x234 = 564, stored as
        // 564 - 2048 = -1484.
        const int v[kChannels] = {(b[2] & 0x0F) << 8 | b[0], (b[2] >> 4) << 8 | b[1], (b[5] & 0x0F) << 8 | b[3],
                                  (b[5] >> 4) << 8 | b[4]};
        for (int ch = 0; ch < kChannels; ++ch) {
            if (channels[ch].skip > 0) {
                --channels[ch].skip;
                continue;
            }
            if (uint32_t e = Store(ch, static_cast<int16_t>(v[ch] - 2048)))
                return e;
        }
    }
    return 0;
}

// ---- compressed blocks

uint32_t R410DecodeState::Integrate(int ch, int v)
{
    // The integrator takes the value even when the sample is then skipped, because the following
    // samples build on its running state.
    const int16_t sample = channels[ch].integrator.Add(v);
    if (channels[ch].skip > 0) {
        --channels[ch].skip;
        return 0;
    }
    return Store(ch, sample);
}

uint32_t R410DecodeState::Compressed(const unsigned char* p, size_t c)
{
    size_t i = 0;
    while (i < c) {
        if (c - i < 3 || p[i] >= kChannels)
            return kErrTqFormat;
        const int ch = p[i];
        // A block is a channel byte, a length with the high byte first, and that many bytes: 01 00
        // 05 announces five bytes for channel index 1. A block must end within its telegram.
        const size_t length = size_t{p[i + 1]} << 8 | p[i + 2];
        i += 3;
        if (length > c - i)
            return kErrTqFormat;
        R410PrefixDecoder& prefix = channels[ch].prefix;
        for (size_t end = i + length; i < end;) {
            bool taken = false;
            int value = 0;
            if (prefix.Step(true, p[i], taken, value))
                if (uint32_t e = Integrate(ch, value))
                    return e;
            // Step can deliver a value without consuming the byte, which is then offered again; i
            // moves on only when it was taken.
            i += taken;
        }
    }
    return 0;
}

uint32_t R410DecodeState::FlushCompressed()
{
    for (int ch = 0; ch < kChannels; ++ch) {
        bool taken = false;
        int value = 0;
        // Without input, Step is called until it has no more values to give.
        while (channels[ch].prefix.Step(false, 0, taken, value))
            if (uint32_t e = Integrate(ch, value))
                return e;
    }
    return 0;
}

// ---- 8-bit samples

uint32_t R410DecodeState::Samples8(const unsigned char* p, size_t c)
{
    if (c % 2 != 0)
        return kErrTqFormat;
    uint32_t e = 0;
    for (size_t i = 0; i < c && e == 0; i += 2) {
        // The second byte of a pair carries the channel in its low two bits and a 6-bit counter
        // above them.
        const int ch = p[i + 1] & 3;
        const uint32_t counter = p[i + 1] >> 2;
        R410Interpolator& ip = channels[ch].interpolator;
        const bool first = !ip.Started();
        if (first && !anyStarted8) {
            anyStarted8 = true;
            startCounter8 = counter;
        }
        int16_t last = 0;
        // One input byte can lead to several stored samples. The callback cannot stop the
        // interpolator, so after an error it merely stores nothing more.
        ip.Add(p[i], counter, [&](int v) {
            last = static_cast<int16_t>(v);
            if (e == 0)
                e = Store(ch, last);
        });
        // A channel that starts later than the first is padded with its last value, so that the
        // channels stay aligned. The mask handles counter wrap: start 62 and counter 1 give 3
        // extra samples.
        if (first && counter != startCounter8)
            for (uint32_t k = (counter - startCounter8) & 63; k > 0 && e == 0; --k)
                e = Store(ch, last);
    }
    return e;
}

// ---- events

uint32_t R410DecodeState::Events(uint32_t n, const unsigned char* p, size_t c)
{
    if (start.twelveBit) {
        if (c % kEventRecord != 0)
            return kErrTqFormat;
        return EventRecords(n, {{p, c / kEventRecord}});
    }
    // The 8-bit kind: records may straddle telegrams.
    unsigned char joined[kEventRecord];
    size_t joinedRecords = 0;
    if (!leftover.empty()) {
        // Takes only what completes the pending record, or less if the telegram is too short for
        // that.
        const size_t need = std::min(kEventRecord - leftover.size(), c);
        leftover.insert(leftover.end(), p, p + need);
        p += need;
        c -= need;
        if (leftover.size() < kEventRecord)
            return 0;
        std::copy(leftover.begin(), leftover.end(), joined);
        joinedRecords = 1;
    }
    const size_t records = c / kEventRecord;
    leftover.assign(p + records * kEventRecord, p + c);
    // Both spans go into one call so that the joined record and the rest are judged as one
    // telegram. With no joined record its span is empty and the buffer is not read.
    return EventRecords(n, {{joined, joinedRecords}, {p, records}});
}

// One telegram's records: rel is the time relative to the trigger, moved
// past midnight when the record lies more than an hour before the trigger.
uint32_t R410DecodeState::EventRecords(uint32_t n, std::initializer_list<RecordSpan> spans)
{
    static const unsigned char kZero[kEventRecord] = {};
    EventTelegram tg;
    for (const RecordSpan& span : spans)
        for (size_t r = 0; r < span.records; ++r) {
            const unsigned char* rec = span.p + r * kEventRecord;
            // Blank records are passed over entirely; they do not change whether the last record
            // counts as quiet.
            if (std::memcmp(rec, kZero, kEventRecord) == 0)
                continue;
            const int64_t t = rec[0] * kHourMs + rec[1] * int64_t{60000} + rec[2] * int64_t{1000} +
                              rec[3] * int64_t{100} + rec[4];
            int64_t rel = t - triggerMs;
            // With the trigger at 23:59:50, a record at 00:00:05 gets 5000 + 86400000 - 86390000 =
            // 15000 ms. A record two seconds before the trigger stays at -2000.
            if (t < triggerMs && triggerMs - t >= kHourMs)
                rel = t + kDayMs - triggerMs;
            if (uint32_t e = EventRecord(n, rec, rel, tg))
                return e;
        }
    if (tg.lastQuiet)
        EndEvents(tg);
    return 0;
}

uint32_t R410DecodeState::EventRecord(uint32_t n, const unsigned char* rec, int64_t rel, EventTelegram& tg)
{
    // Quiet means that no channel has its flag byte set; such a record marks the end of activity.
    const bool quiet = rec[5] == 0 && rec[8] == 0 && rec[11] == 0 && rec[14] == 0;
    tg.lastQuiet = quiet;
    if (!quiet)
        tg.latest = std::max(tg.latest, rel);
    else if (tg.latest >= rel) {
        // A quiet record must lie behind the events of its telegram: with the latest event at 250
        // and rel = 200 it moves to 350. If the latest is negative, it goes to 100.
        rel = tg.latest < 0 ? 100 : tg.latest + 100;
        tg.ended = true;
    }
    if (quiet)
        tg.endTime = rel;
    const int32_t time = ClampI32(rel);
    for (int ch = 0; ch < kChannels; ++ch) {
        const uint8_t flag = rec[5 + 3 * ch], state = rec[6 + 3 * ch];
        R410Segment& s = channels[ch].segment;
        const bool empty = !s.IsOpen() || s.Count() == 0;
        const int32_t first = empty ? 0 : ReadEvent(s.Entry(0)).time;
        // A quiet record or an empty segment always takes the entry. Otherwise the first telegram
        // also accepts unflagged entries at the first entry's time, whereas later ones need a flag
        // and a different time.
        const bool add = empty || (n > 1 && time != first && flag != 0) || (n == 1 && (time == first || flag != 0)) ||
                         quiet;
        if (!add)
            continue;
        // An empty segment first gets the state before the change, found by toggling the flagged
        // bits: flag 0x01 with state 0x05 gives 0x04. The new state then follows at the same time.
        if (empty)
            if (uint32_t e = AddEvent(ch, {time, 0, static_cast<uint8_t>(flag ^ state)}, false))
                return e;
        if (uint32_t e = AddEvent(ch, {time, 0, state}, true))
            return e;
    }
    return 0;
}

// Appends an event, or with `insert` puts it in time order after the
// entries of equal or earlier time (not when one of its time exists and it
// is later than the first entry).
uint32_t R410DecodeState::AddEvent(int ch, R4xyEventTp e, bool insert)
{
    R410Segment& s = channels[ch].segment;
    if (!s.IsOpen() && !s.Open(kR410EventSegment, head.type, static_cast<uint8_t>(ch + 1),
                               channels[ch].nextSequence++))
        return kErrNoMemory;
    uint32_t at = s.Count();
    if (insert && at > 0) {
        const int32_t first = ReadEvent(s.Entry(0)).time;
        while (at > 0 && ReadEvent(s.Entry(at - 1)).time > e.time)
            --at;
        // With entries at 0, 0 and 10, another event at 10 is dropped, but one at 0 goes in behind
        // the two. This exception lets the starting state and the first event share a time.
        if (at > 0 && ReadEvent(s.Entry(at - 1)).time == e.time && e.time > first)
            return 0;
    }
    s.Append();
    // Append has already raised the count, so Count() - 1 - at old entries move up by one: with
    // three entries and at = 2, one is moved. AfterAdd must wait until the event is written, as it
    // may release the segment.
    std::memmove(s.Entry(at + 1), s.Entry(at), size_t{s.Count() - 1 - at} * sizeof(R4xyEventTp));
    WriteEvent(s.Entry(at), e);
    return AfterAdd(ch);
}

// After a telegram whose last record was quiet: the last entries take the
// end time and, unless the telegram ended early, lose the pre-history.
void R410DecodeState::EndEvents(const EventTelegram& tg)
{
    for (R410Channel& c : channels) {
        R410Segment& s = c.segment;
        if (!s.IsOpen() || s.Count() == 0)
            continue;
        auto setTime = [&](uint32_t i, int64_t t) {
            R4xyEventTp e = ReadEvent(s.Entry(i));
            e.time = ClampI32(t);
            WriteEvent(s.Entry(i), e);
        };
        // A quiet record is offered to all channels, so the last entry normally stands for the end
        // of the activity.
        setTime(s.Count() - 1, tg.endTime);
        Merge(s);
        if (tg.ended)
            continue;
        // An end at 5000 with 200 ms of pre-history becomes 4800. With exactly two entries the
        // first is shifted too.
        setTime(s.Count() - 1, int64_t{ReadEvent(s.Entry(s.Count() - 1)).time} - eventPreMs);
        if (s.Count() == 2)
            setTime(0, int64_t{ReadEvent(s.Entry(0)).time} - eventPreMs);
        // Moving the last entry back can put it at or before its neighbour, so the order is
        // restored once more.
        Merge(s);
    }
}

// While more than 3 entries and the last one is not later than the one
// before, the two become one.
void R410DecodeState::Merge(R410Segment& s)
{
    while (s.Count() > 3) {
        const uint32_t k = s.Count();
        const R4xyEventTp last = ReadEvent(s.Entry(k - 1));
        R4xyEventTp before = ReadEvent(s.Entry(k - 2));
        if (last.time > before.time)
            break;
        before.time = last.time;
        before.micro = last.micro;
        // The merged entry takes the last one's time but the state of the entry before both. Times
        // 0, 0, 50, 40 become 0, 0, 40, the third now carrying the second's state. More than three
        // entries guarantee that k - 3 exists.
        before.state = ReadEvent(s.Entry(k - 3)).state;
        WriteEvent(s.Entry(k - 2), before);
        s.SetCount(k - 1);
    }
}

// ---- the decoder

CR410FaultDecoder::CR410FaultDecoder(const R410FaultStart& start) : m_State(std::make_unique<R410DecodeState>(start))
{
}

// Defined here because destroying the owned state requires R410DecodeState to be a complete type.
CR410FaultDecoder::~CR410FaultDecoder() = default;

uint32_t CR410FaultDecoder::Telegram(uint32_t n, const unsigned char* payload, size_t size, bool hex, bool& end)
{
    end = false;
    R410DecodeState& st = *m_State;
    if (st.result)
        return st.result;
    if (payload == nullptr || size > 0xFFFFFFFFu)
        return st.Fail(kErrTqFormat);
    const R410Reply r(payload, static_cast<uint32_t>(size));
    if (n == 0)
        return st.Head(r);
    uint32_t address = 0, number = 0, count = 0;
    // The 12-bit kind has a four-digit count at 7 and data from 11, the other a two-digit count
    // and data from 9. The size must match exactly: 6 bytes sent as hex in the 12-bit kind make 11
    // + 12 = 23. This also keeps the hex loop inside the payload.
    const uint32_t at = st.start.twelveBit ? 11 : 9;
    const bool counted = st.start.twelveBit ? r.H4(7, count) : r.H2(7, count);
    if (!st.headDone || !r.Head('a', address) || !r.H4(3, number) || number != n || !counted ||
        uint64_t{at} + (hex ? 2 * uint64_t{count} : count) != size)
        return st.Fail(kErrTqFormat);
    const unsigned char* data = payload + at;
    if (hex) {
        st.scratch.resize(count);
        for (uint32_t i = 0; i < count; ++i)
            if (!HexByte(data[2 * i], data[2 * i + 1], st.scratch[i]))
                return st.Fail(kErrTqFormat);
        data = st.scratch.data();
    }
    return st.Data(n, data, count, end);
}

uint32_t CR410FaultDecoder::DataBytes(uint32_t n, const unsigned char* data, size_t count, bool& end)
{
    end = false;
    R410DecodeState& st = *m_State;
    if (st.result)
        return st.result;
    // The head can only come through Telegram, so number 0 is refused here. A null pointer is
    // accepted with a count of 0, the end mark.
    if (n == 0 || (data == nullptr && count != 0))
        return st.Fail(kErrTqFormat);
    return st.Data(n, data, count, end);
}

uint32_t CR410FaultDecoder::Finish()
{
    R410DecodeState& st = *m_State;
    return st.result ? st.result : st.Finish();
}

uint32_t CR410FaultDecoder::HandOverSegments()
{
    R410DecodeState& st = *m_State;
    // Unlike Finish, this does not mark the stream as ended and does not flush the compressed
    // decoder.
    return st.result ? st.result : st.HandOver();
}

bool CR410FaultDecoder::HeadDone() const { return m_State->headDone; }

// Complete only once HeadDone returns true; a head telegram that failed may have filled some
// fields. The reference is valid as long as the decoder exists.
const R4xyHeadTp& CR410FaultDecoder::Head() const { return m_State->head; }

uint32_t CR410FaultDecoder::Format() const { return m_State->format; }

uint32_t CR410FaultDecoder::Result() const { return m_State->result; }

} // namespace TelquistInternas
