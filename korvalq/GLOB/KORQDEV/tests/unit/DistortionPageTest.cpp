// The distortion recording page without Qt: the rows shown and their
// captions, the time-base lists, the thresholds dialog (scripted) for rows
// and harmonic orders, and the network page's frequency adjustment.
#include "common/DistTestTree.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/net/KorCfPrConDlg.h"
#include "KorQDev/rec/KorDistortionRecordingDlg.h"
#include "KorQDev/rec/ThresholdsDialog.h"

#include "KorQDev/common/TimeBase.h"

#include "Tamro32/cfg/MessageSeam.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kortest;
using namespace kordev;

namespace {

// What the page gave the dialog; the script answers.
struct ThresholdsCall {
    std::string label;
    int index = 0;
    double lower = 0, upper = 0;
    bool five = false, hysteresis = false;
    std::array<std::string, 5> texts;
    std::string hysteresisText;
    std::array<double, 5> factors{};
};

// Stands in for the thresholds dialog. The page fills the public fields, DoModal notes them and
// lets the script change them, and the page then reads them back according to the result.
class ScriptedThresholds : public CThresholdsDialog {
public:
    using Script = std::function<int(CThresholdsDialog&)>;
    ScriptedThresholds(std::vector<ThresholdsCall>& calls, Script script) : calls_(calls), script_(std::move(script))
    {
    }
    int DoModal() override
    {
        // Noted before the script runs, so calls holds what the page handed over and not what the
        // user made of it. The values are in the order of the members of ThresholdsCall.
        calls_.push_back({label, recordingIndex, lowerBound, upperBound, fiveThresholds, hysteresisField,
                          thresholdTexts, hysteresisText, unitFactors});
        // A dialog without a script counts as cancelled.
        return script_ ? script_(*this) : tamro::IDCANCEL;
    }

private:
    std::vector<ThresholdsCall>& calls_;
    Script script_;
};

// Opens a recording's page on controls in memory. Show makes the page, Click and ClickOrder play
// the user, calls collects the thresholds dialogs that opened, and answer decides how each of them
// ends. Changes stay in the page's fields until UpdateData(true) stores them in the tree.
class DistortionPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // answer is looked up only when a dialog runs, so a test can replace it between two
        // clicks. The factory makes a new dialog for each opening; what must last is kept in
        // calls.
        SetThresholdsDialogFactory(
            [this] { return std::make_unique<ScriptedThresholds>(calls, [this](auto& d) { return answer(d); }); });
    }
    // The factory holds this fixture's address, so it must be gone before the fixture is.
    void TearDown() override { SetThresholdsDialogFactory(nullptr); }

    tamro::MemoryPageControls& Show(int index)
    {
        auto* node = tree.Rec(index).GetCfgData();
        auto& c = ShowPage(tree.manager, *tree.root, node);
        // page belongs to the page opened last, so the helpers that use it act on that one.
        page = dynamic_cast<KorDistortionRecordingDlg*>(node->GetDialog());
        return c;
    }
    static std::vector<std::string> ShownRows(const tamro::MemoryPageControls& c)
    {
        std::vector<std::string> rows;
        // A row counts as shown only when both its group and its check box are visible.
        for (const auto& row : kDistRowControls)
            if (c.IsVisible(row.group) && c.IsVisible(row.check))
                rows.push_back(c.GetText(row.group));
        return rows;
    }
    static std::vector<std::string> ListTexts(const tamro::MemoryPageControls& c)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < c.GetCount(kDistTimeList); ++i)
            texts.push_back(c.GetItemText(kDistTimeList, i));
        return texts;
    }
    // The check state is set before the handler runs, as with a real click, since the handler acts
    // on the new state and may take it back.
    void Click(tamro::MemoryPageControls& c, int row, int state)
    {
        c.SetCheck(kDistRowControls[row].check, state);
        page->OnRowCheck(row);
    }
    void ClickOrder(tamro::MemoryPageControls& c, int order, int state)
    {
        c.SetCheck(DistOrderCheckId(order), state);
        // Orders count from 1 in the control ids and from 0 in the handler.
        page->OnHarmonicCheck(order - 1);
    }

    ScopedMessages seams;
    DistTree tree;
    KorDistortionRecordingDlg* page = nullptr;
    std::vector<ThresholdsCall> calls;
    // By default the user presses OK without changing anything.
    std::function<int(CThresholdsDialog&)> answer = [](CThresholdsDialog&) { return tamro::IDOK; };
};

} // namespace

TEST_F(DistortionPageTest, VoltageRowsByNetworkType)
{
    const struct {
        int networkType;
        std::vector<std::string> rows;
    } cases[] = {
        {kNetFourWire, {"Spannung L1-N", "Spannung L2-N", "Spannung L3-N"}},
        {kNetThreeWire, {"Spannung L1-L2", "Spannung L2-L3", "Spannung L3-L1"}},
        {kNetSinglePhase, {"Spannung L-N"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.networkType);
        // The network type is set before the page opens, because rows and captions are chosen from
        // it at that moment.
        tree.Net().NetMode = k.networkType;
        auto& c = Show(16);
        EXPECT_EQ(ShownRows(c), k.rows);
        EXPECT_FALSE(c.IsVisible(kDistSymmetryNote));
        EXPECT_FALSE(c.IsVisible(kDistHarmonicGroup));
        EXPECT_EQ(c.GetCheck(kDistRowControls[0].check), 1);
        // Closes the frame so that the next network type gets a page of its own.
        tree.manager.GetOpenFrames().back()->OnCancel();
    }
}

TEST_F(DistortionPageTest, ActivePowerSumOnThreeWireWithThreefoldBound)
{
    tree.Net().NetMode = kNetThreeWire;
    auto& c = Show(19);
    EXPECT_EQ(ShownRows(c), (std::vector<std::string>{"Wirkleistung Summe"}));
    // Row 3 is the sum, the only row shown for three wires.
    Click(c, 3, 1);
    ASSERT_EQ(calls.size(), 1u);
    double min = 0, max = 0;
    std::string unit;
    tree.Rec(19).GetRange(unit, min, max);
    EXPECT_EQ(calls[0].label, "Wirkleistung Summe");
    EXPECT_EQ(calls[0].index, 19);
    EXPECT_EQ(calls[0].lower, min);
    // The sum covers three phases, so its upper bound is three times that of one phase. The lower
    // bound is passed on as it is.
    EXPECT_EQ(calls[0].upper, 3 * max);
    EXPECT_FALSE(calls[0].five);
    EXPECT_FALSE(calls[0].hysteresis);
    EXPECT_EQ(c.GetCheck(kDistRowControls[3].check), 1);
    EXPECT_EQ(page->Fields().modes[3], 1);
}

TEST_F(DistortionPageTest, PowerFactorRowThreeKeepsTheRange)
{
    tree.Net().NetMode = kNetFourWire;
    auto& c = Show(22);
    EXPECT_EQ(ShownRows(c).size(), 4u);
    // Row 3 is the sum here too, but a power factor cannot exceed 1, so its bound is not tripled:
    // both calls get 1.
    Click(c, 3, 1);
    Click(c, 0, 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].lower, -1);
    EXPECT_EQ(calls[0].upper, 1);
    EXPECT_EQ(calls[1].upper, 1);
    EXPECT_EQ(calls[0].texts[0], "0.9");
    EXPECT_EQ(calls[0].texts[1], "0.8");
}

TEST_F(DistortionPageTest, UnbalanceOnSinglePhaseShowsTheNote)
{
    // An unbalance needs several phases, so in a single-phase network a note takes the place of
    // the rows.
    tree.Net().NetMode = kNetSinglePhase;
    auto& c = Show(23);
    EXPECT_TRUE(ShownRows(c).empty());
    EXPECT_TRUE(c.IsVisible(kDistSymmetryNote));
    EXPECT_EQ(c.GetText(kDistSymmetryNote), "Messung von Unsymmetrie ist im Einphasennetz nicht möglich.");
    tree.manager.GetOpenFrames().back()->OnCancel();
    tree.Net().NetMode = kNetFourWire;
    auto& four = Show(23);
    EXPECT_EQ(ShownRows(four), (std::vector<std::string>{"Unsymmetrie Spannung", "Unsymmetrie Strom"}));
    EXPECT_FALSE(four.IsVisible(kDistSymmetryNote));
}

TEST_F(DistortionPageTest, CancelUnchecksClearingKeepsThresholds)
{
    tree.Net().NetMode = kNetFourWire;
    tree.Net().NominalVoltage = 230;
    auto& c = Show(16);
    Click(c, 0, 0); // cleared: no dialog, thresholds kept
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(page->Fields().modes[0], 0);
    EXPECT_EQ(page->Fields().thresholds[0][0], 110);
    Click(c, 0, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].label, "Spannung L1-N");
    EXPECT_TRUE(calls[0].five);
    EXPECT_TRUE(calls[0].hysteresis);
    EXPECT_EQ(calls[0].texts, (std::array<std::string, 5>{"110", "104", "96", "90", "1"}));
    EXPECT_EQ(calls[0].hysteresisText, "2");
    answer = [](CThresholdsDialog&) { return tamro::IDCANCEL; };
    // Row 1 is on by default, so it is cleared first; only switching a row on opens the dialog.
    Click(c, 1, 0);
    Click(c, 1, 1);
    EXPECT_EQ(calls.size(), 2u);
    // Cancel takes back the check mark and the mode but leaves the thresholds as they were.
    EXPECT_EQ(c.GetCheck(kDistRowControls[1].check), 0);
    EXPECT_EQ(page->Fields().modes[1], 0);
    EXPECT_EQ(page->Fields().thresholds[1][0], 110);
    ASSERT_TRUE(page->UpdateData(true));
    // Row 2 was never touched and keeps its default of 1; only row 1 was switched off by the
    // cancelled dialog.
    EXPECT_EQ(tree.Stored(16).RecordingMode, (std::array<int, 4>{1, 0, 1, 0}));
}

TEST_F(DistortionPageTest, NoThresholdsDialogKeepsTheRowOff)
{
    // With no factory there is no dialog to ask, and the click ends as if it had been cancelled.
    SetThresholdsDialogFactory(nullptr);
    tree.Net().NetMode = kNetFourWire;
    auto& c = Show(17);
    Click(c, 0, 1);
    EXPECT_EQ(c.GetCheck(kDistRowControls[0].check), 0);
    EXPECT_EQ(page->Fields().modes[0], 0);
}

TEST_F(DistortionPageTest, UnitFactorsReachTheDialogAndComeBack)
{
    tree.Net().NetMode = kNetFourWire;
    // Values are stored in the base unit and shown divided by their factor: 5000 with factor 1000
    // appears as "5".
    tree.Stored(17).TriggerValue[0] = {5000, 7, 0, 0, 0};
    tree.Stored(17).UnitFactor[0] = {1000, 1, 1, 1, 1};
    auto& c = Show(17);
    answer = [](CThresholdsDialog& d) {
        d.thresholdTexts[0] = "6";
        d.thresholdTexts[1] = "8,5";    // a decimal comma is a number
        d.thresholdTexts[2] = "3x";     // the leading number
        d.thresholdTexts[3] = "abc";    // none: 0
        // The user can change the unit as well. On OK each text is multiplied by the factor the
        // dialog returns, so "0.5" with 1000 is stored as 500, and "6" with the unchanged 1000 as
        // 6000.
        d.unitFactors[4] = 1000;
        d.thresholdTexts[4] = "0.5";
        return tamro::IDOK;
    };
    Click(c, 0, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].texts[0], "5");
    EXPECT_EQ(calls[0].factors[0], 1000);
    // So far only the page's own fields have changed; the tree follows with UpdateData(true)
    // below.
    EXPECT_EQ(page->Fields().thresholds[0], (std::array<double, 5>{6000, 8.5, 3, 0, 500}));
    EXPECT_EQ(page->Fields().factors[0][4], 1000);
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(tree.Stored(17).TriggerValue[0][0], 6000);
    EXPECT_EQ(tree.Stored(17).UnitFactor[0][0], 1000);
}

TEST_F(DistortionPageTest, HarmonicOrdersFollowTheRows)
{
    tree.Net().NetMode = kNetFourWire;
    auto& c = Show(25);
    EXPECT_TRUE(c.IsVisible(kDistHarmonicGroup));
    // The orders are visible from the start but disabled, since no row is on yet.
    for (int n = 1; n <= kDistOrders; ++n) {
        EXPECT_TRUE(c.IsVisible(DistOrderCheckId(n))) << n;
        EXPECT_FALSE(c.IsEnabled(DistOrderCheckId(n))) << n;
    }
    Click(c, 3, 1); // row 3 does not count
    EXPECT_FALSE(c.IsEnabled(DistOrderCheckId(1)));
    Click(c, 0, 1); // no dialog for a harmonic recording's row
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(c.IsEnabled(DistOrderCheckId(40)));
    EXPECT_EQ(c.GetCheck(kDistRowControls[0].check), 1);

    tree.Harmonic(25).HarmonicValue[1] = {5000, 0};
    // For harmonics the thresholds belong to the orders, so the dialog opens here and not on the
    // click of a row.
    ClickOrder(c, 1, 1);
    ClickOrder(c, 2, 1);
    ASSERT_EQ(calls.size(), 2u);
    // Order 1 has a name of its own; the others are numbered.
    EXPECT_EQ(calls[0].label, "Grundschwingung");
    EXPECT_EQ(calls[1].label, "2. Harmonische");
    EXPECT_FALSE(calls[1].five);
    EXPECT_FALSE(calls[1].hysteresis);
    double min = 0, max = 0;
    std::string unit;
    tree.Rec(25).GetRange(unit, min, max);
    // The bound is the plain range of the recording, without the threefold value used for the sum
    // of a power.
    EXPECT_EQ(calls[1].upper, max);
    answer = [](CThresholdsDialog&) { return tamro::IDCANCEL; };
    ClickOrder(c, 3, 1);
    EXPECT_EQ(c.GetCheck(DistOrderCheckId(3)), 0);
    ASSERT_TRUE(page->UpdateData(true));
    const auto& h = tree.Harmonic(25);
    // The index is the order less one: orders 1 and 2 were confirmed, order 3 was cancelled.
    EXPECT_EQ(h.HarmonicSelection[0], 1);
    EXPECT_EQ(h.HarmonicSelection[1], 1);
    EXPECT_EQ(h.HarmonicSelection[2], 0);
    // Row 3 is still on, but with rows 0 to 2 off the orders are disabled again.
    Click(c, 0, 0);
    EXPECT_FALSE(c.IsEnabled(DistOrderCheckId(1)));
}

TEST_F(DistortionPageTest, HarmonicThresholdWithFactor)
{
    tree.Net().NetMode = kNetFourWire;
    // Row 0 is on before the page opens, so the orders must be enabled at once, without a click.
    tree.Stored(25).RecordingMode = {1, 0, 0, 0};
    auto& h = tree.Harmonic(25);
    // Entry 4 is the 5th harmonic. It goes through the same conversion as a row: 5000 / 1000 is
    // shown as "5", and the "6" typed below is stored as 6000.
    h.HarmonicValue[4] = {5000, 0};
    h.HarmonicUnitFactor[4] = {1000, 1};
    auto& c = Show(25);
    EXPECT_TRUE(c.IsEnabled(DistOrderCheckId(5)));
    answer = [](CThresholdsDialog& d) {
        d.thresholdTexts[0] = "6";
        return tamro::IDOK;
    };
    ClickOrder(c, 5, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].label, "5. Harmonische");
    EXPECT_EQ(calls[0].texts[0], "5");
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(h.HarmonicValue[4][0], 6000);
    EXPECT_EQ(h.HarmonicUnitFactor[4][0], 1000);
}

TEST_F(DistortionPageTest, TimeBaseLists)
{
    tree.Net().Frequency = 1;
    auto& u = Show(16);
    auto texts = ListTexts(u);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "10 ms");
    // At 50 Hz a half period lasts 10 ms, so 10 min are 60,000 of them, just under the 65,535 that
    // 16 bits hold.
    EXPECT_EQ(texts.back(), "10 min"); // longer ones do not fit 16 bits of half periods
    EXPECT_EQ(u.GetCurSel(kDistTimeList), 0);
    tree.manager.GetOpenFrames().back()->OnCancel();
    // The frequency recording has a list of its own, with longer steps that start at 1 s and reach
    // 1 h.
    auto& f = Show(18);
    texts = ListTexts(f);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "1 s");
    EXPECT_EQ(texts.back(), "1 h");
    tree.manager.GetOpenFrames().back()->OnCancel();
    tree.Net().Frequency = 2;
    auto& u60 = Show(17);
    texts = ListTexts(u60);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "8 ms");
    // At 60 Hz there are 120 half periods in a second: 6 min make 43,200, while 10 min would make
    // 72,000 and no longer fit.
    EXPECT_EQ(texts.back(), "6 min");
}

TEST_F(DistortionPageTest, AnUnofferedStoredCodeIsShownAndKept)
{
    tree.Net().Frequency = 1;
    const TimeBaseEntry* hour = FindTimeBaseByMilliseconds(1, 3600 * 1000);
    ASSERT_NE(hour, nullptr);
    // One hour would be 360,000 half periods, so the voltage list does not offer it. The page must
    // still show the stored code, and saving without a new choice must not replace it.
    tree.Stored(16).Timebase = hour->Code; // not offered for the voltage
    auto& c = Show(16);
    EXPECT_EQ(c.GetItemText(kDistTimeList, c.GetCurSel(kDistTimeList)), "1 h");
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(tree.Stored(16).Timebase, hour->Code);
    // Once the user picks an entry, the code attached to that entry is stored.
    c.SetCurSel(kDistTimeList, 1);
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(tree.Stored(16).Timebase, static_cast<uint32_t>(c.GetItemData(kDistTimeList, 1)));
}

TEST_F(DistortionPageTest, HelpOpensThePagesTopic)
{
    auto& c = Show(20);
    // The call with false returns true but opens nothing; the call with true opens the topic.
    EXPECT_TRUE(page->OnHelpInfo(false));
    EXPECT_TRUE(c.HelpCalls().empty());
    EXPECT_TRUE(page->OnHelpInfo(true));
    ASSERT_EQ(c.HelpCalls().size(), 1u);
    EXPECT_EQ(c.HelpCalls()[0].data, 0x20000ul + 3030);
}

TEST_F(DistortionPageTest, NetworkPageFrequencyChangeSetsTheFrequencyTriggers)
{
    // A reference into the stored values, so each check below sees what the network page has just
    // written.
    auto& frequency = tree.Stored(18).TriggerValue[0];
    frequency[0] = 51;
    frequency[1] = 48; // edited
    auto& c = ShowPage(tree.manager, *tree.root, tree.net->GetCfgData());
    auto* net = dynamic_cast<KorCfPrConDlg*>(tree.net->GetCfgData()->GetDialog());
    ASSERT_NE(net, nullptr);
    // Saving with the same frequency must not reset the thresholds the user has edited.
    ASSERT_TRUE(net->UpdateData(true)); // no change: kept
    EXPECT_EQ(frequency[0], 51);
    EXPECT_EQ(frequency[1], 48);
    // Switching to 60 Hz replaces the edited 51 and 48 by the new nominal frequency plus and minus
    // 0.5, because limits around 50 Hz would make no sense there.
    c.SetRadio(kFreq50Radio, 1);
    ASSERT_TRUE(net->UpdateData(true));
    EXPECT_EQ(tree.Net().Frequency, 2);
    EXPECT_EQ(frequency[0], 60.5);
    EXPECT_EQ(frequency[1], 59.5);
    EXPECT_EQ(frequency[2], 0);
    // Edited again after the switch: the next save finds no change of frequency and leaves 61
    // alone.
    frequency[0] = 61;
    ASSERT_TRUE(net->UpdateData(true));
    EXPECT_EQ(frequency[0], 61);
    // Back to 50 Hz: the limits are set anew from the nominal frequency, and the earlier 51 and 48
    // do not return.
    c.SetRadio(kFreq50Radio, 0);
    ASSERT_TRUE(net->UpdateData(true));
    EXPECT_EQ(frequency[0], 50.5);
    EXPECT_EQ(frequency[1], 49.5);
}

TEST_F(DistortionPageTest, HarmonicChildExchangesSelectionsAndValuesOnly)
{
    auto* data = static_cast<KorCfgDistHarmonic*>(tree.Rec(24).Harmonic()->GetCfgData());
    EXPECT_NE(data->MakeDialog(0), nullptr);
    DistHarmonicPageFields fields;
    // With false the stored values go into the fields, with true the fields are stored.
    data->ExchangeDialogData(false, fields);
    EXPECT_EQ(fields.values[2], (std::array<double, 2>{5, 10}));
    fields.selection[2] = 1;
    fields.values[2] = {4, 8};
    // The unit factors are changed between loading and storing. The fields carry none, so storing
    // must leave the 1000s alone.
    tree.Harmonic(24).HarmonicUnitFactor[2] = {1000, 1000};
    data->ExchangeDialogData(true, fields);
    EXPECT_EQ(tree.Harmonic(24).HarmonicSelection[2], 1);
    EXPECT_EQ(tree.Harmonic(24).HarmonicValue[2], (std::array<double, 2>{4, 8}));
    EXPECT_EQ(tree.Harmonic(24).HarmonicUnitFactor[2], (std::array<double, 2>{1000, 1000}));
}
