/*
 * Builds the text of R410 requests and turns the device's replies into records. A request is put
 * together in two steps: a Data function lays out the data characters, and BuildR410Request sets
 * the address, letter and password before them. The parsers that look at a reply first check its
 * letter and address, then read fields at fixed offsets through the bounds-checked readers of
 * R410Reply. They fill the record as they go, so a failed parse can leave it partly written.
 * Directory parsers append to a list that the caller carries across telegrams and can then sort
 * with SortDir.
 */
#include "sibling/telquist/R410Requests.h"

#include "Comm/CommResults.h"
#include "Comm/TelquistResults.h"
#include "Util/GlbMem.h"
#include "sibling/telquist/OemText.h"
#include "sibling/telquist/TelquistFields.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <tuple>

namespace TelquistInternas {

namespace {

// Text block offsets count from the start of the reply. Request data lacks the reply's letter and
// two address characters, so the builders subtract 3: 141 becomes 138, and 138 + 1120 gives the
// 1258 characters of the 12-bit request.
constexpr uint32_t kDAUText12 = 141;
constexpr uint32_t kDAUText8 = 94;
constexpr uint32_t kTextBlock = 1120;
// Also a reply offset, lying inside the 12-bit text block at index 301 - 141 = 160, directly
// behind the four 8-character fields that end at 152 + 8.
constexpr uint32_t kDAUVersionAt = 301;
constexpr char kVersionTag[] = "VERSION:";
constexpr uint32_t kDiskEntry = 33;
constexpr uint32_t kDAUEntry = 26;

// A request's data: blanks with fields written at their offsets.
class DataText {
public:
    // The length is fixed here and Put does not change it, so fields that are not written go out
    // as blanks.
    explicit DataText(size_t length) : s_(length, ' ') {}
    // Writes over what is there, so a later Put wins where two overlap. A value that runs past the
    // end is cut and one that starts past it is dropped.
    void Put(size_t at, std::string_view v)
    {
        if (at < s_.size())
            s_.replace(at, std::min(v.size(), s_.size() - at), v.substr(0, s_.size() - at));
    }
    std::string& Str() { return s_; }

private:
    std::string s_;
};

// Takes all n bytes, 0 bytes included, for fixed fields that need no terminator.
std::string Fixed(const char* p, size_t n) { return std::string(p, n); }

// The first `n` bytes up to a 0 byte.
std::string UpToZero(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// The character is size / 128 - 1, so 1024 gives '7'. A size outside the four is sent as 128.
// BlockSizeOf is the reverse but refuses an unknown character.
char BlockSizeChar(int size)
{
    switch (size) {
    case 128: return '0';
    case 256: return '1';
    case 512: return '3';
    case 1024: return '7';
    default: return '0';
    }
}

// A record member of type T by its address: the records are packed, so
// their members are written byte-wise, never through a reference.
template <typename T> struct Field {
    void* at;
    void Set(T v) const { std::memcpy(at, &v, sizeof v); }
};
// The address goes straight into a void pointer and no reference to the packed member is formed.
// For an array element decltype yields a reference type, hence the remove_reference.
#define R410_FIELD(member) Field<std::remove_reference_t<decltype(member)>>{static_cast<void*>(&(member))}

bool BlockSizeOf(unsigned char c, Field<int16_t> size)
{
    switch (c) {
    case '0': size.Set(128); return true;
    case '1': size.Set(256); return true;
    case '3': size.Set(512); return true;
    case '7': size.Set(1024); return true;
    default: return false;
    }
}

// A character '0'..`last` as its value.
bool Digit(const R410Reply& r, uint32_t at, char last, uint32_t& v)
{
    // The unsigned type keeps OEM characters above 127 from comparing as negative. v is left alone
    // on failure, which callers that reuse one variable rely on.
    unsigned char c = 0;
    if (!r.Char(at, c) || c < '0' || c > static_cast<unsigned char>(last))
        return false;
    v = c - '0';
    return true;
}

// A field read into a record member; H4 fields are signed 16 bits.
template <typename T>
bool ReadTo(bool (R410Reply::*read)(uint32_t, uint32_t&) const, const R410Reply& r, uint32_t at, Field<T> out)
{
    uint32_t v = 0;
    if (!(r.*read)(at, v))
        return false;
    // The reader itself tells whether the sign matters: "FFFF" read by H4 becomes -1 even in a
    // wider member, while the other readers' values are converted as they are.
    out.Set(read == &R410Reply::H4 ? static_cast<T>(static_cast<int16_t>(v)) : static_cast<T>(v));
    return true;
}

template <typename T> bool H4To(const R410Reply& r, uint32_t at, Field<T> out) { return ReadTo(&R410Reply::H4, r, at, out); }
template <typename T> bool H2To(const R410Reply& r, uint32_t at, Field<T> out) { return ReadTo(&R410Reply::H2, r, at, out); }
template <typename T> bool D2To(const R410Reply& r, uint32_t at, Field<T> out) { return ReadTo(&R410Reply::D2, r, at, out); }
template <typename T> bool H8NTo(const R410Reply& r, uint32_t at, Field<T> out) { return ReadTo(&R410Reply::H8N, r, at, out); }

// Leading blanks of an 8-character field moved to its end.
void LeftJustify(char* field)
{
    // With "  AB    " lead is 2: six characters move to the front and two blanks fill the end. A
    // field of blanks alone stays as it is. The ranges overlap, so memmove is needed.
    size_t lead = 0;
    while (lead < 8 && field[lead] == ' ')
        ++lead;
    if (lead == 0 || lead == 8)
        return;
    std::memmove(field, field + lead, 8 - lead);
    std::memset(field + 8 - lead, ' ', lead);
}

// Highest Q value that the directory parsers accept for the device kind; a larger one makes the
// whole reply a format error.
uint32_t QLimit(bool twelve) { return twelve ? 8 : 7; }

// The channel fields in line order: c1, c3, c4, c2, c0.
constexpr int kChannelOrder[5] = {1, 3, 4, 2, 0};

} // namespace

uint32_t BuildR410Request(int address, std::string_view headerPassword, char letter, std::string_view data,
                          CGlbMem& out)
{
    // If memory runs out the buffer is emptied again, so a caller never finds half a request in
    // it.
    std::string head = "00" + WriteH2(static_cast<uint32_t>(address)) + letter;
    head += headerPassword;
    if (!out.SetSize(0) || !out.AddTail(head.data(), head.size()) || !out.AddTail(data.data(), data.size())) {
        out.SetSize(0);
        return comm::kErrNoMemory;
    }
    return 0;
}

bool R410Reply::Head(char letter, uint32_t& address) const
{
    // The length is tested first because p_ is read directly afterwards. The address is handed
    // back, not compared with the one asked for.
    return n_ >= 3 && p_[0] == static_cast<unsigned char>(letter) && ReadH2(p_ + 1, address);
}

bool R410Reply::H2(uint32_t at, uint32_t& v) const { return Has(at, 2) && ReadH2(p_ + at, v); }
bool R410Reply::H4(uint32_t at, uint32_t& v) const { return Has(at, 4) && ReadH4(p_ + at, v); }
bool R410Reply::H8N(uint32_t at, uint32_t& v) const { return Has(at, 8) && ReadH8N(p_ + at, v); }
bool R410Reply::D2(uint32_t at, uint32_t& v) const { return Has(at, 2) && ReadD2(p_ + at, v); }

bool R410Reply::Char(uint32_t at, unsigned char& c) const
{
    if (!Has(at, 1))
        return false;
    // Has must come before the access; c keeps its value when the reply is too short.
    c = p_[at];
    return true;
}

bool R410Reply::Text(uint32_t at, uint32_t length, std::string& s) const
{
    if (!Has(at, length))
        return false;
    s.assign(reinterpret_cast<const char*>(p_ + at), length);
    return true;
}

std::string DataTime(const R410TimeTp& t)
{
    return WriteDT12(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Both forms are 15 characters long, but the 8-bit one is padded with 0 bytes instead of blanks.
// The string therefore has to be handled by its length, not as a C string.
std::string DataPrintFaultDAU(bool twelve, int fault)
{
    std::string d = WriteD2(static_cast<uint32_t>(fault));
    if (twelve)
        return d + "00" + std::string(11, ' ');
    return d + std::string(13, '\0');
}

std::string DataFaultDisk(const char name[11], int disk)
{
    // Disks count from 1 in the interface and from 0 in the telegram. The name is exactly 11
    // characters and need not end in a 0 byte.
    return "00" + WriteD2(static_cast<uint32_t>(disk - 1)) + Fixed(name, 11);
}

std::string DataDeleteFaultDAU(int fault) { return WriteD2(static_cast<uint32_t>(fault)) + "00" + std::string(11, ' '); }

// Row i becomes one word with bit j for column j. The diagonal bit is set whatever the matrix
// holds: row 2 with only column 0 at 1 gives bits 0 and 2, sent as "0005". Values other than 1
// count as not set.
std::string DataTrigMatrix(const R410TrigMatrix& m)
{
    std::string d;
    for (int i = 0; i < 15; ++i) {
        uint32_t word = 0;
        for (int j = 0; j < 15; ++j)
            if (m[i][j] == 1 || j == i)
                word |= 1u << j;
        d += WriteH4(word);
    }
    return d;
}

uint32_t DataDAUParams(bool twelve, int dau, const R410DAUParamsTp& rec, std::string& data)
{
    // The conversion must keep the lengths, because the fields behind name and text lie at fixed
    // offsets; a changed length is refused before anything is built.
    std::string name, text;
    if (!AnsiToOem(Fixed(rec.name, 32), name) || !AnsiToOem(Fixed(rec.text, kTextBlock), text) ||
        name.size() != 32 || text.size() != kTextBlock)
        return comm::kErrParam;
    // Negative values are cut to their low 16 bits, so -1 is sent as "FFFF", which H4To reads back
    // as -1.
    auto h4 = [](int v) { return WriteH4(static_cast<uint32_t>(v) & 0xFFFF); };
    auto h2 = [](unsigned v) { return WriteH2(v); };
    if (twelve) {
        DataText d(1258);
        d.Put(0, h2(rec.valueA));
        d.Put(2, h2(static_cast<unsigned>(dau)));
        d.Put(4, name);
        d.Put(36, h4(rec.valueD));
        d.Put(40, h4(rec.valueC));
        d.Put(44, h4(rec.valueE));
        d.Put(48, h4(rec.valueB));
        d.Put(52, std::string(1, rec.type));
        d.Put(53, rec.resolution == 12 ? "1" : "0");
        d.Put(54, h4(rec.valueF));
        if (rec.type != '2') {
            // Four channels of five 4-character fields fill 58 to 137, right up to the text block.
            // kChannelOrder maps the place on the line to the member index, and ParseDAUParams
            // uses the same table, so both directions must change together.
            for (size_t i = 0; i < 4; ++i)
                for (size_t k = 0; k < 5; ++k)
                    d.Put(58 + 20 * i + 4 * k, h4(rec.channel[i][kChannelOrder[k]]));
        } else {
            // Type '2' uses the channel area for its own fields, so channel and type2 exclude each
            // other on the line.
            d.Put(58, h2(rec.type2.valueG));
            d.Put(60, h2(rec.type2.valueH));
            d.Put(62, h4(rec.type2.valueI));
            for (size_t k = 0; k < 5; ++k)
                d.Put(66 + 8 * k, WriteH8N(rec.type2.valueJ[k]));
            d.Put(116, WriteH8N(rec.type2.valueK));
            d.Put(124, WriteH8N(rec.type2.valueL));
        }
        d.Put(kDAUText12 - 3, text);
        // M, N and P go into the text block where it carries them.
        if (text.compare(kDAUVersionAt - kDAUText12, 8, kVersionTag) == 0) {
            // These fields lie inside the text block, so they must be written after it. They begin
            // at 308, behind the tag at 298 and two version characters that come from the text
            // itself. Each channel is 32 characters further on; type '3' carries just the third
            // value.
            for (size_t i = 0; i < 4; ++i) {
                if (rec.type == '4' || rec.type == '5') {
                    d.Put(308 + 32 * i, h4(rec.mnp[i][0]));
                    d.Put(312 + 32 * i, h4(rec.mnp[i][1]));
                }
                if (rec.type == '3' || rec.type == '4' || rec.type == '5')
                    d.Put(316 + 32 * i, h4(rec.mnp[i][2]));
            }
        }
        data = std::move(d.Str());
        return 0;
    }
    // The 8-bit layout has two characters where the 12-bit one has four, with D, C and E in
    // decimal. Resolution and F are not sent; ParseDAUParams sets them to 8 and 1. The text ends
    // at 91 + 1120 = 1211 and the remaining 34 characters stay blank.
    DataText d(1245);
    d.Put(0, h2(rec.valueA));
    d.Put(2, h2(static_cast<unsigned>(dau)));
    d.Put(4, name);
    d.Put(36, WriteD2(static_cast<uint32_t>(rec.valueD)));
    d.Put(38, WriteD2(static_cast<uint32_t>(rec.valueC)));
    d.Put(40, WriteD2(static_cast<uint32_t>(rec.valueE)));
    d.Put(42, h2(static_cast<unsigned>(rec.valueB)));
    d.Put(44, std::string(1, rec.type));
    if (rec.type != '2') {
        for (size_t i = 0; i < 4; ++i)
            for (size_t k = 0; k < 5; ++k)
                d.Put(45 + 10 * i + 2 * k, h2(static_cast<unsigned>(rec.channel[i][kChannelOrder[k]])));
    } else {
        d.Put(45, h2(rec.type2.valueG));
        d.Put(47, h2(rec.type2.valueH));
        d.Put(49, h2(static_cast<unsigned>(rec.type2.valueI)));
        for (size_t k = 0; k < 5; ++k)
            d.Put(51 + 8 * k, WriteH8N(rec.type2.valueJ[k]));
    }
    d.Put(kDAUText8 - 3, text);
    data = std::move(d.Str());
    return 0;
}

uint32_t DataCPUParams(bool twelve, const R410CPUParamsTp& rec, std::string& data)
{
    // Only the value 1 counts as on; any other number is sent as '0'.
    auto bit = [](int16_t v) { return std::string(1, v == 1 ? '1' : '0'); };
    if (!twelve) {
        DataText d(1211);
        d.Put(0, "0000");
        d.Put(4, bit(rec.s1));
        d.Put(5, bit(rec.s2));
        d.Put(6, bit(rec.s3));
        d.Put(7, "0");
        // The mode takes one character, so the tens digit of WriteD2 is dropped: mode 2 gives "02"
        // and then "2".
        d.Put(8, WriteD2(rec.mode).substr(1));
        d.Put(9, WriteD2(rec.v10));
        d.Put(11, WriteD2(rec.v9));
        d.Put(13, WriteD2(rec.v12));
        d.Put(15, WriteD2(rec.v11));
        data = std::move(d.Str());
        return 0;
    }
    std::string text;
    // The record's text may fill all 32 bytes without a 0 byte. The length is checked again after
    // the conversion, since the field on the line holds no more than 32.
    if (!AnsiToOem(UpToZero(rec.text, 32), text) || text.size() > 32)
        return comm::kErrParam;
    DataText d(1228);
    d.Put(2, "00");
    d.Put(4, bit(rec.s1));
    d.Put(5, bit(rec.s2));
    d.Put(6, bit(rec.s3));
    // This switch is coded '2' for on and '1' for off, unlike the others; ParseCPUParams reads it
    // back from reply offset 10.
    d.Put(7, rec.s4 == 1 ? "2" : "1");
    d.Put(8, WriteD2(rec.mode).substr(1));
    d.Put(9, WriteH2(rec.v10));
    d.Put(11, WriteH2(rec.v9));
    d.Put(13, WriteH2(rec.v12));
    d.Put(15, WriteH2(rec.v11));
    d.Put(17, std::string(1, BlockSizeChar(rec.blockSize)));
    d.Put(18, WriteH2(rec.t15));
    // The length is sent because the field is padded with blanks, which could not be told from
    // blanks of the text. From here on the offsets differ from the reply by more than 3, as the
    // reply has t7 and t8 before the length.
    d.Put(20, WriteH2(static_cast<uint32_t>(text.size())));
    d.Put(22, text);
    d.Put(68, rec.s5 == 1 ? "1" : "0");
    data = std::move(d.Str());
    return 0;
}

std::string DiskNamePattern(int first, int second)
{
    std::string p = "P2-???? ";
    if (first != 0)
        p.replace(3, 2, "01");
    if (second != 0)
        p.replace(5, 2, WriteD2(static_cast<uint32_t>(second)));
    return p;
}

std::string DataDirDisk(int telegram, int disk, int first, int second, const R410TimeTp& from)
{
    // Time goes before date, the same order in which ParseDirDisk finds them in an entry.
    return WriteH4(static_cast<uint32_t>(telegram)) + WriteD2(static_cast<uint32_t>(disk - 1)) +
           DiskNamePattern(first, second) + WriteH4L(DosTime(from.hour, from.minute, from.second)) +
           WriteH4L(DosDate(from.year, from.month, from.day));
}

// Accepts every reply, an empty one included, because nothing in it is read.
uint32_t ParseAny(const R410Reply&) { return 0; }

uint32_t ParseTime(const R410Reply& r, R410TimeTp& t)
{
    uint32_t address = 0;
    FieldTime f;
    if (!r.Head('z', address) || !r.Has(3, 12) || !ReadDT12(r.At(3), f))
        return kErrTqFormat;
    // The time is copied only after the whole field has been read, so t is unchanged on an error.
    CopyTime(f, t);
    return 0;
}

uint32_t ParseStatus(const R410Reply& r, R410StatusTp& s)
{
    uint32_t address = 0;
    // The 31 digits stand two characters apart, from 16 to 76, which is 61 characters. This one
    // check covers the direct reads in the second loop.
    if (!r.Head('H', address) || !r.Has(16, 61))
        return kErrTqFormat;
    for (uint32_t k = 0; k < 6; ++k)
        if (!H2To(r, 3 + 2 * k, R410_FIELD(s.head[k])))
            return kErrTqFormat;
    for (uint32_t k = 0; k < 31; ++k)
        s.digits[k] = static_cast<uint8_t>(*r.At(16 + 2 * k) & 0x0F);
    return 0;
}

uint32_t ParsePrintAnswer(const R410Reply& r)
{
    uint32_t address = 0;
    unsigned char c = 0;
    if (!r.Head('d', address) || !r.Char(3, c))
        return kErrTqFormat;
    uint32_t v = 0;
    // The answer is a single hexadecimal digit; a '0' in front makes it a pair that ReadH2 can
    // read.
    const unsigned char digit[2] = {'0', c};
    if (!ReadH2(digit, v))
        return kErrTqFormat;
    if (v == 0)
        return 0;
    // Bits in the order of the answer table: 0, 2, 3, 1.
    if (v & 1)
        return kErrTqPrintBusy;
    if (v & 4)
        return kErrTqPrint4;
    if (v & 8)
        return kErrTqPrint8;
    // A digit is at most 15 and bits 0, 2 and 3 are clear here, so only bit 1 is left. With
    // several bits set the first test wins: 6 has bits 1 and 2 and gives kErrTqPrint4.
    return kErrTqPrint2;
}

uint32_t ParseDiskAnswer(const R410Reply& r, char letter)
{
    uint32_t address = 0, v = 0;
    if (!r.Head(letter, address) || !r.D2(3, v))
        return kErrTqFormat;
    // A 2 is not a known answer and counts as a format error, like any number above 5.
    switch (v) {
    case 0: return 0;
    case 1: return kErrTqDisk1;
    case 3: return kErrTqDisk3;
    case 4: return kErrTqDisk4;
    case 5: return kErrTqDisk5;
    default: return kErrTqFormat;
    }
}

uint32_t ParseDeleteAnswer(const R410Reply& r)
{
    uint32_t address = 0, v = 0;
    if (!r.Head('L', address))
        return kErrTqFormat;
    // The code comes as one hexadecimal digit when the reply is exactly four characters long,
    // otherwise as two. A reply of three characters fails in H2.
    if (r.Size() == 4) {
        const unsigned char digit[2] = {'0', *r.At(3)};
        if (!ReadH2(digit, v))
            return kErrTqFormat;
    } else if (!r.H2(3, v)) {
        return kErrTqFormat;
    }
    switch (v) {
    case 0: return 0;
    case 1: return kErrTqDelete1;
    case 2: return kErrTqDelete2;
    case 4: return kErrTqDelete4;
    // Codes 3 and 5 are reported with the same result as a busy printer.
    case 3:
    case 5: return kErrTqPrintBusy;
    default: return kErrTqFormat;
    }
}

uint32_t ParseSetAnswer(const R410Reply& r)
{
    uint32_t address = 0, v = 0;
    if (!r.Head('N', address) || !r.H2(3, v))
        return kErrTqFormat;
    switch (v) {
    case 0: return 0;
    case 1: return kErrTqSet1;
    case 2: return kErrTqSet2;
    default: return kErrTqFormat;
    }
}

uint32_t ParseSetCPUAnswer(bool twelve, const R410Reply& r)
{
    // An 8-bit device's reply is not examined at all. For a 12-bit device any code but 0 is a
    // format error; there are no separate results as in ParseSetAnswer.
    if (!twelve)
        return 0;
    uint32_t address = 0, v = 0;
    if (!r.Head('N', address) || !r.H2(3, v) || v != 0)
        return kErrTqFormat;
    return 0;
}

uint32_t ParseTrigMatrix(const R410Reply& r, R410TrigMatrix& m)
{
    uint32_t address = 0;
    if (!r.Head('t', address))
        return kErrTqFormat;
    for (uint32_t i = 0; i < 15; ++i) {
        uint32_t word = 0;
        if (!r.H4(3 + 4 * i, word))
            return kErrTqFormat;
        // The reverse of DataTrigMatrix: bit j goes to column j, the diagonal becomes 1 even if
        // its bit is clear, and bit 15 is ignored.
        for (uint32_t j = 0; j < 15; ++j)
            m[i][j] = static_cast<int16_t>(((word >> j) & 1) || j == i ? 1 : 0);
    }
    return 0;
}

uint32_t ParseAddr(const R410Reply& r, uint32_t& address)
{
    uint32_t got = 0;
    if (!r.Head('i', got))
        return kErrTqFormat;
    // Written only after the head was accepted, so a failed call leaves the caller's address as it
    // was.
    address = got;
    return 0;
}

uint32_t ParseDAUParams(bool twelve, int dau, const R410Reply& r, R410DAUParamsTp& rec)
{
    const uint32_t textAt = twelve ? kDAUText12 : kDAUText8;
    uint32_t address = 0, number = 0;
    std::string name, text;
    // The check for the whole text block at the end of the layout also covers the fields before
    // it. The direct comparisons at 109 and 301 further down depend on it.
    if (!r.Head('p', address) || !r.Has(textAt, kTextBlock) || !H2To(r, 3, R410_FIELD(rec.valueA)) || !r.H2(5, number) ||
        !r.Text(7, 32, name) || !r.Text(textAt, kTextBlock, text))
        return kErrTqFormat;
    name = OemToAnsi(name);
    text = OemToAnsi(text);
    std::memcpy(rec.name, name.data(), std::min<size_t>(name.size(), 32));
    std::memcpy(rec.text, text.data(), std::min<size_t>(text.size(), kTextBlock));
    bool ok = true;
    uint32_t type = 0;
    if (twelve) {
        uint32_t bits = 0;
        // Only the 12-bit reply must name the DAU that was asked for; in the 8-bit reply the
        // number has to be readable but is not compared.
        ok = number == static_cast<uint32_t>(dau) && H4To(r, 39, R410_FIELD(rec.valueD)) && H4To(r, 43, R410_FIELD(rec.valueC)) &&
             H4To(r, 47, R410_FIELD(rec.valueE)) && H4To(r, 51, R410_FIELD(rec.valueB)) && Digit(r, 55, '5', type) &&
             Digit(r, 56, '1', bits) && H4To(r, 57, R410_FIELD(rec.valueF));
        rec.resolution = bits ? 12 : 8;
    } else {
        ok = D2To(r, 39, R410_FIELD(rec.valueD)) && D2To(r, 41, R410_FIELD(rec.valueC)) && D2To(r, 43, R410_FIELD(rec.valueE)) &&
             H2To(r, 45, R410_FIELD(rec.valueB)) && Digit(r, 47, '2', type);
        rec.resolution = 8;
        rec.valueF = 1;
    }
    if (!ok)
        return kErrTqFormat;
    rec.type = static_cast<char>('0' + type);
    // Start of the channel area, 3 more than the request offsets 58 and 45.
    const uint32_t area = twelve ? 61 : 48;
    if (rec.type != '2') {
        for (uint32_t i = 0; i < 4 && ok; ++i)
            for (uint32_t k = 0; k < 5 && ok; ++k) {
                // The second field on the line (k = 1) goes to index 3. The 12-bit fields are
                // signed, the two-character ones of the 8-bit layout are not.
                const auto c = R410_FIELD(rec.channel[i][kChannelOrder[k]]);
                ok = twelve ? H4To(r, area + 20 * i + 4 * k, c) : H2To(r, area + 10 * i + 2 * k, c);
            }
    } else {
        ok = H2To(r, area, R410_FIELD(rec.type2.valueG)) && H2To(r, area + 2, R410_FIELD(rec.type2.valueH)) &&
             (twelve ? H4To(r, area + 4, R410_FIELD(rec.type2.valueI)) : H2To(r, area + 4, R410_FIELD(rec.type2.valueI)));
        const uint32_t j0 = twelve ? 69 : 54;
        for (uint32_t k = 0; k < 5 && ok; ++k)
            ok = H8NTo(r, j0 + 8 * k, R410_FIELD(rec.type2.valueJ[k]));
        // The tag stands right behind the five J fields, 69 + 5 * 8 = 109. Without it version, K
        // and L keep what the caller's record held, so their values then say nothing about the
        // device.
        if (ok && twelve && std::memcmp(r.At(109), kVersionTag, 8) == 0)
            ok = D2To(r, 117, R410_FIELD(rec.type2.version)) && H8NTo(r, 119, R410_FIELD(rec.type2.valueK)) && H8NTo(r, 127, R410_FIELD(rec.type2.valueL));
    }
    if (!ok)
        return kErrTqFormat;
    // Compared in the raw reply, not in the converted text. Type '1' has a version but no M, N and
    // P; types '0' and '2' take nothing from here. A tag followed by an unreadable field fails the
    // whole reply.
    if (twelve && std::memcmp(r.At(kDAUVersionAt), kVersionTag, 8) == 0) {
        const char t = rec.type;
        if (t == '1' || t == '3' || t == '4' || t == '5')
            ok = D2To(r, 309, R410_FIELD(rec.version));
        for (uint32_t i = 0; i < 4 && ok; ++i) {
            if (t == '4' || t == '5')
                ok = H4To(r, 311 + 32 * i, R410_FIELD(rec.mnp[i][0])) && H4To(r, 315 + 32 * i, R410_FIELD(rec.mnp[i][1]));
            if (ok && (t == '3' || t == '4' || t == '5'))
                ok = H4To(r, 319 + 32 * i, R410_FIELD(rec.mnp[i][2]));
        }
        if (!ok)
            return kErrTqFormat;
    }
    // Four 8-character fields at 32, 72, 112 and 152 of the text block are aligned to the left for
    // the types with channels in use here; for '0' and '2' the text stays as received.
    if (rec.type != '0' && rec.type != '2')
        for (size_t i = 0; i < 4; ++i)
            LeftJustify(rec.text + 32 + 40 * i);
    return 0;
}

uint32_t ParseCPUParams(bool twelve, const R410Reply& r, R410CPUParamsTp& rec)
{
    uint32_t address = 0, v = 0;
    if (!r.Head('O', address))
        return kErrTqFormat;
    // One variable serves all four digits: the comma operator stores the digit just read before
    // the next call overwrites it. The order must stay, and at the end v holds the mode, at most 3
    // for 12-bit and 2 for 8-bit devices.
    bool ok = Digit(r, 7, '1', v) && (rec.s1 = static_cast<int16_t>(v), Digit(r, 8, '1', v)) &&
              (rec.s2 = static_cast<int16_t>(v), Digit(r, 9, '1', v)) &&
              (rec.s3 = static_cast<int16_t>(v), Digit(r, 11, twelve ? '3' : '2', v));
    if (!ok)
        return kErrTqFormat;
    rec.mode = static_cast<uint8_t>(v);
    if (!twelve)
        return D2To(r, 12, R410_FIELD(rec.v10)) && D2To(r, 14, R410_FIELD(rec.v9)) && D2To(r, 16, R410_FIELD(rec.v12)) && D2To(r, 18, R410_FIELD(rec.v11))
                   ? 0
                   : kErrTqFormat;
    unsigned char c = 0;
    uint32_t length = 0;
    std::string text;
    // The first Char only makes sure that offset 10 exists, as c is overwritten by the block size
    // character. All 32 text characters must be present even when the length is smaller.
    ok = r.Char(10, c) && H2To(r, 12, R410_FIELD(rec.v10)) && H2To(r, 14, R410_FIELD(rec.v9)) && H2To(r, 16, R410_FIELD(rec.v12)) &&
         H2To(r, 18, R410_FIELD(rec.v11)) && r.Char(20, c) && BlockSizeOf(c, R410_FIELD(rec.blockSize)) && H2To(r, 23, R410_FIELD(rec.t7)) &&
         H2To(r, 25, R410_FIELD(rec.t8)) && r.H2(27, length) && length <= 32 && r.Text(29, 32, text) && r.Has(21, 2);
    if (!ok)
        return kErrTqFormat;
    rec.s4 = *r.At(10) == '2' ? 1 : 0;
    // An unreadable t15 is taken as 0 instead of failing the reply; that its two characters exist
    // was checked above.
    if (!r.H2(21, v))
        v = 0;
    rec.t15 = static_cast<uint8_t>(v);
    text = OemToAnsi(text.substr(0, length));
    // Copies just the converted characters and adds no 0 byte. The rest of rec.text keeps its
    // earlier content, so the caller should pass a cleared record.
    std::memcpy(rec.text, text.data(), std::min<size_t>(text.size(), 32));
    std::string vers;
    // The part from 61 on is optional. Without "VERS" the parse succeeds here and the fields below
    // keep the caller's values; with it, a bad field is an error.
    if (!r.Text(61, 4, vers) || vers != "VERS")
        return 0;
    FieldTime first, second;
    uint32_t rate = 0;
    ok = D2To(r, 69, R410_FIELD(rec.version1)) && r.H4(71, rate) && (rate == 0 || rate == 80 || rate == 200) &&
         Digit(r, 75, '1', v) && r.Has(77, 12) && ReadDT12(r.At(77), first) && r.Has(89, 16) &&
         ReadDT16(r.At(89), second) && H2To(r, 105, R410_FIELD(rec.t83)) && Digit(r, 107, '3', length);
    if (!ok)
        return kErrTqFormat;
    rec.s5 = static_cast<int16_t>(v);
    // The rates 0, 80 and 200, the only ones let through above, become the codes 0, 1 and 2.
    rec.rateCode = static_cast<uint8_t>(rate == 0 ? 0 : rate == 80 ? 1 : 2);
    rec.last = static_cast<uint8_t>(length);
    if (!D2To(r, 66, R410_FIELD(rec.version2)))
        rec.version2 = 0;
    // The character at 76 matters only when s5 is on; otherwise it is not checked and s5Value is
    // unchanged.
    if (rec.s5 == 1) {
        if (!Digit(r, 76, '2', v))
            return kErrTqFormat;
        rec.s5Value = static_cast<uint8_t>(v);
    }
    CopyTime(first, rec.firstTime);
    CopyTime(second, rec.secondTime);
    return 0;
}

uint32_t ParseDirDAU(bool twelve, const R410Reply& r, std::vector<R410DirEntryTp>& out)
{
    uint32_t address = 0, count = 0;
    // The size must match the count exactly: two entries need 2 * 26 + 5 = 57 characters. This
    // also covers the direct read of the time in each entry. A count of 0 is valid and adds
    // nothing.
    if (!r.Head('D', address) || !r.D2(3, count) || r.Size() != kDAUEntry * count + 5)
        return kErrTqFormat;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t at = 5 + kDAUEntry * k;
        R410DirEntryTp e{};
        FieldTime t;
        uint32_t q = 0;
        if (!D2To(r, at, R410_FIELD(e.number)) || !ReadDT16(r.At(at + 2), t) || !r.D2(at + 18, q) || q > QLimit(twelve) ||
            !D2To(r, at + 20, R410_FIELD(e.value2)) || !D2To(r, at + 22, R410_FIELD(e.value5)) || !D2To(r, at + 24, R410_FIELD(e.value1)))
            return kErrTqFormat;
        e.address = static_cast<uint8_t>(address);
        // Counted from 0 on the line and from 1 in the record; ParseDirDisk does the same.
        e.value5 = static_cast<uint8_t>(e.value5 + 1);
        e.valueQ = static_cast<int32_t>(q);
        CopyTime(t, e);
        std::memset(e.name, ' ', sizeof e.name);
        out.push_back(e);
    }
    return 0;
}

uint32_t ParseDirDisk(bool twelve, int telegram, const R410Reply& r, std::vector<R410DirEntryTp>& out, bool& last)
{
    last = false;
    uint32_t address = 0, number = 0, bytes = 0;
    // The telegram number must match for 12-bit devices and only be readable for 8-bit ones. The
    // byte count must be a whole number of 33-character entries and lie within the reply.
    if (!r.Head('I', address) || !r.H4(3, number) || (twelve && number != static_cast<uint32_t>(telegram)) ||
        !r.H2(7, bytes) || bytes % kDiskEntry != 0 || !r.Has(9, bytes))
        return kErrTqFormat;
    const uint32_t count = bytes / kDiskEntry;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t at = 9 + kDiskEntry * k;
        R410DirEntryTp e{};
        uint32_t time = 0, date = 0, a = 0, b = 0, q = 0;
        // Address and value1 are taken from the file name itself, at its characters 3 and 5, so a
        // name without digits there is refused.
        if (!r.D2(at + 3, address) || !D2To(r, at + 5, R410_FIELD(e.value1)) || !r.Has(at, 11) ||
            !r.H4(at + 11, time) || !r.H4(at + 15, date) || !D2To(r, at + 25, R410_FIELD(q)) || q > QLimit(twelve) ||
            !H2To(r, at + 19, R410_FIELD(e.second)) || !r.H2(at + 21, a) || !r.H2(at + 23, b) || !H2To(r, at + 27, R410_FIELD(e.value5)) ||
            !H2To(r, at + 29, R410_FIELD(e.value2)))
            return kErrTqFormat;
        // The H4 reads above serve as the check of the characters; their values are replaced here
        // by those of ReadH4L, the counterpart of the WriteH4L used in the request.
        ReadH4L(r.At(at + 11), time);
        ReadH4L(r.At(at + 15), date);
        e.address = static_cast<uint8_t>(address);
        // Numbers run on over the telegrams because out keeps the earlier entries: with five in it
        // the next is 6.
        e.number = static_cast<int16_t>(out.size() + 1);
        e.value5 = static_cast<uint8_t>(e.value5 + 1);
        // DOS date: seven bits of years since 1980, four of month, five of day. 0x5A21 gives 45, 1
        // and 1, which is 1 January 2025.
        e.year = static_cast<int16_t>((date >> 9) + 1980);
        e.month = static_cast<uint8_t>((date >> 5) & 0xF);
        e.day = static_cast<uint8_t>(date & 0x1F);
        // DOS time: 0x6F40 gives 13 hours and 58 minutes. The seconds bits are not used, as the
        // entry has a field of its own for them.
        e.hour = static_cast<uint8_t>(time >> 11);
        e.minute = static_cast<uint8_t>((time >> 5) & 0x3F);
        // Two fields make up the milliseconds: a = 45 and b = 6 give 456.
        e.milliseconds = static_cast<int16_t>(10 * a + b);
        e.valueQ = static_cast<int32_t>(q);
        std::memcpy(e.name, r.At(at), 11);
        out.push_back(e);
    }
    // A telegram with fewer than five entries, or none, ends the directory; with five or more the
    // caller has to ask for the next one.
    last = count < 5;
    return 0;
}

void SortDir(std::vector<R410DirEntryTp>& entries)
{
    // Oldest first, with valueQ and then value1 deciding between equal times. Entries equal in all
    // nine parts may end up in either order, and the number members are not renewed after sorting.
    auto key = [](const R410DirEntryTp& e) {
        auto v = [](auto member) { return member; };  // a copy: the record is packed
        return std::make_tuple(v(e.year), v(e.month), v(e.day), v(e.hour), v(e.minute), v(e.second),
                               v(e.milliseconds), v(e.valueQ), v(e.value1));
    };
    std::sort(entries.begin(), entries.end(),
              [&](const R410DirEntryTp& x, const R410DirEntryTp& y) { return key(x) < key(y); });
}

} // namespace TelquistInternas
