/*
 * Drives CProgressWnd on real widgets and reads the outcome from the window title, the Cancel
 * button, the main window and the stored profile. The fixture gives each test a temporary settings
 * folder and clears the registered main window afterwards. Cancelling is tested both through
 * events waiting for a pump and through direct clicks and keys, since the two take different paths
 * through the class.
 */
#include "Util/ProgressWnd.h"

#include "platform/sys/Settings.h"
#include "platform/ui/QtTestApp.h"
#include "platform/ui/UiService.h"

#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct ProgressFixture : testing::Test {
    testsupport::TempDir dir;
    testsupport::ScopedEnv configHome{"XDG_CONFIG_HOME"};
    void SetUp() override
    {
        // Set before the profile is chosen and the application is created, so that both start with
        // the temporary folder.
        setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
        sys::AppProfile::SetCurrent("Valdrin", "ProgressTest");
        uitest::App();
    }
    // A test may register a local widget as main window; it is gone by now, and the pointer must
    // not outlive it.
    void TearDown() override { ui::SetMainWindow(nullptr); }

    static QPushButton* CancelButton(CProgressWnd& p)
    {
        // The button is found by its control id, because its caption may be empty; the result is
        // null when there is none.
        for (auto* b : p.Window()->findChildren<QPushButton*>())
            if (b->property("zelCtrlId").toInt() == CProgressWnd::kCancelId)
                return b;
        return nullptr;
    }
};

} // namespace

TEST_F(ProgressFixture, TitleShowsThePercentageOnlyWhenItChanges)
{
    CProgressWnd p(nullptr, "Progress", true, false, 1, 0);
    ASSERT_TRUE(p.Window());
    p.SetRange(0, 250);
    p.SetPos(125);
    EXPECT_EQ(p.Window()->windowTitle(), "Progress [50%]");
    // A marker: position 126 of 250 is still 50 percent after rounding down, so SetPos must leave
    // this title alone. Its result 125 is the bar's previous value.
    p.Window()->setWindowTitle("unchanged");
    EXPECT_EQ(p.SetPos(126), 125);
    EXPECT_EQ(p.Window()->windowTitle(), "unchanged");
    p.SetPos(250);
    EXPECT_EQ(p.Window()->windowTitle(), "Progress [100%]");

    // A range without width must give 0 percent and not a division by zero.
    p.SetRange(5, 5);
    p.SetPos(5);
    EXPECT_EQ(p.Window()->windowTitle(), "Progress [0%]");
    // A wide range does not overflow.
    p.SetRange(0, 2000000000);
    // The intermediate product, 1000000000 * 100, does not fit into 32 bits.
    p.SetPos(1000000000);
    EXPECT_EQ(p.Window()->windowTitle(), "Progress [50%]");
}

TEST_F(ProgressFixture, WithoutAWindowOnlyValuesAreStored)
{
    CProgressWnd p;
    EXPECT_EQ(p.Window(), nullptr);
    p.SetRange(0, 10);
    EXPECT_EQ(p.SetPos(7), 0); // the stored position; nothing changes
    // The step is stored without a window, unlike the range; 1 is the step before any call.
    EXPECT_EQ(p.SetStep(3), 1);
    EXPECT_EQ(p.StepIt(), 0);
    p.SetText("nothing %d", 1);
    EXPECT_FALSE(p.IsCanceled());
}

TEST_F(ProgressFixture, CancelButtonCancelsAndHides)
{
    CProgressWnd p(nullptr, "Senden", false, false, 1, 0);
    // Without a caption resource there is no usable Cancel button.
    ASSERT_TRUE(CancelButton(p));
    EXPECT_FALSE(CancelButton(p)->isEnabled());
    EXPECT_TRUE(CancelButton(p)->isHidden());

    CProgressWnd q;
    ASSERT_TRUE(q.Create(nullptr, "Senden"));
    ASSERT_TRUE(CancelButton(q)->isEnabled());
    EXPECT_TRUE(q.Window()->isVisible());
    // click() emits the signal directly, so the cancel arrives without any pump.
    CancelButton(q)->click();
    EXPECT_TRUE(q.IsCanceled());
    EXPECT_FALSE(q.Window()->isVisible());
    q.Clear();
    EXPECT_FALSE(q.IsCanceled());
}

TEST_F(ProgressFixture, EscapeWhileTheOperationMovesTheBarCancels)
{
    CProgressWnd p;
    ASSERT_TRUE(p.Create(nullptr, "Lesen"));
    p.SetRange(0, 100);
    // The event only waits in the queue, which owns it from here on. SetPos pumps it, and the
    // filter on the application turns it into a cancel.
    QCoreApplication::postEvent(p.Window(),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    EXPECT_FALSE(p.IsCanceled());
    p.SetPos(10);
    EXPECT_TRUE(p.IsCanceled());
    EXPECT_FALSE(p.Window()->isVisible());

    CProgressWnd q;
    ASSERT_TRUE(q.Create(nullptr, "Lesen"));
    // The key goes straight to the window with no pump running, so keyPressEvent handles it and
    // not the filter.
    QTest::keyClick(q.Window(), Qt::Key_Escape);
    EXPECT_TRUE(q.IsCanceled());
}

TEST_F(ProgressFixture, GoModalDisablesTheMainWindowUntilDestroyed)
{
    // Declared before the progress windows so that it outlives them: their destruction enables it
    // again.
    QWidget main;
    main.resize(640, 452);
    main.show();
    ui::SetMainWindow(&main);
    {
        CProgressWnd p;
        ASSERT_TRUE(p.GoModal("Progress"));
        EXPECT_FALSE(main.isEnabled());
        EXPECT_TRUE(p.Window()->isEnabled());
        EXPECT_EQ(p.Window()->parentWidget(), &main);
    }
    // The destructor at the end of the block goes through DestroyWindow, which gives the main
    // window back.
    EXPECT_TRUE(main.isEnabled());

    CProgressWnd q;
    ASSERT_TRUE(q.GoModal());
    EXPECT_FALSE(main.isEnabled());
    EXPECT_TRUE(q.DestroyWindow());
    EXPECT_TRUE(main.isEnabled());
    EXPECT_EQ(q.Window(), nullptr);
}

TEST_F(ProgressFixture, LayoutAndText)
{
    CProgressWnd p;
    ASSERT_TRUE(p.Create(nullptr, "Progress"));
    // The text width plus a margin of 10 on either side: 390 + 20, and 200 + 20 below.
    EXPECT_EQ(p.Window()->width(), 410); // 4 lines, 390 wide
    p.SetWindowSize(2, 200);
    EXPECT_EQ(p.Window()->width(), 220);
    p.SetText("Gerät %d: %s", 3, "Kennung lesen");
    EXPECT_EQ(p.GetTextWndHandle()->text(), "Gerät 3: Kennung lesen");
    // "ä" takes two bytes, so 509 of the 600 letters remain within the 511 bytes.
    std::string longText(600, 'x');
    p.SetText("ä%s", longText.c_str());
    EXPECT_EQ(p.GetTextWndHandle()->text().toUtf8().size(), 511);
    p.SetText("&Name"); // shown as it is
    EXPECT_EQ(p.GetTextWndHandle()->text(), "&Name");
}

TEST_F(ProgressFixture, KeepsItsPositionInTheProfile)
{
    {
        CProgressWnd p(nullptr, "Progress", false, true, 1, 0);
        // The end of the block destroys the window, and that is what saves this position.
        p.Window()->move(30, 40);
    }
    auto profile = sys::AppProfile::Current();
    EXPECT_EQ(profile.GetProfileInt("Settings", "X", -1), 30);
    EXPECT_EQ(profile.GetProfileInt("Settings", "Y", -1), 40);
    {
        CProgressWnd p(nullptr, "Progress", false, true, 1, 0);
        EXPECT_EQ(p.Window()->pos(), QPoint(30, 40));
    }
    // Off the screen: centred.
    profile.WriteProfileInt("Settings", "X", 100000);
    CProgressWnd p(nullptr, "Progress", false, true, 1, 0);
    EXPECT_NE(p.Window()->pos(), QPoint(100000, 40));
    // Without the keep-position flag nothing is written.
    sys::AppProfile::SetCurrent("Valdrin", "Other");
    { CProgressWnd q(nullptr, "Progress", false, false, 1, 0); }
    // -1 is the default passed here, so nothing was stored under the new name. `p` is still alive
    // and saves its position only after this check.
    EXPECT_EQ(sys::AppProfile::Current().GetProfileInt("Settings", "X", -1), -1);
}
