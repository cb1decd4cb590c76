// Number conversions in the C locale.
#include "Util/CNumbers.h"

#include <cstdio>
#include <cstdlib>

namespace cnum {
namespace {

locale_t CLocale()
{
    // Made once, on the first call, and kept for the rest of the program; on failure it stays null
    // and Strtod falls back to the current locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
}

} // namespace

CLocaleScope::CLocaleScope() : previous_(CLocale() ? uselocale(CLocale()) : locale_t{}) {}

CLocaleScope::~CLocaleScope()
{
    if (previous_)
        uselocale(previous_);
}

double Strtod(const char* text, char** end)
{
    const locale_t c = CLocale();
    return c ? strtod_l(text, end, c) : std::strtod(text, end);
}

std::string VFormat(const char* format, va_list args)
{
    CLocaleScope c;
    va_list again;
    // The measuring pass uses up args, so the writing pass needs a copy of its own.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (n > 0) {
        // One character more for the terminating null: "abc" takes 4, then is cut back to 3.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

} // namespace cnum
