// A binary output's page on Qt widgets (offscreen): picking a mode, leaving
// the value field, and saving through the frame's OK.
#include "KorUiTestSetup.h"

#include "KorQDev/binout/KorBinOutDlg.h"
#include "KorQDev/binout/KorBinaryOutput.h"

#include <QComboBox>

#include <gtest/gtest.h>

namespace {

// Opens the page of binary output 2 before each test. The order of the members matters: qt comes
// first, so it is built before the manager and the output and destroyed after them. The frame and
// page pointers are set by OpenPage and not deleted here.
struct BinOutUiFixture : testing::Test {
    void SetUp() override
    {
        out.SetNumber(2);
        out.Initialize();
        std::tie(frame, page) = kortest::OpenPage(manager, out);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use both
        // pointers unchecked.
        ASSERT_TRUE(frame && page);
    }

    void PickMode(int mode)
    {
        auto* list = page->Item<QComboBox>(kordev::kBinOutModeList);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(list);
        // Modes count from 1 and list rows from 0, so mode 9 is row 8. The notification is then
        // sent by hand, as a user's pick would raise it.
        page->SetCurSel(kordev::kBinOutModeList, mode - 1);
        page->SendNotify(kordev::kBinOutModeList, ui::CBN_SELCHANGE);
    }
    // The user types into the value field and leaves it.
    void Enter(const char* text) { ASSERT_TRUE(kortest::Enter(*page, kordev::kBinOutValueEdit, text)); }
    std::string Value() { return page->Item<QLineEdit>(kordev::kBinOutValueEdit)->text().toStdString(); }
    const KorCfgBinaryOutputDataStorage& Stored()
    {
        // The cast is unchecked and relies on the output's data being of this type.
        return *static_cast<KorCfgBinaryOutput*>(out.GetCfgData())->Values();
    }

    kortest::ScopedKorQDevUi qt;
    uitest::FakeUiService& answers = qt.answers;
    XCfgManager manager;
    KorBinaryOutput out{&manager};
    XCfgFrameDlg* frame = nullptr;
    ui::Dialog* page = nullptr;
};

} // namespace

TEST_F(BinOutUiFixture, OpensOnTheVoltageDipOfOutput2)
{
    EXPECT_EQ(page->GetDlgItemText(kordev::kBinOutGroup), "Binärausgang 2");
    // Row 8 is mode 9, the voltage dip, with 90 percent as its initial value.
    EXPECT_EQ(page->GetCurSel(kordev::kBinOutModeList), 8);
    EXPECT_EQ(Value(), "90");
    EXPECT_EQ(page->GetDlgItemText(kordev::kBinOutUnitLabel), "%");
}

TEST_F(BinOutUiFixture, CosPhiRefuses15AndTakes1)
{
    PickMode(kordev::kBinCosPhi);
    EXPECT_EQ(Value(), "0.85");
    Enter("1.5");
    // Fatal, because the next line reads the first box.
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text, "Falsche Eingabe!\n\tDer Wert muss im Bereich\n\t-1.000 und  1.000  liegen.");
    EXPECT_EQ(Value(), "0.85");
    Enter("1");
    // Still the one box from 1.5: the limit 1 itself is accepted.
    EXPECT_EQ(answers.boxes.size(), 1u);
    frame->OnOK();
    EXPECT_EQ(Stored().BinaryOpMode, kordev::kBinCosPhi);
    EXPECT_EQ(Stored().cosphi, 1.0);
}

TEST_F(BinOutUiFixture, VoltageDipRefuses100)
{
    Enter("100");
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text,
              "Falsche Eingabe!\n\tBei der Eingabe muss es sich um eine Zahl handeln,\n\tdie nicht 100.000 % ist.");
    EXPECT_EQ(Value(), "90");
    frame->OnOK();
    // The refused 100 must not be stored; the 90 from before the entry is.
    EXPECT_EQ(Stored().VoltageInPercent, 90.0);
}

TEST_F(BinOutUiFixture, ModesWithoutAValueDisableTheField)
{
    PickMode(kordev::kBinDirection);
    EXPECT_FALSE(page->Item<QLineEdit>(kordev::kBinOutValueEdit)->isEnabled());
    EXPECT_EQ(Value(), "");
    frame->OnOK();
    EXPECT_EQ(Stored().BinaryOpMode, kordev::kBinDirection);
    // The emptied field must not overwrite the percentage, which keeps its 90 although the mode
    // has changed.
    EXPECT_EQ(Stored().VoltageInPercent, 90.0);
}
