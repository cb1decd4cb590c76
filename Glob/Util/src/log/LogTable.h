#pragma once
// The table of logging states shared by every process that loads the library.
#include <cstdint>

namespace zel::log {

constexpr int kChangeSlots = 10;
constexpr int kProcSlots = 10;
constexpr int kChangePathMax = 235;
constexpr int kAppNameMax = 115;

struct LSChangeTp {
    uint8_t reserved[8];
    uint32_t processId;   // process that is to apply the change
    int32_t trace;        // -1 unchanged, 0 off, other on
    int32_t mask;         // -1 unchanged, 0 off, above 0 on with this mask
    char path[236];       // log file for a mask above 0
};
static_assert(sizeof(LSChangeTp) == 256);

struct LSProcRec {
    uint8_t reserved[8];
    uint32_t processId;   // 0 = free
    char appName[116];
};
static_assert(sizeof(LSProcRec) == 128);

struct LSTable {
    uint8_t initialised;
    uint8_t unused[3];
    char mutexName[20];
    int32_t changeCounter;  // slot written last, -1 = none yet
    uint32_t changeSerial;  // number of changes written so far (wraps)
    LSChangeTp changes[kChangeSlots];
    LSProcRec procs[kProcSlots];
};
static_assert(sizeof(LSTable) == 0xF20);

} // namespace zel::log
