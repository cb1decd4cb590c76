/*
 * Converts text between UTF-8, Windows-1252 and CP850 through one iconv routine, which either
 * fails on a character the target lacks or puts '?' in its place, and leaves the output empty on
 * failure.
 */
#include "sibling/telquist/OemText.h"

#include <cerrno>
#include <iconv.h>

namespace TelquistInternas {

namespace {

// One conversion; `strict` stops at the first character the target lacks,
// otherwise it becomes '?'.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out, bool strict)
{
    out.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string buffer(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = buffer.data();
    size_t dstLeft = buffer.size();
    bool ok = true;
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1))
            continue;
        // iconv has moved src and dst up to the offending byte, so the loop can resume behind it.
        // One '?' replaces one byte, which equals one character for the single-byte CP850 input of
        // the non-strict caller.
        if ((errno != EILSEQ && errno != EINVAL) || strict) {
            ok = false;
            break;
        }
        *dst++ = '?';
        --dstLeft;
        ++src;
        --srcLeft;
    }
    iconv_close(cd);
    if (ok)
        out.assign(buffer.data(), static_cast<size_t>(dst - buffer.data()));
    return ok;
}

} // namespace

bool Utf8ToOem(std::string_view utf8, std::string& oem) { return Convert("CP850", "UTF-8", utf8, oem, true); }

bool AnsiToOem(std::string_view ansi, std::string& oem) { return Convert("CP850", "CP1252", ansi, oem, true); }

std::string OemToAnsi(std::string_view oem)
{
    std::string out;
    Convert("CP1252", "CP850", oem, out, false);
    return out;
}

} // namespace TelquistInternas
