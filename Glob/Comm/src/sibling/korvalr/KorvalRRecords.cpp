// The recorder's request blocks, and its status and database records turned
// into the library's output layouts.
#include "Comm/CommResults.h"
#include "Comm/KorvalRConnection.h"

#include <cstring>

namespace KorvalRStuff {

namespace {

constexpr uint32_t kStatusV1Short = 148;
constexpr uint32_t kStatusV1Long = 244;
constexpr uint32_t kTextMax = 32;
constexpr uint32_t kTimeRecord = 12;
constexpr uint32_t kDBHead = 6;
constexpr uint32_t kOtherDBBytes = 52;

uint32_t Get32(const unsigned char* p)
{
    // Assembled low byte first from single bytes, so the result depends neither on the host's byte
    // order nor on the alignment of p.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void Put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Put16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

float GetFloat(const unsigned char* p)
{
    const uint32_t bits = Get32(p);
    // The bits go through memcpy because reading the integer through a float pointer would break
    // the aliasing rules.
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Where a status form takes and puts its parts.
struct StatusLayout {
    uint32_t recordBytes;
    uint32_t textAt, textFrom;
    uint32_t pairCount, pairsAt, pairsFrom;
    uint32_t singlesAt, singlesFrom;
    bool counts;
};

constexpr StatusLayout kLayouts[] = {
    {kStatusV1Short, 12, 12, 10, 44, 44, 284, 124, false},
    {kStatusV1Short, 20, 12, 10, 60, 44, 468, 124, true},
    {kStatusV1Long, 20, 20, 12, 60, 60, 468, 196, true},
};

} // namespace

void MakeBlock(unsigned char block[24], uint8_t command, uint8_t writer, uint8_t kind)
{
    std::memset(block, 0, 24);
    block[0] = command;
    // Five bits remain for the writer and three for the kind, the latter placed in bits 1 to 3:
    // kind 5 becomes 0x0A. Bytes 3 to 23 stay zero.
    block[1] = static_cast<unsigned char>(writer & 0x1F);
    block[2] = static_cast<unsigned char>((kind & 0x07) << 1);
}

void PutTimeRecord(unsigned char out[12], uint32_t seconds, float fraction)
{
    std::memset(out, 0, kTimeRecord);
    uint32_t ms = 0;
    // From 0.9995 on, rounding would give 1000 ms, which belongs in the seconds: 7 s and 0.9996
    // become 8 s and 0 ms, while 0.25 gives 250 ms.
    if (fraction >= 0.9995f)
        ++seconds;
    else if (fraction >= 0) // a negative fraction, or none at all (NaN), gives 0
        ms = static_cast<uint32_t>(fraction * 1000 + 0.5f);
    Put32(out, seconds);
    Put16(out + 4, ms);
}

uint32_t ConvertStatus(const unsigned char block[24], const std::string& data, int form, std::string& out)
{
    out.clear();
    // The data must open with the same word as bytes 4 to 7 of the block. Since out is cleared
    // first, a refused reply leaves it empty.
    if (data.size() < 4 || Get32(U(data)) != Get32(block + 4) || form < 0 || form > 2)
        return comm::kErrReplyNotExpected;
    const uint32_t version = Get32(block + 8);
    // Records of another version are passed on unconverted behind their 4-byte version number,
    // without a size check.
    if (version != 1) {
        out.assign(4, '\0');
        Put32(U(out), version);
        out += data;
        return 0;
    }
    const StatusLayout& l = kLayouts[form];
    if (data.size() != l.recordBytes)
        return comm::kErrReplyNotExpected;
    const unsigned char* r = U(data);
    out.assign(kStatusOutBytes, '\0');
    unsigned char* o = U(out);
    Put32(o, 1);
    Put32(o + 4, Get32(r + 4));
    Put32(o + 8, Get32(r + 8));
    // strnlen stops at 32 bytes, so a text without a terminator cannot run into the fields behind
    // it; a shorter one is padded by the zeros already in out.
    std::memcpy(o + l.textAt, r + l.textFrom, strnlen(reinterpret_cast<const char*>(r + l.textFrom), kTextMax));
    if (l.counts) {
        Put32(o + 52, form == 2 ? 12 : 0);
        Put32(o + 56, form == 2 ? 3 : 0);
    }
    for (uint32_t i = 0; i < l.pairCount; ++i) {
        // An 8-byte input pair of two second counts grows to 24 bytes, one 12-byte time record for
        // each count.
        unsigned char* pair = o + l.pairsAt + 2 * kTimeRecord * i;
        PutTimeRecord(pair, Get32(r + l.pairsFrom + 8 * i), 0);
        PutTimeRecord(pair + kTimeRecord, Get32(r + l.pairsFrom + 4 + 8 * i), 0);
    }
    for (uint32_t j = 0; j < 3; ++j)
        PutTimeRecord(o + l.singlesAt + kTimeRecord * j, Get32(r + l.singlesFrom + 8 * j),
                      GetFloat(r + l.singlesFrom + 4 + 8 * j));
    return 0;
}

uint32_t ConvertDBInfo(const unsigned char block[24], const std::string& data, uint32_t writer, std::string& out)
{
    out.clear();
    // For writers other than 7 to 9 the data is ignored and a fixed 52-byte record is built from
    // the block's two times.
    if (writer < 7 || writer > 9) {
        out.assign(kOtherDBBytes, '\0');
        unsigned char* o = U(out);
        Put16(o + 4, 1);
        Put32(o + 6, writer);
        PutTimeRecord(o + 10, Get32(block + 8), 0);
        PutTimeRecord(o + 22, Get32(block + 12), 0);
        return 0;
    }
    if (data.size() % kDBEntryIn != 0)
        return comm::kErrReplyNotExpected;
    const uint32_t n = static_cast<uint32_t>(data.size() / kDBEntryIn);
    // The count is stored in 16 bits at offset 4, so a longer list cannot be expressed.
    if (n > 0xFFFF)
        return comm::kErrReplyNotExpected;
    // The recorder's list is followed by one empty entry.
    out.assign(kDBHead + kDBEntryOut * (n + 1), '\0');
    unsigned char* o = U(out);
    uint32_t kind = 1;
    for (uint32_t k = 0; k < n; ++k) {
        const unsigned char* e = U(data) + kDBEntryIn * k;
        unsigned char* d = o + kDBHead + kDBEntryOut * k;
        const uint32_t e2 = Get32(e + 8);
        // One entry with bit 28 set switches the whole list to kind 2, which is why the kind is
        // written only after the loop.
        if (e2 & (1u << 28))
            kind = 2;
        Put32(d, writer);
        Put32(d + 4, Get32(e));
        Put32(d + 8, Get32(e + 4));
        Put32(d + 12, e2 & 0x0FFFFFFF);
        PutTimeRecord(d + 16, Get32(e + 12), GetFloat(e + 16));
        // Byte 26 lies inside the time record just written at 16 to 27, which clears its unused
        // tail, so this must come after it. Bit 30 counts only when bit 29 is set: 0xE0000005
        // gives 5 at offset 12, 1 here and 1 at offset 44.
        d[26] = (e2 & (1u << 29)) ? static_cast<unsigned char>((e2 >> 30) & 1) : 0;
        Put32(d + 28, Get32(e + 20));
        Put32(d + 32, Get32(e + 24));
        std::memcpy(d + 36, e + 28, 8);
        Put16(d + 44, e2 >> 31);
    }
    Put32(o, kind);
    Put16(o + 4, n);
    return 0;
}

} // namespace KorvalRStuff
