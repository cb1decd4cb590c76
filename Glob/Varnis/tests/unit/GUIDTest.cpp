/*
 * Checks that GUIDs survive the way to text and back, that reading copes with cut or malformed
 * text, and that new GUIDs and comparisons behave. The example GUID and its text are two forms of
 * the same value and serve as the reference for most cases.
 */
#include "Varnis/GUID.h"

#include <gtest/gtest.h>

#include <set>

namespace {

const GUID kExample{0x0A1B2C3D, 0x4E5F, 0x6A7B, {0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3}};
const char* const kExampleText = "0A1B2C3D-4E5F-6a7b-8C9D-AEBFC0D1E2F3";

TEST(GUIDTest, TextFormHasTheThirdGroupInLowerCase)
{
    EXPECT_EQ(GUIDToString(kExample), kExampleText);
    EXPECT_EQ(GUIDToString(GetNullGUID()), "00000000-0000-0000-0000-000000000000");
    // The second and third groups hold the same number, so only the position can decide which is
    // written in lower case.
    const GUID high{0xFFFFFFFF, 0xABCD, 0xABCD, {0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD}};
    EXPECT_EQ(GUIDToString(high), "FFFFFFFF-ABCD-abcd-ABCD-EFABCDEFABCD");
}

struct ReadCase {
    std::string text;
    GUID expected;
};

TEST(GUIDTest, ReadingTable)
{
    const GUID null = GetNullGUID();
    // The first 26 characters end after "AE", the third byte of Data4; the bytes not reached stay
    // zero.
    GUID partial = kExample;
    for (int i = 3; i < 8; ++i)
        partial.Data4[i] = 0;
    // The G ends the digits of Data1's lower half, so "2C3G" reads as 0x02C3, while the upper half
    // and the later groups are still read in full.
    GUID stopsAtG = kExample;
    stopsAtG.Data1 = 0x0A1B02C3;
    // Either case is read and text after a complete GUID is ignored, but a leading brace, a
    // missing first dash or a text ending before the last group gives the null GUID.
    const ReadCase cases[] = {
        {kExampleText, kExample},
        {"0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3", kExample},
        {"0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3", kExample},
        {std::string(kExampleText) + ".Read", kExample},
        {std::string("{") + kExampleText + "}", null},
        {std::string(kExampleText).substr(0, 23), null},
        {std::string(kExampleText).substr(0, 26), partial},
        {"0A1B2C3G-4E5F-6a7b-8C9D-AEBFC0D1E2F3", stopsAtG},
        {"", null},
        {"0A1B2C3D 4E5F-6a7b-8C9D-AEBFC0D1E2F3", null},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringToGUID(c.text), c.expected) << "text: " << c.text;
}

TEST(GUIDTest, RoundTripOfNewGUIDs)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        GUID g = CreateGUID();
        ASSERT_NE(g, GetNullGUID());
        std::string text = GUIDToString(g);
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(StringToGUID(text), g) << text;
        EXPECT_TRUE(seen.insert(text).second) << "repeated " << text;
    }
}

TEST(GUIDTest, EqualityIsByteWise)
{
    GUID copy = kExample;
    EXPECT_TRUE(copy == kExample);
    EXPECT_FALSE(copy != kExample);
    for (int byte = 0; byte < 16; ++byte) {
        GUID other = kExample;
        // Flips one bit in each of the 16 bytes in turn, so a comparison that skips a field fails.
        reinterpret_cast<uint8_t*>(&other)[byte] ^= 0x01;
        EXPECT_NE(other, kExample) << "byte " << byte;
    }
}

} // namespace
