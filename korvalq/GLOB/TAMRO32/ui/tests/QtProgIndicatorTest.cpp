/*
 * Checks the progress indicator together with its Qt window: title, bar, Cancel button and the
 * disabled owner. The fixture installs the Qt user interface before it makes the indicator. The
 * tests then open the dialog, move the value, and read colours from the window's canvas or compare
 * whole images of it. Questions raised by Cancel are answered by a fake service whose reply is set
 * before the click.
 */
#include "Tamro32/status/ProgIndicator.h"
#include "Tamro32/ui/QtMessageSeam.h"
#include "Tamro32/ui/QtProgWindow.h"

#include "Tamro32/Tamro32.h"

#include "platform/ui/QtTestApp.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QtProgIndicatorTest : public testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        InitTamro32DLL("GR");
        tamro_ui::InstallQtUi();
        owner = std::make_unique<QWidget>();
        owner->resize(300, 200);
        owner->show();
        prog = std::make_unique<ProgIndicator>();
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse, so the indicator and its window are gone before the Qt user
        // interface is removed.
        prog.reset();
        owner.reset();
        tamro_ui::RemoveQtUi();
    }
    tamro_ui::QtProgWindow& Window() { return dynamic_cast<tamro_ui::QtProgWindow&>(prog->Window()); }
    QPushButton* Cancel() { return Window().Dialog()->Item<QPushButton>(ui::IDCANCEL); }
    // The colour inside the bar at a fraction of its width (q = H / 4).
    QRgb BarAt(double fraction)
    {
        const QImage& img = Window().Canvas();
        const int q = img.height() / 4;
        // Two pixels below q lies inside the bar. Scaling by width - 1 keeps even a fraction of
        // 1.0 within the image: for a width of 201, 0.25 reads column 50.
        return img.pixel(static_cast<int>(fraction * (img.width() - 1)), q + 2);
    }

    std::unique_ptr<QWidget> owner;
    std::unique_ptr<ProgIndicator> prog; // made with the Qt window
    uitest::FakeUiService answers;
};

} // namespace

TEST_F(QtProgIndicatorTest, TheDialogDrawsItsBarAndKeepsTheOwnerDisabled)
{
    ui::ScopedUiService scoped{answers};
    prog->SetMinMaxValue(0, 100);
    prog->OpenProgIndicatorDlg(owner.get(), 1);
    ui::Dialog* dlg = Window().Dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Fortschrittsanzeige");
    EXPECT_FALSE(owner->isEnabled());
    EXPECT_TRUE(Cancel()->isVisible());
    EXPECT_EQ(Cancel()->text().toStdString(), "Abbrechen");
    const QRect desk = QGuiApplication::primaryScreen()->availableGeometry();
    // Halving an odd remainder may shift the position by one pixel.
    EXPECT_NEAR(dlg->x(), desk.left() + (desk.width() - dlg->width()) / 2, 1);

    EXPECT_EQ(BarAt(0.5), qRgb(255, 255, 255)) << "0 %: an empty bar";
    // At 75 of 100 the bar is filled up to three quarters, so a quarter of the way in is blue
    // while nine tenths is still white.
    prog->SetCurValue(75);
    EXPECT_EQ(BarAt(0.25), qRgb(0, 0, 255));
    EXPECT_EQ(BarAt(0.9), qRgb(255, 255, 255));
    prog->CloseProgIndicatorDlg();
    EXPECT_TRUE(owner->isEnabled());
    EXPECT_FALSE(Window().IsWindow());
}

TEST_F(QtProgIndicatorTest, AStepWithinTheSamePercentageDrawsNothing)
{
    prog->SetMinMaxValue(0, 1000);
    prog->OpenProgIndicatorDlg(nullptr, "Export", 1);
    EXPECT_EQ(Window().Dialog()->windowTitle().toStdString(), "Export");
    // QImage shares its pixels only until one side is painted on, so this copy keeps the picture
    // at 0 %.
    const QImage atZero = Window().Canvas();
    // 5 of 1000 is 0.5 %, which still counts as 0 %; 10 is the first value that reaches 1 %.
    prog->SetCurValue(5);
    EXPECT_EQ(Window().Canvas(), atZero);
    prog->SetCurValue(10);
    EXPECT_NE(Window().Canvas(), atZero) << "1 % is drawn";
    prog->CloseProgIndicatorDlg();
}

TEST_F(QtProgIndicatorTest, CancelAsksAndYesEndsTheDialog)
{
    ui::ScopedUiService scoped{answers};
    prog->SetMinMaxValue(0, 100);
    prog->OpenProgIndicatorDlg(owner.get(), 1);
    // The question is asked during the click, so the answer has to be set first.
    answers.answer = ui::IDNO;
    QTest::mouseClick(Cancel(), Qt::LeftButton);
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text, "Wollen Sie wirklich abbrechen ?");
    EXPECT_EQ(answers.boxes[0].style, ui::MB_YESNO | ui::MB_ICONQUESTION);
    EXPECT_EQ(prog->WasCanceled(), 0);
    EXPECT_TRUE(Window().Dialog()->isVisible());

    answers.answer = ui::IDYES;
    QTest::mouseClick(Cancel(), Qt::LeftButton);
    EXPECT_NE(prog->WasCanceled(), 0);
    EXPECT_FALSE(Window().IsWindow());
    // The canvas can still be read after the window is gone, which lets the test show that a later
    // value leaves it unchanged.
    const QImage last = Window().Canvas();
    prog->SetCurValue(60);
    EXPECT_EQ(Window().Canvas(), last) << "nothing drawn after a confirmed Cancel";
    EXPECT_FALSE(owner->isEnabled()) << "only CloseProgIndicatorDlg enables it";
    prog->CloseProgIndicatorDlg();
    EXPECT_TRUE(owner->isEnabled());
}

TEST_F(QtProgIndicatorTest, WithoutCancellingTheButtonIsHidden)
{
    prog->OpenProgIndicatorDlg(nullptr, 0);
    // The button still exists in the dialog and is found by its id; with 0 as the last argument it
    // is merely not shown.
    EXPECT_FALSE(Cancel()->isVisible());
    prog->CloseProgIndicatorDlg();
}
