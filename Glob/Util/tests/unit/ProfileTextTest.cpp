/*
 * Checks the reading of single lines and the search for a key in ini text held in memory. ReadLn
 * returns a trimmed line and reports how many characters it used, which the caller adds to its
 * position to reach the next line. Both functions are bounded by a length and not by a terminator.
 */
#include "Util/ProfileText.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ProfileText, ReadLnPassesOverLineEndsAndBlankLines)
{
    const char text[] = "a\r\n\r\nb";
    unsigned long used = 0;
    EXPECT_EQ(ReadLn(text, used, 6), "a");
    // One character for "a" plus two line ends of two characters make 5, so the blank line is
    // never returned by itself.
    EXPECT_EQ(used, 5u);
    EXPECT_EQ(ReadLn(text + used, used, 1), "b");
    EXPECT_EQ(used, 1u);

    const char withNul[] = "  x y \0z";
    EXPECT_EQ(ReadLn(withNul, used, 8), "x y");
    EXPECT_EQ(used, 7u); // the NUL is passed over and ends the passing
    EXPECT_EQ(ReadLn(withNul, used, 0), "");
    EXPECT_EQ(used, 0u);
}

TEST(ProfileText, FindsKeysOfTheFirstMatchingSection)
{
    // "[ 2 ]" is not section 2 because blanks inside the brackets count, and the second [2] must
    // not be reached.
    const std::string ini = "[1]\r\nUK=one\r\n[ 2 ]\r\nUK=spaced\r\n[2]\r\nUKX=1\r\n"
                            "  uk \t= \"abc\" \r\nGR='x'\r\nU.=dot\r\n[3]\r\nUK=three\r\n[2]\r\nFR=late\r\n";
    struct Case {
        const char* section;
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        {"2", "uk", true, "abc"},   // first match, blanks before "=", quotes gone
        {"2", "GR", true, "x"},
        {"2", "U.", true, "dot"},   // the key is literal text, not a pattern
        {"2", "U", false, ""},      // "UK" is not "U" followed by "="
        {"2", "FR", false, ""},     // only the first section [2] counts
        {"2", " UK ", true, "abc"}, // the key is trimmed
        {"1", "UK", true, "one"},
        {"3", "UK", true, "three"},
        {"4", "UK", false, ""},
        {"", "UK", false, ""},
        {"2", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        std::string value = "unchanged";
        EXPECT_EQ(FindProfileString(ini.data(), ini.size(), c.section, c.key, value), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
    std::string value;
    const std::string dotted = "[2]\r\nUX=1\r\n";
    // Read as a pattern, the dot would match the X and find this entry.
    EXPECT_FALSE(FindProfileString(dotted.data(), dotted.size(), "2", "U.", value));
}

TEST(ProfileText, LastLineWithoutLineEndAndEmptyValues)
{
    const std::string ini = "[7]\nGR=\nUK = ''\nFR=ende";
    std::string value;
    EXPECT_TRUE(FindProfileString(ini.data(), ini.size(), "7", "FR", value));
    EXPECT_EQ(value, "ende");
    EXPECT_TRUE(FindProfileString(ini.data(), ini.size(), "7", "UK", value));
    EXPECT_EQ(value, "");
    // The length 3 covers just the section line.
    EXPECT_FALSE(FindProfileString(ini.data(), 3, "7", "FR", value)); // cut short
}
