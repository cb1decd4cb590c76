#pragma once
// The time-base tables that the common settings and the recordings share:
// one for 50 Hz networks, one for 60 Hz networks. A row's code is what
// storages and files hold; the flags tell which list offers the row.
#include <cstdint>
#include <span>

struct TimeBaseEntry {
    uint32_t Code;
    uint32_t Milliseconds;
    uint32_t HalfPeriods; // 10 ms at 50 Hz, 1/120 s at 60 Hz
    char Text[8];         // zero-filled
    uint32_t ForMinMaxUI;    // common page: base time for voltages and currents
    uint32_t ForMinMaxOther; // common page: base time for all other quantities
    uint32_t ForContinuous;  // continuous recording page
    uint32_t ForEventFirst;  // distortion page: voltage and current recordings
    uint32_t ForEventSecond; // distortion page: the other recordings
    uint32_t ForWork;        // work recording page: averaging time
};

extern const TimeBaseEntry TimeBaseTable50Hz[30];
extern const TimeBaseEntry TimeBaseTable60Hz[31];

namespace kordev {

// The network parameters' frequency code of a 50 Hz network; every other
// code takes the 60 Hz table.
inline constexpr int kFrequency50Hz = 1;

// The table of a frequency code (KorPrConnection::GetFrequency).
std::span<const TimeBaseEntry> TimeBaseTable(int frequencyCode);

// The first row of the table, in table order, with that code, half periods
// or milliseconds; null when none has it. Codes 30 and 31 are offered by no
// list; a lookup by length never yields 30 ("10 min" is code 26 first).
const TimeBaseEntry* FindTimeBaseByCode(int frequencyCode, uint32_t code);
const TimeBaseEntry* FindTimeBaseByHalfPeriods(int frequencyCode, uint32_t halfPeriods);
const TimeBaseEntry* FindTimeBaseByMilliseconds(int frequencyCode, uint32_t milliseconds);

// A row's text ("" for none).
const char* TimeBaseText(const TimeBaseEntry* row);

} // namespace kordev
