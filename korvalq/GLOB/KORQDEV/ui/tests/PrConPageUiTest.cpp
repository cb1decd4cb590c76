// The network parameters page on Qt widgets (offscreen): leaving a field,
// a decimal comma, and the reset on saving, through the frame's OK.
#include "KorQDev/KorQDev.h"
#include "KorQDev/net/KorCfPrConDlg.h"
#include "KorQDev/net/KorPrConnection.h"
#include "KorQDev/ui/KorQDevUi.h"

#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/ui/DialogPageControls.h"
#include "Tamro32/ui/QtMessageSeam.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/QtTestApp.h"
#include "platform/ui/UiService.h"

#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

struct PrConUiFixture : testing::Test {
    void SetUp() override
    {
        uitest::App();
        InitTamro32DLL("GR");
        InitKorQDevDLL("GR");
        tamro_ui::InstallQtUi();
        kordev_ui::InstallKorQDevUi();
        net.Initialize();
        net.Configure("geraet.kqd", 1);
        auto frames = manager.GetOpenFrames();
        ASSERT_FALSE(frames.empty());
        frame = frames.back();
        auto* controls = dynamic_cast<tamro_ui::DialogPageControls*>(frame->GetCurrentPage()->Controls());
        ASSERT_TRUE(controls);
        page = controls->Dialog();
    }
    void TearDown() override
    {
        kordev_ui::RemoveKorQDevUi();
        tamro_ui::RemoveQtUi();
    }

    // The user types into a field and leaves it.
    void Enter(int id, const char* text)
    {
        QLineEdit* edit = page->Item<QLineEdit>(id);
        ASSERT_TRUE(edit);
        edit->setText(text);
        emit edit->editingFinished();
    }
    std::string Text(int id) { return page->Item<QLineEdit>(id)->text().toStdString(); }
    const KorCfgPrConnectionDataStorage& Stored()
    {
        return *static_cast<KorCfgPrConnection*>(net.GetCfgData())->Values();
    }

    uitest::FakeUiService answers;
    ui::ScopedUiService scoped{answers};
    XCfgManager manager;
    KorPrConnection net{&manager};
    XCfgFrameDlg* frame = nullptr;
    ui::Dialog* page = nullptr;
};

} // namespace

TEST_F(PrConUiFixture, SecondaryOutOfRangeOnLeavingShowsTheRange)
{
    Enter(kordev::kVoltSecEdit, "0.3");
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text, "Falsche Eingabe!\n\tDer Wert muss im Bereich\n\t 0.000 und  0.280 kV liegen.");
    EXPECT_EQ(Text(kordev::kVoltSecEdit), "0.28");
}

TEST_F(PrConUiFixture, PrimaryWithADecimalCommaIsStoredInVolts)
{
    Enter(kordev::kVoltPrimEdit, "12,5");
    EXPECT_TRUE(answers.boxes.empty());
    frame->OnOK();
    EXPECT_EQ(Stored().ConvVoltagePrimary, 12500.0);
}

TEST_F(PrConUiFixture, EmptyNominalVoltageOnSaveResetsTheVoltageGroup)
{
    page->Item<QLineEdit>(kordev::kNominalEdit)->setText("");
    frame->OnOK();
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text, kordev::LoadString(19015));
    EXPECT_EQ(Stored().NominalVoltage, 10000.0);
    EXPECT_EQ(Stored().ConvVoltagePrimary, 10000.0);
    EXPECT_EQ(Stored().ConvVoltageSecondary, 280.0);
}
