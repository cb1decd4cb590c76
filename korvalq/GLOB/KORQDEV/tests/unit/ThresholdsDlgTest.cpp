// The thresholds dialog without Qt: a script plays the user on the dialog's
// controls (MemoryPageControls); refused entries, the hysteresis and pair
// tests, the unit lists, and when OK ends as cancelled.
#include "KorQDev/rec/ThresholdsDlg.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/cfg/MessageSeam.h"
#include "Tamro32/cfg/ModalHost.h"

#include "testsupport/ProcessLocale.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace kordev;
using tamro::MemoryPageControls;

namespace {

// `data` goes into the dialog and carries the results out. Tests fill it, act on the controls
// inside Run, and check `data` and the copied messages and help calls afterwards.
class ThresholdsDlgTest : public ::testing::Test {
protected:
    // The script captures this fixture, so it must be removed before the fixture is destroyed, or
    // a later dialog would call into a dead object.
    void TearDown() override { tamro::SetModalScript(nullptr); }

    // Runs the dialog with `user` acting on it; gives the dialog's result.
    int Run(std::function<void(ThresholdsDlg&, MemoryPageControls&)> user)
    {
        // The messages and help calls are copied after the user's part, for checks once the dialog
        // has ended. A failed ASSERT in `user` leaves only that function, so the copies are still
        // made.
        tamro::SetModalScript([this, user](XCfgDlg& dlg, tamro::PageControls& controls) {
            auto& c = dynamic_cast<MemoryPageControls&>(controls);
            user(dynamic_cast<ThresholdsDlg&>(dlg), c);
            messages = c.Messages();
            help = c.HelpCalls();
        });
        // A script that returns with the dialog still open ends it as cancelled; one of the
        // zero-threshold cases below relies on this.
        return data.DoModal();
    }
    // This only places the text. The dialog judges it when a test calls the kill-focus handler or
    // OnOK.
    static void Type(MemoryPageControls& c, int row, const std::string& text)
    {
        c.SetText(kThresholdEdits[row], text);
    }
    // Fills the shown rows in order.
    static void TypeRows(MemoryPageControls& c, std::initializer_list<const char*> texts)
    {
        int row = 0;
        for (const char* t : texts)
            Type(c, row++, t);
    }

    ThresholdsDialog data;
    std::vector<MemoryPageControls::Message> messages;
    std::vector<MemoryPageControls::HelpCall> help;
};

// The bounds are given in the row's chosen unit: 5000 A appears as 5.000 kA.
constexpr const char* kRangeKa = "Falsche Eingabe!\n\tDer Wert muss im Bereich\n\t 0.000 und  5.000 kA liegen.";

} // namespace

TEST_F(ThresholdsDlgTest, CurrentRowInKiloAmpereRefusesSixAndTakesFourAndAHalf)
{
    data.recordingIndex = 17;
    data.lowerBound = 0;
    data.upperBound = 5000;
    data.fiveThresholds = true;
    data.thresholdTexts = {"1", "1000", "1000", "1000", "1000"};
    // A text counts times its factor: row 1 holds 1 * 1000 A and the others 1000 * 1 A, so all
    // five start with the same value.
    data.unitFactors = {1000, 1, 1, 1, 1};
    const int result = Run([](ThresholdsDlg& dlg, MemoryPageControls& c) {
        EXPECT_EQ(dlg.Unit(), "A");
        ASSERT_EQ(c.GetCount(kThresholdUnitLists[0]), 2);
        EXPECT_EQ(c.GetItemText(kThresholdUnitLists[0], 1), "kA");
        EXPECT_EQ(c.GetCurSel(kThresholdUnitLists[0]), 1);
        EXPECT_EQ(c.GetCurSel(kThresholdUnitLists[1]), 0);
        EXPECT_FALSE(c.IsVisible(kHysteresisEdit));
        EXPECT_TRUE(c.IsVisible(kThresholdEdits[4]));

        // 6 kA are 6000 A, above the upper bound of 5000. The 4.5 further down are 4500 A and pass
        // without a second message.
        Type(c, 0, "6");
        dlg.OnValueKillFocus(0);
        ASSERT_EQ(c.Messages().size(), 1u);
        EXPECT_EQ(c.Messages()[0].text, kRangeKa);
        EXPECT_EQ(c.Messages()[0].style, tamro::MB_OK | tamro::MB_ICONINFORMATION);
        EXPECT_EQ(c.GetText(kThresholdEdits[0]), "1"); // the last accepted text
        EXPECT_EQ(c.Focus(), kThresholdEdits[0]);
        EXPECT_FALSE(dlg.IsBusy());

        Type(c, 0, "4.5");
        dlg.OnValueKillFocus(0);
        EXPECT_EQ(c.Messages().size(), 1u);
        dlg.OnOK();
    });
    EXPECT_EQ(result, tamro::IDOK);
    EXPECT_EQ(data.thresholdTexts[0], "4.5");
    EXPECT_DOUBLE_EQ(std::stod(data.thresholdTexts[0]) * data.unitFactors[0], 4500);
}

TEST_F(ThresholdsDlgTest, HysteresisRefusesTwoThresholdsCloserThanIt)
{
    data.recordingIndex = 16;
    data.lowerBound = 0;
    data.upperBound = 200;
    data.fiveThresholds = true;
    data.hysteresisField = true;
    data.hysteresisText = "2";
    const int result = Run([](ThresholdsDlg& dlg, MemoryPageControls& c) {
        EXPECT_TRUE(c.IsVisible(kHysteresisEdit));
        EXPECT_EQ(c.GetText(kHysteresisEdit), "2");
        // 90 and 91 lie 1 apart, less than the hysteresis of 2. The message names that smallest
        // gap as the upper limit, and the focus goes to the hysteresis, not to a threshold. The
        // later rows lie 5 apart and pass.
        TypeRows(c, {"90", "91", "95", "100", "105"});
        dlg.OnOK();
        ASSERT_EQ(c.Messages().size(), 1u);
        EXPECT_EQ(c.Messages()[0].text, "Falsche Eingabe!\n\tDer Wert muss im Bereich\n\t 0.000 und  1.000 % liegen.");
        EXPECT_EQ(c.Focus(), kHysteresisEdit);
        EXPECT_EQ(dlg.GetResult(), 0); // still open
        TypeRows(c, {"90", "95", "100", "105", "110"});
        dlg.OnOK();
        EXPECT_EQ(c.Messages().size(), 1u);
    });
    EXPECT_EQ(result, tamro::IDOK);
    EXPECT_EQ(data.thresholdTexts[4], "110");
}

// The hysteresis field gives one verdict whichever decimal mark the user
// types and whatever the process locale: thresholds 100 % and 102.2 % lie
// 2.2 % apart.
struct HysteresisCase {
    const char* locale;
    const char* typed;
    bool accepted;
    // GoogleTest uses this to print the case, so a failure names the locale and the typed text.
    friend std::ostream& operator<<(std::ostream& out, const HysteresisCase& k)
    {
        return out << k.locale << " \"" << k.typed << "\"";
    }
};

class HysteresisEntry : public ThresholdsDlgTest, public testing::WithParamInterface<HysteresisCase> {};

TEST_P(HysteresisEntry, TakesACommaAsADot)
{
    const HysteresisCase& k = GetParam();
    // Set before the dialog runs and put back when the test ends. A machine without the locale
    // skips the case and does not fail it.
    testsupport::ScopedProcessLocale locale(k.locale);
    if (!locale.Installed())
        GTEST_SKIP() << k.locale << " is not installed";
    data.recordingIndex = 16;
    data.upperBound = 200;
    data.fiveThresholds = true;
    data.hysteresisField = true;
    data.hysteresisText = "1";
    const int result = Run([&k](ThresholdsDlg& dlg, MemoryPageControls& c) {
        // The gaps are 2.2, 7.8, 10 and 10, so 2.2 is the largest hysteresis allowed.
        TypeRows(c, {"100", "102.2", "110", "120", "130"});
        c.SetText(kHysteresisEdit, k.typed);
        dlg.OnOK();
        if (!k.accepted) {
            ASSERT_EQ(c.Messages().size(), 1u);
            EXPECT_EQ(c.Messages()[0].text,
                      "Falsche Eingabe!\n\tDer Wert muss im Bereich\n\t 0.000 und  2.200 % liegen.");
            EXPECT_EQ(c.Focus(), kHysteresisEdit);
            EXPECT_EQ(dlg.GetResult(), 0) << "still open";
            dlg.OnCancel();
        }
    });
    EXPECT_EQ(result, k.accepted ? tamro::IDOK : tamro::IDCANCEL);
    // An accepted text is stored as typed: "2,1" keeps its comma, so whoever reads it later must
    // accept both marks.
    if (k.accepted)
        EXPECT_EQ(data.hysteresisText, k.typed);
}

// The values lie on both sides of 2.2 on purpose. A reader that stops at the decimal mark would
// take 2.5 or 2,5 for 2 and accept it, so the refused cases show that the fraction is read.
INSTANTIATE_TEST_SUITE_P(Marks, HysteresisEntry,
                         testing::Values(HysteresisCase{"C", "2.5", false}, HysteresisCase{"C", "2,5", false},
                                         HysteresisCase{"C", "2.1", true}, HysteresisCase{"C", "2,1", true},
                                         HysteresisCase{"de_DE.UTF-8", "2.5", false},
                                         HysteresisCase{"de_DE.UTF-8", "2,5", false},
                                         HysteresisCase{"de_DE.UTF-8", "2,1", true}));

TEST_F(ThresholdsDlgTest, HysteresisAboveFiveIsRefused)
{
    data.recordingIndex = 16;
    data.upperBound = 200;
    data.hysteresisField = true;
    data.hysteresisText = "1";
    Run([](ThresholdsDlg& dlg, MemoryPageControls& c) {
        c.SetText(kHysteresisEdit, "5.5");
        dlg.OnHysteresisKillFocus();
        ASSERT_EQ(c.Messages().size(), 1u);
        EXPECT_EQ(c.Messages()[0].text, "Falsche Eingabe!\n\tDer Wert muss im Bereich\n\t 0.000 und  5.000 % liegen.");
        EXPECT_EQ(c.GetText(kHysteresisEdit), "1");
        // The limit itself is allowed: 5 passes where 5.5 was put back to the last accepted text.
        c.SetText(kHysteresisEdit, "5");
        dlg.OnHysteresisKillFocus();
        EXPECT_EQ(c.Messages().size(), 1u);
        dlg.OnCancel();
    });
    // The dialog ended with OnCancel, yet the 5 is in the data: an accepted entry is written when
    // the field loses the focus, and cancelling does not take it back.
    EXPECT_EQ(data.hysteresisText, "5");
}

TEST_F(ThresholdsDlgTest, UnitChangeKeepsTheValueInTheBaseUnit)
{
    data.recordingIndex = 19;
    data.upperBound = 1e9;
    data.thresholdTexts = {"0", "2500000", "", "", ""};
    Run([](ThresholdsDlg& dlg, MemoryPageControls& c) {
        const int list = kThresholdUnitLists[1];
        ASSERT_EQ(c.GetCount(list), 3);
        EXPECT_EQ(c.GetItemText(list, 2), "MW");
        EXPECT_FALSE(c.IsVisible(kThresholdEdits[2]));
        // 2500000 W divided by the MW factor 1000000 gives 2.5, and going back to the first unit
        // restores 2500000. Only text and factor change, never the value they stand for.
        c.SetCurSel(list, 2);
        dlg.OnUnitChange(1);
        EXPECT_EQ(c.GetText(kThresholdEdits[1]), "2.5");
        c.SetCurSel(list, 0);
        dlg.OnUnitChange(1);
        EXPECT_EQ(c.GetText(kThresholdEdits[1]), "2500000");
        // The text stays "0", but the factor still follows the list: it is 1000 after the dialog,
        // although that was cancelled.
        c.SetCurSel(kThresholdUnitLists[0], 1);
        dlg.OnUnitChange(0);
        EXPECT_EQ(c.GetText(kThresholdEdits[0]), "0"); // a zero stays
        dlg.OnCancel();
    });
    EXPECT_EQ(data.unitFactors[0], 1000);
    EXPECT_EQ(data.unitFactors[1], 1);
}

TEST_F(ThresholdsDlgTest, FactorWithoutItemShowsNoSelectionAndStillScales)
{
    data.recordingIndex = 16;
    data.upperBound = 100;
    data.thresholdTexts = {"0.2", "0", "", "", ""};
    // Percent has no list entry for the factor 1000, so nothing is selected. The factor still
    // counts: 0.2 * 1000 = 200 is above 100, and the message divides the bound by it, 0.100 k%.
    data.unitFactors = {1000, 1, 1, 1, 1};
    Run([](ThresholdsDlg& dlg, MemoryPageControls& c) {
        EXPECT_EQ(c.GetCurSel(kThresholdUnitLists[0]), -1);
        dlg.OnOK(); // 200 % is out of range
        ASSERT_EQ(c.Messages().size(), 1u);
        EXPECT_EQ(c.Messages()[0].text, "Falsche Eingabe!\n\tDer Wert muss im Bereich\n\t 0.000 und  0.100 k% liegen.");
        dlg.OnCancel();
    });
}

// Only when every tested threshold is 0 does OK end as cancelled; values
// that add up to 0 are kept.
TEST_F(ThresholdsDlgTest, OkEndsAsCancelledOnlyWhenEveryThresholdIsZero)
{
    struct Case {
        int kind;
        double low, high;
        const char *first, *second;
        int result;
    } cases[] = {
        {19, -10, 10, "0", "0", tamro::IDCANCEL},
        {19, -10, 10, "-5", "5", tamro::IDOK},
        {18, 45, 65, "0", "0", tamro::IDCANCEL}, // 0 is out of range: refused, closed otherwise
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.first + std::string(" ") + k.second);
        data.recordingIndex = k.kind;
        data.lowerBound = k.low;
        data.upperBound = k.high;
        // Both rows start at 1, so the zeros can only come from what the script types.
        data.thresholdTexts = {"1", "1", "", "", ""};
        const int result = Run([&k](ThresholdsDlg& dlg, MemoryPageControls& c) {
            TypeRows(c, {k.first, k.second});
            dlg.OnOK();
        });
        EXPECT_EQ(result, k.result);
        if (k.result == tamro::IDOK) {
            EXPECT_EQ(data.thresholdTexts[0], k.first);
        }
    }
}

// Kind 23 shows five rows: OK tests all five, not two.
TEST_F(ThresholdsDlgTest, OkTestsEveryShownRow)
{
    data.recordingIndex = 23;
    data.upperBound = 10;
    data.fiveThresholds = true;
    data.thresholdTexts = {"1", "2", "3", "4", "5"};
    Run([](ThresholdsDlg& dlg, MemoryPageControls& c) {
        EXPECT_EQ(dlg.TestedRows(), 5);
        // Only the fifth row is wrong, 50 against a bound of 10, so a check of the first two would
        // miss it. The refusal puts "5" back, and the second OnOK then finds all rows in range.
        Type(c, 4, "50");
        dlg.OnOK();
        ASSERT_EQ(c.Messages().size(), 1u);
        EXPECT_EQ(c.GetText(kThresholdEdits[4]), "5");
        EXPECT_EQ(dlg.GetResult(), 0);
        dlg.OnOK();
    });
    EXPECT_EQ(data.thresholdTexts[4], "5");
}

TEST_F(ThresholdsDlgTest, HelpOpensTheDialogsTopic)
{
    data.recordingIndex = 16;
    Run([](ThresholdsDlg& dlg, MemoryPageControls&) {
        dlg.OnHelp();
        EXPECT_TRUE(dlg.OnHelpInfo(false));
        dlg.OnCancel();
    });
    // OnHelp and OnHelpInfo(false) together leave a single help call, though the latter reports
    // the request as handled.
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].data, 141209u);
    EXPECT_EQ(help[0].command, tamro::HELP_CONTEXT);
}
