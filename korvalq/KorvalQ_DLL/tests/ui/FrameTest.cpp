// The main frame: menus, toolbar, status panes, F1; the command table and
// its result messages; the command line.
#include "common/AppFixture.h"

#include "KorQPar/CommandLine.h"
#include "KorQPar/DocCommands.h"
#include "KorQPar/HelpRules.h"
#include "KorQPar/KorvalQView.h"
#include "KorQPar/MenuResource.h"
#include "KorQPar/Strings.h"

#include "KorQDev/device/KorQDevCollection.h"
#include "platform/res/ResourceChain.h"
#include "platform/ui/KeyboardLocks.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

using korqpartest::AppTest;

// The device library's own resources, declared here so that DeviceTexts can register them again
// after a test has replaced them.
extern "C" const res::ResourceBlob* KorQDev_Resources();

namespace {

// The name filters of the file dialog that `command` opens (empty when
// none comes up within 10 s); the dialog is cancelled.
QStringList FileDialogFilters(korqpar::MainFrame& frame, unsigned command)
{
    QStringList filters;
    // A timer is needed because the command does not return while its modal dialog is open. The
    // dialog runs an event loop of its own, and the timer fires inside it.
    auto* poll = new QTimer(qApp);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    QObject::connect(poll, &QTimer::timeout, [poll, deadline, &filters] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // No dialog yet and time left: wait for the next tick. After the deadline the code below
        // runs once without a dialog and leaves the filters empty.
        if (!dialog && std::chrono::steady_clock::now() < deadline)
            return;
        poll->stop();
        // Deleted later because this code runs inside the timer's own signal, where an immediate
        // delete would destroy the sender in use.
        poll->deleteLater();
        if (dialog) {
            filters = dialog->nameFilters();
            // Rejecting ends the dialog's event loop, so that OnCommand returns with no file
            // chosen.
            dialog->reject();
        }
    });
    poll->start(10);
    frame.OnCommand(command);
    return filters;
}

// The device library's texts replaced by `xml` while it lives.
class DeviceTexts {
public:
    // The text is copied into the object because blob_ only points at its bytes, which must stay
    // valid for as long as the library is registered with them.
    explicit DeviceTexts(const std::string& xml) : xml_(xml)
    {
        blob_ = {reinterpret_cast<const unsigned char*>(xml_.data()), xml_.size(), nullptr, 0};
        EXPECT_TRUE(res::ResourceChain::Instance().AddLibrary("KorQDev", &blob_, {}, {}));
    }
    // Registers the real resources under the same name again, so later tests do not see the
    // replaced texts or a pointer into the destroyed string.
    ~DeviceTexts() { res::ResourceChain::Instance().AddLibrary("KorQDev", KorQDev_Resources(), {}, {}); }

private:
    std::string xml_;
    res::ResourceBlob blob_{};
};

TEST_F(AppTest, FrameHasTheMenusToolbarAndPanes)
{
    ASSERT_TRUE(Start());
    QStringList menus;
    for (QAction* a : Frame().menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&Datei", "&Gerät", "&Ansicht", "&Extras", "&Hilfe"}));
    ASSERT_NE(Frame().Action(32771), nullptr);
    EXPECT_EQ(Frame().Action(32771)->text(), "Messeinstellungen sen&den");
    EXPECT_EQ(Frame().Action(57600)->shortcut(), QKeySequence("Ctrl+N"));
    // Turns the toolbar into a list of ids that can be compared in one step: 0 stands for a
    // separator and 1 for an action that is none of the expected ones, so a stray button shows up
    // as a difference.
    QList<unsigned> buttons;
    for (QAction* a : Frame().ToolBar()->actions())
        buttons << (a->isSeparator() ? 0u : [&] {
            for (unsigned id : {57600u, 57601u, 57603u, 57607u, 32772u, 32773u, 32771u, 32776u, 32778u})
                if (Frame().Action(id) == a)
                    return id;
            return 1u;
        }());
    EXPECT_EQ(buttons, (QList<unsigned>{57600, 57601, 57603, 57607, 0, 32772, 32773, 32771, 0, 32776, 32778}));
    EXPECT_EQ(Frame().geometry().size(), QSize(640, 452));
    // The pane must have room for 31 letters "x" in its own font, so the check holds for whatever
    // font the machine provides.
    EXPECT_GE(Frame().ModePane()->minimumWidth(),
              Frame().ModePane()->fontMetrics().horizontalAdvance(QString(31, 'x')));
    EXPECT_TRUE(Frame().windowTitle().startsWith("Unbenannt - KORVAL Q PAR"));
}

TEST_F(AppTest, FileDialogsOfferTheDeviceCollectionsFilter)
{
    ASSERT_TRUE(Start());
    EXPECT_EQ(FileDialogFilters(Frame(), korqpar::cmd::kOpen), QStringList{"Dateityp KORVAL Q (*.kqd)"});
    // The filter follows the device library's language.
    DeviceTexts french("<resources><string id=\"" + std::to_string(kordev::kDocTemplateStringId) +
                       "\">KORVAL Q&#10;&#10;KORQ&#10;Fichier KORVAL Q&#10;.kqd&#10;KORVALQ.Device</string></resources>");
    // The filter is built from the fourth and fifth parts of the string, which are separated by
    // line feeds: "Fichier KORVAL Q" and ".kqd" become "Fichier KORVAL Q (*.kqd)". The frame
    // already exists, so the text has to be read anew for each dialog.
    EXPECT_EQ(FileDialogFilters(Frame(), korqpar::cmd::kOpen), QStringList{"Fichier KORVAL Q (*.kqd)"});
    EXPECT_EQ(FileDialogFilters(Frame(), korqpar::cmd::kSaveAs), QStringList{"Fichier KORVAL Q (*.kqd)"});
}

TEST_F(AppTest, ToolbarShowsThemePicturesWithTheTextsAsTips)
{
    ASSERT_TRUE(Start());
    struct Button {
        unsigned id;
        const char* tip;
    } buttons[] = {{57600, "Neu"},
                   {57601, "Öffnen"},
                   {57603, "Speichern"},
                   {57607, "Drucken"},
                   {32772, "Messeinstellungen empfangen"},
                   {32773, "Messeinstellungen bearbeiten"},
                   {32771, "Messeinstellungen senden"},
                   {32776, "Kalibrieren"},
                   {32778, "Messwertanzeige"}};
    // The desktops' common theme (Debian adwaita-icon-theme) has all of
    // them; the offscreen platform has no theme of its own.
    const bool theme = QFile::exists("/usr/share/icons/Adwaita/index.theme");
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.tip);
        QAction* action = Frame().Action(b.id);
        ASSERT_NE(action, nullptr);
        // The tip is the plain text without the menu's mnemonic: "Messeinstellungen sen&den" in
        // the menu is "Messeinstellungen senden" here.
        EXPECT_EQ(action->toolTip().toStdString(), b.tip);
        auto* button = qobject_cast<QToolButton*>(Frame().ToolBar()->widgetForAction(action));
        ASSERT_NE(button, nullptr);
        // Without a theme there are no pictures, so the buttons must fall back to their text or
        // they would be blank.
        if (theme) {
            EXPECT_FALSE(action->icon().isNull());
            EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
        } else {
            EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextOnly);
        }
    }
    // Printed instead of skipping the test, because the tips and the text style have been checked
    // even without the theme.
    if (!theme)
        std::cout << "[ SKIPPED  ] pictures: no Adwaita icon theme (Debian adwaita-icon-theme)\n";
}

// The lock keys' panes: caps, num, scroll.
const unsigned kLockPanes[] = {59137, 59138, 59139};

// Panes are found by object name, for example "pane59137" for the first lock key. The result is
// null if the status bar has no such label.
QLabel* Pane(korqpar::MainFrame& frame, unsigned id)
{
    return frame.statusBar()->findChild<QLabel*>(QStringLiteral("pane%1").arg(id));
}

QStringList LockTexts(korqpar::MainFrame& frame)
{
    QStringList texts;
    for (unsigned id : kLockPanes)
        texts << (Pane(frame, id) ? Pane(frame, id)->text() : QString("<none>"));
    return texts;
}

// Runs the event loop, which goes idle between the checks, until `done` or 10 s.
bool IdleUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || std::chrono::steady_clock::now() >= deadline)
            loop.quit();
    });
    check.start(10);
    // exec() lets the thread block between two ticks of the timer, which is when the event
    // dispatcher reports that it is about to wait. Code that updates on idle gets its turn here.
    loop.exec();
    // Asked once more after the loop, so the result is false after a timeout unless the condition
    // has come true in the meantime.
    return done();
}

// The keyboard's locks as a test sets them, for the frame's reads.
class StubLocks {
public:
    // The reader looks at `locks` at each call, so a test changes the keyboard's state by
    // assigning to the member. It holds `this`, so the object must stay in place until the
    // destructor puts the earlier reader back.
    StubLocks()
        : previous_(ui::SetKeyboardLockReader([this] { return locks; }))
    {
    }
    ~StubLocks() { ui::SetKeyboardLockReader(std::move(previous_)); }
    // An empty optional stands for locks that cannot be read, which is different from all three
    // being off, though the panes are blank in both cases.
    std::optional<ui::KeyboardLocks> locks;

private:
    ui::KeyboardLockReader previous_;
};

TEST_F(AppTest, StatusBarHoldsTheModeAndLockPanesInOrder)
{
    ASSERT_TRUE(Start());
    Frame().show();
    // The labels get their final positions only once the window is laid out, and the order below
    // is judged by x().
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
    QList<QLabel*> panes{Frame().ModePane()};
    for (unsigned id : kLockPanes) {
        ASSERT_NE(Pane(Frame(), id), nullptr) << id;
        panes << Pane(Frame(), id);
    }
    // findChildren gives no order by position, hence the sort. Comparing the complete list also
    // shows that the status bar has no other label.
    QList<QLabel*> all = Frame().statusBar()->findChildren<QLabel*>();
    std::sort(all.begin(), all.end(), [](QLabel* a, QLabel* b) { return a->x() < b->x(); });
    EXPECT_EQ(all, panes);
    // Each pane's id is also the id of its text, so the width can be checked against the text
    // while the pane itself is empty.
    for (unsigned id : kLockPanes)
        EXPECT_GE(Pane(Frame(), id)->minimumWidth(),
                  Pane(Frame(), id)->fontMetrics().horizontalAdvance(QString::fromStdString(korqpar::LoadText(id))))
            << id;
    // Offscreen the keyboard's locks cannot be read: the panes stay empty.
    QTest::keyClick(&Frame(), Qt::Key_CapsLock);
    // Counts how often the event loop is about to wait. The panes are read only after that has
    // happened at least once, so an update on idle would have had its chance to fill them.
    int idle = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &Frame(),
                     [&idle] { ++idle; });
    EXPECT_TRUE(IdleUntil([&idle] { return idle > 0; }));
    EXPECT_EQ(LockTexts(Frame()), (QStringList{"", "", ""}));
}

TEST_F(AppTest, LockPanesFollowTheKeyboardOnKeysAndWhenIdle)
{
    // Set up before the start, so that the frame never reads the real keyboard.
    StubLocks keyboard;
    ASSERT_TRUE(Start());
    struct Case {
        std::optional<ui::KeyboardLocks> locks;
        QStringList texts;
    };
    // Each case differs from the one before it, and the first from the last, so in both loops a
    // pane that is not updated keeps a wrong text and fails.
    const Case cases[] = {
        {ui::KeyboardLocks{true, false, false}, {"UF", "", ""}},
        {ui::KeyboardLocks{false, true, false}, {"", "NUM", ""}},
        {ui::KeyboardLocks{false, false, true}, {"", "", "RF"}},
        {ui::KeyboardLocks{true, true, true}, {"UF", "NUM", "RF"}},
        {std::nullopt, {"", "", ""}}, // the display stopped telling
        {ui::KeyboardLocks{false, true, true}, {"", "NUM", "RF"}},
        {ui::KeyboardLocks{}, {"", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts.join(',').toStdString());
        // A key, in whichever window it goes to, shows the state at once.
        keyboard.locks = c.locks;
        QTest::keyClick(Frame().View(), Qt::Key_A);
        // Read straight after the key with no event loop in between, so the update must come from
        // handling the key and not from idling.
        EXPECT_EQ(LockTexts(Frame()), c.texts);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts.join(',').toStdString());
        // Without a key: once the program is idle.
        keyboard.locks = c.locks;
        EXPECT_TRUE(IdleUntil([&] { return LockTexts(Frame()) == c.texts; })) << LockTexts(Frame()).join(',').toStdString();
    }
}

TEST_F(AppTest, MainWindowShowsTheProgramsPicture)
{
    ASSERT_TRUE(Start());
    ASSERT_FALSE(Frame().windowIcon().isNull());
    const QImage picture(QString(KORQPAR_SOURCE_DIR) + "/res/KorQPar.bmp");
    ASSERT_FALSE(picture.isNull());
    // Taken at the picture's own size to avoid scaling and converted to its pixel format, since
    // the image comparison would otherwise fail on the format alone.
    const QImage icon = Frame().windowIcon().pixmap(picture.size()).toImage().convertToFormat(picture.format());
    EXPECT_EQ(icon, picture);
}

TEST(Menu, ResourceFormRefusesWhatItCannotRead)
{
    std::string error;
    // Four kinds of faulty input: an ITEM outside a POPUP, an id that is no number, a POPUP
    // without END, and an END without POPUP. For the second, the error text is the offending line
    // itself.
    EXPECT_FALSE(korqpar::ParseMenu("ITEM 1 x\n", &error));
    EXPECT_FALSE(korqpar::ParseMenu("POPUP a\nITEM x y\nEND\n", &error));
    EXPECT_EQ(error, "ITEM x y");
    EXPECT_FALSE(korqpar::ParseMenu("POPUP a\nITEM 1 y\n", &error));
    EXPECT_FALSE(korqpar::ParseMenu("END\n", &error));
    // The doubled backslash puts the two characters \t into the text, not a tab. The parser splits
    // there, so "&Neu\tStrg+N" gives the text "&Neu" and the shortcut "Strg+N".
    auto menu = korqpar::ParseMenu("POPUP &a\nITEM 7 &Neu\\tStrg+N\nSEPARATOR\nPOPUP b\nMRU 9 z\nEND\nEND\n");
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->size(), 1u);
    const auto& items = (*menu)[0].children;
    // The item, the separator and the nested popup count as one child each; the MRU line belongs
    // to the popup at index 2.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "&Neu");
    EXPECT_EQ(items[0].shortcut, "Strg+N");
    EXPECT_EQ(items[2].children[0].kind, korqpar::MenuItem::Kind::RecentFiles);
}

struct HelpCase {
    korqpar::HelpRequest request;
    std::optional<unsigned long> shown;
};

class F1 : public testing::TestWithParam<HelpCase> {};

TEST_P(F1, ShowsTheContextTheRulesGive)
{
    EXPECT_EQ(korqpar::HelpContextFor(GetParam().request), GetParam().shown);
}

// A tracked item adds 0x10000 to its id, so 32777 gives 98313, while 32771 shows nothing. With no
// item, 3000 gives 0x20000 + 3000 = 134072, but 128 and 129 both give 0x20064. A context passed in
// the first field is returned as it is for 0x20010 and shows nothing for 0x1E105.
INSTANTIATE_TEST_SUITE_P(
    Rules, F1,
    testing::Values(HelpCase{{0, true, 32771, 129}, std::nullopt},
                    HelpCase{{0, true, 32777, 129}, 0x10000 + 32777},
                    HelpCase{{0, false, 0, 129}, 0x20064}, HelpCase{{0, false, 0, 128}, 0x20064},
                    HelpCase{{0, false, 0, 3000}, 0x20000 + 3000},
                    HelpCase{{0, false, 32813, 129}, std::nullopt}, // the last tracked item counts
                    HelpCase{{0x1E105, false, 0, 129}, std::nullopt},
                    HelpCase{{0x20010, false, 0, 129}, 0x20010}));

TEST_F(AppTest, F1OnAMenuItemOpensHelpWithTheProgramsFile)
{
    ASSERT_TRUE(Start());
    Frame().SetTrackedMenuItem(32777, true);
    EXPECT_EQ(Frame().OnHelpRequest(), 0x10000ul + 32777);
    Frame().SetTrackedMenuItem(32771, true);
    EXPECT_EQ(Frame().OnHelpRequest(), std::nullopt);
    // One entry after two requests: the second, for 32771, opened no help at all.
    ASSERT_EQ(fake_.helps.size(), 1u);
    EXPECT_EQ(fake_.helps[0].data, 0x10000ul + 32777);
    EXPECT_EQ(fake_.helps[0].file, App().HelpFile());
}

// `stringId` counts only for the kind String; the rows of the other kinds expect 0.
struct ResultCase {
    int command;
    uint32_t code;
    korqpar::ResultMessage::Kind kind;
    unsigned stringId;
};

class Results : public testing::TestWithParam<ResultCase> {};

TEST_P(Results, MessageFollowsTheTable)
{
    const auto m = korqpar::ResultMessageFor(GetParam().command, GetParam().code);
    EXPECT_EQ(m.kind, GetParam().kind);
    EXPECT_EQ(m.stringId, GetParam().stringId);
}

using K = korqpar::ResultMessage::Kind;
// The message depends on command and code together. Code 0x1000A gives 33016 for command 3, 33015
// for 6 and an error text for 9. Commands 7 and 14 treat 0x40010 differently: nothing for 7, an
// error text for 14.
INSTANTIATE_TEST_SUITE_P(
    Table, Results,
    testing::Values(ResultCase{3, 0x1000A, K::String, 33016}, ResultCase{6, 0x1000A, K::String, 33015},
                    ResultCase{8, 0x1000A, K::String, 33015}, ResultCase{3, 0, K::String, 33002},
                    ResultCase{21, 0, K::String, 33013}, ResultCase{1, 0, K::String, 33012},
                    ResultCase{10, 0, K::String, 33005}, ResultCase{7, 0x40010, K::None, 0},
                    ResultCase{9, 0x1000A, K::ErrorText, 0}, ResultCase{14, 0, K::None, 0},
                    ResultCase{14, 0x40010, K::ErrorText, 0}, ResultCase{1000, 0, K::None, 0},
                    ResultCase{4, 0x10003, K::ErrorText, 0}));

TEST(CommandTable, EnableConditions)
{
    using korqpar::Need;
    // The table links a menu id to the condition that enables it and to a command number of its
    // own, so 32811 stands for command 2 and 32813 for command 1000.
    EXPECT_EQ(korqpar::FindDocCommand(32775)->need, Need::Full);
    EXPECT_EQ(korqpar::FindDocCommand(32810)->need, Need::ModemMeasurement);
    EXPECT_EQ(korqpar::FindDocCommand(32811)->command, 2);
    EXPECT_EQ(korqpar::FindDocCommand(32802)->need, Need::Measurement);
    EXPECT_EQ(korqpar::FindDocCommand(32813)->command, 1000);
    // An id that is not in the table gives null, so callers have to check before using the entry.
    EXPECT_EQ(korqpar::FindDocCommand(32773), nullptr);
}

// `error` only says whether a message is expected, not its wording. A file can be expected along
// with an error.
struct ArgsCase {
    std::vector<std::string> args;
    bool automation;
    std::string file;
    bool error;
};

class Args : public testing::TestWithParam<ArgsCase> {};

TEST_P(Args, Parse)
{
    const auto line = korqpar::ParseCommandLine(GetParam().args);
    EXPECT_EQ(line.automation, GetParam().automation);
    EXPECT_EQ(line.file, GetParam().file);
    EXPECT_EQ(!line.error.empty(), GetParam().error);
}

// A leading slash does not make an option by itself: "/tmp/a.kqd" is taken as the file. With two
// files the first is kept and the second is an error. After "--" everything counts as a file, so
// "--x.kqd" is accepted where "--frob" is refused.
INSTANTIATE_TEST_SUITE_P(
    Forms, Args,
    testing::Values(ArgsCase{{"--automation"}, true, "", false}, ArgsCase{{"/Embedding"}, true, "", false},
                    ArgsCase{{"/automation"}, true, "", false}, ArgsCase{{"a.kqd"}, false, "a.kqd", false},
                    ArgsCase{{"/ZeigMirAlleRohwerteUndSchreibSieInsProtokol", "/tmp/a.kqd"}, false, "/tmp/a.kqd", false},
                    ArgsCase{{"a.kqd", "b.kqd"}, false, "a.kqd", true}, ArgsCase{{"--frob"}, false, "", true},
                    ArgsCase{{"--", "--x.kqd"}, false, "--x.kqd", false}));

} // namespace
