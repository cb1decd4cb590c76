/*
 * Reads date, time and number conventions from the environment and keeps one shared, read-only set
 * of them. CurrentLocale() builds the set on first use and hands out a shared pointer to it.
 * SetTimeExLocale() prepares a complete new set and swaps the pointer under the same lock, so
 * whoever holds the old set can go on using it unchanged.
 */
#include "time/TimeLocale.h"

#include <langinfo.h>
#include <mutex>

namespace timeex {
namespace {

std::mutex g_lock;
std::shared_ptr<const TimeLocale> g_current;

// A locale of the environment for `mask`, else the C locale.
std::shared_ptr<LocaleHandle> OpenEnvLocale(int mask)
{
    locale_t h = newlocale(mask, "", locale_t{});
    if (!h)
        h = newlocale(mask, "C", locale_t{});
    return std::make_shared<LocaleHandle>(h);
}

std::string Info(nl_item item, const LocaleHandle& loc)
{
    // Opening can fail even for the C locale. The item then reads as empty, and the defaults of
    // the callers apply.
    if (!loc.Get())
        return {};
    const char* s = nl_langinfo_l(item, loc.Get());
    return s ? s : "";
}

std::string CheckedDecimal(const std::string& sep)
{
    // A separator that is empty or longer than four bytes is replaced by a point.
    return sep.empty() || sep.size() > 4 ? std::string(".") : sep;
}

std::shared_ptr<const TimeLocale> ReadEnvironment()
{
    auto loc = std::make_shared<TimeLocale>();
    auto numeric = OpenEnvLocale(LC_NUMERIC_MASK);
    loc->time = OpenEnvLocale(LC_TIME_MASK);
    loc->conv.decimalSep = CheckedDecimal(Info(RADIXCHAR, *numeric));
    loc->conv.dateFormat = Info(D_FMT, *loc->time);
    loc->conv.timeFormat = Info(T_FMT, *loc->time);
    if (loc->conv.dateFormat.empty())
        loc->conv.dateFormat = "%m/%d/%y";
    if (loc->conv.timeFormat.empty())
        loc->conv.timeFormat = "%H:%M:%S";
    loc->am = Info(AM_STR, *loc->time);
    loc->pm = Info(PM_STR, *loc->time);
    for (int i = 0; i < 12; ++i) {
        // Relies on the month items being numbered one after the other.
        loc->months[i] = Info(static_cast<nl_item>(MON_1 + i), *loc->time);
        loc->abMonths[i] = Info(static_cast<nl_item>(ABMON_1 + i), *loc->time);
    }
    return loc;
}

} // namespace

std::shared_ptr<const TimeLocale> CurrentLocale()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_current)
        g_current = ReadEnvironment();
    return g_current;
}

} // namespace timeex

CTimeExLocale GetTimeExLocale()
{
    return timeex::CurrentLocale()->conv;
}

void SetTimeExLocale(const CTimeExLocale* conv)
{
    using namespace timeex;
    std::shared_ptr<const TimeLocale> next;
    if (conv) {
        // Starts from a copy of the current set, so the month names, AM/PM texts and time handle
        // stay; just the conventions are replaced.
        auto loc = std::make_shared<TimeLocale>(*CurrentLocale());
        loc->conv = *conv;
        loc->conv.decimalSep = CheckedDecimal(conv->decimalSep);
        next = loc;
    } else {
        next = ReadEnvironment();
    }
    // Locked only now, because CurrentLocale() above takes the same mutex, which a thread cannot
    // lock twice.
    std::lock_guard<std::mutex> guard(g_lock);
    g_current = next;
}
