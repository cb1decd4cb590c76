/*
 * Converts measured values between a struct, calendar time and the packed bytes of the
 * measured-values file. Time is held as whole minutes since the start of 1999 plus milliseconds
 * within the minute. EncodeRecord and DecodeRecords must agree on the offsets and on the low byte
 * coming first.
 */
#include "devsim/Record.h"

#include <bit>

namespace devsim {

using namespace std::chrono;

system_clock::time_point RecordEpoch()
{
    return sys_days(year(1999) / January / 1);
}

float MeasRecord::Value() const { return std::bit_cast<float>(valueBits); }

void MeasRecord::SetValue(float value) { valueBits = std::bit_cast<uint32_t>(value); }

system_clock::time_point MeasRecord::Time() const
{
    return RecordEpoch() + minutes * 60s + milliseconds(ms);
}

MeasRecord MeasRecord::At(system_clock::time_point when, uint16_t id, uint8_t kind, float value)
{
    auto since = duration_cast<milliseconds>(when - RecordEpoch()).count();
    MeasRecord r;
    r.id = id;
    r.kind = kind;
    r.SetValue(value);
    // 2 January 1999 00:01:30.250 gives minute 1441 and 30250 ms. The mask matches the three bytes
    // in the packed record, and the milliseconds stay below 60000, so they fit in 16 bits.
    r.minutes = static_cast<uint32_t>(since / 60000) & 0xFFFFFF;
    r.ms = static_cast<uint16_t>(since % 60000);
    return r;
}

std::string EncodeRecord(const MeasRecord& r)
{
    std::string out(kRecordSize, '\0');
    auto put = [&](size_t at, uint32_t value, int bytes) {
        // Low byte first: minute 1441 is 0x05A1 and becomes A1 05 00.
        for (int i = 0; i < bytes; ++i)
            out[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(0, r.id, 2);
    put(2, r.kind, 1);
    put(3, r.valueBits, 4);
    put(7, r.minutes, 3);
    put(10, r.ms, 2);
    return out;
}

std::vector<MeasRecord> DecodeRecords(const std::string& bytes)
{
    std::vector<MeasRecord> records;
    // An incomplete record at the end is left out.
    for (size_t at = 0; at + kRecordSize <= bytes.size(); at += kRecordSize) {
        auto get = [&](size_t off, int count) {
            uint32_t value = 0;
            // Without the cast, a byte above 0x7F could be sign-extended and spoil the higher
            // bits.
            for (int i = count - 1; i >= 0; --i)
                value = value << 8 | static_cast<unsigned char>(bytes[at + off + static_cast<size_t>(i)]);
            return value;
        };
        MeasRecord r;
        r.id = static_cast<uint16_t>(get(0, 2));
        r.kind = static_cast<uint8_t>(get(2, 1));
        r.valueBits = get(3, 4);
        r.minutes = get(7, 3);
        r.ms = static_cast<uint16_t>(get(10, 2));
        records.push_back(r);
    }
    return records;
}

} // namespace devsim
