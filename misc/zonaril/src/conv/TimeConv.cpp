// UTC to local time and back, zone information and period alignment.
#include "zonaril/TimeConv.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "cal/CalendarImpl.h"
#include "conv/ZoneTypes.h"

namespace {

using zonaril::IsDst;

constexpr int32_t kDay = 86400;
// INT32_MAX seconds end within day 24855, so this leaves a day of margin for local times that the
// zone offset brings back into range.
constexpr int32_t kMaxDays = 24856;

// Keeps the low 32 bits, so a sum that runs past INT32_MAX comes out negative; tzd_maketime
// detects overflow by that sign.
int32_t Wrap(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// Rounds towards minus infinity where plain division truncates: -1 / 86400 gives -1, not 0. b must
// not be zero.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t FloorMod(int64_t a, int64_t b)
{
    return a - FloorDiv(a, b) * b;
}

// Packs the offset as 24-bit two's complement with the DST flag in bit 24: -18000 with DST becomes
// 0x1FFB9B0.
uint32_t OffsetWord(const tzd_zonedata* z, int type)
{
    const tzd_typedata& t = z->types[type];
    return (static_cast<uint32_t>(t.utoff) & 0xFFFFFFu) | (IsDst(z, type) ? 0x1000000u : 0u);
}

const char* Abbr(const tzd_zonedata* z, int type)
{
    return z->chars + z->types[type].abbrind;
}

int Wish(int w)
{
    return w < 0 ? -1 : (w > 0 ? 1 : 0);
}

// True when b inserts the second directly after the one a inserts, as in a double leap second.
bool IsRun(const tzd_leapdata& a, const tzd_leapdata& b)
{
    return int64_t{b.time} == int64_t{a.time} + 1 && int64_t{b.corr} == int64_t{a.corr} + 1;
}

int LeapWanted(const tzd_timedata* td)
{
    int field = TZD_GETLEAP(td->flags);
    int sec = td->dt.time.sec;
    // With field -1 the seconds value decides: 60 asks for the first inserted second, 61 for the
    // second. An explicit field counts only when the seconds agree with it.
    if (field == -1)
        return (sec == 60 || sec == 61) ? sec - 59 : 0;
    if (field == 1)
        return sec == 60 ? 1 : 0;
    if (field == 2)
        return sec == 61 ? 2 : 0;
    return 0;
}

// Last leap record whose key is <= t, -1 when there is none.
template <typename Key>
int LastLeap(const tzd_zonedata* z, int64_t t, Key key)
{
    // Halves [lo, hi) until lo is the first record with a key above t; the records must ascend by
    // the key used.
    int lo = 0, hi = z->leapcnt;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (key(z->leaps[mid]) <= t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

int32_t LocalOffsetOfLastType(const tzd_zonedata* z)
{
    int type = z->timecnt ? z->transtypes[z->timecnt - 1] : z->firststd;
    return z->types[type].utoff;
}

} // namespace

extern "C" {

// The correction to subtract from a count that includes leap seconds. If secs is itself an
// inserted second, *leapno receives its position in the run, 1 for the first; otherwise it is 0.
int32_t tzd_unaccountls(const tzd_zonedata* z, const int32_t* secs, int* leapno)
{
    if (leapno)
        *leapno = 0;
    if (!z || !secs || z->leapcnt == 0)
        return 0;
    int32_t t = *secs;
    int i = LastLeap(z, t, [](const tzd_leapdata& l) { return l.time; });
    if (i < 0)
        return 0;
    const tzd_leapdata* l = z->leaps;
    if (leapno && t == l[i].time && l[i].corr > l[i - 1].corr) {
        int n = 1;
        for (int j = i; j > 0 && IsRun(l[j - 1], l[j]); --j)
            ++n;
        *leapno = n;
    }
    return l[i].corr;
}

// The reverse direction: secs counts no leap seconds and the result is added to it. On input
// *leapno says which inserted second is wanted; it is cleared when the records don't bear that
// out.
int32_t tzd_accountls(const tzd_zonedata* z, const int32_t* secs, int* leapno)
{
    if (!z || !secs || z->leapcnt == 0)
        return 0;
    int64_t t = *secs;
    int i = LastLeap(z, t, [](const tzd_leapdata& l) { return l.tless; });
    if (i < 0)
        return 0;
    const tzd_leapdata* l = z->leaps;
    // Records of one run are treated as a single step, from the correction before record a to that
    // of record b.
    int a = i, b = i;
    while (a > 0 && IsRun(l[a - 1], l[a]))
        --a;
    while (b + 1 < z->leapcnt && IsRun(l[b], l[b + 1]))
        ++b;
    int32_t c0 = l[a - 1].corr;
    int h = leapno ? *leapno : 0;
    // A reading of :60 has the same count as the next minute's :00, so only h tells them apart.
    // For h = 1, t must equal l[a].time - c0, and returning c0 then lands on the inserted second;
    // without the wish the full correction of the run applies.
    if (h > 0 && int64_t{h} <= int64_t{l[b].corr} - c0 && t - h + 1 == int64_t{l[a].time} - c0)
        return c0;
    if (leapno)
        *leapno = 0;
    return l[b].corr;
}

int tzd_localtime(tzd_timedata* td, const tzd_zonedata* z, const int32_t* utc)
{
    if (!td || !z || !utc)
        return -1;
    int32_t t = *utc;
    int type = zonaril::UtcType(z, t, -1);
    int n = 0;
    int32_t c = z->leapcnt ? tzd_unaccountls(z, &t, &n) : 0;
    std::memset(td, 0, sizeof *td);
    zonaril::cal::SplitUnixSecs(&td->dt, int64_t{t} + z->types[type].utoff - c);
    // The correction already includes the inserted second, so the split yields :59 again; adding n
    // makes it :60, or :61 for the second of a run.
    td->dt.time.sec = static_cast<int16_t>(td->dt.time.sec + n);
    td->flags = TZD_SETDST(TZD_SETLEAP(0, n), IsDst(z, type) ? 1 : 0);
    td->abbr = Abbr(z, type);
    td->offword = OffsetWord(z, type);
    return 0;
}

int tzd_maketime(int32_t* utc, const tzd_zonedata* z, const tzd_timedata* td)
{
    if (!utc || !td)
        return -1;
    int32_t d = cal_JDayToUnixDay(cal_GDateToJDay(&td->dt.date));
    int32_t s = cal_MergeTimeToSecs(&td->dt.time);
    // Moves whole days out of the seconds, so a time of 24:00:00 counts as midnight of the next
    // day.
    d += lfdiv_normdiv(&s, kDay);
    int32_t t = Wrap(int64_t{d} * kDay + s);
    if (d > kMaxDays || d < -kMaxDays) {
        *utc = d > 0 ? INT32_MAX : INT32_MIN;
        return -1;
    }
    // A late date with a negative t has passed INT32_MAX, yet the offset may bring it back. At
    // offset 3600, local 2147487247 wraps to -2147480049, and subtracting 3600 wraps it to
    // 2147483647, which is valid. If the result isn't positive, the time is out of range.
    if (d > 1 && t < 0) {
        int32_t u = z ? Wrap(int64_t{t} - LocalOffsetOfLastType(z) +
                             (z->leapcnt ? z->leaps[z->leapcnt - 1].corr : 0))
                      : 0;
        *utc = u > 0 ? u : INT32_MAX;
        return u > 0 ? 0 : -1;
    }
    // The mirror case below INT32_MIN, using the first standard type's offset.
    if (d < -1 && t > 0) {
        int32_t u = z ? Wrap(int64_t{t} - z->types[z->firststd].utoff) : 0;
        *utc = u < 0 ? u : INT32_MIN;
        return u < 0 ? 0 : -1;
    }
    if (!z) {
        *utc = t;
        return 0;
    }
    int type = zonaril::LocalType(z, t, Wish(TZD_GETDST(td->flags)));
    // The local time is skipped or repeated and the flags express no DST wish.
    if (type < 0) {
        *utc = 0;
        return -1;
    }
    // The type's offset gives a count without leap seconds, which is what tzd_accountls expects.
    int32_t u = Wrap(int64_t{t} - z->types[type].utoff);
    int h = LeapWanted(td);
    *utc = Wrap(int64_t{u} + tzd_accountls(z, &u, &h));
    return 0;
}

int tzd_localinfo(tzd_infodata* info, const tzd_zonedata* z, const int32_t* utc, int dstwish)
{
    if (!info)
        return -1;
    std::memset(info, 0, sizeof *info);
    // Without a zone or an instant the zeroed info is a successful answer, which
    // tzd_periodicextend relies on for a null zone; tzd_makeinfo returns -1 instead.
    if (!z || !utc)
        return 0;
    int type = zonaril::UtcType(z, *utc, Wish(dstwish));
    if (z->leapcnt) {
        int n = 0;
        // Stored negated, because going from UTC to local time removes the correction.
        info->leapcorr = Wrap(-int64_t{tzd_unaccountls(z, utc, &n)});
        info->leapno = static_cast<uint32_t>(n);
    }
    info->abbr = Abbr(z, type);
    info->offword = OffsetWord(z, type);
    return 0;
}

int tzd_makeinfo(tzd_infodata* info, const tzd_zonedata* z, const int32_t* local, int dstwish,
                 int leapwanted)
{
    if (!info)
        return -1;
    std::memset(info, 0, sizeof *info);
    if (!z || !local)
        return -1;
    int type = zonaril::LocalType(z, *local, Wish(dstwish));
    // The leap fields are filled before the type is checked, so they are set even when a gap or
    // overlap makes the call return -1.
    if (z->leapcnt) {
        int h = leapwanted;
        info->leapcorr = tzd_accountls(z, local, &h);
        info->leapno = static_cast<uint32_t>(h);
    }
    if (type < 0)
        return -1;
    info->abbr = Abbr(z, type);
    info->offword = OffsetWord(z, type);
    return 0;
}

// Finds the last local time strictly before secs + |shift| that lies |phase| seconds into a
// period, and returns it as UTC. The signs of phase, period and shift are ignored, and |phase|
// should be less than |period|.
int tzd_periodicextend(int32_t* result, const tzd_zonedata* z, const int32_t* secs,
                       const int32_t* phase, int dstwish, int32_t period, int32_t shift)
{
    if (!result || !secs || !phase || period == 0)
        return -1;
    const int64_t a = std::llabs(*phase), p = std::llabs(period), r = std::llabs(shift);
    tzd_infodata info;
    if (tzd_localinfo(&info, z, secs, dstwish) != 0)
        return -1;
    int64_t x = int64_t{info.leapcorr} - TZD_OFFSET(info.offword) + *secs + r;
    int64_t m = FloorMod(x, p);
    // For a daily period and phase 21600 (06:00), 10:00 gives 06:00 the same day, while 05:00 and
    // exactly 06:00 both give 06:00 the day before.
    x = x - m + a;
    if (a >= m)
        x -= p;
    // The aligned time may lie across a DST change, so its own offset is looked up. A delta that
    // is a multiple of the period, such as 3600 with hourly periods, leaves the alignment intact
    // and needs no second look.
    if (dstwish < 0 && z && FloorMod(z->dstdelta, p) != 0) {
        int32_t local = Wrap(x);
        if (tzd_makeinfo(&info, z, &local, dstwish, 0) != 0)
            return -1;
    }
    *result = Wrap(TZD_OFFSET(info.offword) - int64_t{info.leapcorr} + x);
    return 0;
}

} // extern "C"
