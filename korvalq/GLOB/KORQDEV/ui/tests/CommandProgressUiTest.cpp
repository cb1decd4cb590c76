// The device commands' progress windows on Qt widgets (offscreen), over a
// pty to the simulated device: title and text, the moving bar, the main
// window disabled meanwhile, Cancel seen by the command, the window gone
// at the end, and a window without Cancel.
#include "KorUiTestSetup.h"
#include "command/CommandLink.h"

#include "KorQDev/command/CommandProgress.h"
#include "KorQDev/ui/CommandProgressUi.h"

#include "Tamro32/status/StatusWnd.h"

#include "Util/ProgressWnd.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

using kordev::ConnectionKind;
using kordev_ui::QtCommandProgress;

namespace {

// The result a command gives after the user pressed Cancel; a command that ran through gives 0.
constexpr uint32_t kCancelled = 0x10018;

// The part of a progress window with that control id.
template <class T>
T* Part(const QWidget& wnd, int id)
{
    // findChildren searches the whole subtree, so nested controls are found too. A widget without
    // the property reads as 0, so an id of 0 would match the first untagged child.
    for (T* part : wnd.findChildren<T*>())
        if (part->property("zelCtrlId").toInt() == id)
            return part;
    // Null is an ordinary answer: the event filter uses it to tell progress windows from all other
    // widgets.
    return nullptr;
}

// What the progress windows of a command showed whenever their bar moved;
// presses Cancel at the first move when asked.
class ProgressWatch : public QObject {
public:
    // The filter sits on the application because the command creates its window itself and the
    // test never gets hold of it; this way each widget's Show event comes past here.
    explicit ProgressWatch(const QWidget& main) : m_Main(main) { qApp->installEventFilter(this); }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }

    // One-shot: the first bar move uses it up, so a test sets it again for another Cancel.
    bool cancel = false;
    int windows = 0;
    // shownTitle is taken once when the window appears, while title, text and cancelText are
    // overwritten at each bar move and end up with the last state.
    QString shownTitle, title, text, cancelText;
    // Both start with the value a test does not expect, so a check on them can pass only if the
    // bar really moved.
    bool cancelShown = false, mainEnabled = true;
    std::vector<int> values;
    int maximum = 0;

protected:
    // Returns false on every path: the filter only watches, and the event still reaches its
    // widget.
    bool eventFilter(QObject* obj, QEvent* e) override
    {
        if (e->type() != QEvent::Show || !obj->isWidgetType())
            return false;
        auto* wnd = static_cast<QWidget*>(obj);
        QProgressBar* bar = Part<QProgressBar>(*wnd, CProgressWnd::kBarId);
        if (!bar || wnd->property("watched").toBool())
            return false;
        // A window can get more than one Show event. The mark keeps it from being counted twice
        // and its bar from being connected twice.
        wnd->setProperty("watched", true);
        ++windows;
        shownTitle = wnd->windowTitle();
        // valueChanged fires only when the value differs from the one before, so repeated equal
        // positions leave no entry in values. The bar is the sender, so the connection and its
        // captured pointers end with it.
        connect(bar, &QProgressBar::valueChanged, this, [this, wnd, bar](int value) { Moved(*wnd, *bar, value); });
        return false;
    }

private:
    void Moved(const QWidget& wnd, const QProgressBar& bar, int value)
    {
        values.push_back(value);
        maximum = bar.maximum();
        // Read while the bar's signal is being delivered, so a test sees "[100%]" here only if the
        // title is already up to date when this slot runs.
        title = wnd.windowTitle();
        // A window with the bar must also have the label and the Cancel button; both are used
        // without a null check.
        text = Part<QLabel>(wnd, CProgressWnd::kTextId)->text();
        QPushButton* button = Part<QPushButton>(wnd, CProgressWnd::kCancelId);
        cancelText = button->text();
        // isHidden() tells whether the button itself was hidden, whatever the state of the windows
        // above it.
        cancelShown = !button->isHidden() && button->isEnabled();
        mainEnabled = m_Main.isEnabled();
        // The flag is cleared before the click, so a bar move caused by the click cannot press
        // Cancel again.
        if (std::exchange(cancel, false))
            button->click();
    }

    const QWidget& m_Main;
};

class CommandProgressUi : public kortest::CommandLink {
protected:
    void SetUp() override
    {
        StatusWnd::Instance()->Create(nullptr); // a Qt window of its own
        CommandLink::SetUp();
        main.resize(640, 480);
        main.show();
        // Progress windows take this widget as their parent and disable it, which Left() and the
        // isEnabled() checks rely on.
        ui::SetMainWindow(&main);
    }
    void TearDown() override
    {
        // Cleared while main still exists, so no pointer to the destroyed member stays behind.
        ui::SetMainWindow(nullptr);
        CommandLink::TearDown();
    }
    // Progress windows left over the main window.
    int Left() const { return static_cast<int>(main.findChildren<QProgressBar*>().size()); }

    // Declared before main, so the Ui is installed before the widget is built and removed only
    // after it is gone.
    kortest::ScopedKorQDevUi qt;
    QWidget main;
};

} // namespace

TEST_F(CommandProgressUi, TheInstalledUiMakesTheWindows)
{
    EXPECT_NE(kordev::GetCommandProgressMaker(), nullptr);
    kordev_ui::RemoveKorQDevUi();
    EXPECT_EQ(kordev::GetCommandProgressMaker(), nullptr);
    // Installed again so that the fixture ends in the state it was set up in.
    kordev_ui::InstallKorQDevUi();
    EXPECT_NE(kordev::GetCommandProgressMaker(), nullptr);
}

TEST_F(CommandProgressUi, SendingShowsTitleTextAndAMovingBarOverADisabledMainWindow)
{
    MakeDevice(ConnectionKind::Serial);
    ProgressWatch watch(main);
    EXPECT_EQ(device->ExecuteCommand(CmdSendParameters, false, nullptr), 0u);
    EXPECT_EQ(watch.windows, 1);
    EXPECT_EQ(watch.shownTitle.toStdString(), "Parameter senden");
    EXPECT_EQ(watch.title.toStdString(), "Parameter senden [100%]");
    EXPECT_EQ(watch.text.toStdString(), "Geräteparameter werden zum Gerät gesendet.");
    EXPECT_EQ(watch.cancelText.toStdString(), "Abbrechen");
    EXPECT_TRUE(watch.cancelShown);
    EXPECT_FALSE(watch.mainEnabled) << "modal while the file moves";
    // With fewer than two values the sorted check below would pass without showing any movement.
    ASSERT_GE(watch.values.size(), 2u) << "a file of several blocks";
    EXPECT_TRUE(std::is_sorted(watch.values.begin(), watch.values.end()));
    EXPECT_EQ(watch.values.back(), watch.maximum);
    EXPECT_EQ(Left(), 0) << "gone at the end";
    EXPECT_TRUE(main.isEnabled());

    // The first watch is still installed, but Qt calls the filter installed last first, so a
    // window would be counted here. The second argument true must keep it from appearing at all.
    ProgressWatch unattended(main);
    EXPECT_EQ(device->ExecuteCommand(CmdSendParameters, true, nullptr), 0u);
    EXPECT_EQ(unattended.windows, 0);
}

TEST_F(CommandProgressUi, CancelEndsTheLoadAfterTheLogoff)
{
    MakeDevice(ConnectionKind::Serial);
    ASSERT_TRUE(sim.Model().SetFile(devsim::kDeviceParameters, "[Device]\r\nFrequency=60\r\n"));
    ProgressWatch watch(main);
    watch.cancel = true;
    EXPECT_EQ(device->ExecuteCommand(CmdLoadParameters, false, nullptr), kCancelled);
    EXPECT_EQ(watch.windows, 1);
    EXPECT_EQ(watch.shownTitle.toStdString(), "Parameter laden");
    EXPECT_EQ(watch.text.toStdString(), "Geräteparameter werden vom Gerät geladen.");
    // Even a cancelled load must finish with this request, so the session is closed and not just
    // dropped after the last block.
    EXPECT_EQ(Requests().back(), "L10000");
    EXPECT_TRUE(messages.Messages().empty()) << "no question after a cancel";
    EXPECT_EQ(Left(), 0);
    EXPECT_TRUE(main.isEnabled());
}

TEST_F(CommandProgressUi, AWindowWithoutCancelShowsAndMoves)
{
    {
        // The third argument 0 asks for a window without Cancel. The block ends the object's life,
        // and with it the window, before the checks below.
        QtCommandProgress progress(18969, 18970, 0);
        QWidget* wnd = progress.Window().Window();
        ASSERT_NE(wnd, nullptr);
        EXPECT_EQ(wnd->parentWidget(), &main);
        EXPECT_FALSE(main.isEnabled());
        QPushButton* button = Part<QPushButton>(*wnd, CProgressWnd::kCancelId);
        EXPECT_TRUE(button->isHidden());
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(Part<QLabel>(*wnd, CProgressWnd::kTextId)->text().toStdString(),
                  "Verbindungseinstellungen werden zum Gerät gesendet.");
        progress.SetRange(0, 200);
        progress.SetPos(100);
        EXPECT_EQ(Part<QProgressBar>(*wnd, CProgressWnd::kBarId)->value(), 100);
        // Position 100 in the range 0 to 200 is half way, hence "[50%]".
        EXPECT_EQ(wnd->windowTitle().toStdString(), "Verbindungseinstellungen senden [50%]");
        EXPECT_FALSE(progress.IsCanceled());
        progress.SetPos(200);
        EXPECT_FALSE(progress.IsCanceled());
    }
    EXPECT_EQ(Left(), 0);
    EXPECT_TRUE(main.isEnabled());

    // The installed maker's wait form (the restart's window) has no Cancel either.
    auto wait = kordev::MakeCommandWait(false, 19002, 19003);
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(Left(), 1);
    // main has no controls of its own, so a button found under it belongs to the wait window.
    EXPECT_TRUE(main.findChild<QPushButton*>()->isHidden());
    wait.reset();
    EXPECT_EQ(Left(), 0);
}
