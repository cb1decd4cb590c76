// TZif parsing: the first (32-bit) data block, or the 64-bit block of a file
// whose first block is empty. Every read is bounds-checked.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "conv/ZoneTypes.h"
#include "zone/ZoneData.h"

namespace {

// Turns the bytes of a TZif file into one tzd_zonedata. ParseZone runs three stages in order:
// ReadRaw decodes the chosen data block into a RawZone, IndicesSound rejects references outside
// the tables, and Build packs the result into a single allocated block. Reader is a bare cursor
// that trusts its callers, so ReadRaw compares sizes with BlockSize before it lets ReadBlock
// loose. BlockBytes and Build share one memory layout and must change together. FreeZone releases
// what Build allocated, and IsSafeZoneName is a separate test on name text.
constexpr size_t kHeaderSize = 44;

// Cursor over the file's bytes. The reading methods and Seek check nothing themselves, so callers
// must ask Has first or have compared the block's size beforehand.
class Reader {
public:
    Reader(const unsigned char* p, size_t size) : p_(p), size_(size) {}
    // Subtracting avoids the wrap that pos_ + n could have, but it holds only while pos_ is at
    // most size_.
    bool Has(size_t n) const { return n <= size_ - pos_; }
    size_t Pos() const { return pos_; }
    void Seek(size_t pos) { pos_ = pos; }
    uint8_t U8() { return p_[pos_++]; }
    int32_t I32()
    {
        // Big-endian, gathered in an unsigned value so that shifting into the top bit is well
        // defined: 00 00 0E 10 gives 3600.
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | p_[pos_++];
        return static_cast<int32_t>(v);
    }
    int64_t I64()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | p_[pos_++];
        return static_cast<int64_t>(v);
    }
    const unsigned char* Here() const { return p_ + pos_; }

private:
    const unsigned char* p_;
    size_t size_;
    size_t pos_ = 0;
};

// In the order the header stores them. They are signed, so a count with its top bit set comes out
// negative and fails the range test in ReadHeader.
struct Counts {
    int32_t isut, isstd, leap, time, type, chars;
};

struct RawType {
    int32_t utoff;
    uint8_t isdst;
    uint8_t abbrind;
};

// Tables as read, before packing. times and idx run in parallel, as do leapTimes and leapCorr;
// isstd and isut are either empty or hold one entry per type.
struct RawZone {
    std::vector<int64_t> times;
    std::vector<uint8_t> idx;
    std::vector<RawType> types;
    std::string chars;
    std::vector<int64_t> leapTimes;
    std::vector<int32_t> leapCorr;
    std::vector<uint8_t> isstd, isut;
};

// Reads a header at the reader's position; false when it is not one.
bool ReadHeader(Reader& r, char& version, Counts& c)
{
    if (!r.Has(kHeaderSize) || std::memcmp(r.Here(), "TZif", 4) != 0)
        return false;
    r.Seek(r.Pos() + 4);
    version = static_cast<char>(r.U8());
    // Skips the 15 reserved bytes; 4 of magic, 1 of version, these 15 and six 4-byte counts make
    // up kHeaderSize.
    r.Seek(r.Pos() + 15);
    c.isut = r.I32();
    c.isstd = r.I32();
    c.leap = r.I32();
    c.time = r.I32();
    c.type = r.I32();
    c.chars = r.I32();
    // The upper limits match the 8-bit and 16-bit counters Build narrows these to, and they keep
    // BlockSize far from overflow. At least one type is required because type 0 serves as the
    // default.
    return c.leap >= 0 && c.leap <= 65535 && c.type >= 1 && c.type <= 255 && c.time >= 0 &&
           c.time <= 65535 && c.chars >= 0 && c.chars <= 255 &&
           (c.isstd == 0 || c.isstd == c.type) && (c.isut == 0 || c.isut == c.type);
}

// A transition takes its time plus an index byte, a type 6 bytes, a leap second its time plus 4.
// Two transitions, two types and 9 characters with 4-byte times give 10 + 12 + 9 = 31.
size_t BlockSize(const Counts& c, size_t timeSize)
{
    return (timeSize + 1) * static_cast<size_t>(c.time) + 6 * static_cast<size_t>(c.type) +
           static_cast<size_t>(c.chars) + (timeSize + 4) * static_cast<size_t>(c.leap) +
           static_cast<size_t>(c.isstd) + static_cast<size_t>(c.isut);
}

// Reads one data block; the caller has checked that it fits.
void ReadBlock(Reader& r, const Counts& c, size_t timeSize, RawZone& z)
{
    // Widens 32-bit times so that both block forms fill the same RawZone.
    auto readTime = [&]() { return timeSize == 4 ? int64_t{r.I32()} : r.I64(); };
    for (int32_t i = 0; i < c.time; ++i)
        z.times.push_back(readTime());
    for (int32_t i = 0; i < c.time; ++i)
        z.idx.push_back(r.U8());
    for (int32_t i = 0; i < c.type; ++i) {
        RawType t;
        t.utoff = r.I32();
        t.isdst = r.U8();
        t.abbrind = r.U8();
        z.types.push_back(t);
    }
    z.chars.assign(reinterpret_cast<const char*>(r.Here()), static_cast<size_t>(c.chars));
    // Here() does not move the cursor, so the characters just copied have to be stepped over.
    r.Seek(r.Pos() + static_cast<size_t>(c.chars));
    for (int32_t i = 0; i < c.leap; ++i) {
        z.leapTimes.push_back(readTime());
        z.leapCorr.push_back(r.I32());
    }
    for (int32_t i = 0; i < c.isstd; ++i)
        z.isstd.push_back(r.U8());
    for (int32_t i = 0; i < c.isut; ++i)
        z.isut.push_back(r.U8());
}

// Brings 64-bit data into the 32-bit range: transitions before it collapse
// into one at its start, later ones and leap seconds outside it are dropped.
void ClampTo32(RawZone& z)
{
    std::vector<int64_t> times;
    std::vector<uint8_t> idx;
    for (size_t i = 0; i < z.times.size(); ++i) {
        int64_t t = z.times[i];
        if (t > INT32_MAX)
            break;
        if (t <= INT32_MIN) {
            // Replaces everything gathered so far, so the last transition at or before the limit
            // decides the type: times of -5000000000 and -3000000000 leave one entry with the
            // second one's type.
            times.assign(1, INT32_MIN);
            idx.assign(1, z.idx[i]);
            continue;
        }
        times.push_back(t);
        idx.push_back(z.idx[i]);
    }
    z.times.swap(times);
    z.idx.swap(idx);
    std::vector<int64_t> lt;
    std::vector<int32_t> lc;
    for (size_t i = 0; i < z.leapTimes.size(); ++i) {
        if (z.leapTimes[i] < INT32_MIN || z.leapTimes[i] > INT32_MAX)
            continue;
        lt.push_back(z.leapTimes[i]);
        lc.push_back(z.leapCorr[i]);
    }
    z.leapTimes.swap(lt);
    z.leapCorr.swap(lc);
}

// Indices that point outside their tables make a file unusable.
bool IndicesSound(const RawZone& z)
{
    for (uint8_t i : z.idx)
        if (i >= z.types.size())
            return false;
    for (const RawType& t : z.types)
        if (t.abbrind > z.chars.size())
            return false;
    return true;
}

bool ReadRaw(const unsigned char* bytes, size_t size, RawZone& z)
{
    Reader r(bytes, size);
    char version = 0;
    Counts c{};
    if (!ReadHeader(r, version, c))
        return false;
    size_t block = BlockSize(c, 4);
    // A version 0 file must end exactly with its block; later versions may carry more data after
    // it.
    if (version == 0 ? size != kHeaderSize + block : size < kHeaderSize + block)
        return false;
    // Only a first block without transitions and leap seconds, followed by more bytes, sends the
    // reader on to the 64-bit block. Otherwise the 32-bit data is used and the rest ignored.
    bool slim = version != 0 && c.time == 0 && c.leap == 0 && size > kHeaderSize + block;
    if (!slim) {
        ReadBlock(r, c, 4, z);
        return true;
    }
    r.Seek(kHeaderSize + block);
    char version2 = 0;
    Counts c2{};
    if (!ReadHeader(r, version2, c2) || !r.Has(BlockSize(c2, 8)))
        return false;
    ReadBlock(r, c2, 8, z);
    ClampTo32(z);
    return true;
}

// Lowest-numbered standard and DST types and the DST delta.
void ClassifyTypes(tzd_zonedata* z)
{
    int32_t high = INT32_MIN, low = INT32_MAX;
    // Counting down lets the lowest-numbered type of each kind write last. With 3600 standard as
    // type 0 and 7200 DST as type 1, high ends at 7200, low at 3600 and the delta is 3600. If a
    // kind is absent, its first-type field keeps the zero from calloc.
    for (int i = z->typecnt - 1; i >= 0; --i) {
        const tzd_typedata& t = z->types[i];
        if (t.utoff > high)
            high = t.utoff;
        if (t.utoff < low)
            low = t.utoff;
        if (t.flags & TZD_TYPE_DST) {
            high = t.utoff;
            z->firstdst = static_cast<uint8_t>(i);
        } else {
            low = t.utoff;
            z->firststd = static_cast<uint8_t>(i);
        }
    }
    // Unsigned subtraction, since extreme offsets from a file could overflow a signed one.
    z->dstdelta = static_cast<int32_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low));
}

// Fills the index of transitions before each bucket start when the times
// are in order; nullptr when they are not (the plain search handles those).
uint16_t* BuildIndex(const tzd_zonedata* z, uint16_t* index)
{
    if (!std::is_sorted(z->transtimes, z->transtimes + z->timecnt))
        return nullptr;
    for (size_t b = 0; b <= zonaril::kBuckets; ++b) {
        // 64-bit because start - 1 for bucket 0 lies below INT32_MIN. The loop includes kBuckets
        // itself, so the last bucket has an end as well as a start.
        int64_t start = static_cast<int64_t>(b << zonaril::kBucketShift) + INT32_MIN;
        index[b] = static_cast<uint16_t>(zonaril::CountUpTo(z->transtimes, z->timecnt, start - 1));
    }
    return index;
}

// Must add up to exactly what Build steps through. One type, the 4 characters of "UTC" with its
// zero, and the name "UTC" need 8 + 5 + 4 = 17 bytes; transitions and leap seconds add their
// tables only when present.
size_t BlockBytes(const RawZone& r, size_t nameLen)
{
    size_t n = 8 * r.types.size() + r.chars.size() + 1 + nameLen + 1;
    if (!r.times.empty())
        n += 5 * r.times.size() + 4 + 2 * (zonaril::kBuckets + 1);
    if (!r.leapTimes.empty())
        n += 12 * r.leapTimes.size() + 12;
    return n;
}

tzd_zonedata* Build(const RawZone& r, const char* name)
{
    size_t nameLen = std::strlen(name);
    tzd_zonedata* z = static_cast<tzd_zonedata*>(std::calloc(1, sizeof(tzd_zonedata)));
    if (!z)
        return nullptr;
    // Zeroed memory supplies the terminators after the characters and the name, which Build never
    // writes.
    auto* block = static_cast<unsigned char*>(std::calloc(1, BlockBytes(r, nameLen)));
    if (!block) {
        std::free(z);
        return nullptr;
    }
    z->data = block;
    z->typecnt = static_cast<uint8_t>(r.types.size());
    z->timecnt = static_cast<uint16_t>(r.times.size());
    z->leapcnt = static_cast<uint16_t>(r.leapTimes.size());
    z->charcnt = static_cast<uint8_t>(r.chars.size());

    // Tables of 4-byte fields come first, then the 2-byte index, then single bytes, which keeps
    // each aligned without padding. The steps of 8 and 12 rely on the sizes of tzd_typedata and
    // tzd_leapdata.
    unsigned char* p = block;
    z->types = reinterpret_cast<tzd_typedata*>(p);
    for (size_t i = 0; i < r.types.size(); ++i) {
        tzd_typedata& t = z->types[i];
        t.utoff = r.types[i].utoff;
        t.abbrind = r.types[i].abbrind;
        t.flags = r.types[i].isdst ? TZD_TYPE_DST : 0;
        if (!r.isstd.empty() && r.isstd[i])
            t.flags |= TZD_TYPE_STD_IND;
        if (!r.isut.empty() && r.isut[i])
            t.flags |= TZD_TYPE_UT_IND;
    }
    p += 8 * r.types.size();
    if (z->leapcnt) {
        auto* l = reinterpret_cast<tzd_leapdata*>(p);
        // A sentinel with correction 0 sits before leaps[0], so l[i] is the entry preceding
        // leaps[i], even for the first. The middle field is the time less the earlier correction:
        // 915148821 after 21 leap seconds gives 915148800.
        l[0] = {INT32_MIN, INT32_MIN, 0};
        z->leaps = l + 1;
        for (size_t i = 0; i < r.leapTimes.size(); ++i) {
            int32_t t = static_cast<int32_t>(r.leapTimes[i]);
            int32_t prev = l[i].corr;
            z->leaps[i] = {t, static_cast<int32_t>(static_cast<uint32_t>(t) - static_cast<uint32_t>(prev)),
                           r.leapCorr[i]};
        }
        p += 12 * (r.leapTimes.size() + 1);
    }
    // Needs the finished types, and must precede the transitions because firststd fills the
    // padding there.
    ClassifyTypes(z);
    if (z->timecnt) {
        z->transtimes = reinterpret_cast<int32_t*>(p);
        for (size_t i = 0; i < r.times.size(); ++i)
            z->transtimes[i] = static_cast<int32_t>(r.times[i]);
        p += 4 * r.times.size();
        z->index = BuildIndex(z, reinterpret_cast<uint16_t*>(p));
        // The index's room is skipped even when BuildIndex returned nullptr, as BlockBytes has
        // counted it.
        p += 2 * (zonaril::kBuckets + 1);
        // Two spare entries on each side make transtypes[-1] and transtypes[timecnt] valid: before
        // the first transition the first standard type applies, past the end the last type
        // repeats.
        z->transtypes = p + 2;
        p[0] = p[1] = z->firststd;
        std::memcpy(z->transtypes, r.idx.data(), r.idx.size());
        z->transtypes[z->timecnt] = z->transtypes[z->timecnt + 1] = r.idx.back();
        p += r.times.size() + 4;
    }
    z->chars = reinterpret_cast<char*>(p);
    std::memcpy(p, r.chars.data(), r.chars.size());
    p += r.chars.size() + 1;
    z->name = reinterpret_cast<char*>(p);
    std::memcpy(p, name, nameLen);
    return z;
}

} // namespace

namespace zonaril {

// Returns nullptr for a null name, malformed data or failed allocation. Everything is copied, so
// bytes and name need not outlive the call; the result is released with FreeZone.
tzd_zonedata* ParseZone(const unsigned char* bytes, size_t size, const char* name)
{
    RawZone raw;
    if (!name || !ReadRaw(bytes, size, raw) || !IndicesSound(raw))
        return nullptr;
    return Build(raw, name);
}

void FreeZone(tzd_zonedata* zone)
{
    if (!zone)
        return;
    // The tables, characters and name all point into data, so these two calls release the whole
    // zone.
    std::free(zone->data);
    std::free(zone);
}

bool IsSafeZoneName(std::string_view name)
{
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
        return false;
    size_t start = 0;
    // The <= lets the empty part after a trailing slash be looked at too. Only whole parts are
    // compared, so "a..b" passes while "a/../b" does not.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace zonaril
