// CTimeEx: fixed and locale-dependent texts.
#include "Util/TimeEx.h"
#include "time/TimeLocale.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// strftime_l into a growing buffer.
std::string StrFTime(const std::string& format, const tm& f, locale_t loc)
{
    if (format.empty())
        return {};
    // strftime returns 0 both for a buffer that is too small and for an empty result, so a 0 can
    // only be answered with a larger try: 128, 512, 2048, 8192, 32768 bytes, then it gives up.
    for (size_t size = 128; size <= 65536; size *= 4) {
        std::vector<char> buf(size);
        size_t n = loc ? strftime_l(buf.data(), buf.size(), format.c_str(), &f, loc)
                       : strftime(buf.data(), buf.size(), format.c_str(), &f);
        if (n > 0)
            return std::string(buf.data(), n);
    }
    return {};  // too long, or formats to nothing
}

// `text` as literal strftime input.
std::string EscapePercent(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

// Position behind the first "%S" conversion (not "%%S"), or npos.
size_t AfterFirstSeconds(const std::string& format)
{
    // "%H:%M:%S" gives 8. Conversions are passed over in pairs, so the second '%' of "%%S" is not
    // taken for the start of "%S".
    for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        if (format[i + 1] == 'S')
            return i + 2;
        ++i;  // skip the converted character ("%%", "%H" ...)
    }
    return std::string::npos;
}

} // namespace

CTimeEx::operator std::string() const
{
    tm f = *this;
    char ms[8] = "";
    // The fraction appears only when it is not zero, so the length of the text varies: it ends in
    // "05" or in "05.007".
    if (m_MSec != 0)
        std::snprintf(ms, sizeof ms, ".%03i", int{m_MSec});
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04i %02i %02i %02i:%02i:%02i%s", f.tm_year + 1900,
                  f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec, ms);
    return buf;
}

std::string CTimeEx::FormatStd(bool withMSec) const
{
    tm f = *this;
    char ms[8] = "";
    // Here the caller decides, and a zero is written out as ",000".
    if (withMSec)
        std::snprintf(ms, sizeof ms, ",%03i", int{m_MSec});
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02i.%02i.%04i %02i:%02i:%02i%s", f.tm_mday, f.tm_mon + 1,
                  f.tm_year + 1900, f.tm_hour, f.tm_min, f.tm_sec, ms);
    return buf;
}

std::string CTimeEx::FormatMSec() const
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", int{m_MSec});
    return timeex::CurrentLocale()->conv.decimalSep + buf;
}

std::string CTimeEx::Format(uint32_t flags, uint32_t /*lcid*/, bool withMSec) const
{
    // Holding the pointer keeps these conventions and their locale handle alive while formatting,
    // even if SetTimeExLocale() installs others meanwhile.
    auto loc = timeex::CurrentLocale();
    std::string format;
    // With both flags set, the time alone is given.
    if (flags & VarTimeValueOnly)
        format = loc->conv.timeFormat;
    else if (flags & VarDateValueOnly)
        format = loc->conv.dateFormat;
    else
        format = loc->conv.dateFormat + " " + loc->conv.timeFormat;
    std::string text = StrFTime(format, *this, loc->time->Get());
    if (withMSec)
        text += FormatMSec();
    return text;
}

std::string CTimeEx::Format(const char* format, bool withMSec) const
{
    if (!format)
        return {};
    auto loc = timeex::CurrentLocale();
    std::string fmt = format;
    // Without a plain "%S" there is no place for the milliseconds, so "%T" ignores withMSec.
    size_t at = withMSec ? AfterFirstSeconds(fmt) : std::string::npos;
    // The separator can be set by the program and may hold a '%', which strftime would otherwise
    // read as a conversion.
    if (at != std::string::npos)
        fmt.insert(at, EscapePercent(FormatMSec()));
    return StrFTime(fmt, *this, loc->time->Get());
}
