// The error texts of the device (component 4) in German and English.
#include "KorQDev/config/ModemConnectionCfg.h"
#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/connection/KorvalFile.h"
#include "Util/ErrText.h"
#include "command/CommandFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace kordev;

// A code without a text does not fail: GetErrText falls back to a generic line beginning with
// "Error #". The test therefore looks for that beginning, and then compares the two languages to
// find a text entered for only one of them or copied to both.
TEST(DeviceErrText, EveryCodeOfTheDeviceLibraryHasItsTexts)
{
    const uint32_t codes[] = {kProfibusStatus,
                              kBadTimeText,
                              0x40003, // PROFIBUS refusals, status bits 2, 4 and 3
                              0x40005,
                              0x40009,
                              kErrAnswerLength,
                              kErrAnswerKind,
                              kErrOtherAddress,
                              kErrOperationNotSupported,
                              kErrRecordLength,
                              kErrEndAnswer,
                              kLogonRefused,
                              kDialogCancelled,
                              CModemConnectionCfg::kErrOtherCall};
    // The code is streamed in hex, so a failure names the entry as it is written in the list.
    for (uint32_t code : codes) {
        std::string gr = GetErrText(code, LANGUAGE_GR);
        std::string uk = GetErrText(code, LANGUAGE_UK);
        EXPECT_EQ(gr.find("Error #"), std::string::npos) << std::hex << code << ": " << gr;
        EXPECT_EQ(uk.find("Error #"), std::string::npos) << std::hex << code << ": " << uk;
        EXPECT_NE(gr, uk) << std::hex << code << " has no text of its own in one language";
    }
    // The counter-check that the fallback looks as the loop assumes: 0x40001 splits into component
    // 4 in the high word and number 1 in the low word, and both appear in the line.
    EXPECT_EQ(GetErrText(0x40001, LANGUAGE_UK), "Error #1 in component >>KorvalQ<<.") << "no such code";
}

// 0x4000F is number 15 of component 4. One text covers two causes, the refused logon and the
// missing acknowledgement at the end of a transfer.
TEST(DeviceErrText, ARefusedLogonSaysSoInBothLanguages)
{
    // Read as Windows-1252.
    EXPECT_EQ(GetErrText(0x4000F, LANGUAGE_GR),
              "Das Gerät hat die Anmeldung abgelehnt (falsches Passwort?) oder das Ende der Dateiübertragung nicht "
              "bestätigt.");
    EXPECT_EQ(GetErrText(0x4000F, LANGUAGE_UK),
              "The device refused the logon (wrong password?) or did not acknowledge the end of the file transfer.");
}
