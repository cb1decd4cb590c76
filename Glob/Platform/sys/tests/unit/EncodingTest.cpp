/*
 * Converts text between single-byte Windows code pages and UTF-8 and compares exact bytes in both
 * directions. Valid text must survive the round trip, while input that cannot be converted must
 * become a question mark without stopping the conversion.
 */
#include "platform/sys/Encoding.h"

#include <gtest/gtest.h>

using sys::Codepage;

TEST(Encoding, CodePagesToUtf8AndBack)
{
    struct Case {
        Codepage cp;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {Codepage::Windows1252, "Ger\xe4t \x80 \x84x\x93", "Ger\xc3\xa4t \xe2\x82\xac \xe2\x80\x9ex\xe2\x80\x9c"},
        {Codepage::Windows1250, "\xe1rv\xedzt\xfbr\xf5", "\xc3\xa1rv\xc3\xadzt\xc5\xb1r\xc5\x91"},
        {Codepage::Windows1252, "plain ASCII", "plain ASCII"},
        {Codepage::Windows1252, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sys::ToUtf8(c.bytes, c.cp), c.utf8);
        EXPECT_EQ(sys::FromUtf8(c.utf8, c.cp), c.bytes);
    }
}

TEST(Encoding, NothingIsLostOrLoops)
{
    // 0x81 is undefined in Windows-1252: it comes through as U+0081.
    EXPECT_EQ(sys::ToUtf8("a\x81" "b", Codepage::Windows1252), "a\xc2\x81" "b");
    // A character the code page lacks, a broken sequence, a cut sequence.
    EXPECT_EQ(sys::FromUtf8("x\xe2\x98\x83y", Codepage::Windows1252), "x?y");
    // Only the bad byte is replaced; the y after it is kept.
    EXPECT_EQ(sys::FromUtf8("x\xff" "y", Codepage::Windows1252), "x?y");
    EXPECT_EQ(sys::FromUtf8("x\xc3", Codepage::Windows1252), "x?");
    // Each byte becomes two in UTF-8 (0xE4 to C3 A4), so 5000 bytes grow to 10000 and shrink back.
    std::string big(5000, '\xe4');
    EXPECT_EQ(sys::FromUtf8(sys::ToUtf8(big, Codepage::Windows1252), Codepage::Windows1252), big);
}
