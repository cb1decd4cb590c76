// Dialogs opened by commands over the session bus, with the program's
// message loop running as in the program: the main window is hidden, so a
// dialog is the only window, and its close must not end the program. The
// document's edit made before is then saved over the bus.
#include "common/AppFixture.h"
#include "common/SessionBus.h"

#include "KorQPar/DocCommands.h"

#include "KorQDev/conn/DefaultPassword.h"
#include "KorQDev/device/KorQDevCollection.h"
#include "KorQDev/net/KorCfPrConDlg.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/ui/QtFrameWindow.h"
#include "devsim/Device.h"
#include "devsim/Simulator.h"
#include "platform/ui/Dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

using korqpartest::ErrorName;

namespace {

namespace cmd = korqpar::cmd;

enum class CloseBy { Escape, Button, Window };

struct DialogCase {
    unsigned id;
    bool full; // the command needs full parameterisation, else measurement
    CloseBy by;
};

std::string Name(const testing::TestParamInfo<DialogCase>& info)
{
    static const char* const ways[] = {"Escape", "Button", "Window"};
    return std::to_string(info.param.id) + ways[static_cast<int>(info.param.by)];
}

// Counts the requests to end the application's loop, and keeps them from it.
class QuitWatch : public QObject {
public:
    QuitWatch() { qApp->installEventFilter(this); }
    ~QuitWatch() override { qApp->removeEventFilter(this); }
    int quits = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == qApp && e->type() == QEvent::Quit) {
            ++quits;
            return true;
        }
        return false;
    }
};

// The cancel or close button of a dialog; its OK when it has no other.
QAbstractButton* CloseButton(QDialog& dialog)
{
    if (auto* dlg = dynamic_cast<ui::Dialog*>(&dialog)) {
        if (auto* cancel = dlg->Item<QAbstractButton>(ui::IDCANCEL))
            return cancel;
        return dlg->Item<QAbstractButton>(ui::IDOK);
    }
    for (auto* box : dialog.findChildren<QDialogButtonBox*>())
        for (auto which : {QDialogButtonBox::Cancel, QDialogButtonBox::Close})
            if (QAbstractButton* button = box->button(which))
                return button;
    return nullptr;
}

// The program on the test's bus; its document a device file whose line is
// a pty with the simulated device.
class AutomationOnAPty : public korqpartest::AppTest {
protected:
    void SetUp() override
    {
        const std::string& address = korqpartest::SessionBusAddress();
        if (address.empty())
            GTEST_SKIP() << "dbus-daemon (Debian package dbus-daemon) is not installed";
        ASSERT_EQ(server_.StartPty(path_), 0);
        auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, kordev::kDevSettingsKey);
        ASSERT_TRUE(key && key->SetSecret(kordev::kDefaultPasswordValue, "abc"));
        std::string text = testsupport::ReadFile(korqpartest::Sample("Messplatz.kqd"));
        const std::string sampleLink = "/tmp/korvalq-devsim";
        ASSERT_NE(text.find(sampleLink), std::string::npos);
        text.replace(text.find(sampleLink), sampleLink.size(), path_);
        file_ = dir_ / "Pty.kqd";
        testsupport::WriteFile(file_, text);
        saved_ = text;
        client_.emplace(address);
        ASSERT_TRUE(client_->IsConnected());
        ASSERT_TRUE(StartAutomation(address));
        bus_ = App().Automation()->UniqueName();
        ASSERT_TRUE(Doc().OnOpenDocument(file_));
        ASSERT_FALSE(App().IsFullParameterisation()) << "a serial line";
    }
    void TearDown() override
    {
        app_.reset();
        client_.reset();
        server_.Stop();
    }

    QDBusMessage Command(unsigned id) { return client_->Command(bus_, id); }

    // `body` runs in the application's loop; the loop ends after it.
    static void InAppLoop(const std::function<void()>& body)
    {
        QTimer::singleShot(0, qApp, [&body] {
            body();
            QCoreApplication::exit(0);
        });
        QApplication::exec();
    }

    // The settings window over the bus, on the page with the nominal
    // voltage; its field.
    QLineEdit* OpenNominalVoltage()
    {
        EXPECT_EQ(ErrorName(Command(cmd::kConfigure)), "");
        XCfgManager* manager = App().Collection()->GetCfgManager();
        if (manager->GetOpenFrames().size() != 1)
            return nullptr;
        auto* window = dynamic_cast<tamro_ui::QtFrameWindow*>(manager->GetOpenFrames()[0]->Window());
        if (!window || !window->Tree())
            return nullptr;
        for (QTreeWidgetItemIterator it(window->Tree()); *it; ++it) {
            window->Tree()->setCurrentItem(*it);
            for (auto* page : window->Dialog()->findChildren<ui::Dialog*>())
                if (auto* edit = page->isVisible() ? page->Item<QLineEdit>(kordev::kNominalEdit) : nullptr)
                    return edit;
        }
        return nullptr;
    }
    // The nominal voltage 400, then OK.
    void EditNominalVoltage()
    {
        QLineEdit* nominal = OpenNominalVoltage();
        ASSERT_TRUE(nominal) << "no page with the nominal voltage";
        nominal->setText("400");
        XCfgManager* manager = App().Collection()->GetCfgManager();
        auto* window = dynamic_cast<tamro_ui::QtFrameWindow*>(manager->GetOpenFrames()[0]->Window());
        window->Dialog()->Item<QAbstractButton>(ui::IDOK)->click();
        ASSERT_TRUE(manager->GetOpenFrames().empty());
        ASSERT_TRUE(Doc().IsModified());
    }

    devsim::Device sim_{1};
    devsim::Simulator server_{sim_};
    std::string path_, file_;
    std::string saved_; // the file's text as the test wrote it
    std::optional<korqpartest::BusClient> client_;
    std::string bus_;
};

// Exit over the bus ends the program's loop with status 0 and asks
// nothing: the modified document is not saved.
TEST_F(AutomationOnAPty, ExitEndsTheLoopAndLeavesTheFileAsSaved)
{
    ASSERT_NO_FATAL_FAILURE(EditNominalVoltage());
    fake_.boxes.clear();
    QDBusPendingCall exit = client_->CommandAsync(bus_, cmd::kExit);
    EXPECT_EQ(ExecUntilEnded(), 0);
    exit.waitForFinished();
    EXPECT_FALSE(exit.isError()) << exit.error().message().toStdString();
    EXPECT_TRUE(fake_.boxes.empty()) << LastBox();
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_EQ(testsupport::ReadFile(file_), saved_);
}

// Automation's end with the settings window open closes it as by Abbruch:
// the edit in it is dropped.
TEST_F(AutomationOnAPty, EndUnderTheSettingsWindowClosesItAndDropsTheEdit)
{
    QLineEdit* nominal = OpenNominalVoltage();
    ASSERT_TRUE(nominal) << "no page with the nominal voltage";
    nominal->setText("400");
    QTimer::singleShot(0, qApp, [this] { App().EndAutomation(); });
    EXPECT_EQ(ExecUntilEnded(), 0);
    EXPECT_TRUE(App().Collection()->GetCfgManager()->GetOpenFrames().empty());
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_FALSE(Doc().IsDeviceHeld());
    const std::string after = dir_ / "Danach.kqd";
    ASSERT_TRUE(Doc().OnSaveDocument(after));
    const std::string text = testsupport::ReadFile(after);
    EXPECT_NE(text.find("NominalVoltage="), std::string::npos);
    EXPECT_EQ(text.find("NominalVoltage=400"), std::string::npos);
}

class AutomationDialog : public AutomationOnAPty, public testing::WithParamInterface<DialogCase> {};

TEST_P(AutomationDialog, ItsCloseLeavesTheProgramAndSaveWritesTheEditMadeBefore)
{
    const DialogCase& c = GetParam();
    QuitWatch watch;
    std::string closed; // the dialog's title, once it was closed
    QPointer<QDialog> dialog;
    // Acts on the command's first dialog once it is up and has taken its
    // first events; gone with the test, should none come.
    QTimer poll;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!modal) {
            if (std::chrono::steady_clock::now() > deadline)
                poll.stop();
            return;
        }
        poll.stop();
        dialog = modal;
        closed = "\"" + modal->windowTitle().toStdString() + "\"";
        switch (c.by) {
        case CloseBy::Escape: {
            QWidget* focus = modal->focusWidget();
            QTest::keyClick(focus ? focus : modal, Qt::Key_Escape);
            break;
        }
        case CloseBy::Button:
            if (QAbstractButton* button = CloseButton(*modal))
                button->click();
            else
                closed = "no close button in " + closed;
            break;
        case CloseBy::Window: modal->close(); break;
        }
    });

    InAppLoop([&] {
        ASSERT_NO_FATAL_FAILURE(EditNominalVoltage());
        if (c.full)
            ASSERT_EQ(ErrorName(Command(cmd::kFullPar)), "");
        ASSERT_TRUE(Doc().IsCommandEnabled(c.id) || !korqpar::KorvalQDoc::IsDocCommand(c.id));
        poll.start(10);
        EXPECT_EQ(ErrorName(Command(c.id)), "");
        EXPECT_FALSE(closed.empty()) << "no dialog came up";
        EXPECT_TRUE(!dialog || !dialog->isVisible()) << closed << " is still open";
        EXPECT_TRUE(Doc().IsModified());
        EXPECT_EQ(ErrorName(Command(cmd::kSave)), "");
    });
    EXPECT_EQ(watch.quits, 0) << "closing " << closed << " ended the program";
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_NE(testsupport::ReadFile(file_).find("NominalVoltage=400"), std::string::npos);
    EXPECT_FALSE(Frame().isVisible());
}

// The device commands with a dialog, the connection dialogs, the
// application's dialogs and the frame's.
const DialogCase kDialogs[] = {
    {32777, false, {}}, // identification
    {32774, false, {}}, // date and time
    {32802, false, {}}, // device state: measurement parameterisation
    {32798, false, {}}, // start recording at a time
    {32799, false, {}}, // start recording over a period
    {32775, true, {}},  // device address
    {32776, true, {}},  // calibration
    {32778, true, {}},  // measured values
    {32780, true, {}},  // firmware
    {cmd::kConfigureConnection, false, {}},
    {cmd::kConfigureDevConnection, false, {}},
    {cmd::kAbout, false, {}},
    {cmd::kLanguage, false, {}},
    {cmd::kSaveAs, false, {}},
    {cmd::kPrintSetup, false, {}},
};

std::vector<DialogCase> AllWays()
{
    std::vector<DialogCase> cases;
    for (DialogCase c : kDialogs)
        for (CloseBy by : {CloseBy::Escape, CloseBy::Button, CloseBy::Window}) {
            c.by = by;
            cases.push_back(c);
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Bus, AutomationDialog, testing::ValuesIn(AllWays()), Name);

} // namespace
