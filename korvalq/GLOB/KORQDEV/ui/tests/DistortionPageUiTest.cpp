// The distortion recording page on Qt widgets (offscreen): its captions and
// list, a click on a row check box that runs the scripted thresholds dialog,
// and the harmonic orders enabled by a row.
#include "common/DistTestTree.h"

#include "KorUiTestSetup.h"

#include "KorQDev/rec/KorDistortionRecordingDlg.h"
#include "KorQDev/rec/ThresholdsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>

#include <gtest/gtest.h>

namespace {

// Lets a click on the page run its thresholds dialog without a modal loop: the scripted class
// counts the run, fills in one text and returns a fixed answer. SetUp registers a factory that
// builds it from the fixture's counter and current answer. The tests set the network mode, show a
// node's page, click its check boxes, and press the frame's OK before they look at the stored
// data.
class Thresholds : public CThresholdsDialog {
public:
    explicit Thresholds(int& runs, int answer) : runs_(runs), answer_(answer) {}
    int DoModal() override
    {
        ++runs_;
        thresholdTexts[0] = "3";
        return answer_;
    }

private:
    int& runs_;
    int answer_;
};

struct DistortionUiFixture : testing::Test {
    void SetUp() override
    {
        // The counter goes in by reference and the answer by value at creation, so a test can
        // change the answer between two clicks.
        kordev::SetThresholdsDialogFactory([this] { return std::make_unique<Thresholds>(runs, answer); });
        tree = std::make_unique<kortest::DistTree>();
    }
    void TearDown() override
    {
        // The manager belongs to the tree, so open frames are cancelled before the tree is
        // released.
        for (auto* f : tree->manager.GetOpenFrames())
            f->OnCancel();
        tree.reset();
        // The factory captures this fixture and must not outlive it.
        kordev::SetThresholdsDialogFactory(nullptr);
    }
    ui::Dialog* Show(TvCfgComp& comp) { return kortest::ShowNode(tree->manager, *tree->root, comp); }

    kortest::ScopedKorQDevUi qt;
    std::unique_ptr<kortest::DistTree> tree;
    int runs = 0;
    int answer = tamro::IDOK;
};

} // namespace

TEST_F(DistortionUiFixture, RowClickRunsTheDialogAndSaves)
{
    tree->Net().NetMode = kordev::kNetThreeWire;
    ui::Dialog* dlg = Show(tree->Rec(17));
    ASSERT_TRUE(dlg);
    auto* box = dlg->Item<QGroupBox>(kordev::kDistRowControls[1].group);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title().toStdString(), "Strom L2");
    auto* list = dlg->Item<QComboBox>(kordev::kDistTimeList);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->itemText(0).toStdString(), "10 ms");
    EXPECT_EQ(list->currentText().toStdString(), "10 ms");
    auto* check = dlg->Item<QCheckBox>(kordev::kDistRowControls[1].check);
    ASSERT_TRUE(check);
    check->click();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(check->isChecked());
    // Takes effect with the next dialog. Row 0 is then cancelled and its check box falls back to
    // unchecked.
    answer = tamro::IDCANCEL;
    auto* first = dlg->Item<QCheckBox>(kordev::kDistRowControls[0].check);
    first->click();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(first->isChecked());
    tree->manager.GetOpenFrames().back()->OnOK();
    // Row 1 was confirmed and row 0 cancelled, which gives {0, 1, 0, 0}; the scripted text "3"
    // arrives as the number 3.
    EXPECT_EQ(tree->Stored(17).RecordingMode, (std::array<int, 4>{0, 1, 0, 0}));
    EXPECT_EQ(tree->Stored(17).TriggerValue[1][0], 3);
}

TEST_F(DistortionUiFixture, HarmonicOrdersEnabledByARow)
{
    tree->Net().NetMode = kordev::kNetFourWire;
    ui::Dialog* dlg = Show(tree->Rec(24));
    ASSERT_TRUE(dlg);
    auto* order = dlg->Item<QCheckBox>(kordev::DistOrderCheckId(17));
    ASSERT_TRUE(order);
    EXPECT_FALSE(order->isEnabled());
    dlg->Item<QCheckBox>(kordev::kDistRowControls[2].check)->click();
    // On this page the row click runs no dialog; it enables the orders, and the click on an order
    // runs it.
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(order->isEnabled());
    order->click();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(order->isChecked());
    tree->manager.GetOpenFrames().back()->OnOK();
    // Orders count from 1 and the arrays from 0, so order 17 is at index 16.
    EXPECT_EQ(tree->Harmonic(24).HarmonicSelection[16], 1);
    EXPECT_EQ(tree->Harmonic(24).HarmonicValue[16][0], 3);
}
