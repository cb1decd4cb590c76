#pragma once
// Received measured values: the record of one value and the buffers that
// decode them. Over ASCII links a record is 12 bytes.
#include "Tamro32/value/TvValue.h"
#include "Util/GlbMem.h"

#include <cstdint>

// One received value: the value with its UTC time, its quantity group (the
// device's quantity id) and its sub-index (the value kind).
struct SReceivedValue {
    tamro::TvValue Value;
    uint16_t QuantityGroup = 0;
    uint8_t SubIndex = 0;
};
using MeasValEntry = SReceivedValue;

namespace kordev {
// A record of the receive buffer: 12 bytes, little-endian: group (2),
// sub-index (1), float value (4), minutes since 1999 (3), milliseconds (2).
inline constexpr unsigned long kValueRecordSize = 12;
// The record at `bytes` (12 bytes), its value as it stands.
SReceivedValue DecodeValueRecord(const unsigned char* bytes);
// The 12 bytes of a record; minutes are cut to 24 bits.
void EncodeValueRecord(unsigned char* bytes, uint16_t group, uint8_t subIndex, float value, uint32_t minutes,
                       uint16_t milliseconds);
} // namespace kordev

// The received values of one hand-over: the connection's buffer bytes. The
// base knows no record layout and yields nothing.
class CMeasValMem : public CGlbMem {
public:
    CMeasValMem() = default;
    // Takes over the block `hMem` of `size` bytes (see CGlbMem).
    CMeasValMem(void* hMem, unsigned long size) : CGlbMem(hMem, size) {}
    // Fills `value` with the record at `index` and advances it; false when
    // no whole record is left there.
    virtual bool GetNextValue(long& index, SReceivedValue& value) const;
};

// The 12-byte records of the ASCII links. The largest finite float and its
// negative mark a missing value: they decode as NaN.
class CSerialMeasValMem : public CMeasValMem {
public:
    using CMeasValMem::CMeasValMem;
    bool GetNextValue(long& index, SReceivedValue& value) const override;
};

// The 13-byte records of the PROFIBUS automatic mode, little-endian: group
// (2), sub-index (1), float value (4), seconds since 1970 (4), milliseconds
// (2). The value is taken as it stands.
class CPBMeasValMem : public CMeasValMem {
public:
    static constexpr unsigned long kRecordSize = 13;
    using CMeasValMem::CMeasValMem;
    bool GetNextValue(long& index, SReceivedValue& value) const override;
};
