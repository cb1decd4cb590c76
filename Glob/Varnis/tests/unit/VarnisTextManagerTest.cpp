/*
 * Checks the German texts that GetText gives for enumeration values and for whole channel
 * identifiers. A value with no text of its own is expected as a category word followed by the
 * value as eight hexadecimal digits in brackets. The fixture selects the language before each
 * test, so the expected strings don't depend on what ran earlier.
 */
#include "Varnis/texts/VarnisTextManager.h"

#include "Varnis/VarnisApp.h"

#include <gtest/gtest.h>

// The texts of the library's German built-in table.
class VarnisTextManager : public ::testing::Test {
protected:
    void SetUp() override { SetVarnisLanguage("de"); }
};

TEST_F(VarnisTextManager, CharacteristicTypes)
{
    // In the harmonic rows the low byte is expected as a decimal number of at least two digits:
    // 0x228 - 0x200 = 0x28, hence "40". A low byte of FF gives the text without a number.
    struct Case {
        uint32_t value;
        const char* text;
    } cases[] = {
        {0, "Undefiniert"},
        {1, "Spannung"},
        {20, "Kurzzeitflicker (Ast)"},
        {33, "Scheinarbeit (erw.)"},
        {34, "Messwerttyp [ 00000022 ]"},
        {0x100, "Oberschwingungspannung00"},
        {0x103, "Oberschwingungspannung03"},
        {0x1FF, "Oberschwingungsspannung"},
        {0x228, "Oberschwingungsstrom40"},
        {0x2FF, "Oberschwingungsstrom"},
        {0x300, "Messwerttyp [ 00000300 ]"},
        {0x8000, "Meldung"},
        {0x8001, "Setzen der Gerätezeit"},
        {0x8002, "Auslesen der Gerätedaten"},
        {0x8003, "Messwerttyp [ 00008003 ]"},
    };
    // A failing row is named by its value in decimal, so 0x228 shows up as 552.
    for (const auto& c : cases)
        EXPECT_EQ(CVarnisTextManager::GetText(ECharacteristicType(c.value)), c.text) << c.value;
}

TEST_F(VarnisTextManager, OtherEnumerationsAndUnknownValues)
{
    EXPECT_EQ(CVarnisTextManager::GetText(PH_L1N), "L1-N");
    EXPECT_EQ(CVarnisTextManager::GetText(PH_L), "L");
    EXPECT_EQ(CVarnisTextManager::GetText(EPhase(14)), "Phase [ 0000000E ]");
    // 300 is 0x12C and doesn't fit in a byte; cut to eight bits it would read 0000002C.
    EXPECT_EQ(CVarnisTextManager::GetText(EPhase(300)), "Phase [ 0000012C ]");
    EXPECT_EQ(CVarnisTextManager::GetText(MVT_Binary), "Binär");
    EXPECT_EQ(CVarnisTextManager::GetText(FID_BinaryByte), "Binary Byte");
    EXPECT_EQ(CVarnisTextManager::GetText(FID_Float), "Float");
    // FID_Undefined is a named enumerator, yet it is expected in the form for unknown values, with
    // its value 7.
    EXPECT_EQ(CVarnisTextManager::GetText(FID_Undefined), "FormatID [ 00000007 ]");
    EXPECT_EQ(CVarnisTextManager::GetText(ENetworkType(2)), "Netzart [ 00000002 ]");
    EXPECT_EQ(CVarnisTextManager::GetText(NT_FourWire), "Vierleiternetz");
    EXPECT_EQ(CVarnisTextManager::GetText(PQARCHIVE_MODE_SIZE), "Archiv füllen bis zu einer Größe [MB]:");
    EXPECT_EQ(CVarnisTextManager::GetText(VARNIS_MSG_ARCHIVING_STOPPED), "Archivierung gestoppt");
    EXPECT_EQ(CVarnisTextManager::GetText(EVarnisMessages(2)), "Meldung [ 00000002 ]");
}

TEST_F(VarnisTextManager, ChannelIds)
{
    EXPECT_EQ(CVarnisTextManager::GetText(SChannelID(CT_Voltage, PH_L1N, MVT_Mean)),
              "[ Spannung / L1-N / Mittel ]");
    EXPECT_EQ(CVarnisTextManager::GetText(SChannelID()), "[ Undefiniert / Undefiniert / Undefiniert ]");
}
