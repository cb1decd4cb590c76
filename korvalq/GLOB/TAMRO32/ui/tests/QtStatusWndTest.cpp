/*
 * Drives the status window from StatusWnd, where lines go in, to the Qt widgets, where they show
 * up as GetText() and as the edit's plain text. The fixture starts the DLL, installs the Qt UI and
 * provides a host widget that can serve as parent. StatusWnd and TvStatusDialog are singletons, so
 * state would leak between tests if TearDown did not delete them. Lines count only once Create has
 * made the window; after that, hiding it keeps the text, while destroying its parent ends it.
 */
#include "Tamro32/status/StatusWnd.h"
#include "Tamro32/ui/QtMessageSeam.h"
#include "Tamro32/ui/QtStatusWindow.h"

#include "Tamro32/Tamro32.h"

#include "platform/ui/QtTestApp.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class QtStatusWndTest : public testing::Test {
protected:
    void SetUp() override
    {
        uitest::App();
        InitTamro32DLL("GR");
        tamro_ui::InstallQtUi();
        host = std::make_unique<QWidget>();
        other = new QLineEdit(host.get());
        host->resize(300, 200);
        host->show();
    }
    // The singletons go first, while the host and the installed Qt UI still exist. A test may
    // already have destroyed the host; resetting an empty unique_ptr does nothing.
    void TearDown() override
    {
        TvSingleton::Delete(StatusWnd::RuntimeClass());
        TvSingleton::Delete(TvStatusDialog::RuntimeClass());
        host.reset();
        tamro_ui::RemoveQtUi();
    }
    // Null before Create, because dynamic_cast passes a null Window() through.
    static tamro_ui::QtStatusWindow* Window()
    {
        return dynamic_cast<tamro_ui::QtStatusWindow*>(TvStatusDialog::Instance()->Window());
    }
    // A failed ASSERT returns only from this helper, so the calling test goes on after it.
    static void Click(int id)
    {
        auto* button = Window()->Dialog()->Item<QPushButton>(id);
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::unique_ptr<QWidget> host;
    QLineEdit* other = nullptr;
};

} // namespace

TEST_F(QtStatusWndTest, TheWindowShowsTheLinesAppendedAfterCreate)
{
    StatusWnd* wnd = StatusWnd::Instance();
    EXPECT_EQ(wnd->Append("vorher"), 0u);
    EXPECT_EQ(TvStatusDialog::Instance()->Window(), nullptr) << "no window before Create";
    wnd->Create(host.get());
    ASSERT_NE(Window(), nullptr);
    ui::Dialog* dlg = Window()->Dialog();
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Status der Datenübertragung anzeigen");
    EXPECT_EQ(Window()->GetText(), "") << "appending before Create left no trace";

    wnd->Append("A");
    wnd->Append("B");
    EXPECT_EQ(Window()->GetText(), "A\r\nB");
    // The same two lines read differently on each side: GetText joins them with CR LF, the Qt edit
    // with a bare LF.
    EXPECT_EQ(Window()->Edit()->toPlainText().toStdString(), "A\nB");

    Click(tamro::kStatusClearId);
    EXPECT_EQ(Window()->GetText(), "");
    wnd->Append("C");
    EXPECT_EQ(Window()->GetText(), "C") << "no leading CR LF after Löschen";

    Click(ui::IDOK);
    EXPECT_FALSE(dlg->isVisible()) << "OK hides";
    wnd->Append("D");
    EXPECT_EQ(Window()->GetText(), "C\r\nD");
    // The return value tells whether the window was visible before the call: 0 here because OK had
    // hidden it, non-zero on the second call.
    EXPECT_EQ(wnd->ShowWindow(tamro::SW_SHOW), 0);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_NE(wnd->ShowWindow(tamro::SW_SHOW), 0);
}

TEST_F(QtStatusWndTest, TheCloseCommandHidesWithoutDestroying)
{
    StatusWnd* wnd = StatusWnd::Instance();
    wnd->Create(nullptr);
    ui::Dialog* dlg = Window()->Dialog();
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(Window()->IsWindow());
    wnd->Append("weiter");
    wnd->ShowWindow(tamro::SW_SHOW);
    EXPECT_EQ(Window()->GetText(), "weiter");
}

TEST_F(QtStatusWndTest, TheViewFollowsTheLastLine)
{
    StatusWnd* wnd = StatusWnd::Instance();
    wnd->Create(host.get());
    for (int i = 0; i < 200; ++i)
        wnd->Append("Zeile " + std::to_string(i));
    QScrollBar* bar = Window()->Edit()->verticalScrollBar();
    // Without a scroll range the next check would hold trivially as 0 == 0; 200 lines make sure
    // there is one.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(QtStatusWndTest, TheTextFieldHandsTheFocusBack)
{
    StatusWnd* wnd = StatusWnd::Instance();
    wnd->Create(host.get());
    ui::Dialog* dlg = Window()->Dialog();
    dlg->activateWindow();
    auto* ok = dlg->Item<QPushButton>(ui::IDOK);
    // OK must hold the focus first, so that there is a known widget for the text field to hand it
    // back to.
    ok->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([ok] { return ok->hasFocus(); }, 5000));
    Window()->Edit()->setFocus();
    EXPECT_TRUE(QTest::qWaitFor([ok] { return ok->hasFocus(); }, 5000));
    EXPECT_FALSE(Window()->Edit()->hasFocus());
}

TEST_F(QtStatusWndTest, AWindowGoneWithItsParentTakesNoMoreLinesAndIsNotMadeAgain)
{
    StatusWnd* wnd = StatusWnd::Instance();
    wnd->Create(host.get());
    wnd->Append("A");
    // Deleting the parent deletes the dialog too, but the QtStatusWindow object remains and can
    // still be asked through Window().
    host.reset();
    EXPECT_FALSE(Window()->IsWindow());
    EXPECT_EQ(wnd->Append("B"), 0u);
    EXPECT_EQ(wnd->ShowWindow(tamro::SW_SHOW), 0);
    wnd->Create(nullptr);
    EXPECT_FALSE(Window()->IsWindow()) << "a second Create does nothing";
}
