// The connection dialog and the thresholds dialog on Qt widgets
// (offscreen): the page of the chosen kind in the placeholder, switching
// kinds, OK writing the configuration; a refused threshold and OK.
#include "KorUiTestSetup.h"

#include "common/KorTestFiles.h"
#include "common/PortNames.h"

#include "KorQDev/config/ConnectionFrameDlg.h"
#include "KorQDev/config/ConnectionPage.h"
#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/config/SerialConnectionCfg.h"
#include "KorQDev/config/SerialConnectionDlg.h"
#include "KorQDev/rec/ThresholdsDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace kordev;

namespace {

struct ConnectionDialogsUiTest : testing::Test {
    void SetUp() override { CKorQDevConnectionmanager::SetInstance(&manager); }
    void TearDown() override { CKorQDevConnectionmanager::SetInstance(nullptr); }
    // `user` acts on the modal dialog once it is up.
    static void WhenUp(std::function<void(ui::Dialog&)> user)
    {
        QTimer::singleShot(0, [user] {
            auto* dlg = dynamic_cast<ui::Dialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dlg);
            user(*dlg);
            if (dlg->isVisible())
                dlg->EndDialog(ui::IDCANCEL);
        });
    }
    static void Click(ui::Dialog& dlg, int id) { dlg.Item<QAbstractButton>(id)->click(); }
    // The visible page window over the dialog's placeholder.
    static ui::Dialog* ShownPage(ui::Dialog& frame)
    {
        for (auto* child : frame.findChildren<ui::Dialog*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                return child;
        return nullptr;
    }

    kortest::ScopedKorQDevUi qt;
    kortest::ScopedPortNames ports;
    kortest::TempFiles files;
    CKorQDevLinkManager manager;
};

} // namespace

TEST_F(ConnectionDialogsUiTest, SerialPageInThePlaceholderAndOkWritesTheDeviceFile)
{
    CConnectionCfg* cfg = manager.AddConnectionCfg(
        files.File("dev.kqd", "[KorPCConnection]\r\nConnection=CSerialConnectionCfg\r\nPortName=COM2\r\n"));
    WhenUp([](ui::Dialog& dlg) {
        EXPECT_EQ(dlg.windowTitle().toStdString(), "Geräteverbindung einstellen");
        ui::Dialog* page = ShownPage(dlg);
        ASSERT_TRUE(page);
        const QRect ph = dlg.GetDlgItem(kConnPlaceholder)->geometry();
        const QRect r = page->geometry();
        EXPECT_TRUE(ph.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        EXPECT_LE(std::abs((r.left() - ph.left()) - (ph.right() - r.right())), 1); // centred
        EXPECT_EQ(page->GetDlgItemText(kPortBox), "COM2");

        const int none = dlg.Item<QComboBox>(kConnKindList)->findText(QString::fromUtf8("keine Verbindung"));
        ASSERT_GT(none, 0);
        dlg.SetCurSel(kConnKindList, none);
        dlg.SendNotify(kConnKindList, ui::CBN_SELCHANGE);
        EXPECT_FALSE(page->isVisible());
        EXPECT_FALSE(dlg.GetDlgItem(kConnAddressEdit)->isVisible());
        ASSERT_TRUE(ShownPage(dlg));
        EXPECT_NE(ShownPage(dlg), page);
        dlg.SetCurSel(kConnKindList, 0);
        dlg.SendNotify(kConnKindList, ui::CBN_SELCHANGE);
        EXPECT_EQ(ShownPage(dlg), page);
        EXPECT_TRUE(dlg.GetDlgItem(kConnAddressEdit)->isVisible());

        page->Item<QComboBox>(kPortBox)->setCurrentIndex(3);
        page->SetCurSel(kBaudBox, 9);
        page->Item<QCheckBox>(kEchoCheck)->setChecked(true);
        dlg.SetDlgItemText(kConnAddressEdit, "300");
        Click(dlg, ui::IDOK);
        EXPECT_TRUE(dlg.isVisible()); // refused
        dlg.SetDlgItemText(kConnAddressEdit, "42");
        Click(dlg, ui::IDOK);
    });
    EXPECT_EQ(manager.Configure(cfg, 0, 0), cfg);
    ASSERT_EQ(qt.answers.boxes.size(), 1u);
    EXPECT_EQ(qt.answers.boxes[0].text, "Die Geräteadresse muss zwischen 1 und 254 liegen.");

    const std::string out = files.Path("out.kqd");
    ASSERT_NE(cfg->Export(out), 0);
    EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "PortName"), "COM4");
    EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "PortNr"), "3");
    EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "BaudRate"), "115200");
    EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "OutputCopiedToInput"), "1");
    EXPECT_EQ(kortest::TempFiles::Value(out, "KorPCConnection", "Address"), "42");
}

TEST_F(ConnectionDialogsUiTest, HelpButtonOpensTheTopic)
{
    WhenUp([](ui::Dialog& dlg) { Click(dlg, kConnHelp); });
    manager.Configure(nullptr, 0, 0);
    ASSERT_EQ(qt.answers.helps.size(), 1u);
    EXPECT_EQ(qt.answers.helps[0].data, 141212u);
}

TEST_F(ConnectionDialogsUiTest, ThresholdRefusedInKiloAmpereThenAccepted)
{
    std::unique_ptr<CThresholdsDialog> dlg = MakeThresholdsDialog();
    ASSERT_TRUE(dlg);
    dlg->recordingIndex = 17;
    dlg->upperBound = 5000;
    dlg->fiveThresholds = true;
    dlg->thresholdTexts = {"1", "2", "3", "4", "5"};
    dlg->unitFactors = {1000, 1, 1, 1, 1};
    WhenUp([this](ui::Dialog& w) {
        EXPECT_EQ(w.windowTitle().toStdString(), "Grenzwerte eingeben");
        EXPECT_EQ(w.GetItemText(kThresholdUnitLists[0], w.GetCurSel(kThresholdUnitLists[0])), "kA");
        EXPECT_FALSE(w.GetDlgItem(kHysteresisEdit)->isVisible());
        kortest::Enter(w, kThresholdEdits[0], "6");
        ASSERT_EQ(qt.answers.boxes.size(), 1u);
        EXPECT_EQ(w.GetDlgItemText(kThresholdEdits[0]), "1");
        kortest::Enter(w, kThresholdEdits[0], "4.5");
        Click(w, kThresholdsHelp);
        Click(w, ui::IDOK);
    });
    EXPECT_EQ(dlg->DoModal(), tamro::IDOK);
    EXPECT_EQ(qt.answers.boxes.size(), 1u);
    EXPECT_EQ(dlg->thresholdTexts[0], "4.5");
    ASSERT_EQ(qt.answers.helps.size(), 1u);
    EXPECT_EQ(qt.answers.helps[0].data, 141209u);
}
