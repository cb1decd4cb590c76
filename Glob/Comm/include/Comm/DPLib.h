#pragma once
// The PROFIBUS DP master library "DPLib" as the DP port uses it: eight calls,
// each on one interface record, each giving a 16-bit result (0 success).
// A master library is a shared object that exports `ZelGetDPLib`.
#include <cstddef>
#include <cstdint>

// The interface record (264 bytes); only the fields below are used.
struct dpn_interface {
    // Before dpn_init: byte 0 the board number, byte 1 'P'. After it the
    // library's reference (byte 0 still the board number), passed back on
    // every later call.
    uint8_t ref[2];
    uint8_t slv_add;
    // Before a call the bytes offered or asked for (255: all there are);
    // after a read the bytes delivered.
    uint8_t length;
    uint8_t reserved1[2];
    // Before dpn_read_slv_par the kind of data asked for (DPN_SLV_*);
    // after a read the slave's state (2 or 3: exchanging data).
    uint8_t slv_state;
    // After a read the slave's status (0xC0, after dpn_in_slv also 0x80:
    // exchanging data).
    uint8_t slv_status;
    uint8_t reserved2;
    // For dpn_init the mode of each slave address 0 to 125 (DPN_MODE_*);
    // otherwise the data written or read.
    uint8_t data[255];
};
static_assert(sizeof(dpn_interface) == 264);
static_assert(offsetof(dpn_interface, slv_state) == 6 && offsetof(dpn_interface, data) == 9);

inline constexpr uint8_t DPN_BOARD_MARK = 'P';
inline constexpr uint8_t DPN_LEN_ALL = 255;
inline constexpr uint8_t DPN_MAX_SLAVE = 125;
inline constexpr uint8_t DPN_NR_SLAVES = 126;

// Slave modes for dpn_init.
inline constexpr uint8_t DPN_MODE_NONE = 0;
inline constexpr uint8_t DPN_MODE_READ = 1;
inline constexpr uint8_t DPN_MODE_READ_WRITE = 2;

// Kinds of slave data for dpn_read_slv_par.
inline constexpr uint8_t DPN_SLV_STATE = 0;
inline constexpr uint8_t DPN_SLV_DIAG = 1;
inline constexpr uint8_t DPN_SLV_CONFIG = 2;

// Slave states and statuses of a slave that exchanges data.
inline constexpr uint8_t DPN_STATE_DATA = 2;
inline constexpr uint8_t DPN_STATE_DATA_ALT = 3;
inline constexpr uint8_t DPN_STATUS_DATA = 0xC0;
inline constexpr uint8_t DPN_STATUS_DATA_IN = 0x80;

// Results: 0 success, 128 to 152 the library's errors, among them these two
// that dpn_in_slv gives in normal work.
inline constexpr uint16_t DPN_OK = 0;
inline constexpr uint16_t DPN_ERR_FIRST = 128;
inline constexpr uint16_t DPN_ERR_LAST = 152;
inline constexpr uint16_t DPN_ERR_NO_DATA = 139;
inline constexpr uint16_t DPN_ERR_SLAVE = 143;

struct DPLib {
    virtual uint16_t dpn_init(dpn_interface* rec) = 0;
    virtual uint16_t dpn_reset(dpn_interface* rec) = 0;
    // Data byte 3: baud-rate index; data bytes 12 to 15: a time in bit times.
    virtual uint16_t dpn_read_bus_par(dpn_interface* rec) = 0;
    virtual uint16_t dpn_read_slv_par(dpn_interface* rec) = 0;
    virtual uint16_t dpn_out_slv(dpn_interface* rec) = 0;
    virtual uint16_t dpn_in_slv(dpn_interface* rec) = 0;
    // The output data that the master currently sends to the slave.
    virtual uint16_t dpn_read_slv(dpn_interface* rec) = 0;
    // One state byte per slave address.
    virtual uint16_t dpn_read_sys_info(dpn_interface* rec) = 0;

protected:
    ~DPLib() = default;
};

// The entry point a master library exports.
inline constexpr const char* kDPLibEntry = "ZelGetDPLib";
extern "C" {
using ZelGetDPLibFn = DPLib* (*)();
}
