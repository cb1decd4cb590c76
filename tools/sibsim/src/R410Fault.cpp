/*
 * Builds simulated fault records and puts them into telegram payloads and fault files. The Encode
 * functions turn four channels of samples, or a list of events, into data bytes already cut into
 * telegrams, and DemoFaults uses them to fill a small set of faults. FaultHeadPayload and
 * FaultDataPayload wrap one fault for sending. FaultFileBytes joins the same head and the
 * undivided data behind a header in one of two layouts, and WriteFaultFile stores the result.
 */
#include "sibsim/R410Fault.h"

#include "sibsim/HubraFrames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace sibsim {

namespace {

// Last two decimal digits of a non-negative v: 7 gives 07 and 123 gives 23.
std::string D2(int v) { return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

std::string H(uint32_t v, int digits) { return Hex(v, digits); }

std::string HexBytes(const std::string& bytes)
{
    std::string s;
    s.reserve(2 * bytes.size());
    for (unsigned char b : bytes)
        s += H(b, 2);
    return s;
}

// The four integration stages of the decoder, run forward.
class Integrator {
public:
    // A stage without history copies its input instead of adding to it. On the first step all four
    // copy, so the output equals the input; one more stage adds on each step, until all do from
    // the fifth on.
    int Step(int input)
    {
        s_[0] = static_cast<uint16_t>(input);
        for (uint32_t i = 1; i <= 4; ++i)
            s_[i] = n_ + i <= 4 ? s_[i - 1] : static_cast<uint16_t>(s_[i] + s_[i - 1]);
        ++n_;
        return Out(s_[4]);
    }
    // The input that makes the next output `want` (12-bit arithmetic).
    int InputFor(int want) const
    {
        // Works on a copy, so the caller must still pass the result to Step. The input enters the
        // output with weight 1, so the gap between the wanted output and the output for 0 is the
        // input, modulo 4096. Outputs 5, 7, 9 need inputs 5, 2, 0.
        Integrator probe = *this;
        const int zero = probe.Step(0);
        int x = (want - zero) & 0xFFF;
        return x >= 0x800 ? x - 0x1000 : x;
    }

private:
    // Bit 11 is the sign: 0x800 gives -2048 and 0x7FF gives 2047.
    static int Out(uint16_t s4) { return (s4 & 0x800) ? static_cast<int16_t>(s4 | 0xF800) : s4 & 0x07FF; }
    uint32_t n_ = 0;
    uint16_t s_[5]{};
};

std::string Bits(uint32_t v, int count)
{
    std::string s;
    for (int k = count - 1; k >= 0; --k)
        s += (v >> k) & 1 ? '1' : '0';
    return s;
}

// The first bit becomes the top bit of the first byte and spare bits stay 0, so 101 gives 0xA0.
std::string PackBits(const std::string& bits)
{
    std::string bytes((bits.size() + 7) / 8, '\0');
    for (size_t k = 0; k < bits.size(); ++k)
        if (bits[k] == '1')
            bytes[k / 8] = static_cast<char>(bytes[k / 8] | (0x80 >> (k % 8)));
    return bytes;
}

// Overwrites bytes in place and does not grow the string, so at + bytes must lie within it.
void PutLE(std::string& s, size_t at, uint32_t v, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        s[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// per must not be 0, or the loop would not advance; callers raise it to 1 or handle 0 themselves.
// The last piece may be shorter.
std::vector<std::string> Split(const std::string& all, size_t per)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < all.size(); at += per)
        out.push_back(all.substr(at, per));
    return out;
}

} // namespace

std::string R410Fault::AllData() const
{
    std::string all;
    for (const std::string& d : data)
        all += d;
    return all;
}

std::string FaultHeadPayload(const R410Fault& f, int address)
{
    // The fields add up to 39 characters including the time below, an offset FaultFileBytes relies
    // on.
    std::string p = "K" + H(static_cast<uint32_t>(address), 2) + "0000" + H(static_cast<uint32_t>(f.h1), 2) +
                    H(static_cast<uint32_t>(f.h4), 2) + H(static_cast<uint32_t>(f.typeCode), 2) +
                    (f.twelve ? H(f.rate, 4) : std::string("0C35")) + H(static_cast<uint32_t>(f.format), 2) +
                    H(static_cast<uint32_t>(f.preTrigger), 4);
    // Milliseconds are split unevenly: 456 goes out as 45 and 06.
    p += D2(f.year % 100) + D2(f.month) + D2(f.day) + D2(f.hour) + D2(f.minute) + D2(f.second) +
         D2(f.millisecond / 10) + D2(f.millisecond % 10);
    return p;
}

std::string FaultDataPayload(const R410Fault& f, int address, int n, int number, bool hex, bool empty)
{
    // n counts from 1. Out of range, or with empty set, the telegram still goes out with a length
    // of 0.
    const std::string data = !empty && n >= 1 && static_cast<size_t>(n) <= f.data.size() ? f.data[n - 1] : "";
    // number is sent as given and need not match n. The length counts raw bytes even if the data
    // follows as hex.
    std::string p = "a" + H(static_cast<uint32_t>(address), 2) + H(static_cast<uint32_t>(number), 4) +
                    H(static_cast<uint32_t>(data.size()), f.twelve ? 4 : 2);
    return p + (hex ? HexBytes(data) : data);
}

std::vector<std::string> EncodePacked(const Channels& samples, size_t groupsPerTelegram)
{
    std::string all;
    const size_t count = samples[0].size();
    for (size_t k = 0; k < count; ++k) {
        uint32_t v[4];
        for (size_t c = 0; c < 4; ++c)
            v[c] = static_cast<uint32_t>(samples[c][k] + 2048) & 0xFFF;
        // Four 12-bit values, shifted by 2048 to be non-negative, fill 6 bytes: two low bytes,
        // then both high nibbles, twice. Samples 1500 and 0 become 0xDDC and 0x800 and give DC 00
        // 8D.
        const unsigned char g[6] = {static_cast<unsigned char>(v[0]), static_cast<unsigned char>(v[1]),
                                    static_cast<unsigned char>((v[0] >> 8) | (v[1] >> 8) << 4),
                                    static_cast<unsigned char>(v[2]), static_cast<unsigned char>(v[3]),
                                    static_cast<unsigned char>((v[2] >> 8) | (v[3] >> 8) << 4)};
        all.append(reinterpret_cast<const char*>(g), 6);
    }
    return Split(all, 6 * std::max<size_t>(groupsPerTelegram, 1));
}

// Small values get short codes: 3 bits for -2 to 1, 5 bits for -6 to 5, 7 bits for -14 to 13, else
// a 4-bit prefix and 11 bits. No code begins another, so none needs a separator. 3 gives 00101;
// -20 gives 1111 and 2028 in 11 bits. v must lie in -2048 to 2047, as InputFor returns it.
std::string PrefixCode(int v)
{
    if (v >= 0 && v <= 1)
        return Bits(static_cast<uint32_t>(0b010 + v), 3);
    if (v >= -2 && v <= -1)
        return Bits(static_cast<uint32_t>(0b100 + v + 2), 3);
    if (v >= 2 && v <= 5)
        return Bits(static_cast<uint32_t>(0b00100 + v - 2), 5);
    if (v >= -6 && v <= -3)
        return Bits(static_cast<uint32_t>(0b11000 + v + 6), 5);
    if (v >= 6 && v <= 13)
        return Bits(static_cast<uint32_t>(0b0001000 + v - 6), 7);
    if (v >= -14 && v <= -7)
        return Bits(static_cast<uint32_t>(0b1110000 + v + 14), 7);
    if (v >= 0)
        return "0000" + Bits(static_cast<uint32_t>(v), 11);
    return "1111" + Bits(static_cast<uint32_t>(v + 2048), 11);
}

std::vector<std::string> EncodeCompressed(const Channels& samples, size_t blockBytes, size_t blocksPerTelegram)
{
    std::array<std::string, 4> streams;
    size_t longest = 0;
    for (size_t c = 0; c < 4; ++c) {
        Integrator integrator;
        std::string bits;
        for (int y : samples[c]) {
            const int x = integrator.InputFor(y);
            integrator.Step(x);
            bits += PrefixCode(x);
        }
        streams[c] = PackBits(bits);
        longest = std::max(longest, streams[c].size());
    }
    // The block header has two bytes for the length, and 0 would keep the loop below from
    // advancing.
    blockBytes = std::clamp<size_t>(blockBytes, 1, 0xFFFF);
    std::vector<std::string> blocks;
    for (size_t at = 0; at < longest; at += blockBytes)
        for (size_t c = 0; c < 4; ++c) {
            // Blocks alternate between channels at each offset; a channel whose stream has ended
            // drops out while longer ones go on.
            if (at >= streams[c].size())
                continue;
            const std::string part = streams[c].substr(at, blockBytes);
            blocks.push_back(std::string{static_cast<char>(c), static_cast<char>(part.size() >> 8),
                                         static_cast<char>(part.size() & 0xFF)} +
                             part);
        }
    std::vector<std::string> telegrams;
    const size_t per = std::max<size_t>(blocksPerTelegram, 1);
    for (size_t k = 0; k < blocks.size(); ++k) {
        // Telegrams are filled with whole blocks, so none is cut in two.
        if (k % per == 0)
            telegrams.emplace_back();
        telegrams.back() += blocks[k];
    }
    return telegrams;
}

std::vector<std::string> Encode8Bit(const Channels& samples, int step, size_t pairsPerTelegram)
{
    std::string all;
    const size_t count = samples[0].size();
    for (size_t k = 0; k < count; k += static_cast<size_t>(std::max(step, 1)))
        for (size_t c = 0; c < 4; ++c) {
            all += static_cast<char>(samples[c][k] & 0xFF);
            // The tag holds the sample index modulo 64 in the upper six bits and the channel in
            // the lower two: sample 65 of channel 2 gives 6. With a step of 4 the index advances
            // 0, 4, 8.
            all += static_cast<char>(((k % 64) << 2) | c);
        }
    return Split(all, 2 * std::max<size_t>(pairsPerTelegram, 1));
}

std::vector<std::string> EncodeEvents(const std::vector<R410Event>& events, size_t bytesPerTelegram)
{
    std::string all;
    for (const R410Event& e : events) {
        const uint32_t t = e.timeOfDayMs;
        // 17 bytes per event: hour, minute, second, hundreds of milliseconds, the remaining 0 to
        // 99, then three bytes per channel of which the third stays 0. 12:30:09.400 starts 12, 30,
        // 9, 4, 0.
        char r[17] = {static_cast<char>(t / 3600000), static_cast<char>(t / 60000 % 60),
                      static_cast<char>(t / 1000 % 60), static_cast<char>(t % 1000 / 100),
                      static_cast<char>(t % 100)};
        for (size_t c = 0; c < 4; ++c) {
            r[5 + 3 * c] = static_cast<char>(e.change[c]);
            r[6 + 3 * c] = static_cast<char>(e.state[c]);
        }
        all.append(r, 17);
    }
    if (bytesPerTelegram == 0)
        return {all};
    // Pieces need not end on an event: 8 events are 136 bytes and split at 100 into 100 and 36, so
    // a reader has to join them first.
    return Split(all, bytesPerTelegram);
}

std::map<int, R410Fault> DemoFaults(bool twelve)
{
    // 2000 samples at 2 kHz (12-bit) or 320 us (8-bit), 40 per cycle or so.
    const double step = twelve ? 2 * 3.141592654 * 50 / 2000 : 2 * 3.141592654 * 50 * 320e-6;
    Channels wave;
    for (size_t c = 0; c < 4; ++c)
        for (size_t k = 0; k < 2000; ++k) {
            // 2.0944 is a third of a turn, so channels 0 to 2 form a three-phase set and channel 3
            // practically repeats channel 0.
            const double v = std::sin(static_cast<double>(k) * step + static_cast<double>(c) * 2.0944);
            wave[c].push_back(twelve ? static_cast<int>(std::lround(1500 * v)) : 128 + static_cast<int>(std::lround(90 * v)));
        }
    std::vector<R410Event> events(8);
    for (size_t k = 0; k < events.size(); ++k) {
        events[k].timeOfDayMs = 12 * 3600000 + 30 * 60000 + 9000 + static_cast<uint32_t>(k) * 400;
        events[k].change[k % 4] = 1;
        events[k].state[k % 4] = static_cast<uint8_t>(k / 4 % 2);
    }
    std::map<int, R410Fault> faults;
    // One object is reused and copied into the map, so fields not set again, such as preTrigger
    // and rate, carry over to the next fault.
    R410Fault f;
    f.twelve = twelve;
    f.preTrigger = 500;
    if (twelve) {
        f.rate = 2000;
        f.data = EncodePacked(wave, 200);
        faults[1] = f;
        f.typeCode = 196;
        f.format = 130;
        f.data = EncodeCompressed(wave, 256, 4);
        faults[2] = f;
    } else {
        f.typeCode = 20;
        f.format = 0;
        // 120 pairs make 240 bytes, which fits the two hex digits that FaultDataPayload has for an
        // 8-bit length.
        f.data = Encode8Bit(wave, 1, 120);
        faults[1] = f;
    }
    f.typeCode = twelve ? 160 : 32;
    f.format = 16;
    f.data = EncodeEvents(events, twelve ? 0 : 100);
    faults[twelve ? 3 : 2] = f;
    return faults;
}

// Returns an empty string if a fault does not fit the layout. The header is there even without
// faults, so empty can only mean failure.
std::string FaultFileBytes(bool eightBitLayout, const std::map<int, R410Fault>& faults, int address,
                           const FaultFileInfo& info)
{
    const size_t headerSize = eightBitLayout ? 532 : 512;
    std::string file(headerSize, '\0');
    PutLE(file, 16, info.date, 4);
    PutLE(file, 20, info.timeTimesTen ? info.time * 10 : info.time, 4);
    file[28] = static_cast<char>(info.value1);
    file[30] = static_cast<char>(info.value2);
    file[32] = static_cast<char>(info.value5);
    PutLE(file, 34, static_cast<uint16_t>(info.valueQ), 2);
    bool twelve = false;
    size_t record = 0;
    // Each entry is 5 bytes: 512-byte block, offset within it, and DAU. After the 512-byte header
    // a first fault of 128 + 12000 bytes ends at 12640, so the next entry holds 24 and 352.
    auto putRecord = [&](size_t pos, int dau) {
        PutLE(file, 284 + 5 * record, static_cast<uint32_t>(pos / 512), 2);
        PutLE(file, 286 + 5 * record, static_cast<uint32_t>(pos % 512), 2);
        file[288 + 5 * record] = static_cast<char>(dau);
        ++record;
    };
    for (const auto& [dau, f] : faults) {
        if (dau < 1 || dau > 31)
            return {};
        twelve = f.twelve;
        const size_t pos = file.size();
        std::string area = FaultHeadPayload(f, address);
        area.resize(128, '\0');
        const std::string data = f.AllData();
        if (eightBitLayout) {
            // Three tables indexed by DAU - 1: a presence mark, the file position, and the length
            // including the 128-byte head. With 31 DAUs the last one ends exactly at the header
            // size of 532.
            PutLE(file, 94 + 2 * (dau - 1), 1, 2);
            PutLE(file, 284 + 4 * (dau - 1), static_cast<uint32_t>(pos), 4);
            PutLE(file, 408 + 4 * (dau - 1), static_cast<uint32_t>(128 + data.size()), 4);
        } else {
            if (!f.twelve || (f.format != 2 && f.format != 16) || pos / 512 > 0xFFFF)
                return {};
            PutLE(area, 39 + 15, f.format == 16 ? 256 : 2, 2);
            putRecord(pos, dau);
        }
        file += area + data;
    }
    if (eightBitLayout)
        PutLE(file, 172, twelve ? 1 : 0, 2);
    else if (!faults.empty())
        putRecord(file.size(), 0);  // where the last fault ends
    return file;
}

bool WriteFaultFile(const std::string& path, bool eightBitLayout, const std::map<int, R410Fault>& faults,
                    int address, const FaultFileInfo& info)
{
    // The bytes are built before the file is opened, so a rejected set of faults does not truncate
    // an existing file.
    const std::string bytes = FaultFileBytes(eightBitLayout, faults, address, info);
    if (bytes.empty())
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out write errors while they can still be returned.
    return static_cast<bool>(out.flush());
}

} // namespace sibsim
