/*
 * Reads measured values from raw record memory, one by one through an index. The serial and the
 * other record form share the quantity, sub-index and float fields, but differ in length and in
 * how they store time. A caller starts at index 0 and repeats GetNextValue until it returns false.
 */
#include "KorQDev/connection/MeasValMem.h"

#include "Varnis/PQMSecTimeSpan.h"

#include <cstring>

namespace kordev {

namespace {

uint32_t FloatBits(const unsigned char* b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

float FromBits(uint32_t bits)
{
    float value;
    // Copying the bytes keeps the bit pattern without breaking the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

// Bytes 0 and 1 are the group, 2 the sub-index, 3 to 6 the float, 7 to 9 the minutes since 1999
// and 10 and 11 the milliseconds, low bytes first.
SReceivedValue DecodeValueRecord(const unsigned char* b)
{
    SReceivedValue v;
    v.QuantityGroup = static_cast<uint16_t>(b[0] | b[1] << 8);
    v.SubIndex = b[2];
    const uint16_t ms = static_cast<uint16_t>(b[10] | b[11] << 8);
    v.Value = tamro::TvValue(FromBits(FloatBits(b + 3)),
                             CPQUTCTimeStamp::CreateUTCTimeStamp1999() +
                                 CPQMSecTimeSpan::CreateFromKORVALQ(b[9], b[8], b[7], ms));
    return v;
}

// The reverse of DecodeValueRecord. Only the low 24 bits of minutes are stored.
void EncodeValueRecord(unsigned char* b, uint16_t group, uint8_t subIndex, float value, uint32_t minutes,
                       uint16_t milliseconds)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint8_t bytes[kValueRecordSize] = {
        uint8_t(group), uint8_t(group >> 8), subIndex, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16),
        uint8_t(bits >> 24), uint8_t(minutes), uint8_t(minutes >> 8), uint8_t(minutes >> 16),
        uint8_t(milliseconds), uint8_t(milliseconds >> 8)};
    std::memcpy(b, bytes, kValueRecordSize);
}

} // namespace kordev

bool CMeasValMem::GetNextValue(long&, SReceivedValue&) const { return false; }

bool CSerialMeasValMem::GetNextValue(long& index, SReceivedValue& value) const
{
    // The missing-value marks and the quiet NaN that stands for them.
    constexpr uint32_t kMissing = 0x7F7FFFFF, kMissingNegative = 0xFF7FFFFF, kNaN = 0x7FF00000;
    // The whole record must fit, so an incomplete one at the end is not returned.
    if (index < 0 || (static_cast<unsigned long>(index) + 1) * kordev::kValueRecordSize > GetSize())
        return false;
    const unsigned char* record = GetPtr() + static_cast<unsigned long>(index) * kordev::kValueRecordSize;
    value = kordev::DecodeValueRecord(record);
    // The marks are ordinary finite floats, so they are recognised by their exact bits before the
    // value is replaced.
    const uint32_t bits = kordev::FloatBits(record + 3);
    if (bits == kMissing || bits == kMissingNegative)
        value.Value.SetValue(kordev::FromBits(kNaN));
    // Moves on only after a success; at the end the index stays where it is.
    ++index;
    return true;
}

bool CPBMeasValMem::GetNextValue(long& index, SReceivedValue& value) const
{
    if (index < 0 || (static_cast<unsigned long>(index) + 1) * kRecordSize > GetSize())
        return false;
    const unsigned char* b = GetPtr() + static_cast<unsigned long>(index) * kRecordSize;
    value.QuantityGroup = static_cast<uint16_t>(b[0] | b[1] << 8);
    value.SubIndex = b[2];
    const uint16_t ms = static_cast<uint16_t>(b[11] | b[12] << 8);
    // Here the time is a 32-bit count from 1970 in bytes 7 to 10, which moves the milliseconds to
    // bytes 11 and 12.
    value.Value = tamro::TvValue(kordev::FromBits(kordev::FloatBits(b + 3)),
                                 CPQUTCTimeStamp::CreateUTCTimeStamp1970() +
                                     CPQMSecTimeSpan(kordev::FloatBits(b + 7), ms));
    ++index;
    return true;
}
