// The texts from the English language library beside the archive library.
#include "Varnis/VarnisApp.h"
#include "Varnis/texts/VarnisTextManager.h"

#include "platform/res/ResourceChain.h"
#include "platform/sys/Module.h"
#include "testsupport/OwnProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

extern "C" const res::ResourceBlob* Varnis_Resources();

namespace {

// The library started first: a text read would start it and register it anew.
// Its registration cannot be put back, so only a process of its own clears it.
struct ChainReset {
    ChainReset()
    {
        EXPECT_TRUE(StartVarnis());
        res::ResourceChain::Instance().Clear();
    }
    ~ChainReset() { res::ResourceChain::Instance().Clear(); }
};

// Registers the library's resources with the language library of `code`
// ("<library>_<code>.so"), as the language switch does, after the chain
// was cleared.
void RegisterVarnis(const char* code)
{
    std::string stem = sys::ModuleDirOf(reinterpret_cast<const void*>(&Varnis_Resources)) + "/Varnis_";
    ASSERT_TRUE(res::ResourceChain::Instance().AddLibrary("Varnis", Varnis_Resources(), stem, code));
}

} // namespace

TEST(VarnisLanguageText, EnglishLibraryGivesItsTextsForTheSameIds)
{
    testsupport::ExpectPassesInOwnProcess([] {
        ChainReset reset;
        std::string dir = sys::ModuleDirOf(reinterpret_cast<const void*>(&Varnis_Resources));
        ASSERT_TRUE(std::filesystem::exists(dir + "/Varnis_en.so"));
        RegisterVarnis("en");
        ASSERT_TRUE(res::ResourceChain::Instance().HasLanguageLibrary("Varnis"));
        EXPECT_EQ(CVarnisTextManager::GetText(SChannelID(CT_Voltage, PH_L1N, MVT_Mean)), "[ Voltage / L1-N / Mean ]");
        EXPECT_EQ(CVarnisTextManager::GetText(ECharacteristicType(0x103)), "Harmonic voltage 03");
        EXPECT_EQ(CVarnisTextManager::GetText(ECharacteristicType(34)), "Measured quantity [ 00000022 ]");

        RegisterVarnis("xx"); // no such library: the built-in German table again
        EXPECT_EQ(CVarnisTextManager::GetText(PH_Sum), "Summe");
    });
}

TEST(VarnisLanguageText, TheApplicationsStringsDoNotHideTheLibrarys)
{
    testsupport::ExpectPassesInOwnProcess([] {
        ChainReset reset;
        RegisterVarnis("en");
        const char* appText = "<resources><string id='3'>Fremd</string><string id='23'>%s%s%n</string></resources>";
        res::ResourceBlob app{reinterpret_cast<const unsigned char*>(appText), std::strlen(appText), nullptr, 0};
        ASSERT_TRUE(res::ResourceChain::Instance().SetApplication("App", &app, "", "en"));
        EXPECT_EQ(res::LoadResString(3), "Fremd");
        EXPECT_EQ(CVarnisTextManager::GetText(CT_Voltage), "Voltage");
        EXPECT_EQ(CVarnisTextManager::GetText(ECharacteristicType(0x105)), "Harmonic voltage 05");
    });
}

TEST(VarnisLanguageText, AHarmonicFormatFormatsOnlyTheOrder)
{
    testsupport::ExpectPassesInOwnProcess([] {
        ChainReset reset;
        const char* text = "<resources><string id='23'>H%s %d %%%n %03d</string></resources>";
        res::ResourceBlob blob{reinterpret_cast<const unsigned char*>(text), std::strlen(text), nullptr, 0};
        ASSERT_TRUE(res::ResourceChain::Instance().AddLibrary("Varnis", &blob, "", "en"));
        EXPECT_EQ(CVarnisTextManager::GetText(ECharacteristicType(0x107)), "H%s 7 %%n 007");
    });
}
