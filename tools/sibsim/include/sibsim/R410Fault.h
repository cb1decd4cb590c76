#pragma once
// Faults of the simulated R410: the head and data telegrams of a fault
// transfer, the encoders that make the data (the inverse of the
// communication library's decoders, written here on their own), and the
// fault files a PC keeps (both layouts).
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sibsim {

// One fault as the recorder holds it.
struct R410Fault {
    bool twelve = true;      // the 12-bit kind's telegrams, else the 8-bit kind's
    int typeCode = 148;      // 12-bit: 148, 160, 180, 196, 212; 8-bit: 4, 20 (samples), 32, 50 (events)
    int format = 2;          // 12-bit: 2 packed, 130 compressed, 16 events; 8-bit: 0 samples, 10 or 16 events
    uint16_t rate = 1000;    // rate word (12-bit kind); the 8-bit kind sends 0x0C35
    int h1 = 0x11, h4 = 0x44;
    int preTrigger = 0;      // pre-trigger samples recorded
    int year = 2024, month = 3, day = 15, hour = 12, minute = 30, second = 10, millisecond = 500;
    // The data of the data telegrams 1, 2, ...; the end telegram (count 0)
    // follows them.
    std::vector<std::string> data;

    // All data telegrams' bytes, as a fault file holds them.
    std::string AllData() const;
};

// 39 characters: 'K', address, telegram 0, H1, H4, type code, rate, format,
// pre-trigger samples, trigger time.
std::string FaultHeadPayload(const R410Fault& f, int address);
// Data telegram `n` (from 1): 'a', address, `number`, the byte count and the
// data, as bytes or (`hex`) as upper-case hexadecimal digits. Past the
// fault's data (or `empty`): the end telegram of count 0.
std::string FaultDataPayload(const R410Fault& f, int address, int n, int number, bool hex, bool empty = false);

// Samples of the four channels.
using Channels = std::array<std::vector<int>, 4>;

// Packed 12-bit samples (-2048..2047), one group of 6 bytes per sample
// index, `groupsPerTelegram` groups a telegram. The channels are equally long.
std::vector<std::string> EncodePacked(const Channels& samples, size_t groupsPerTelegram);
// Compressed samples: per channel the inverse of the four integration
// stages, the prefix code, the bits in blocks of at most `blockBytes` bytes
// (channels in turn), `blocksPerTelegram` blocks a telegram. The last
// byte of a channel is padded with zero bits, which decode to nothing.
std::vector<std::string> EncodeCompressed(const Channels& samples, size_t blockBytes, size_t blocksPerTelegram);
// The prefix code of one difference value (-2048..2047) as a string of '0'
// and '1'.
std::string PrefixCode(int value);
// 8-bit samples (0..255, 128 the zero line): pairs (value, counter << 2 |
// channel) for every `step`-th sample, channels in turn, the counter the
// sample index modulo 64; `pairsPerTelegram` pairs a telegram (even bytes).
std::vector<std::string> Encode8Bit(const Channels& samples, int step, size_t pairsPerTelegram);

struct R410Event {
    uint32_t timeOfDayMs = 0;
    std::array<uint8_t, 4> change{};
    std::array<uint8_t, 4> state{};
};
// 17-byte records; `bytesPerTelegram` bytes a telegram (0: one telegram);
// the 8-bit kind's records may straddle telegrams.
std::vector<std::string> EncodeEvents(const std::vector<R410Event>& events, size_t bytesPerTelegram);

// Faults to serve and write by hand (sibsim --r410 --faults): of the 12-bit
// kind DAU 1 packed, DAU 2 compressed, DAU 3 events; of the 8-bit kind DAU
// 1 samples, DAU 2 events. Sine waves of 50 Hz.
std::map<int, R410Fault> DemoFaults(bool twelve);

// What a directory listing reads from the start of a fault file.
struct FaultFileInfo {
    uint32_t date = 240315;        // YYMMDD
    uint32_t time = 123010500;     // hhmmssmmm
    bool timeTimesTen = false;     // stored as hhmmssmmm x 10 (the listing's time flag clear)
    uint8_t value1 = 1, value2 = 2, value5 = 5;
    int16_t valueQ = 3;
};

// A fault file of the layout with a directory of 31 DAUs (positions and
// lengths; the file-format flag of a reader set) or of the layout with 32
// records of {block, offset, DAU} (flag clear). `faults` by DAU number
// 1..31, all of one kind; the 12-bit layout holds packed samples and events
// only (false otherwise, or when the file cannot be written).
bool WriteFaultFile(const std::string& path, bool eightBitLayout, const std::map<int, R410Fault>& faults,
                    int address, const FaultFileInfo& info = {});
// The file's bytes.
std::string FaultFileBytes(bool eightBitLayout, const std::map<int, R410Fault>& faults, int address,
                           const FaultFileInfo& info = {});

} // namespace sibsim
