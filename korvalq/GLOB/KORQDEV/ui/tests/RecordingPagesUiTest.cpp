// The recording pages on Qt widgets (offscreen): the row captions, the
// averaging-time lists and a click on an order check box.
#include "KorUiTestSetup.h"
#include "common/RecTestTree.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/rec/KorContinuousRecordingDlg.h"
#include "KorQDev/rec/KorWorkRecordingDlg.h"
#include "KorQDev/ui/KorQDevUi.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/ui/DialogPageControls.h"
#include "Tamro32/ui/QtMessageSeam.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/QtTestApp.h"
#include "platform/ui/UiService.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>

#include <gtest/gtest.h>

namespace {

// Shows recording pages from a test tree and compares their captions, list entries and check boxes
// with what is expected or stored. Show opens a frame on the root and selects the node; Entries
// turns a list into "text=data" strings, so that one comparison covers both the wording and the
// value behind it. Network settings are changed before Show, and stored values are read after the
// frame's OK.
struct RecordingUiFixture : testing::Test {
    void SetUp() override
    {
        // The application and both libraries come first, then the Qt parts, and the tree last, so
        // that its pages find everything installed.
        uitest::App();
        InitTamro32DLL("GR");
        InitKorQDevDLL("GR");
        tamro_ui::InstallQtUi();
        kordev_ui::InstallKorQDevUi();
        tree = std::make_unique<kortest::RecTree>();
    }
    void TearDown() override
    {
        // Frames are closed while the tree that holds their manager still exists; the Qt parts are
        // removed after both are gone.
        for (auto* f : tree->manager.GetOpenFrames())
            f->OnCancel();
        tree.reset();
        kordev_ui::RemoveKorQDevUi();
        tamro_ui::RemoveQtUi();
    }

    // Opens the frame on the tree and shows the node's page.
    ui::Dialog* Show(TvCfgComp& comp) { return kortest::ShowNode(tree->manager, *tree->root, comp); }
    static std::vector<std::string> Entries(ui::Dialog* dlg, int id)
    {
        std::vector<std::string> entries;
        auto* list = dlg->Item<QComboBox>(id);
        // The test for null sits in the loop condition, so a missing list gives an empty result
        // instead of a crash.
        for (int i = 0; list && i < list->count(); ++i)
            entries.push_back(list->itemText(i).toStdString() + "=" +
                              std::to_string(list->itemData(i).toULongLong()));
        return entries;
    }

    uitest::FakeUiService answers;
    ui::ScopedUiService scoped{answers};
    std::unique_ptr<kortest::RecTree> tree;
};

} // namespace

TEST_F(RecordingUiFixture, FourWireRowCaptions)
{
    tree->Net().NetMode = kordev::kNetFourWire;
    ui::Dialog* dlg = Show(tree->Rec(1));
    ASSERT_TRUE(dlg);
    const char* captions[] = {"Spannung L1-N", "Spannung L2-N", "Spannung L3-N"};
    for (int r = 0; r < 3; ++r) {
        auto* box = dlg->Item<QGroupBox>(kordev::kRowControls[r].group);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->title().toStdString(), captions[r]);
    }
    // The number after the equals sign is the item's data and not a duration: "1 s" carries 15 and
    // "1 h" carries 29.
    EXPECT_EQ(Entries(dlg, kordev::kTimeList).front(), "1 s=15");
    EXPECT_EQ(Entries(dlg, kordev::kTimeList).back(), "1 h=29");
    EXPECT_EQ(dlg->Item<QComboBox>(kordev::kTimeList)->currentText().toStdString(), "10 min");
}

TEST_F(RecordingUiFixture, ClickOnOrderSevenChecksOrderOne)
{
    // All orders start cleared, so the two that are set at the end can only come from the click.
    tree->Stored(12).Harmonics.fill(0);
    ui::Dialog* dlg = Show(tree->Rec(12));
    ASSERT_TRUE(dlg);
    auto* seven = dlg->Item<QCheckBox>(kordev::OrderCheckId(7));
    ASSERT_TRUE(seven);
    seven->click();
    // Order 1 was not clicked; choosing order 7 has to bring it along.
    EXPECT_TRUE(dlg->Item<QCheckBox>(kordev::OrderCheckId(1))->isChecked());
    tree->manager.GetOpenFrames().back()->OnOK();
    EXPECT_EQ(tree->Stored(12).Harmonics[0], 1);
    // Order n is stored at index n - 1, so order 7 is at index 6.
    EXPECT_EQ(tree->Stored(12).Harmonics[6], 1);
}

TEST_F(RecordingUiFixture, WorkPageListAtBothFrequencies)
{
    // The data run from 22 to 29 without a gap, and the order of the entries is part of the
    // comparison.
    const std::vector<std::string> expected = {"1 min=22", "2 min=23",  "5 min=24",  "6 min=25",
                                               "10 min=26", "15 min=27", "30 min=28", "1 h=29"};
    for (int frequency : {1, 2}) {
        // Set before the page is shown; both settings must lead to the same list.
        tree->Net().Frequency = frequency;
        ui::Dialog* dlg = Show(*tree->work);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(Entries(dlg, kordev::kWorkTimeList), expected) << frequency;
        // Closes this frame before the next round, so that the page is opened again under the
        // other setting.
        tree->manager.GetOpenFrames().back()->OnCancel();
    }
}
