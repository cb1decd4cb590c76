// The network parameters page without Qt: the list and enable rules, the
// checks on leaving a field and on saving, the exchange with the storage.
#include "common/KorTestTree.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/net/KorCfPrConDlg.h"
#include "KorQDev/net/KorPrConnection.h"

#include <gtest/gtest.h>

using namespace kortest;
using namespace kordev;

namespace {

// SetUp() builds a tree with one network node but opens no page. page stays null until a test
// calls Show(), while Stored() works before that.
class PrConPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::make_unique<RootCtr>(&manager);
        auto n = std::make_unique<KorPrConnection>(&manager);
        // The plain pointer is taken before the move; from Add() on the root owns the node.
        net = n.get();
        root->Add(std::move(n));
        root->Initialize();
    }
    tamro::MemoryPageControls& Show()
    {
        auto& c = ShowPage(manager, *root, net->GetCfgData());
        // Gives null if the dialog is of another class, which the first test checks before it uses
        // the page.
        page = dynamic_cast<KorCfPrConDlg*>(net->GetCfgData()->GetDialog());
        return c;
    }
    // Refers to the live storage, so tests can both prepare it and read what a save has written.
    KorCfgPrConnectionDataStorage& Stored()
    {
        return *static_cast<KorCfgPrConnection*>(net->GetCfgData())->Values();
    }

    // Members are destroyed in reverse order: the root goes before the manager it was given a
    // pointer to, and the message seams outlast both.
    ScopedMessages seams;
    XCfgManager manager;
    std::unique_ptr<RootCtr> root;
    KorPrConnection* net = nullptr;
    KorCfPrConDlg* page = nullptr;
};

} // namespace

TEST_F(PrConPageTest, LoadsTheStorageAndTheEnableRules)
{
    auto& c = Show();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->IsActive());
    EXPECT_EQ(c.GetRadio(kFreq50Radio), 0);
    // The nominal voltage is shown in volts, the converter voltages in kV: a stored 10000 reads
    // "10" and 280 reads "0.28".
    EXPECT_EQ(c.GetText(kNominalEdit), "10000");
    EXPECT_EQ(c.GetText(kVoltPrimEdit), "10");
    EXPECT_EQ(c.GetText(kVoltSecEdit), "0.28");
    EXPECT_EQ(c.GetCount(kNetTypeList), 3);
    EXPECT_EQ(c.GetItemText(kNetTypeList, 1), "Dreileiternetz");
    EXPECT_EQ(c.GetCurSel(kNetTypeList), 1);
    EXPECT_TRUE(c.IsEnabled(kVoltPrimEdit));
    EXPECT_FALSE(c.IsEnabled(kCurrPrimEdit));

    c.SetCheck(kVoltageCheck, 0);
    // Setting a control in memory runs no handler, so the test calls the one that a click would
    // trigger.
    page->OnVoltageCheck();
    EXPECT_FALSE(c.IsEnabled(kVoltSecEdit));
    c.SetRadio(kNoCurrentConvRadio, 1); // "mit Wandler"
    page->OnCurrentOption(1);
    EXPECT_TRUE(c.IsEnabled(kCurrSecEdit));

    c.SetCurSel(kNetTypeList, 2);
    page->OnNetTypeSelChange();
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(Stored().NetMode, kNetFourWire);
    EXPECT_EQ(Stored().ConvU, 0);
    EXPECT_EQ(Stored().ConvI, 1);
}

TEST_F(PrConPageTest, UnknownNetworkTypeSelectsNoEntry)
{
    // Has to come before Show(), because the page takes its values from the storage when it opens.
    Stored().NetMode = 0;
    auto& c = Show();
    EXPECT_EQ(c.GetCurSel(kNetTypeList), -1);
}

TEST_F(PrConPageTest, SecondaryOutOfRangeOnLeavingShowsTheRangeAndTakesTheAcceptedTextBack)
{
    auto& c = Show();
    // With a primary of 10 kV the secondary may go up to 0.28 kV, so 0.3 is refused.
    c.SetText(kVoltSecEdit, "0.3");
    page->OnKillFocus(kVoltSecEdit);
    ASSERT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(c.Messages()[0].text, "Falsche Eingabe!\n\tDer Wert muss im Bereich\n\t 0.000 und  0.280 kV liegen.");
    EXPECT_EQ(c.Messages()[0].style, tamro::MB_OK | tamro::MB_ICONINFORMATION);
    EXPECT_EQ(c.GetText(kVoltSecEdit), "0.28");
    EXPECT_EQ(c.Focus(), kVoltSecEdit);
}

TEST_F(PrConPageTest, PrimaryWithADecimalCommaIsStoredInVolts)
{
    auto& c = Show();
    c.SetText(kVoltPrimEdit, "12,5");
    page->OnKillFocus(kVoltPrimEdit);
    EXPECT_TRUE(c.Messages().empty());
    // The comma is turned into a point when the field is accepted; saving then converts 12.5 kV to
    // 12500 V.
    EXPECT_EQ(page->Fields().voltPrim, "12.5");
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(Stored().ConvVoltagePrimary, 12500.0);
}

TEST_F(PrConPageTest, BadNominalVoltageOnLeavingComesBackWithoutAMessage)
{
    auto& c = Show();
    c.SetText(kNominalEdit, "abc");
    page->OnKillFocus(kNominalEdit);
    EXPECT_TRUE(c.Messages().empty());
    EXPECT_EQ(c.GetText(kNominalEdit), "10000");
    EXPECT_EQ(c.Focus(), kNominalEdit);
}

TEST_F(PrConPageTest, EmptyNominalVoltageOnSaveResetsTheVoltageGroupOnce)
{
    auto& c = Show();
    c.SetText(kNominalEdit, "");
    // 20 kV alone would be a valid primary, but the empty nominal voltage takes the whole voltage
    // group back to its defaults. One message covers all three fields, and UpdateData() still
    // returns true, so the defaults are saved. The reset writes the texts with six decimals,
    // unlike the short form on loading.
    c.SetText(kVoltPrimEdit, "20");
    ASSERT_TRUE(page->UpdateData(true));
    ASSERT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(c.Messages()[0].text, LoadString(19015));
    EXPECT_EQ(c.GetText(kNominalEdit), "10000.000000");
    EXPECT_EQ(c.GetText(kVoltPrimEdit), "10.000000");
    EXPECT_EQ(c.GetText(kVoltSecEdit), "0.280000");
    EXPECT_EQ(Stored().NominalVoltage, 10000.0);
    EXPECT_EQ(Stored().ConvVoltagePrimary, 10000.0);
    EXPECT_EQ(Stored().ConvVoltageSecondary, 280.0);
}

TEST_F(PrConPageTest, ZeroNominalVoltageOnSaveResetsTheVoltageGroup)
{
    auto& c = Show();
    // Zero is a number, yet it is treated like the empty field: one message and the defaults.
    c.SetText(kNominalEdit, "0");
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(Stored().NominalVoltage, 10000.0);
}

TEST_F(PrConPageTest, CurrentSecondaryAbovePrimaryFailsThePrimaryOnSave)
{
    auto& c = Show();
    page->OnCurrentOption(1);
    c.SetRadio(kNoCurrentConvRadio, 1);
    // On saving, the primary check sets the bare 1 against the bare 5 and fails. The current group
    // then falls back to "no converter": ConvI is 0 and the edits are disabled, although the
    // option was switched on above.
    c.SetText(kCurrPrimEdit, "1");
    c.SetText(kCurrSecEdit, "5");
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(Stored().ConvI, 0);
    EXPECT_EQ(Stored().ConvCurrentPrimary, 1000.0);
    EXPECT_FALSE(c.IsEnabled(kCurrPrimEdit));
}

TEST_F(PrConPageTest, HelpOnTheTopicOfThePage)
{
    auto& c = Show();
    EXPECT_TRUE(page->OnHelpInfo(true));
    ASSERT_EQ(c.HelpCalls().size(), 1u);
    EXPECT_EQ(c.HelpCalls()[0].data, 0x20000ul + 3022);
}

TEST(PrConFieldCheck, Ranges)
{
    // The check returns a range when it refuses the text and nothing when it accepts it, so
    // EXPECT_FALSE means a good value. The other fields supply the limits.
    PrConPageFields f;
    f.voltPrim = "0.1";
    f.voltSec = "0.28";
    f.currPrim = "1";
    f.currSec = "5";
    // The upper limit follows the primary if that is below 0.28: with 0.1 kV the secondary 0.2 is
    // too high, and the returned range ends at 0.1.
    auto r = CheckPrConField(kVoltSecEdit, "0.2", f);
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(static_cast<float>(r->high), 0.1f);
    EXPECT_STREQ(r->unit, "kV");
    EXPECT_FALSE(CheckPrConField(kCurrSecEdit, "5", f));  // 1000 x 1 > 5
    EXPECT_TRUE(CheckPrConField(kCurrPrimEdit, "1", f));  // 1 < 5
    // One comma passes as a decimal sign, but two do not make a number.
    EXPECT_TRUE(CheckPrConField(kVoltPrimEdit, "1,2,3", f));
    EXPECT_TRUE(CheckPrConField(kVoltPrimEdit, "1001", f));
    // The upper limit itself is still accepted: 1000 passes, 1001 does not.
    EXPECT_FALSE(CheckPrConField(kVoltPrimEdit, "1000", f));
    EXPECT_TRUE(CheckPrConField(kNominalEdit, "", f));
    EXPECT_FALSE(CheckPrConField(kNominalEdit, "230", f));
    // An other field that is no number counts as 0.
    f.voltSec = "x";
    EXPECT_FALSE(CheckPrConField(kVoltPrimEdit, "0.5", f));
}
