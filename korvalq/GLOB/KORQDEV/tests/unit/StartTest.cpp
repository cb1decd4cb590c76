// Library start: the language code, the help file, the built-in German
// strings without a language library, and finding components by name.
#include "KorQDev/KorQDev.h"
#include "KorQDev/container/KorQContainer.h"

#include "Tamro32/cfg/XCfgManager.h"
#include "testsupport/OwnProcess.h"

#include <gtest/gtest.h>

TEST(KorQDevStart, BeforeInitTheCodeIsGermanAndTheHelpFileHasNoPath)
{
    EXPECT_EQ(kordev::LanguageCode(), "GR");
    EXPECT_EQ(kordev::HelpFileName(), "KorQDevGR.hlp");
}

TEST(KorQDevStart, ModuleBaseIsTheLibraryPathWithoutExtension)
{
    const std::string base = kordev::ModuleBase();
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(base.substr(base.rfind('/') + 1), "KorQDev");
}

// The library cannot go back to its state before the start: a process of its own.
TEST(KorQDevStart, MissingLanguageLibraryKeepsGermanButSetsTheHelpFile)
{
    testsupport::ExpectPassesInOwnProcess([] {
        InitKorQDevDLL("UK");
        EXPECT_EQ(kordev::LanguageCode(), "UK");
        EXPECT_EQ(kordev::HelpFileName(), kordev::ModuleBase() + "UK.hlp");
        EXPECT_EQ(kordev::LoadString(18823), "Grundeinstellungen");
        // A second call does it all again with the new code.
        InitKorQDevDLL("FR");
        EXPECT_EQ(kordev::HelpFileName(), kordev::ModuleBase() + "FR.hlp");
        EXPECT_EQ(kordev::LoadString(18822), "Messung bei Störung");
    });
}

TEST(KorQDevStart, FindCompByStringFromAnyComponent)
{
    XCfgManager manager;
    KorQContainer root(&manager);
    auto basics = std::make_unique<KorQContainer>(&manager);
    basics->SetName(kordev::LoadString(18823));
    auto inner = std::make_unique<KorQContainer>(&manager);
    KorQContainer* innerPtr = inner.get();
    KorQContainer* basicsPtr = basics.get();
    basics->Add(std::move(inner));
    root.Add(std::move(basics));

    EXPECT_EQ(kordev::FindComp(innerPtr, 18823), basicsPtr);
    // A component missing, a string missing, no component at all: none.
    EXPECT_EQ(kordev::FindComp(innerPtr, 18822), nullptr);
    EXPECT_EQ(kordev::FindComp(innerPtr, 1), nullptr);
    EXPECT_EQ(kordev::FindComp(nullptr, 18823), nullptr);
}
