// The error texts of the PROFIBUS ports (component 2) in German and English.
#include "Util/ErrText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Gathers the port error codes from several inclusive ranges, 99 in all, and looks each one up in
// both languages. A text fails if it begins with "Error #" or if German and English are the same,
// which would point to a missing translation. A few full sentences are then compared word for
// word. A new code has to be added to a range here, or nothing checks it.
TEST(ProfiBusErrText, EveryCodeOfThePortsHasItsTexts)
{
    std::vector<uint32_t> codes;
    for (uint32_t code = 0x20001; code <= 0x20019; ++code)
        codes.push_back(code); // master library results
    for (uint32_t code = 0x20100; code <= 0x20105; ++code)
        codes.push_back(code);
    for (uint32_t code : {0x20078u, 0x20200u, 0x20201u, 0x20202u})
        codes.push_back(code); // DP-V1
    for (uint32_t code = 0x20040; code <= 0x2006C; ++code)
        codes.push_back(code); // DP-V1 library results
    for (uint32_t code = 0x20082; code <= 0x20086; ++code)
        codes.push_back(code); // slave: application errors
    for (uint32_t code = 0x2008C; code <= 0x20095; ++code)
        codes.push_back(code); // slave: access errors
    for (uint32_t code = 0x200A0; code <= 0x200A3; ++code)
        codes.push_back(code); // slave: resource errors
    for (uint32_t code : codes) {
        std::string gr = GetErrText(code, LANGUAGE_GR);
        std::string uk = GetErrText(code, LANGUAGE_UK);
        // rfind with position 0 can match only at the very start, so npos means the text does not
        // begin with "Error #"; the same words further inside would pass.
        EXPECT_EQ(gr.rfind("Error #", 0), std::string::npos) << std::hex << code << ": " << gr;
        EXPECT_EQ(uk.rfind("Error #", 0), std::string::npos) << std::hex << code << ": " << uk;
        EXPECT_NE(gr, uk) << std::hex << code;
    }
    EXPECT_EQ(GetErrText(0x20104, LANGUAGE_UK), "Too much data for the PROFIBUS slave's output data.");
    EXPECT_EQ(GetErrText(0x20041, LANGUAGE_UK), "The PROFIBUS DP-V1 master library reports error 0x1001.");
    EXPECT_EQ(GetErrText(0x20092, LANGUAGE_UK), "The PROFIBUS DP-V1 slave reports an access error: access denied.");
    EXPECT_EQ(GetErrText(0x200A2, LANGUAGE_GR),
              "Der PROFIBUS-DP-V1-Slave meldet einen Ressourcenfehler: Ressource belegt.");
    // Read as Windows-1252.
    EXPECT_EQ(GetErrText(0x2008C, LANGUAGE_GR),
              "Der PROFIBUS-DP-V1-Slave meldet einen Zugriffsfehler: ungültiger Index.");
    // The comparison is byte by byte, so the umlaut depends on this file's encoding; saving it in
    // another one can break the match.
    EXPECT_EQ(GetErrText(0x20102, LANGUAGE_GR), "Ungültige Nummer der PROFIBUS-Masterkarte.");
}
