// The R410 fault decoders on a 20 MiB synthetic fault each: packed and
// compressed 12-bit samples, 8-bit samples on the sine path of the gap
// interpolation, and events; beside a plain loop that widens the same bytes
// to 16-bit values (the least a decoder must do with its input).
#include "Comm/R4xyDAUData.h"
#include "Util/GlbMem.h"
#include "sibling/telquist/R410FaultDecoder.h"
#include "sibling/telquist/TelquistFields.h"

#include "BenchKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace TelquistInternas;

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// An upper limit for the generators below: each stops before a record or block would pass it, so
// the reserve calls suffice and the vectors do not grow while being filled.
constexpr size_t kFaultBytes = 20u << 20;

using benchkit::Seconds;

// twelve goes into the decoder's start values, typeCode and format into the head telegram that
// Decode builds; data is handed over as it is.
struct Fault {
    bool twelve;
    uint32_t typeCode, format;
    Bytes data;
};

int Sine(size_t i, double step, double amplitude) { return static_cast<int>(std::lround(amplitude * std::sin(i * step))); }

Fault PackedFault()
{
    Fault f{true, 148, 2, {}};
    f.data.reserve(kFaultBytes);
    // Six bytes carry four samples: two low bytes, then one byte with the high nibbles, the first
    // sample's in the lower half. At i = 0, a is 0x800 and b is 0xD08, giving 00 08 D8. Adding
    // 2048 moves the sine to 48..4048, which fits 12 bits unsigned.
    for (size_t i = 0; f.data.size() + 6 <= kFaultBytes; ++i) {
        const int a = Sine(i, 0.1, 2000) + 2048, b = Sine(i + 7, 0.1, 2000) + 2048;
        const int c = Sine(i + 13, 0.1, 2000) + 2048, d = Sine(i + 19, 0.1, 2000) + 2048;
        f.data.insert(f.data.end(), {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                     static_cast<unsigned char>((a >> 8) | (b >> 8) << 4), static_cast<unsigned char>(c),
                                     static_cast<unsigned char>(d), static_cast<unsigned char>((c >> 8) | (d >> 8) << 4)});
    }
    return f;
}

// Codes of the compressed format by value (-14..13), escapes aside.
struct BitWriter {
    Bytes out;
    unsigned bits = 0, count = 0;
    // Appends the low n bits of v, highest first. Bytes leave only when 8 bits are collected; a
    // rest of fewer bits stays in `bits` and does not reach `out`.
    void Put(uint32_t v, unsigned n)
    {
        for (unsigned k = n; k-- > 0;) {
            bits = bits << 1 | ((v >> k) & 1);
            if (++count == 8) {
                out.push_back(static_cast<unsigned char>(bits));
                bits = count = 0;
            }
        }
    }
    void Code(int v)
    {
        // Indexed by v + 14, so 0 maps to "010" and -1 to "101". No entry begins with 1111 or
        // 0000, which keeps those two prefixes free for the escapes.
        static const char* const kCodes[] = {"1110000", "1110001", "1110010", "1110011", "1110100", "1110101",
                                             "1110110", "1110111", "11000",   "11001",   "11010",   "11011",
                                             "100",     "101",     "010",     "011",     "00100",   "00101",
                                             "00110",   "00111",   "0001000", "0001001", "0001010", "0001011",
                                             "0001100", "0001101", "0001110", "0001111"};
        // An escape takes 15 bits: the prefix carries the sign, then follow the low 11 bits of the
        // two's complement value. -100 becomes 1111 and 1948, that is 11110011100. This covers
        // -2048..2047; the generator stays within -1500..1500.
        if (v < -14 || v > 13) {
            Put(v < 0 ? 0xF : 0x0, 4);
            Put(static_cast<uint32_t>(v < 0 ? v + 2048 : v) & 0x7FF, 11);
            return;
        }
        const char* c = kCodes[v + 14];
        for (; *c; ++c)
            Put(*c == '1', 1);
    }
};

Fault CompressedFault()
{
    Fault f{true, 180, 130, {}};
    f.data.reserve(kFaultBytes);
    size_t i = 0;
    // One pass adds four blocks of about 4 KiB, far less than the 70000 bytes of margin, so the
    // last pass still ends below kFaultBytes.
    while (f.data.size() < kFaultBytes - 70000) {
        for (int ch = 0; ch < 4; ++ch) {
            BitWriter w;
            // Small differences with an escape now and then.
            for (size_t k = 0; w.out.size() < 4096; ++k, ++i)
                w.Code(k % 97 == 0 ? Sine(i, 0.01, 1500) : Sine(i, 0.7, 9));
            // A block starts with its channel and its length, high byte first; 4096 gives 10 00 in
            // hex. The length is taken from the finished writer because a 15-bit escape can carry
            // a block to 4097 bytes.
            f.data.insert(f.data.end(), {static_cast<unsigned char>(ch), static_cast<unsigned char>(w.out.size() >> 8),
                                         static_cast<unsigned char>(w.out.size())});
            f.data.insert(f.data.end(), w.out.begin(), w.out.end());
        }
    }
    return f;
}

// Pairs four counts apart on one side of the zero line, steep enough for the sine fit.
Fault Samples8Fault()
{
    Fault f{false, 4, 0, {}};
    f.data.reserve(kFaultBytes);
    // Each pass writes one value and one tag byte for each of four channels. The tag holds the
    // 6-bit counter above the 2-bit channel: at i = 17 the counter has wrapped from 68 to 4, so
    // channel 3 gets 4 << 2 | 3 = 19. The sine advances by four counter steps per pass to match.
    for (size_t i = 0; f.data.size() + 8 <= kFaultBytes; ++i) {
        const uint32_t counter = (i * 4) & 63;
        // Gives 148..248, and adding the channel reaches 251 at most, so the values stay above 128
        // and inside a byte.
        const int v = 128 + 20 + std::abs(Sine(i, 4 * 0.10053096492799998, 100));
        for (uint32_t ch = 0; ch < 4; ++ch)
            f.data.insert(f.data.end(), {static_cast<unsigned char>(std::min(v + static_cast<int>(ch), 255)),
                                         static_cast<unsigned char>(counter << 2 | ch)});
    }
    return f;
}

Fault EventFault()
{
    Fault f{true, 160, 16, {}};
    f.data.reserve(kFaultBytes);
    // An event is 17 bytes: five for the time and three for each of four channels. About 1.23
    // million events at 1 ms span some 20 minutes, so the hour stays 12.
    for (size_t i = 0; f.data.size() + 17 <= kFaultBytes; ++i) {
        const size_t ms = 43200000 + i;  // from 12:00 on, 1 ms apart
        // The milliseconds are split into tenths of a second and the remaining two digits: i =
        // 12345 gives 12, 0, 12, 3, 45.
        f.data.insert(f.data.end(), {static_cast<unsigned char>(ms / 3600000), static_cast<unsigned char>(ms / 60000 % 60),
                                     static_cast<unsigned char>(ms / 1000 % 60), static_cast<unsigned char>(ms / 100 % 10),
                                     static_cast<unsigned char>(ms % 100)});
        // The first byte is 1 at every (ch + 2)th event, which is where the second byte flips
        // after the start. Channel 0 has it at events 0, 2, 4 with second bytes 0, 1, 0.
        for (int ch = 0; ch < 4; ++ch)
            f.data.insert(f.data.end(), {static_cast<unsigned char>(i % (ch + 2) == 0),
                                         static_cast<unsigned char>(i / (ch + 2) & 1), 0});
    }
    return f;
}

// Decodes the fault; gives the samples or events the record holds (0 on an error).
size_t Decode(const Fault& f)
{
    CR4xyDAUData record;
    CR410FaultDecoder decoder(R410FaultStart{f.twelve, &record, true, 0xFFFFFFFF, 1, kR4xyMaxSegmentSize});
    const std::string head = "K01" + WriteH4(0) + "0000" + WriteH2(f.typeCode) + WriteH4(3125) + WriteH2(f.format) +
                             WriteH4(0) + "0102031200000000";
    bool end = false;
    // The head telegram must come first, as it carries the type code and format for the data. The
    // data then goes in as telegram 1 in a single piece, and Finish closes the record. Any nonzero
    // result stops the chain.
    if (decoder.Telegram(0, reinterpret_cast<const unsigned char*>(head.data()), head.size(), false, end) ||
        decoder.DataBytes(1, f.data.data(), f.data.size(), end) || decoder.Finish())
        return 0;
    size_t values = 0;
    for (int i = 0; i < record.GetNrSegments(); ++i) {
        R4xySegmentTp s;
        // Only the header at the start of the segment's memory is copied out; memcpy makes no
        // demand on the alignment of that memory.
        std::memcpy(&s, record.GetSegment(i)->GetPtr(), sizeof s);
        values += s.count;
    }
    return values;
}

// `out` holds as many values as `data` bytes.
void Widen(const Bytes& data, std::vector<int16_t>& out)
{
    for (size_t i = 0; i < data.size(); ++i)
        out[i] = static_cast<int16_t>(data[i] - 128);
    benchmark::DoNotOptimize(out.data());
}

void Run(benchmark::State& state, const Fault& f)
{
    // Allocated once outside the loop, so that the plain side is timed for the widening alone.
    // Decode, in contrast, builds its record and decoder inside the timed part.
    std::vector<int16_t> plain(f.data.size());
    double decode = 0, widen = 0;
    size_t values = 0;
    for (auto _ : state) {
        decode += Seconds([&] { values = Decode(f); });
        widen += Seconds([&] { Widen(f.data, plain); });
        // Leaving here also keeps a failed decode from being reported as a rate.
        if (values == 0) {
            state.SkipWithError("decoding failed");
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["values_per_s"] = n * static_cast<double>(values) / decode;
    state.counters["MiB_per_s"] = n * static_cast<double>(f.data.size()) / (1 << 20) / decode;
    state.counters["plain_MiB_per_s"] = n * static_cast<double>(f.data.size()) / (1 << 20) / widen;
    state.counters["decode_over_plain"] = decode / widen;
}

void BM_Packed(benchmark::State& state)
{
    // The library may call a benchmark function several times while it looks for an iteration
    // count. The static builds the 20 MiB once, on the first call, and outside the timed loop; the
    // same holds for the three functions below.
    static const Fault f = PackedFault();
    Run(state, f);
}
void BM_Compressed(benchmark::State& state)
{
    static const Fault f = CompressedFault();
    Run(state, f);
}
void BM_Samples8Sine(benchmark::State& state)
{
    static const Fault f = Samples8Fault();
    Run(state, f);
}
void BM_Events(benchmark::State& state)
{
    static const Fault f = EventFault();
    Run(state, f);
}

BENCHMARK(BM_Packed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Compressed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Samples8Sine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Events)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
