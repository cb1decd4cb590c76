// Commands handed to the main window over the session bus ("Command" of
// "/Document"), from a client connection of the test on a private bus.
#include "common/AppFixture.h"
#include "common/SessionBus.h"

#include "KorQPar/Automation.h"
#include "KorQPar/DocCommands.h"
#include "KorQPar/MenuResource.h"

#include "KorQDev/device/KorQDevCollection.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/ui/QtFrameWindow.h"
#include "platform/sys/SerialLine.h"

#include <QAbstractButton>
#include <QDialog>
#include <QTimer>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using korqpartest::AppTest;
using korqpartest::ErrorName;

namespace {

namespace cmd = korqpar::cmd;

// Answer to an id the window does not take at all, such as 0 or 4711; the last test expects
// HandlesCommand to be false for the same ids.
const std::string kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
// Answer to an id the window knows but whose command cannot run at the moment: wrong connection
// kind, wrong mode, or another window open.
const std::string kRefused = korqpar::kCommandRefusedError;
// Compared for equality with the text of the recorded boxes, so it has to match the program's
// question to the letter.
const std::string kAskResume =
    "Sie haben eine laufende Datenübertragung unterbrochen. Soll diese wieder gestartet werden?";

// Runs the program and a bus client side by side: each test sends command ids through the client,
// then looks at the document, the frame and the boxes recorded in fake_.
class AutomationTest : public AppTest {
protected:
    void SetUp() override
    {
        const std::string& address = korqpartest::SessionBusAddress();
        // The skip leaves SetUp at once, but googletest still calls TearDown, which therefore has
        // to cope with an empty client_ and a program that was not started here.
        if (address.empty())
            GTEST_SKIP() << "dbus-daemon (Debian package dbus-daemon) is not installed";
        client_.emplace(address);
        ASSERT_TRUE(client_->IsConnected());
        ASSERT_TRUE(StartAutomation(address));
        // Commands go to this connection's unique name, so they reach the program started here and
        // no other on the bus.
        server_ = App().Automation()->UniqueName();
        ASSERT_TRUE(client_->HasName(server_)) << server_ << " is not on the test's bus";
        // Boxes from the start are dropped; the tests count only what their own commands bring up.
        fake_.boxes.clear();
    }
    void TearDown() override
    {
        app_.reset();
        client_.reset();
    }

    QDBusMessage Command(unsigned id) { return client_->Command(server_, id); }
    // A device file of the redirector kind as the document. Its line, COM7,
    // is a path that does not exist: the redirector's commands fail at once.
    void OpenRedirector()
    {
        // PortNr=7 in the file below leads to COM7, and this entry leads COM7 to a path in the
        // test's directory that nothing creates.
        auto ports = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, sys::kSerialPortsKey);
        ASSERT_TRUE(ports && ports->SetString("COM7", dir_ / "keine-leitung"));
        const std::string file = dir_ / "Umleitung.kqd";
        testsupport::WriteFile(file, "[KorPCConnection]\nConnection=CReDirConnectionCfg\nRedirTyp=1\nPortNr=7\n"
                                     "BaudRate=9600\n");
        ASSERT_TRUE(Doc().OnOpenDocument(file));
        // Stopping a transfer needs a redirector connection; were the file not read as one, the
        // tests would get a refusal instead of the behaviour they are after.
        ASSERT_TRUE(Doc().IsCommandEnabled(cmd::kStopTransfer));
        fake_.boxes.clear();
    }
    // Counts the boxes with exactly this text, for tests in which boxes of another origin may be
    // there too.
    size_t Asked(const std::string& text) const
    {
        return static_cast<size_t>(std::count_if(fake_.boxes.begin(), fake_.boxes.end(),
                                                 [&text](const auto& box) { return box.text == text; }));
    }

    std::optional<korqpartest::BusClient> client_;
    std::string server_;
};

TEST_F(AutomationTest, StopTransferSetsTheFlagAndTheNextNewAsksToResume)
{
    ASSERT_NO_FATAL_FAILURE(OpenRedirector());
    // An empty error name means the command was accepted. That its line then fails to open is told
    // by a box, not by the reply.
    EXPECT_EQ(ErrorName(Command(cmd::kStopTransfer)), "");
    EXPECT_EQ(fake_.boxes.size(), 1u) << "the command ran and its line did not open";
    EXPECT_TRUE(Doc().IsTransferStopped());
    EXPECT_FALSE(Frame().isVisible()) << "the automation's frame stays hidden";

    fake_.boxes.clear();
    // Has to be set before the command is sent, as the question is answered while the command
    // runs.
    fake_.answer = ui::IDNO;
    EXPECT_EQ(ErrorName(Command(cmd::kNew)), "");
    ASSERT_EQ(fake_.boxes.size(), 1u);
    EXPECT_EQ(fake_.boxes[0].text, kAskResume);
    // The low four bits hold the set of buttons, as in Win32; the mask leaves out icon and other
    // flags.
    EXPECT_EQ(fake_.boxes[0].style & 0xF, ui::MB_YESNO);
    EXPECT_EQ(Doc().GetPathName(), "") << "a new document";
    EXPECT_TRUE(Doc().IsTransferStopped()) << "No leaves the flag";
}

TEST_F(AutomationTest, ResumeTransferClearsTheFlagAndNewAsksNothing)
{
    ASSERT_NO_FATAL_FAILURE(OpenRedirector());
    EXPECT_EQ(ErrorName(Command(cmd::kStopTransfer)), "");
    ASSERT_TRUE(Doc().IsTransferStopped());
    EXPECT_EQ(ErrorName(Command(cmd::kResumeTransfer)), "");
    EXPECT_FALSE(Doc().IsTransferStopped());
    fake_.answer = ui::IDYES;
    EXPECT_EQ(ErrorName(Command(cmd::kNew)), "");
    // Only the resume question is counted, because the two commands before ran on a line that does
    // not open and their boxes were not cleared.
    EXPECT_EQ(Asked(kAskResume), 0u);
}

// Nobody may answer at automation's end: Exit releases the device without
// asking to resume, and the transfer stays stopped.
TEST_F(AutomationTest, ExitAfterAStoppedTransferAsksNothing)
{
    ASSERT_NO_FATAL_FAILURE(OpenRedirector());
    EXPECT_EQ(ErrorName(Command(cmd::kStopTransfer)), "");
    ASSERT_TRUE(Doc().IsTransferStopped());
    fake_.boxes.clear();
    fake_.answer = ui::IDYES;
    // Sent without waiting: the call is to be handled in the loop that ExecUntilEnded runs, and
    // that loop has to end with status 0. The reply is collected afterwards.
    QDBusPendingCall exit = client_->CommandAsync(server_, cmd::kExit);
    EXPECT_EQ(ExecUntilEnded(), 0);
    exit.waitForFinished();
    EXPECT_FALSE(exit.isError()) << exit.error().message().toStdString();
    // Called by hand so that a question raised by the cleanup would be recorded before the boxes
    // are checked.
    app_->ExitInstance();
    EXPECT_EQ(Asked(kAskResume), 0u);
    EXPECT_TRUE(fake_.boxes.empty()) << LastBox();
}

struct RefusalCase {
    unsigned id;
    std::string error;
    // Lets googletest print a failing case as its id and error name.
    friend std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.id << " " << c.error; }
};

class RefusedCommand : public AutomationTest, public testing::WithParamInterface<RefusalCase> {};

// The document has no connection; the mode is full parameterisation.
TEST_P(RefusedCommand, IsAnsweredWithItsErrorAndChangesNothing)
{
    const RefusalCase& c = GetParam();
    ASSERT_TRUE(Doc().OnOpenDocument(korqpartest::Sample("OhneVerbindung.kqd")));
    fake_.boxes.clear();
    const QDBusMessage reply = Command(c.id);
    EXPECT_EQ(ErrorName(reply), c.error) << reply.errorMessage().toStdString();
    // The message has to name the id in decimal: 0xFFFFFFFF, for example, is looked for as
    // 4294967295.
    EXPECT_TRUE(reply.errorMessage().contains(QString::number(c.id))) << reply.errorMessage().toStdString();
    EXPECT_EQ(Doc().GetPathName(), korqpartest::Sample("OhneVerbindung.kqd"));
    EXPECT_FALSE(Doc().IsTransferStopped());
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_TRUE(App().IsFullParameterisation());
    EXPECT_TRUE(fake_.boxes.empty()) << LastBox();
}

// The ids also serve as the test names, which must be unique, so an id can stand in this list only
// once.
INSTANTIATE_TEST_SUITE_P(
    Bus, RefusedCommand,
    testing::Values(RefusalCase{0, kInvalidArgs}, RefusalCase{4711, kInvalidArgs},
                    RefusalCase{0xFFFFFFFFu, kInvalidArgs},
                    RefusalCase{cmd::kRecentFile, kInvalidArgs},   // the recent files' place holder
                    RefusalCase{cmd::kStopTransfer, kRefused},     // no redirector
                    RefusalCase{cmd::kResumeTransfer, kRefused},   // no redirector
                    RefusalCase{32802, kRefused}),                 // the device status: measurement mode only
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::to_string(info.param.id); });

TEST_F(AutomationTest, AModalWindowRefusesCommandsUntilItCloses)
{
    const std::string file = korqpartest::Sample("OhneVerbindung.kqd");
    ASSERT_TRUE(Doc().OnOpenDocument(file));
    QDialog modal;
    std::optional<QDBusMessage> during;
    // The timer fires only once exec() runs the loop, so the command arrives while the dialog is
    // up. Without the reject() exec() would not return.
    QTimer::singleShot(0, &modal, [&] {
        during = Command(cmd::kNew);
        modal.reject();
    });
    modal.exec();
    ASSERT_TRUE(during);
    EXPECT_EQ(ErrorName(*during), kRefused);
    EXPECT_EQ(Doc().GetPathName(), file);
    EXPECT_EQ(ErrorName(Command(cmd::kNew)), "");
    EXPECT_EQ(Doc().GetPathName(), "");
}

// The settings window works on the document's device. While it is open a
// command from outside is refused as the menus are: nothing may replace the
// device under it, open a second one or send from it.
TEST_F(AutomationTest, WhileTheSettingsWindowIsOpenCommandsFromOutsideAreRefused)
{
    const std::string file = dir_ / "Messplatz.kqd";
    // A copy, because kSave is among the commands sent below: if it did run, it would write here
    // and not to the sample.
    testsupport::WriteFile(file, testsupport::ReadFile(korqpartest::Sample("Messplatz.kqd")));
    ASSERT_TRUE(Doc().OnOpenDocument(file));
    korqpartest::ModalCloser modals;
    fake_.boxes.clear();
    // The reply comes while the window stays open, so the test can go on sending commands under
    // it.
    ASSERT_EQ(ErrorName(Command(cmd::kConfigure)), "");
    XCfgManager* manager = App().Collection()->GetCfgManager();
    ASSERT_EQ(manager->GetOpenFrames().size(), 1u);
    const KorDevice* device = Doc().GetDevice();
    // kExit is in the list too: even the program's end is refused until the window is closed.
    for (unsigned id : {cmd::kNew, cmd::kOpen, cmd::kConfigure, cmd::kReceiveSettings, 32771u,
                        cmd::kConfigureConnection, cmd::kFullPar, cmd::kSave, cmd::kPrint, cmd::kLanguage,
                        cmd::kExit})
        EXPECT_EQ(ErrorName(Command(id)), kRefused) << id;
    EXPECT_EQ(Doc().GetDevice(), device);
    EXPECT_EQ(manager->GetOpenFrames().size(), 1u);
    EXPECT_TRUE(fake_.boxes.empty()) << LastBox();
    EXPECT_EQ(modals.shown, std::vector<std::string>{});

    // Each page of the window still shows its device's settings.
    auto* window = dynamic_cast<tamro_ui::QtFrameWindow*>(manager->GetOpenFrames()[0]->Window());
    ASSERT_TRUE(window && window->Tree());
    int pages = 0;
    for (QTreeWidgetItemIterator it(window->Tree()); *it; ++it, ++pages)
        window->Tree()->setCurrentItem(*it);
    // Guards against a tree with few or no entries, for which the loop above would pass without
    // having shown much.
    EXPECT_GT(pages, 10);
    window->Dialog()->Item<QAbstractButton>(ui::IDCANCEL)->click();
    ASSERT_TRUE(manager->GetOpenFrames().empty());

    EXPECT_EQ(ErrorName(Command(cmd::kNew)), "") << "the window closed: commands run again";
    EXPECT_EQ(Doc().GetPathName(), "");
}

// Every command of the menus, the toolbar and the hidden two is one the
// window takes.
TEST_F(AppTest, TheWindowTakesTheCommandsOfItsMenusAndToolbarAndNoOthers)
{
    ASSERT_TRUE(Start());
    std::vector<unsigned> ids = korqpar::LoadToolbar(128);
    // A std::function, because the lambda calls itself for submenus. An entry that is not a
    // command adds no id of its own, but its children are still visited.
    std::function<void(const std::vector<korqpar::MenuItem>&)> collect = [&](const auto& items) {
        for (const korqpar::MenuItem& item : items) {
            if (item.kind == korqpar::MenuItem::Kind::Command)
                ids.push_back(item.id);
            collect(item.children);
        }
    };
    collect(korqpar::LoadMenu(128));
    collect(korqpar::LoadMenu(129));
    // An empty toolbar and empty menus would otherwise let the next loop pass unchecked.
    ASSERT_GT(ids.size(), 30u);
    for (unsigned id : ids)
        if (id != 0)
            EXPECT_TRUE(korqpar::MainFrame::HandlesCommand(id)) << id;
    for (unsigned id : {cmd::kStopTransfer, cmd::kResumeTransfer, cmd::kHelp, cmd::kContextHelp, cmd::kPrintDirect})
        EXPECT_TRUE(korqpar::MainFrame::HandlesCommand(id)) << id;
    // The counterpart: ids the window must not take, among them kRecentFile, which is only a place
    // holder in the menu.
    for (unsigned id : {0u, 4711u, 32770u, 32815u, cmd::kRecentFile, 0xFFFFFFFFu})
        EXPECT_FALSE(korqpar::MainFrame::HandlesCommand(id)) << id;
}

} // namespace
