// The error texts of the PEXILi card and port (component 16).
#include "Util/ErrText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Asks for the German and the English text of each listed code, requires that neither begins with
// "Error #" and that the two differ, then compares two texts word for word.
TEST(PexilErrText, EveryCodeOfTheCardAndPortHasItsTexts)
{
    for (uint32_t code : {0x100001u, 0x100002u, 0x100003u, 0x100004u, 0x100005u, 0x100006u, 0x100008u, 0x10000Au,
                          0x10000Bu, 0x10000Cu, 0x10000Eu}) {
        std::string gr = GetErrText(code, LANGUAGE_GR);
        std::string uk = GetErrText(code, LANGUAGE_UK);
        // Searching backwards from position 0 can match only at the very start, so "Error #"
        // further inside a text would not count.
        EXPECT_EQ(gr.rfind("Error #", 0), std::string::npos) << std::hex << code << ": " << gr;
        EXPECT_EQ(uk.rfind("Error #", 0), std::string::npos) << std::hex << code << ": " << uk;
        EXPECT_NE(gr, uk) << std::hex << code;
    }
    EXPECT_EQ(GetErrText(0x10000B, LANGUAGE_UK), "The PEXILi card did not finish a command in time.");
    // Read as Windows-1252.
    EXPECT_EQ(GetErrText(0x100006, LANGUAGE_GR), "Es werden höchstens vier PEXILi-Karten unterstützt.");
}
