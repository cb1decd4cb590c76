#pragma once
// The records an R4x0 fault recorder's replies fill. Their layout is fixed
// (packed, little-endian as on the PC).
#include <cstdint>

#pragma pack(push, 1)

// The kind (0..2) of each of the 31 start selections.
struct R400StartSelInfoTp {
    uint8_t address;
    int32_t kinds[31];
};
static_assert(sizeof(R400StartSelInfoTp) == 125);

// The trigger state (below 512) of each start selection.
struct R400StartSelTriggerStatusTp {
    uint8_t address;
    int16_t states[31];
};
static_assert(sizeof(R400StartSelTriggerStatusTp) == 63);

struct R400StartSelBlockTp {
    int16_t a, b, c;
    int32_t d;
};

// The parameters of one start selection; kind 1 fills all blocks, kind 2
// the value a of blocks 0 and 1.
struct R400StartSelParamTp {
    uint8_t address;
    int32_t kind;
    int16_t valueX;
    R400StartSelBlockTp blocks[8];
    int16_t valueY;
    int16_t valueZ;
    int32_t valueW; // 0..3
};
static_assert(sizeof(R400StartSelParamTp) == 95);

struct R400TimeTp {
    int16_t year;
    uint8_t month, day, hour, minute, second;
    int16_t milliseconds;
    uint8_t reserved[4];
};
static_assert(sizeof(R400TimeTp) == 13);

// The head of an R4x0 fault.
struct R400HeadDataTp {
    uint8_t address;
    char name[16];
    uint8_t reserved;
    uint8_t analogChannels;
    uint8_t binaryChannels;
    uint32_t rate;           // frames per 100 s
    int16_t preTriggerFrames;
    uint8_t bits;            // 8, 10 or 12
    R400TimeTp trigger;
    uint16_t lastTelegram;
};
static_assert(sizeof(R400HeadDataTp) == 42);

// One fault of a directory.
struct R4x0DirEntryTp {
    uint8_t address;
    int16_t valueV;
    int32_t reserved1;
    int16_t directory;       // the directory number asked for
    int16_t number;          // running number from 1
    int32_t nine;            // always 9
    int16_t year;
    uint8_t month, day, hour, minute, second;
    int16_t reserved2;
    int32_t reserved3;
    uint8_t reserved4[53];
};
static_assert(sizeof(R4x0DirEntryTp) == 81);

#pragma pack(pop)
