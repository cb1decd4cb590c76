/*
 * Brings bytes of mixed encoding to UTF-8. SequenceAt measures the sequence at each position;
 * Utf8Text copies it whole or, at 0, converts a single byte and tries again at the next.
 */
#include "texts/Utf8Text.h"

#include "platform/sys/Encoding.h"

namespace varnis {

namespace {

// The length of the well-formed UTF-8 sequence at `at` (no overlong forms,
// no surrogates, nothing above U+10FFFF); 0 when there is none.
size_t SequenceAt(std::string_view text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // Checks the length first, so a sequence cut off at the end counts as none.
    const auto continuation = [&](size_t i, unsigned char low, unsigned char high) {
        return at + i < text.size() && byte(i) >= low && byte(i) <= high;
    };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1, 0x80, 0xBF) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // Below A0 after E0 the code would fit in two bytes; above 9F after ED surrogates begin.
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // Likewise, F0 needs 90 to reach U+10000, and F4 ends at 8F for U+10FFFF.
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

} // namespace

std::string Utf8Text(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = SequenceAt(bytes, at);
        if (n > 0) {
            text.append(bytes.substr(at, n));
            at += n;
        } else {
            // A lone E9 at the end of a word thus becomes "é".
            text += sys::ToUtf8(bytes.substr(at, 1), sys::Codepage::Windows1252);
            ++at;
        }
    }
    return text;
}

} // namespace varnis
