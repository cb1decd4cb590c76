// A small cache of converted blocks for repeated UTC to local conversions.
// An entry serves only the part of its block before the zone's next change,
// so that a transition inside a block never yields a stale reading.
#include <climits>

#include "conv/ZoneTypes.h"
#include "zonaril/TimeConv.h"

namespace {

// Upper limit for a block; also the length used when the zone's dstdelta gives none.
constexpr int64_t kMaxBlock = 86400;

uint32_t BlockLength(const tzd_zonedata* z)
{
    int64_t d = z->dstdelta;
    if (d <= 0 || d > kMaxBlock)
        return static_cast<uint32_t>(kMaxBlock); // no DST delta: a day per block
    return static_cast<uint32_t>(d);
}

// A linear walk from the head. Entries go back in at the head after each use, so repeated
// conversions in one block match at the first node. The cast needs node to be the first member of
// the entry.
tzd_fastconv_entry* Find(tzd_fastconv* fc, int32_t block)
{
    for (dlist_node* n = dlist_getat(&fc->entries, nullptr, 1); n; n = dlist_getat(&fc->entries, n, 1)) {
        auto* e = reinterpret_cast<tzd_fastconv_entry*>(n);
        if (e->block == block)
            return e;
    }
    return nullptr;
}

// Slots are handed out in array order until all are listed, so entry[count] is the next unused
// one. After that the tail is recycled, which is the entry unused for longest.
tzd_fastconv_entry* TakeEntry(tzd_fastconv* fc)
{
    if (fc->entries.count < TZD_FASTCONV_ENTRIES)
        return &fc->entry[fc->entries.count];
    return reinterpret_cast<tzd_fastconv_entry*>(dlist_removeat(&fc->entries, nullptr, -1));
}

void AddRest(tzd_timedata* td, int32_t r)
{
    td->dt.time.sec = static_cast<int16_t>(td->dt.time.sec + r % 60);
    r /= 60;
    if (r == 0)
        return;
    td->dt.time.min = static_cast<int16_t>(td->dt.time.min + r % 60);
    td->dt.time.hour = static_cast<int16_t>(td->dt.time.hour + (r / 60) % 24);
}

} // namespace

extern "C" {

int tzd_fastconv_init(tzd_fastconv* fc, tzd_zonedata* zone)
{
    if (!fc || !zone)
        return -1;
    fc->zone = tzd_dupzone(zone);
    dlist_init(&fc->entries);
    fc->blocklen = BlockLength(zone);
    return 0;
}

int tzd_fastconv_clear(tzd_fastconv* fc, tzd_zonedata* zone)
{
    if (!fc)
        return -1;
    // Listed readings belong to the old zone and block length, so they go before either changes.
    dlist_init(&fc->entries);
    if (zone) {
        tzd_zonedata* old = fc->zone;
        // The new reference is taken before the old one is released, so passing the zone already
        // held can't drop its count to zero.
        fc->zone = tzd_dupzone(zone);
        tzd_disposezone(old);
        fc->blocklen = BlockLength(zone);
    }
    return 0;
}

int tzd_fastconv_kill(tzd_fastconv* fc)
{
    if (!fc || !fc->zone)
        return -1;
    tzd_disposezone(fc->zone);
    // With zone null, a second kill and later conversions return -1.
    fc->zone = nullptr;
    dlist_init(&fc->entries);
    return 0;
}

int tzd_fastconv_localtime(tzd_timedata* td, tzd_fastconv* fc, const int32_t* utc)
{
    if (!td || !fc || !fc->zone || !utc)
        return -1;
    const int32_t len = static_cast<int32_t>(fc->blocklen);
    const int32_t t = *utc;
    const int32_t b = lfdiv(t, len);
    const int32_t r = lfmod(t, len);
    const int64_t start = int64_t{b} * len;
    tzd_fastconv_entry* e = Find(fc, b);
    if (e) {
        dlist_removeat(&fc->entries, &e->node, 0);
    } else {
        // The lowest block can start below the 32-bit range: with 3600-second blocks, block
        // -596524 starts at -2147486400. Its start can't be converted, so t is converted directly
        // and nothing is cached.
        if (start < INT32_MIN)
            return tzd_localtime(td, fc->zone, utc);
        e = TakeEntry(fc);
        int32_t s = static_cast<int32_t>(start);
        e->block = b;
        e->result = tzd_localtime(&e->td, fc->zone, &s);
        // The entry holds the reading at start and serves start <= t < validto. With a block from
        // 3600 and a transition at 5400, t = 5000 is the stored reading plus 1400 seconds, while t
        // = 6000 takes the full conversion below.
        e->validto = zonaril::NextChange(fc->zone, start);
    }
    dlist_insertat(&fc->entries, nullptr, 1, &e->node);
    if (t >= e->validto)
        return tzd_localtime(td, fc->zone, utc);
    *td = e->td;
    if (r != 0)
        AddRest(td, r);
    return e->result;
}

} // extern "C"
