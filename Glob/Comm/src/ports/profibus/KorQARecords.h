#pragma once
// The measured-value records of the device's automatic-mode answer on
// PROFIBUS DP, turned into the 13-byte records the automatic mode takes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korqa {

inline constexpr size_t kFirstRecord = 12;
inline constexpr size_t kAnswerRecordLen = 12;
inline constexpr size_t kPostedRecordLen = 13;
inline constexpr size_t kMaxRecords = 21;

// The records of `answer` (`delivered` bytes, the answer's header and date
// first) appended to `out`; the list ends at the first identifier 0, at the
// bytes delivered or after kMaxRecords. Gives the number of records.
size_t ConvertRecords(const uint8_t* answer, size_t delivered, std::vector<uint8_t>& out);

// Seconds since 1970-01-01 00:00 UTC of a date and time (Gregorian).
uint32_t SecondsSince1970(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                          unsigned second);

} // namespace korqa
