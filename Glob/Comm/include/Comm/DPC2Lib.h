#pragma once
// The DP-V1 (class 2 master) library as the DP-V1 port uses it: the calls,
// the request bytes and the error record. A library exports
// `ZelGetDPC2Lib`, which gives its one interface object.
//
// Every call gives a 16-bit result, 0 for success, and fills the error
// record of its request on failure. Multi-byte fields are little-endian.
#include <cstddef>
#include <cstdint>

namespace dpc2 {

// The error record (7 bytes).
inline constexpr size_t kErrorSize = 7;
// Error kinds: a DP-V1 error answer of the slave; 3 to 6 the library's own.
inline constexpr uint16_t kKindSlave = 2;
inline constexpr uint16_t kKindLibFirst = 3;
inline constexpr uint16_t kKindLibLast = 6;

struct ErrorTp {
    uint8_t Error_Decode = 0;
    uint8_t Error_Code_1 = 0;
    uint16_t Kind = 0;
    uint16_t Result = 0;
};

inline ErrorTp ReadError(const uint8_t* p)
{
    ErrorTp e;
    e.Error_Decode = p[0];
    e.Error_Code_1 = p[1];
    e.Kind = static_cast<uint16_t>(p[3] | (p[4] << 8));
    e.Result = static_cast<uint16_t>(p[5] | (p[6] << 8));
    return e;
}

inline void WriteError(uint8_t* p, const ErrorTp& e)
{
    p[0] = e.Error_Decode;
    p[1] = e.Error_Code_1;
    p[2] = 0;
    p[3] = static_cast<uint8_t>(e.Kind);
    p[4] = static_cast<uint8_t>(e.Kind >> 8);
    p[5] = static_cast<uint8_t>(e.Result);
    p[6] = static_cast<uint8_t>(e.Result >> 8);
}

inline uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Service access point passed to every connection call.
inline constexpr uint16_t kSap = 0xFFFF;

// Initiate request: byte 0 the slave address, bit 0 of byte 1 set, bytes 8
// and 10 = 14; the library fills the error record at 45 or the connection
// reference at 52.
inline constexpr size_t kInitiateSize = 56;
inline constexpr size_t kInitiateErrorAt = 45;
inline constexpr size_t kInitiateRefAt = 52;

// Read and write request: the connection reference (0..3), slot (4), index
// (5), length (6: asked for, and on a read the length delivered), the error
// record at 11; the data lies at `data`.
inline constexpr size_t kRwSize = 18;
inline constexpr size_t kRwSlotAt = 4;
inline constexpr size_t kRwIndexAt = 5;
inline constexpr size_t kRwLengthAt = 6;
inline constexpr size_t kRwErrorAt = 11;
// The most one read or write carries.
inline constexpr uint32_t kMaxData = 240;

struct RwReqTp {
    uint8_t head[kRwSize] = {};
    uint8_t* data = nullptr;
};

// Abort request: the connection reference (0..3), byte 4 = 0xFF, byte 6 = 2,
// the error record at 10.
inline constexpr size_t kAbortSize = 17;
inline constexpr size_t kAbortErrorAt = 10;

} // namespace dpc2

class DPC2Lib {
public:
    // Activates board `board` (1..4); the board's handle in `handle`.
    virtual uint16_t dpc2_activate(uint16_t board, uint16_t mode, uint32_t& handle, uint8_t* error) = 0;
    // Activates the board of the access point `name`.
    virtual uint16_t dpc2_activate_name(char* name, uint16_t mode, uint32_t& handle, uint8_t* error) = 0;
    virtual uint16_t dpc2_reset(uint32_t handle, uint8_t* error) = 0;
    // `request`: kInitiateSize bytes.
    virtual uint16_t dpc2_initiate(uint32_t handle, uint16_t sap, uint8_t* request) = 0;
    // `request.data` holds room for the length asked for.
    virtual uint16_t dpc2_read(uint16_t sap, dpc2::RwReqTp& request) = 0;
    virtual uint16_t dpc2_write(uint16_t sap, dpc2::RwReqTp& request) = 0;
    // `request`: kAbortSize bytes.
    virtual uint16_t dpc2_abort(uint16_t sap, uint8_t* request) = 0;

protected:
    ~DPC2Lib() = default;
};

// The name of the function a DP-V1 library exports.
inline constexpr const char* kDPC2LibEntry = "ZelGetDPC2Lib";
using GetDPC2LibFct = DPC2Lib* (*)();
