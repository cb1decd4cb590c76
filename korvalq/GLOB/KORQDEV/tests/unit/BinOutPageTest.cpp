// A binary output's page without Qt: the mode list, the value field by
// mode, the value check on leaving and on saving, the exchange with the
// storage.
#include "common/KorTestTree.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/binout/KorBinOutDlg.h"
#include "KorQDev/binout/KorBinaryOutput.h"

#include "Tamro32/cfg/XCfgFrameDlg.h"

#include <gtest/gtest.h>

using namespace kortest;
using namespace kordev;

namespace {

// Holds a tree with one binary output, number 2, below the root. The root owns the output, so the
// raw pointer stays valid as long as the root does. The manager is declared before the root and
// therefore outlives the nodes that were given its address.
class BinOutPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::make_unique<RootCtr>(&manager);
        auto o = std::make_unique<KorBinaryOutput>(&manager);
        // The raw pointer is taken here because Add moves the ownership to the root.
        out = o.get();
        out->SetNumber(2);
        root->Add(std::move(o));
        root->Initialize();
    }
    // Opens the output's page and remembers its dialog. Pick and Enter use that dialog, so a test
    // calls Show first; the pointer is null if the dialog is of another type.
    tamro::MemoryPageControls& Show()
    {
        auto& c = ShowPage(manager, *root, out->GetCfgData());
        page = dynamic_cast<KorBinOutDlg*>(out->GetCfgData()->GetDialog());
        return c;
    }
    // Gives direct access to the stored values. Values set here before Show are what the page
    // loads; after a save they tell what the page wrote.
    KorCfgBinaryOutputDataStorage& Stored()
    {
        return *static_cast<KorCfgBinaryOutput*>(out->GetCfgData())->Values();
    }
    // The user picks a mode from the list.
    void Pick(tamro::MemoryPageControls& c, int mode)
    {
        // Modes count from 1 and rows from 0, so mode 9 is row 8. This holds while the list has
        // just the nine offered modes; an extra row for mode 0 at the top would shift them all by
        // one.
        c.SetCurSel(kBinOutModeList, mode - 1);
        page->OnModeSelChange();
    }
    // The user types a value and leaves the field.
    void Enter(tamro::MemoryPageControls& c, const char* text)
    {
        // Setting the text alone starts no check; that comes with the handler for leaving the
        // field.
        c.SetText(kBinOutValueEdit, text);
        page->OnValueKillFocus();
    }

    ScopedMessages seams;
    XCfgManager manager;
    std::unique_ptr<RootCtr> root;
    KorBinaryOutput* out = nullptr;
    KorBinOutDlg* page = nullptr;
};

} // namespace

TEST_F(BinOutPageTest, LoadsTheOutputAndItsMode)
{
    auto& c = Show();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(c.GetText(kBinOutGroup), "Binärausgang 2");
    ASSERT_EQ(c.GetCount(kBinOutModeList), 9);
    EXPECT_EQ(c.GetItemText(kBinOutModeList, 0), "KORVAL Q aktiv");
    EXPECT_EQ(c.GetItemText(kBinOutModeList, 8), "Spannungseinbruch");
    // The item data carries the mode itself: row 3 holds mode 4.
    EXPECT_EQ(c.GetItemData(kBinOutModeList, 3), 4u);
    // A new output starts in mode 9, the voltage dip, which is row 8, with 90 % as its value.
    EXPECT_EQ(c.GetCurSel(kBinOutModeList), 8);
    EXPECT_TRUE(c.IsEnabled(kBinOutValueEdit));
    EXPECT_EQ(c.GetText(kBinOutValueEdit), "90");
    EXPECT_EQ(c.GetText(kBinOutUnitLabel), "%");
}

TEST_F(BinOutPageTest, ValueFieldFollowsTheMode)
{
    auto& c = Show();
    const struct {
        int mode;
        bool enabled;
        const char* text;
        const char* unit;
    } cases[] = {{1, false, "", ""},  {2, true, "0", "kWh"}, {4, true, "0", "kvarh"}, {6, true, "0", "kVAh"},
                 {7, false, "", ""},  {8, true, "0.85", ""}, {9, true, "90", "%"}};
    // All cases run on one page, so a mode without a value must also clear what the one before it
    // showed: after mode 6 with "0" and "kVAh", mode 7 has to leave both texts empty.
    for (const auto& k : cases) {
        Pick(c, k.mode);
        EXPECT_EQ(c.IsEnabled(kBinOutValueEdit), k.enabled) << k.mode;
        EXPECT_EQ(c.GetText(kBinOutValueEdit), k.text) << k.mode;
        EXPECT_EQ(c.GetText(kBinOutUnitLabel), k.unit) << k.mode;
    }
}

TEST_F(BinOutPageTest, CosPhiOutsideMinusOneToOneIsRefusedWithTheRange)
{
    auto& c = Show();
    Pick(c, kBinCosPhi);
    // 1.5 lies above the upper bound of 1, so the field falls back to the last good text, 0.85,
    // and gets the focus again.
    Enter(c, "1.5");
    ASSERT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(c.Messages()[0].text, "Falsche Eingabe!\n\tDer Wert muss im Bereich\n\t-1.000 und  1.000  liegen.");
    EXPECT_EQ(c.Messages()[0].style, tamro::MB_OK | tamro::MB_ICONINFORMATION);
    EXPECT_EQ(c.GetText(kBinOutValueEdit), "0.85");
    EXPECT_EQ(c.Focus(), kBinOutValueEdit);

    // The bound itself is allowed, so the message count stays at the one from before. The page
    // holds the accepted value as text; the number 1.0 is checked in the storage after
    // UpdateData(true).
    Enter(c, "1");
    EXPECT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(page->Fields().cosphi, "1");
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(Stored().BinaryOpMode, kBinCosPhi);
    EXPECT_EQ(Stored().cosphi, 1.0);
}

// No mode is picked here because a new output already starts with the voltage dip.
TEST_F(BinOutPageTest, VoltageDipRefuses100AndTextsThatAreNoNumber)
{
    auto& c = Show();
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {{"100", false}, {"abc", false}, {"150", true}, {"-5", true}};
    for (const auto& k : cases) {
        // Messages add up over the cases, so each case is measured against the count before it.
        const size_t before = c.Messages().size();
        Enter(c, k.text);
        EXPECT_EQ(c.Messages().size(), before + (k.accepted ? 0 : 1)) << k.text;
        if (!k.accepted) {
            EXPECT_EQ(c.Messages().back().text, "Falsche Eingabe!\n\tBei der Eingabe muss es sich um eine Zahl "
                                                "handeln,\n\tdie nicht 100.000 % ist.");
            // A refused text must not stay in the field.
            EXPECT_NE(c.GetText(kBinOutValueEdit), k.text);
        } else {
            EXPECT_EQ(page->Fields().dip, k.text);
        }
    }
    // The last accepted entry, -5, is what gets stored: apart from 100, numbers are not limited to
    // a range here, not even to positive ones.
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(Stored().VoltageInPercent, -5.0);
}

TEST_F(BinOutPageTest, RefusedValueOnSaveIsNeverStored)
{
    auto& c = Show();
    // The field is not left, so the check has to happen during the save. UpdateData still returns
    // true, but the user gets one message and the stored 90 stays.
    c.SetText(kBinOutValueEdit, "100");
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(Stored().VoltageInPercent, 90.0);
    EXPECT_EQ(c.GetText(kBinOutValueEdit), "90");
}

TEST_F(BinOutPageTest, EnergyTextsComeBackSilentlyAndSurviveAModeChange)
{
    auto& c = Show();
    Pick(c, kBinActiveImport);
    Enter(c, "2,5");
    // An energy value that is no number is put back to the last good text, "2,5", without a
    // message, unlike the cos phi and voltage dip values.
    Enter(c, "x");
    EXPECT_TRUE(c.Messages().empty());
    EXPECT_EQ(c.GetText(kBinOutValueEdit), "2,5");
    // Each of the two modes keeps its own text while the other is shown: 90 appears for the dip,
    // and "2,5" returns with the import mode. The decimal comma is read as such, so 2.5 is stored.
    Pick(c, kBinVoltageDip);
    EXPECT_EQ(c.GetText(kBinOutValueEdit), "90");
    Pick(c, kBinActiveImport);
    EXPECT_EQ(c.GetText(kBinOutValueEdit), "2,5");
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(Stored().BinaryOpMode, kBinActiveImport);
    EXPECT_EQ(Stored().Power, 2.5);
}

// A mode the list does not offer (0 from the device, any number from a file)
// is shown as the print-out names it, uses no value and is kept on saving.
TEST_F(BinOutPageTest, HeldModesOutsideTheOfferAreShownAndKept)
{
    const struct {
        int mode;
        const char* text;
        int index;
    } cases[] = {{kBinOff, "Aus", 0}, {10, "10", 9}, {65535, "65535", 9}};
    for (const auto& k : cases) {
        // Set before Show, so that the page loads them. The three values differ from those of a
        // new output (0, 0.85 and 90), so a default written over them would be noticed.
        Stored().BinaryOpMode = k.mode;
        Stored().Power = 3.25;
        Stored().cosphi = -0.5;
        Stored().VoltageInPercent = 80;
        auto& c = Show();
        // The nine offered modes plus one row for the held mode. Mode 0 comes before mode 1 and
        // takes row 0; 10 and 65535 come after mode 9 and take row 9.
        ASSERT_EQ(c.GetCount(kBinOutModeList), 10) << k.mode;
        EXPECT_EQ(c.GetCurSel(kBinOutModeList), k.index) << k.mode;
        EXPECT_EQ(c.GetItemText(kBinOutModeList, k.index), k.text);
        EXPECT_EQ(c.GetItemData(kBinOutModeList, k.index), static_cast<uintptr_t>(k.mode));
        EXPECT_EQ(c.GetItemText(kBinOutModeList, k.index == 0 ? 1 : 0), "KORVAL Q aktiv");
        EXPECT_FALSE(c.IsEnabled(kBinOutValueEdit)) << k.mode;
        EXPECT_EQ(c.GetText(kBinOutValueEdit), "");
        EXPECT_EQ(c.GetText(kBinOutUnitLabel), "");
        // Text in a field that the mode does not use must neither raise a message nor reach one of
        // the three stored values.
        c.SetText(kBinOutValueEdit, "77");
        ASSERT_TRUE(page->UpdateData(true));
        EXPECT_TRUE(c.Messages().empty());
        EXPECT_EQ(Stored().BinaryOpMode, k.mode);
        EXPECT_EQ(Stored().Power, 3.25);
        EXPECT_EQ(Stored().cosphi, -0.5);
        EXPECT_EQ(Stored().VoltageInPercent, 80.0);
        // Closes this round's frame, so that the next Show opens a page on the values of the next
        // case.
        manager.GetOpenFrames().back()->OnOK();
    }
}

TEST_F(BinOutPageTest, HelpOnTheTopicOfThePage)
{
    auto& c = Show();
    EXPECT_TRUE(page->OnHelpInfo(true));
    ASSERT_EQ(c.HelpCalls().size(), 1u);
    EXPECT_EQ(c.HelpCalls()[0].data, 0x20000ul + 3031);
}
