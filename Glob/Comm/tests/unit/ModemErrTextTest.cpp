// The error texts of the modem lines (component 12) in German and English.
#include "Util/ErrText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

TEST(ModemErrText, EveryCodeOfTheModemLinesHasItsTexts)
{
    // 0xC0006 and 0xC0007 are left out of the list on purpose: the former is used below to show
    // the fallback text.
    std::vector<uint32_t> codes = {0xC0000, 0xC0001, 0xC0002, 0xC0003, 0xC0004, 0xC0005,
                                   0xC0008, 0xC0009, 0xC000A, 0xC000B};
    for (uint32_t code = 0xC0064; code <= 0xC0073; ++code)
        codes.push_back(code); // line errors
    for (uint32_t code = 0xC00C8; code <= 0xC00CE; ++code)
        codes.push_back(code); // disconnect modes
    for (uint32_t code : codes) {
        std::string gr = GetErrText(code, LANGUAGE_GR);
        std::string uk = GetErrText(code, LANGUAGE_UK);
        // rfind with position 0 matches at the start only, so this asks whether the text begins
        // like the fallback for unknown codes.
        EXPECT_EQ(gr.rfind("Error #", 0), std::string::npos) << std::hex << code << ": " << gr;
        EXPECT_EQ(uk.rfind("Error #", 0), std::string::npos) << std::hex << code << ": " << uk;
        // Equal texts would mean that one language borrows the other's, which the fallback check
        // cannot notice.
        EXPECT_NE(gr, uk) << std::hex << code << " has no text of its own in one language";
    }
    // The fallback splits the code at bit 16: 0xC is component 12, shown by name, and 6 is the
    // number within it.
    EXPECT_EQ(GetErrText(0xC0006, LANGUAGE_UK), "Error #6 in component >>CommTAPI<<.") << "no such code";
    // Read as Windows-1252.
    EXPECT_EQ(GetErrText(0xC0009, LANGUAGE_GR), "Die Gegenstelle ist besetzt.");
    EXPECT_EQ(GetErrText(0xC00CA, LANGUAGE_UK), "Disconnected: the remote station does not answer.");
    EXPECT_EQ(GetErrText(0xC0004, LANGUAGE_GR), "Für den Modem-Port ist kein oder ein unbekannter Leitungsname angegeben.");
}
