// The network parameters page on Qt widgets (offscreen): leaving a field,
// a decimal comma, and the reset on saving, through the frame's OK.
#include "KorUiTestSetup.h"

#include "KorQDev/net/KorCfPrConDlg.h"
#include "KorQDev/net/KorPrConnection.h"

#include <gtest/gtest.h>

namespace {

// Types into the network parameters page of a real frame and checks the correction on leaving a
// field and the values stored by the frame's OK. SetUp initialises the component and opens its
// page; Enter sets a text and signals that editing has finished, and Stored reads the component's
// data. The page works in kV, the storage in volts.
struct PrConUiFixture : testing::Test {
    void SetUp() override
    {
        net.Initialize();
        std::tie(frame, page) = kortest::OpenPage(manager, net);
        // A fatal failure here keeps the test body from running, so the tests can use both
        // pointers unchecked.
        ASSERT_TRUE(frame && page);
    }

    // The user types into a field and leaves it.
    void Enter(int id, const char* text) { ASSERT_TRUE(kortest::Enter(*page, id, text)); }
    std::string Text(int id) { return page->Item<QLineEdit>(id)->text().toStdString(); }
    const KorCfgPrConnectionDataStorage& Stored()
    {
        return *static_cast<KorCfgPrConnection*>(net.GetCfgData())->Values();
    }

    kortest::ScopedKorQDevUi qt;
    uitest::FakeUiService& answers = qt.answers;
    XCfgManager manager;
    KorPrConnection net{&manager};
    XCfgFrameDlg* frame = nullptr;
    ui::Dialog* page = nullptr;
};

} // namespace

TEST_F(PrConUiFixture, SecondaryOutOfRangeOnLeavingShowsTheRange)
{
    // 0.3 kV is above the limit of 0.280 kV; the field is set to that limit after the message.
    Enter(kordev::kVoltSecEdit, "0.3");
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text, "Falsche Eingabe!\n\tDer Wert muss im Bereich\n\t 0.000 und  0.280 kV liegen.");
    EXPECT_EQ(Text(kordev::kVoltSecEdit), "0.28");
}

TEST_F(PrConUiFixture, PrimaryWithADecimalCommaIsStoredInVolts)
{
    // The comma counts as a decimal point: 12.5 kV times 1000 is stored as 12500 V.
    Enter(kordev::kVoltPrimEdit, "12,5");
    EXPECT_TRUE(answers.boxes.empty());
    frame->OnOK();
    EXPECT_EQ(Stored().ConvVoltagePrimary, 12500.0);
}

TEST_F(PrConUiFixture, EmptyNominalVoltageOnSaveResetsTheVoltageGroup)
{
    // Set without the signal for leaving the field, so the empty value is first met when the page
    // is saved.
    page->Item<QLineEdit>(kordev::kNominalEdit)->setText("");
    frame->OnOK();
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text, kordev::LoadString(19015));
    // One empty field resets the whole group, the two converter voltages included.
    EXPECT_EQ(Stored().NominalVoltage, 10000.0);
    EXPECT_EQ(Stored().ConvVoltagePrimary, 10000.0);
    EXPECT_EQ(Stored().ConvVoltageSecondary, 280.0);
}
