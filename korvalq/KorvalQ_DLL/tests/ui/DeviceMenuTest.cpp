// The device menu against the simulated device on a pty: the document opens
// a copy of the measuring-station sample whose port is the pty.
#include "common/AppFixture.h"
#include "common/SessionBus.h"

#include "KorQPar/DocCommands.h"
#include "KorQPar/KorvalQView.h"
#include "KorQPar/Strings.h"

#include "KorQDev/command/CommCmdTp.h"
#include "KorQDev/conn/DefaultPassword.h"
#include "KorQDev/device/KorQDevCollection.h"
#include "KorQDev/operate/IdentificationDlg.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/ui/QtFrameWindow.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"
#include "kortest/RestartWaitClock.h"
#include "platform/ui/Dialog.h"

#include "Util/ProgressWnd.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <chrono>
#include <functional>

using korqpartest::AppTest;
using korqpartest::ModalCloser;
using korqpartest::Sample;

namespace {

class DeviceMenuTest : public AppTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(server.StartPty(path), 0);
        auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kordev::kDevSettingsKey);
        ASSERT_TRUE(key && key->SetSecret(kordev::kDefaultPasswordValue, "abc"));
        std::string text = testsupport::ReadFile(Sample("Messplatz.kqd"));
        const std::string sampleLink = "/tmp/korvalq-devsim";
        ASSERT_NE(text.find(sampleLink), std::string::npos);
        text.replace(text.find(sampleLink), sampleLink.size(), path);
        file = dir_ / "Pty.kqd";
        testsupport::WriteFile(file, text);
        ASSERT_TRUE(Start(file));
        fake_.boxes.clear();
        sim.ClearReceived();
    }
    void TearDown() override
    {
        app_.reset();
        server.Stop();
    }

    std::vector<std::string> Boxes() const
    {
        std::vector<std::string> texts;
        for (const auto& box : fake_.boxes)
            texts.push_back(box.text);
        return texts;
    }
    std::string Loaded(unsigned id) { return korqpar::LoadText(id); }
    // The line's first job done, resync and all: an identification read
    // as a host asks for it. A device that falls silent next misses a
    // command's own request, which the command tries again.
    void FirstJobDone()
    {
        CGlbMem buffer;
        ASSERT_EQ(Doc().GetDevice()->ExecuteCommand(CmdReadIdentification, true, &buffer), 0u);
        ASSERT_EQ(fake_.boxes.size(), 0u);
        sim.ClearReceived();
    }

    devsim::Device sim{1};
    devsim::Simulator server{sim};
    std::string path, file;
};

TEST_F(DeviceMenuTest, RefusedParametersShow33016)
{
    sim.SetAnswer("X", devsim::kBusyObject, true);
    Doc().OnCommand(32771);
    EXPECT_EQ(Boxes(), std::vector<std::string>{Loaded(33016)});
    EXPECT_EQ(sim.Received().back(), "L10000") << "logged off after the refusal";
}

TEST_F(DeviceMenuTest, StartingASecondRecordingShows33015)
{
    Doc().OnCommand(32797);
    EXPECT_EQ(Boxes(), std::vector<std::string>{Loaded(33007)});
    fake_.boxes.clear();
    Doc().OnCommand(32797);
    EXPECT_EQ(Boxes(), std::vector<std::string>{Loaded(33015)});
}

TEST_F(DeviceMenuTest, CancelledStartTimeShowsNothingAndSendsNoStart)
{
    bool seen = false;
    WhenModal([&seen](ui::Dialog& dlg) {
        seen = true;
        dlg.EndDialog(ui::IDCANCEL);
    });
    Doc().OnCommand(32798);
    EXPECT_TRUE(seen) << "the start-time dialog came up";
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    for (const std::string& object : sim.Received())
        EXPECT_NE(object[0], 'M') << object;
}

TEST_F(DeviceMenuTest, IdentificationReceivesAndShowsTheDevicesAnswer)
{
    std::string shown;
    WhenModal([&shown](ui::Dialog& dlg) {
        dlg.Item<QAbstractButton>(kordev::kIdentReceiveButton)->click();
        shown = dlg.windowTitle().toStdString();
        for (QLabel* label : dlg.findChildren<QLabel*>())
            shown += "|" + label->text().toStdString();
        for (QLineEdit* edit : dlg.findChildren<QLineEdit*>())
            shown += "|" + edit->text().toStdString();
        dlg.EndDialog(ui::IDCANCEL);
    });
    Doc().OnCommand(32777);
    EXPECT_NE(shown.find("Identifikation empfangen"), std::string::npos) << shown;
    EXPECT_NE(shown.find("50 Hz"), std::string::npos) << "shown: " << shown;
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

TEST_F(DeviceMenuTest, RestartShows33013AfterItsWait)
{
    kortest::ScopedRestartWaits restart;
    sim.Model().SetRestartMs(300);
    Doc().OnCommand(32812);
    EXPECT_EQ(restart.clock.waits, 250);
    EXPECT_EQ(sim.Model().Restarts(), 1u);
    EXPECT_EQ(Boxes(), std::vector<std::string>{Loaded(33013)});
}

TEST_F(DeviceMenuTest, RestartWaitsItsWholeTimeThoughTheDeviceIsBackAtOnce)
{
    kortest::ScopedRestartWaits restart;
    sim.Model().SetRestartMs(0);
    Doc().OnCommand(32812);
    EXPECT_EQ(restart.clock.waits, 250);
    const std::vector<std::string> received = sim.Received();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[received.size() - 2], "R00000");
    EXPECT_EQ(received.back(), "L10000") << "the device is not asked while it starts again";
    EXPECT_EQ(Boxes(), std::vector<std::string>{Loaded(33013)});
}

// Paint events of a widget while `counting` is set.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint && counting)
            ++paints;
        return false;
    }
    bool counting = false;
    int paints = 0;
};

TEST_F(DeviceMenuTest, WhileACommandWaitsOnASilentDeviceTheWindowPaintsAndShowsItIsBusy)
{
    Frame().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
    sim.SetSilent(true);
    PaintCounter view(Frame().View());
    QString status;
    bool busyCursor = false, closed = true, fired = false;
    QTimer during; // gone with the test, should it never fire
    during.setSingleShot(true);
    QObject::connect(&during, &QTimer::timeout, [&] {
        fired = true;
        status = Frame().statusBar()->currentMessage();
        busyCursor = Frame().cursor().shape() == Qt::BusyCursor;
        closed = Frame().close();
        Frame().View()->update();
    });
    during.start(100);
    view.counting = true;
    Doc().OnCommand(32797);
    view.counting = false;
    ASSERT_TRUE(fired) << "no event came while the command waited";
    EXPECT_GT(view.paints, 0) << "painted while the command waited";
    EXPECT_EQ(status.toStdString(), Loaded(korqpar::kBusyId));
    EXPECT_TRUE(busyCursor);
    EXPECT_FALSE(closed) << "closing waits for the command's end";
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_TRUE(Frame().statusBar()->currentMessage().isEmpty());
    EXPECT_NE(Frame().cursor().shape(), Qt::BusyCursor);
    EXPECT_GT(sim.Ignored(), 0u);
    EXPECT_EQ(Boxes().size(), 1u) << "the command's own result: the failed logon";
}

// The visible Cancel button of a progress window; null when none is up.
QPushButton* ProgressCancel(const QWidget& main)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top == &main || !top->isVisible())
            continue;
        for (QPushButton* button : top->findChildren<QPushButton*>())
            if (button->property("zelCtrlId").toInt() == CProgressWnd::kCancelId && button->isVisible())
                return button;
    }
    return nullptr;
}

TEST_F(DeviceMenuTest, TheProgressWindowTakesCancelWhileTheCommandWaitsOnTheDevice)
{
    Frame().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
    // Three blocks: the window shows after the first, the second waits.
    ASSERT_TRUE(sim.Model().SetFile(devsim::kDeviceParameters, "[NetworkParameter]\r\n" + std::string(1200, ';')));
    sim.Model().HoldBlock(2);
    bool clicked = false, goneAtOnce = false;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration clickedAfter{};
    QTimer during; // gone with the test, should it never fire
    QObject::connect(&during, &QTimer::timeout, [&] {
        QPushButton* cancel = ProgressCancel(Frame());
        if (!cancel || !sim.WaitHeld(0))
            return; // the window and the held block come first
        during.stop();
        QWidget* window = cancel->window();
        QTest::mouseClick(cancel, Qt::LeftButton);
        clicked = true;
        clickedAfter = std::chrono::steady_clock::now() - start;
        goneAtOnce = !window->isVisible();
        server.ReleaseHeld();
    });
    during.start(20);
    Doc().OnCommand(korqpar::cmd::kReceiveSettings);
    ASSERT_TRUE(clicked) << "the progress window never came up while the command waited";
    EXPECT_TRUE(goneAtOnce) << "Cancel was handled while the command still waited";
    // The held block's answer is waited for up to 20 s: the click came
    // during that wait, not after it.
    EXPECT_LT(clickedAfter, std::chrono::seconds(10));
    EXPECT_EQ(ProgressCancel(Frame()), nullptr);
    EXPECT_TRUE(Frame().isEnabled()) << "the main window is the user's again";
}

// The toolbar dragged out of the main window, as Qt makes it: a frameless
// tool window of its own.
void Float(QToolBar& bar)
{
    bar.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    bar.show();
}

// Runs `act` once while a command waits on the silent device: once the
// device has been asked and kept silent. Set up before the command runs.
class WhileTheDeviceIsSilent {
public:
    WhileTheDeviceIsSilent(const devsim::Device& sim, std::function<void()> act)
    {
        QObject::connect(&poll_, &QTimer::timeout, [this, &sim, act = std::move(act)] {
            if (sim.Ignored() == 0)
                return;
            poll_.stop();
            fired = true;
            act();
        });
        poll_.start(10);
    }
    bool fired = false;

private:
    QTimer poll_; // gone with the test, should it never fire
};

class FloatingToolBarTest : public DeviceMenuTest, public testing::WithParamInterface<unsigned> {};

TEST_P(FloatingToolBarTest, ItsButtonDoesNothingWhileACommandWaitsOnASilentDevice)
{
    Frame().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
    QToolBar& bar = *Frame().ToolBar();
    Float(bar);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    ASSERT_TRUE(bar.isFloating());
    QWidget* button = bar.widgetForAction(Frame().Action(GetParam()));
    QWidget* newButton = bar.widgetForAction(Frame().Action(korqpar::cmd::kNew));
    ASSERT_TRUE(button && button->isEnabled() && newButton);
    ModalCloser modals;
    fake_.answer = ui::IDYES; // the received settings replace the document's
    FirstJobDone();
    sim.SetSilent(true);
    QString status;
    WhileTheDeviceIsSilent during(sim, [&] {
        status = Frame().statusBar()->currentMessage();
        QTest::mouseClick(button, Qt::LeftButton);
        sim.SetSilent(false); // the command goes on at its next try
    });
    Doc().OnCommand(korqpar::cmd::kReceiveSettings);
    ASSERT_TRUE(during.fired) << "no event came while the command waited";
    EXPECT_EQ(status.toStdString(), Loaded(korqpar::kBusyId)) << "the click came while the command waited";
    EXPECT_GT(sim.Ignored(), 0u);
    EXPECT_EQ(modals.shown, std::vector<std::string>{});
    EXPECT_EQ(Doc().GetPathName(), file) << "still the document the command worked for";
    EXPECT_EQ(Boxes(), std::vector<std::string>{Loaded(18942)}) << "the command's own question only";

    // Once the command has ended the toolbar is the user's again.
    ASSERT_TRUE(Doc().IsModified()) << "marked by the receive";
    fake_.answer = ui::IDNO; // do not save
    QTest::mouseClick(newButton, Qt::LeftButton);
    EXPECT_EQ(Doc().GetPathName(), "");
    EXPECT_NE(Doc().GetDevice(), nullptr);
    EXPECT_FALSE(Doc().IsModified());
}

// Commands that come past the input (a program's own call, an action
// triggered in code) leave the command and its device alone too.
TEST_F(DeviceMenuTest, NoCommandAndNoNewDeviceWhileACommandWaits)
{
    ModalCloser modals;
    fake_.answer = ui::IDYES;
    FirstJobDone();
    sim.SetSilent(true);
    KorDevice* device = nullptr;
    bool renewed = true, reopened = true;
    WhileTheDeviceIsSilent during(sim, [&] {
        device = Doc().GetDevice();
        Frame().OnCommand(korqpar::cmd::kNew);
        Frame().OnCommand(korqpar::cmd::kOpen);
        Frame().OnCommand(32771);
        Doc().OnCommand(32771);
        renewed = Doc().OnNewDocument();
        reopened = Doc().OnOpenDocument(file);
        EXPECT_EQ(Doc().GetDevice(), device);
        sim.SetSilent(false);
    });
    Doc().OnCommand(korqpar::cmd::kReceiveSettings);
    ASSERT_TRUE(during.fired) << "no event came while the command waited";
    EXPECT_FALSE(renewed);
    EXPECT_FALSE(reopened);
    EXPECT_EQ(modals.shown, std::vector<std::string>{});
    EXPECT_EQ(Boxes(), std::vector<std::string>{Loaded(18942)}) << "the command's own question only";
    EXPECT_EQ(Doc().GetPathName(), file);
}

// Commands sent over the session bus while a command (itself sent over the
// bus) waits on the device are refused, as the menus' are.
TEST_F(DeviceMenuTest, CommandsOverTheBusAreRefusedWhileACommandWaits)
{
    const std::string& address = korqpartest::SessionBusAddress();
    if (address.empty())
        GTEST_SKIP() << "dbus-daemon (Debian package dbus-daemon) is not installed";
    app_.reset();
    ASSERT_TRUE(StartAutomation(address));
    ASSERT_TRUE(Doc().OnOpenDocument(file));
    ASSERT_FALSE(App().IsFullParameterisation());
    korqpartest::BusClient client(address);
    const std::string server = App().Automation()->UniqueName();
    fake_.boxes.clear();
    ModalCloser modals;
    fake_.answer = ui::IDYES;
    FirstJobDone();
    sim.SetSilent(true);
    KorDevice* device = Doc().GetDevice();
    std::vector<std::string> answers;
    WhileTheDeviceIsSilent during(sim, [&] {
        for (unsigned id : {korqpar::cmd::kNew, korqpar::cmd::kFullPar, 32771u, korqpar::cmd::kReceiveSettings})
            answers.push_back(korqpartest::ErrorName(client.Command(server, id)));
        EXPECT_EQ(Doc().GetDevice(), device);
        sim.SetSilent(false);
    });
    EXPECT_EQ(korqpartest::ErrorName(client.Command(server, korqpar::cmd::kReceiveSettings)), "");
    ASSERT_TRUE(during.fired) << "no event came while the command waited";
    EXPECT_EQ(answers, std::vector<std::string>(4, korqpar::kCommandRefusedError));
    EXPECT_EQ(modals.shown, std::vector<std::string>{});
    EXPECT_EQ(Boxes(), std::vector<std::string>{Loaded(18942)}) << "the command's own question only";
    EXPECT_EQ(Doc().GetPathName(), file);
    EXPECT_FALSE(App().IsFullParameterisation());
    EXPECT_TRUE(Doc().IsModified()) << "the receive ran";
}

// The settings' frame holds the device: no device command starts while it
// is open, whichever way it comes (its menu item, toolbar button or
// shortcut, or the document), and none reaches the device.
TEST_F(DeviceMenuTest, NoDeviceCommandStartsWhileTheSettingsFrameIsOpen)
{
    Frame().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
    Frame().OnCommand(korqpar::cmd::kConfigure);
    XCfgManager* manager = App().Collection()->GetCfgManager();
    ASSERT_EQ(manager->GetOpenFrames().size(), 1u);
    EXPECT_FALSE(Frame().isEnabled());
    ModalCloser modals;
    for (unsigned id : {korqpar::cmd::kReceiveSettings, 32771u, 32777u}) {
        Frame().Action(id)->trigger();
        Doc().OnCommand(id);
    }
    EXPECT_EQ(sim.Received(), std::vector<std::string>{});
    EXPECT_TRUE(fake_.boxes.empty()) << Boxes().front();
    EXPECT_EQ(modals.shown, std::vector<std::string>{});
    ASSERT_EQ(manager->GetOpenFrames().size(), 1u);
    auto* window = dynamic_cast<tamro_ui::QtFrameWindow*>(manager->GetOpenFrames()[0]->Window());
    ASSERT_TRUE(window && window->Dialog());
    window->Dialog()->Item<QAbstractButton>(ui::IDCANCEL)->click();
    EXPECT_TRUE(Frame().isEnabled());

    fake_.answer = ui::IDYES; // the received settings replace the document's
    Frame().Action(korqpar::cmd::kReceiveSettings)->trigger();
    EXPECT_FALSE(sim.Received().empty()) << "the frame closed: the command runs";
}

// New, Open, and a second device command (send the settings).
INSTANTIATE_TEST_SUITE_P(Buttons, FloatingToolBarTest,
                         testing::Values(korqpar::cmd::kNew, korqpar::cmd::kOpen, 32771u),
                         [](const testing::TestParamInfo<unsigned>& info) { return std::to_string(info.param); });

} // namespace

namespace {

struct EnableCase {
    const char* connection; // the file's [KorPCConnection] section
    bool full;
    unsigned id;
    bool enabled;
};

class EnableTable : public AppTest, public testing::WithParamInterface<EnableCase> {};

TEST_P(EnableTable, TheEntryFollowsTheKindAndTheMode)
{
    const EnableCase& c = GetParam();
    const std::string file = dir_ / "Geraet.kqd";
    testsupport::WriteFile(file, std::string("[KorPCConnection]\n") + c.connection);
    ASSERT_TRUE(Start(file));
    Frame().OnCommand(c.full ? korqpar::cmd::kFullPar : korqpar::cmd::kMeasPar);
    EXPECT_EQ(Doc().IsCommandEnabled(c.id), c.enabled);
}

// The modem kind has no address command (13) in either mode.
constexpr const char* kModem = "Connection=CModemConnectionCfg\nLine=Modem 1\nPhoneNr=0123\nAddress=3\n";
constexpr const char* kRedir = "Connection=CReDirConnectionCfg\n";
constexpr const char* kSerial = "Connection=CSerialConnectionCfg\nAddress=1\nPortName=/dev/null\nBaudRate=9600\n";

INSTANTIATE_TEST_SUITE_P(
    Menu, EnableTable,
    testing::Values(EnableCase{kModem, false, 32810, true}, EnableCase{kModem, false, 32811, true},
                    EnableCase{kModem, true, 32810, false}, EnableCase{kModem, true, 32811, false},
                    EnableCase{kSerial, false, 32810, false}, EnableCase{kSerial, false, 32811, false},
                    EnableCase{kSerial, true, 32775, true}, EnableCase{kSerial, false, 32775, false},
                    EnableCase{kModem, true, 32775, false}, EnableCase{kModem, true, 32777, true},
                    EnableCase{kRedir, false, 32813, true}, EnableCase{kRedir, true, 32814, true},
                    EnableCase{kSerial, false, 32813, false}, EnableCase{kModem, false, 32814, false}));

} // namespace
