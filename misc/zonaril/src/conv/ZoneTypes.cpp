/*
 * Picks the time type in force at a local clock reading and finds how long a reading stays
 * predictable. A local time can't be looked up directly, so LocalType searches as if it were UTC
 * and then walks to the right transition by comparing clock readings on both sides of each change.
 * A DST wish settles skipped and repeated times through WithWish, which falls back on OtherType.
 * NextChange sets the limit up to which a cached conversion may be extended.
 */
#include "conv/ZoneTypes.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "zonaril/TimeConv.h"

namespace zonaril {
namespace {

int32_t LeapCorrection(const tzd_zonedata* z, int32_t t)
{
    return z->leapcnt ? tzd_unaccountls(z, &t, nullptr) : 0;
}

// Local clock readings just before and just after transition k.
std::pair<int64_t, int64_t> Window(const tzd_zonedata* z, int k)
{
    // Sentinels at the ends of the 32-bit range stand for the missing neighbours.
    if (k < 0)
        return {INT32_MIN, INT32_MIN};
    if (k >= z->timecnt)
        return {INT32_MAX, INT32_MAX};
    int64_t u = int64_t{z->transtimes[k]} - LeapCorrection(z, z->transtimes[k]);
    return {u + z->types[z->transtypes[k - 1]].utoff, u + z->types[z->transtypes[k]].utoff};
}

} // namespace

int OtherType(const tzd_zonedata* z, int i, bool dst)
{
    // All four candidates are read before any test, so transtypes must be readable at i - 1 and i
    // + 1 even at the ends of the table.
    const int cands[] = {z->transtypes[i - 1], z->transtypes[i + 1], z->firstdst, z->firststd};
    for (int c : cands)
        if (IsDst(z, c) == dst)
            return c;
    return z->firststd;
}

int LocalType(const tzd_zonedata* z, int32_t t, int wish)
{
    if (z->timecnt == 0)
        return 0;
    int i = FindTransition(z, t);
    auto a = Window(z, i);
    auto b = Window(z, i + 1);
    while (i >= 0 && t < std::min(a.first, a.second)) {
        b = a;
        a = Window(z, --i);
    }
    while (i < z->timecnt && t >= std::min(b.first, b.second)) {
        a = b;
        b = Window(z, ++i + 1);
    }
    if (wish >= 0)
        return WithWish(z, i, wish);
    // With offsets going from 3600 to 7200 at UTC 1000000, readings 1003600 to 1007199 never
    // occur; in the opposite change the same readings occur twice.
    if (a.first < a.second && t >= a.first && t < a.second)
        return -1; // the clocks went forward over t
    if (a.first > a.second && t >= a.second && t < a.first)
        return -1; // t happened twice
    return z->transtypes[i];
}

int64_t NextChange(const tzd_zonedata* z, int64_t start)
{
    int64_t next = INT64_MAX;
    int i = FindTransition(z, start) + 1;
    if (i < z->timecnt)
        next = z->transtimes[i];
    // A leap second at start itself counts, since its :60 reading can't be extended by adding
    // seconds. Stopping at the first match needs ascending records.
    for (int k = 0; k < z->leapcnt; ++k)
        if (z->leaps[k].time >= start) {
            next = std::min<int64_t>(next, z->leaps[k].time);
            break;
        }
    return next;
}

} // namespace zonaril
