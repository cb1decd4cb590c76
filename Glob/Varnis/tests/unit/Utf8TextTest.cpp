// Where UTF-8 ends and Windows-1252 begins: well-formed sequences stay,
// every byte of a broken, overlong or surrogate sequence is read alone.
#include "texts/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Utf8TextTest, WellFormedUtf8StaysAndEveryOtherByteIsWindows1252)
{
    const struct {
        std::string given, expected;
    } cases[] = {
        {"", ""},
        {"ASCII only", "ASCII only"},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"}, // 2, 3 and 4 bytes
        {"\xE4", "\xC3\xA4"},                                                           // a lone 1252 letter
        {"\x80\x9F", "\xE2\x82\xAC\xC5\xB8"},                                           // euro, Y diaeresis
        {"\xC0\xAF", "\xC3\x80\xC2\xAF"},                     // overlong "/": two 1252 bytes
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},     // a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"}, // above U+10FFFF
        {"\xE2\x82", "\xC3\xA2\xE2\x80\x9A"},                 // cut short at the end
        {"\xE2\x82x", "\xC3\xA2\xE2\x80\x9Ax"},               // cut short in the middle
        {"\x81", "\xC2\x81"},                                 // undefined in 1252: the C1 control
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, varnis::Utf8Text(c.given)) << c.given;
}

} // namespace
