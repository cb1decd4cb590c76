#pragma once
// The records an R410 fault recorder's replies fill. Their layout is fixed
// (packed, little-endian as on the PC); texts are 8-bit characters in the
// program's code page (Windows-1252), converted to and from the recorder's
// OEM code page (CP850) on the line.
#include <cstdint>

#pragma pack(push, 1)

struct R410TimeTp {
    int16_t year;
    uint8_t month, day, hour, minute, second;
    uint16_t milliseconds;
    uint8_t reserved[4];
};
static_assert(sizeof(R410TimeTp) == 13);

struct R410StatusTp {
    uint8_t head[6];
    // Status digits 0..15.
    uint8_t digits[31];
};
static_assert(sizeof(R410StatusTp) == 37);

// One fault of a directory.
struct R410DirEntryTp {
    uint8_t address;
    uint8_t value1;
    uint8_t value2;
    int16_t number;
    uint8_t value5;
    int16_t year;
    uint8_t month, day, hour, minute, second;
    int16_t milliseconds;
    int32_t reserved;
    int32_t valueQ;
    char name[11];
};
static_assert(sizeof(R410DirEntryTp) == 34);

// The parameters of one data acquisition unit.
struct R410DAUParamsTp {
    char type;            // '0'..'5' ('0'..'2' on the 8-bit kind)
    uint8_t resolution;   // 8 or 12 bits
    uint8_t valueA;
    char name[32];
    int16_t valueB, valueC, valueD, valueE, valueF;
    union {
        // Types other than '2': per channel c0..c4.
        int16_t channel[4][5];
        struct {
            uint8_t valueG, valueH;
            int16_t valueI;
            uint32_t valueJ[5];
            uint8_t version;
            uint32_t valueK, valueL;
            uint8_t reserved[7];
        } type2;
    };
    char text[1120];
    uint8_t version;
    // Per channel: M, N, P.
    int16_t mnp[4][3];
};
static_assert(sizeof(R410DAUParamsTp) == 1230);

// The parameters of the central unit.
struct R410CPUParamsTp {
    int16_t s1, s2, s3;
    uint8_t mode;
    uint8_t t7, t8;
    uint8_t v9, v10, v11, v12;
    int16_t blockSize;
    uint8_t t15;
    char text[33];
    int16_t s4;
    uint8_t version1, version2;
    uint8_t rateCode;
    int16_t s5;
    uint8_t s5Value;
    R410TimeTp firstTime;
    R410TimeTp secondTime;
    uint8_t t83;
    uint8_t last;
};
static_assert(sizeof(R410CPUParamsTp) == 85);

#pragma pack(pop)

// 15 x 15 trigger matrix: [i][j] is 1 when group i also triggers group j.
using R410TrigMatrix = int16_t[15][15];
