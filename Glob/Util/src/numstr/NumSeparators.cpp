// The decimal and thousands separators of the environment's locale.
#include "Util/NumString.h"

#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <optional>

namespace {

std::mutex g_lock;
std::optional<NumSeparators> g_seps;

// One character: one UTF-8 sequence (or one byte of another encoding).
bool IsOneChar(const std::string& s)
{
    if (s.empty())
        return false;
    auto lead = static_cast<unsigned char>(s[0]);
    // The lead byte tells the length: 0xE2 announces three bytes, so a three-byte space passes
    // while two plain letters do not.
    size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return s.size() == len || s.size() == 1;
}

NumSeparators Checked(const NumSeparators& raw)
{
    NumSeparators seps;
    if (IsOneChar(raw.decimal))
        seps.decimal = raw.decimal;
    if (IsOneChar(raw.thousands))
        seps.thousands = raw.thousands;
    return seps;
}

NumSeparators ReadEnvironment()
{
    NumSeparators raw;
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", locale_t{});
    if (!loc)
        return raw;
    const char* dec = nl_langinfo_l(RADIXCHAR, loc);
    const char* thou = nl_langinfo_l(THOUSEP, loc);
    // Copied before freelocale, since the pointers refer to data of loc.
    raw.decimal = dec ? dec : "";
    raw.thousands = thou ? thou : "";
    freelocale(loc);
    return Checked(raw);
}

} // namespace

NumSeparators CNumString::LocaleSeparators()
{
    // The environment is read at the first call and cached, so a later change in it goes unseen
    // until SetLocaleSeparators is called with null.
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_seps)
        g_seps = ReadEnvironment();
    return *g_seps;
}

void CNumString::SetLocaleSeparators(const NumSeparators* seps)
{
    // Worked out before the lock is taken, which is then held just for the assignment.
    NumSeparators next = seps ? Checked(*seps) : ReadEnvironment();
    std::lock_guard<std::mutex> guard(g_lock);
    g_seps = next;
}
