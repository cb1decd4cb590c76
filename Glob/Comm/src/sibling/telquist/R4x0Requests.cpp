/*
 * Turns request values into data texts with fixed positions and reads replies back by fixed
 * offsets. The Data functions build strings and check nothing. A Parse function compares the
 * reply's size and command letter first, then reads and checks its fields, and gives kErrTqFormat
 * at the first one that does not fit. ParseDir takes its dates from ReadR4x0Date and its order
 * from SortDir. No state is kept between calls.
 */
#include "sibling/telquist/R4x0Requests.h"

#include "Comm/TelquistProtocol.h"
#include "Comm/TelquistResults.h"
#include "sibling/telquist/TelquistFields.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace TelquistInternas {

namespace {

// One digit for each of 31 selections behind 5 characters of head: 5 + 31 = 36.
constexpr uint32_t kTypesLength = 36;
// Four characters for each selection behind a head of the same size: 5 + 4 * 31 = 129.
constexpr uint32_t kStatusLength = 129;
constexpr uint32_t kParamsLength = 87;
constexpr uint32_t kSetParamsLength = 84;
constexpr uint32_t kDirHead = 23;
constexpr uint32_t kDirEntry = 18;
constexpr uint32_t kStartSelections = 31;
constexpr uint32_t kTriggerLimit = 512;

// The mask keeps the low byte, so 300 is written as 0x2C and -1 as 0xFF.
std::string H2(int v) { return WriteH2(static_cast<uint32_t>(v) & 0xFF); }
std::string H4(int v) { return WriteH4(static_cast<uint32_t>(v) & 0xFFFF); }

// A data text of `length` 0 bytes with fields written at their offsets.
class ZeroData {
public:
    explicit ZeroData(size_t length) : s_(length, '\0') {}
    // A text running past the end would lengthen the string, so offset and field must fit the
    // length given to the constructor.
    void Put(size_t at, const std::string& v) { s_.replace(at, v.size(), v); }
    void Put(size_t at, char c) { s_[at] = c; }
    std::string& Str() { return s_; }

private:
    std::string s_;
};

// The size is tested before the read because the reader gets a bare pointer. The value is taken as
// two's complement: 0xFFFF gives -1, 0x8000 gives -32768. On failure v keeps its value.
bool Signed16(const R410Reply& r, uint32_t at, bool (*read)(const unsigned char*, uint32_t&), int16_t& v)
{
    uint32_t u = 0;
    if (!r.Has(at, 4) || !read(r.At(at), u))
        return false;
    v = static_cast<int16_t>(u);
    return true;
}

} // namespace

bool ReadR4x0Date(const R410Reply& r, uint32_t at, FieldTime& t)
{
    uint32_t v[6] = {};
    constexpr uint32_t offsets[6] = {0, 2, 4, 7, 9, 11};
    for (int k = 0; k < 6; ++k)
        if (!r.D2(at + offsets[k], v[k]))
            return false;
    // Reached with six good numbers, so a failed read leaves t as it was. For the year, 79 gives
    // 2079 and 80 gives 1980.
    t.day = static_cast<int>(v[0]);
    t.month = static_cast<int>(v[1]);
    t.year = static_cast<int>(v[2] < 80 ? 2000 + v[2] : 1900 + v[2]);
    t.hour = static_cast<int>(v[3]);
    t.minute = static_cast<int>(v[4]);
    t.second = static_cast<int>(v[5]);
    t.millisecond = 0;
    return true;
}

std::string DataStartSelTypes() { return "0001"; }

std::string DataStartSelStatus(bool flag) { return std::string("0001") + (flag ? 'F' : 'R'); }

std::string DataStartSelParams(int number) { return "0001" + H2(number); }

std::string DataSetStartSelParams(int number, int kind, const R400StartSelParamTp& params)
{
    // Fields sit at fixed offsets: number at 4, kind at 6, valueX at 8, the blocks from 12 to 75,
    // then valueY, valueZ and valueW. The `kind` argument chooses the block layout; a kind field
    // in params is not consulted.
    ZeroData d(kSetParamsLength);
    d.Put(0, "0001" + H2(number));
    d.Put(6, static_cast<char>(kind + '0'));
    d.Put(8, WriteH4L(static_cast<uint32_t>(params.valueX) & 0xFFFF));
    if (kind == 1) {
        for (size_t i = 0; i < 8; ++i) {
            const R400StartSelBlockTp& b = params.blocks[i];
            const int values[4] = {b.a, b.b, b.c, static_cast<int>(b.d)};
            // Eight bytes for each block, two for each value: value 3 of block 7 goes to 12 + 56 +
            // 6 = 74 and ends just before valueY at 76.
            for (size_t j = 0; j < 4; ++j)
                d.Put(12 + 8 * i + 2 * j, H2(values[j]));
        }
    } else if (kind == 2) {
        d.Put(12, H2(params.blocks[0].a));
        d.Put(14, H2(params.blocks[1].a));
    }
    d.Put(76, H2(params.valueY));
    d.Put(78, H2(params.valueZ));
    d.Put(80, static_cast<char>(params.valueW + '0'));
    return d.Str();
}

std::string DataDeleteFault(int first, int second) { return H4(first) + H2(second); }

std::string DataDir(int number) { return H4(number); }

std::string DataFaultStart(int first, int second) { return H4(first) + H2(second) + "0000"; }

uint32_t JudgeShortReply(uint8_t status, bool dataExpected)
{
    switch (status) {
    // An ACK alone is a full answer to a command, but not to a request that asked for data.
    case Rs_ACK: return dataExpected ? kErrTqFormat : 0;
    case Rs_F: return kErrTqAnswerF;
    case Rs_N: return kErrTqAnswerN;
    default: return kErrTqFormat;
    }
}

uint32_t ParseStartSelTypes(const R410Reply& r, int address, R400StartSelInfoTp& out)
{
    std::memset(&out, 0, sizeof out);
    unsigned char letter = 0;
    if (r.Size() != kTypesLength || !r.Char(0, letter) || letter != '?')
        return kErrTqFormat;
    out.address = static_cast<uint8_t>(address);
    for (uint32_t i = 0; i < kStartSelections; ++i) {
        unsigned char c = 0;
        if (!r.Char(5 + i, c) || c < '0' || c > '2')
            return kErrTqFormat;
        const int32_t kind = c - '0';
        // The kinds are filled in place, 4 bytes apart. A bad digit further on ends the call with
        // the earlier ones already stored, so out counts only when the result is 0.
        std::memcpy(reinterpret_cast<unsigned char*>(&out.kinds) + 4 * i, &kind, 4);
    }
    return 0;
}

uint32_t ParseStartSelStatus(const R410Reply& r, int address, R400StartSelTriggerStatusTp& out)
{
    std::memset(&out, 0, sizeof out);
    unsigned char letter = 0;
    if (r.Size() != kStatusLength || !r.Char(0, letter) || letter != 'G')
        return kErrTqFormat;
    out.address = static_cast<uint8_t>(address);
    for (uint32_t i = 0; i < kStartSelections; ++i) {
        uint32_t v = 0;
        if (!r.H4(5 + 4 * i, v) || v >= kTriggerLimit)
            return kErrTqFormat;
        // The limit above keeps the value below 512, so narrowing it to 16 bits loses nothing.
        const int16_t state = static_cast<int16_t>(v);
        std::memcpy(reinterpret_cast<unsigned char*>(&out.states) + 2 * i, &state, 2);
    }
    return 0;
}

uint32_t ParseStartSelParams(const R410Reply& r, int address, R400StartSelParamTp& out)
{
    std::memset(&out, 0, sizeof out);
    // Collected here and copied to out at the very end, so a bad field leaves out all 0.
    R400StartSelParamTp p{};
    unsigned char letter = 0;
    uint32_t kind = 0, y = 0, z = 0, w = 0;
    int16_t x = 0;
    // From valueX on, the offsets are 3 higher than those DataSetStartSelParams writes: 11 for 8,
    // 15 for 12, 79 for 76. Kind and valueW are two-character fields here but single characters
    // there.
    if (r.Size() != kParamsLength || !r.Char(0, letter) || letter != 'S' || !r.D2(7, kind) ||
        (kind != 1 && kind != 2) || !Signed16(r, 11, &ReadH4L, x) || !r.H2(79, y) || !r.H2(81, z) ||
        !r.H2(83, w) || w > 3)
        return kErrTqFormat;
    p.address = static_cast<uint8_t>(address);
    p.kind = static_cast<int32_t>(kind);
    p.valueX = x;
    if (kind == 1) {
        for (uint32_t i = 0; i < 8; ++i) {
            uint32_t v[4] = {};
            for (uint32_t j = 0; j < 4; ++j)
                if (!r.H2(15 + 8 * i + 2 * j, v[j]))
                    return kErrTqFormat;
            p.blocks[i] = {static_cast<int16_t>(v[0]), static_cast<int16_t>(v[1]), static_cast<int16_t>(v[2]),
                           static_cast<int32_t>(v[3])};
        }
    } else {
        // Kind 2 carries two values, which go to the first member of blocks 0 and 1; the rest of
        // the blocks stays 0.
        uint32_t a0 = 0, a1 = 0;
        if (!r.H2(15, a0) || !r.H2(17, a1))
            return kErrTqFormat;
        p.blocks[0].a = static_cast<int16_t>(a0);
        p.blocks[1].a = static_cast<int16_t>(a1);
    }
    p.valueY = static_cast<int16_t>(y);
    p.valueZ = static_cast<int16_t>(z);
    p.valueW = static_cast<int32_t>(w);
    out = p;
    return 0;
}

uint32_t ParseDir(const R410Reply& r, int address, int number, std::vector<R4x0DirEntryTp>& out, std::string& name)
{
    out.clear();
    name.clear();
    unsigned char letter = 0;
    uint32_t n = 0;
    // The count at 21 must explain the whole size: 2 entries need 23 + 2 * 18 = 59 characters. The
    // entry reads below rely on this.
    if (r.Size() < kDirHead || !r.Char(0, letter) || letter != 'D' || !r.D2(21, n) ||
        r.Size() != kDirHead + kDirEntry * n)
        return kErrTqFormat;
    std::vector<R4x0DirEntryTp> entries(n);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t at = kDirHead + kDirEntry * k;
        FieldTime t;
        int16_t v = 0;
        if (!ReadR4x0Date(r, at, t) || !Signed16(r, at + 13, &ReadH4, v))
            return kErrTqFormat;
        R4x0DirEntryTp e{};
        e.address = static_cast<uint8_t>(address);
        e.valueV = v;
        e.directory = static_cast<int16_t>(number);
        // Numbered from 1 in the order of the reply, before sorting, so an entry keeps its number
        // when SortDir moves it.
        e.number = static_cast<int16_t>(k + 1);
        e.nine = 9;
        e.year = static_cast<int16_t>(t.year);
        e.month = static_cast<uint8_t>(t.month);
        e.day = static_cast<uint8_t>(t.day);
        e.hour = static_cast<uint8_t>(t.hour);
        e.minute = static_cast<uint8_t>(t.minute);
        e.second = static_cast<uint8_t>(t.second);
        entries[k] = e;
    }
    r.Text(5, 16, name);
    SortDir(entries);
    out = std::move(entries);
    return 0;
}

void SortDir(std::vector<R4x0DirEntryTp>& entries)
{
    auto key = [](const R4x0DirEntryTp& e) {
        return std::make_tuple(static_cast<int16_t>(e.year), e.month, e.day, e.hour, e.minute, e.second);
    };
    // Stable, so entries with the same second stay in the order in which the reply listed them.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const R4x0DirEntryTp& a, const R4x0DirEntryTp& b) { return key(a) < key(b); });
}

} // namespace TelquistInternas
