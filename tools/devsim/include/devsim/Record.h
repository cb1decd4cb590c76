#pragma once
// The device's measured-value record as it travels in file kind 3: 12 bytes,
// little-endian: quantity id (2), value kind (1), IEEE float (4), whole
// minutes since 1999-01-01 00:00:00 UTC (3), milliseconds within the minute (2).
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

inline constexpr size_t kRecordSize = 12;

struct MeasRecord {
    uint16_t id = 0;
    uint8_t kind = 0;
    uint32_t valueBits = 0; // the float's bit pattern (0x7F7FFFFF: no value)
    uint32_t minutes = 0;   // 24 bits
    uint16_t ms = 0;

    float Value() const;
    void SetValue(float value);
    // The stamp: 1999-01-01 UTC + minutes and milliseconds.
    std::chrono::system_clock::time_point Time() const;
    // A record stamped `when` (at or after 1999-01-01, within 2^24 minutes).
    static MeasRecord At(std::chrono::system_clock::time_point when, uint16_t id, uint8_t kind, float value);

    bool operator==(const MeasRecord&) const = default;
};

// The record's 12 bytes.
std::string EncodeRecord(const MeasRecord& record);
// The records of `bytes`; an incomplete tail is left out.
std::vector<MeasRecord> DecodeRecords(const std::string& bytes);

// The epoch of the records' minutes.
std::chrono::system_clock::time_point RecordEpoch();

} // namespace devsim
