// Opening, saving and the device commands' bookkeeping of the document.
#include "common/AppFixture.h"

#include "KorQPar/DocCommands.h"

#include "KorQDev/device/KorQDevCollection.h"
#include "KorQDev/net/KorCfPrConDlg.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/ui/QtFrameWindow.h"
#include "platform/sys/LockFile.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTreeWidgetItemIterator>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>

using korqpartest::AppTest;
using korqpartest::Sample;

namespace {

// One sample file with what the frame must show once it is open. `full` gives both check marks,
// because the test expects the kMeasPar mark to be its opposite.
struct OpenCase {
    const char* file;
    const char* pane;
    bool full;
};

class OpenSample : public AppTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpenSample, TitleModePaneAndCheckMarksFollowTheConnection)
{
    const OpenCase& c = GetParam();
    ASSERT_TRUE(Start(Sample(c.file)));
    EXPECT_TRUE(Frame().windowTitle().contains(QString::fromLatin1(c.file))) << Frame().windowTitle().toStdString();
    EXPECT_EQ(Frame().ModePane()->text().toStdString(), c.pane);
    EXPECT_EQ(Frame().Action(korqpar::cmd::kFullPar)->isChecked(), c.full);
    EXPECT_EQ(Frame().Action(korqpar::cmd::kMeasPar)->isChecked(), !c.full);
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_NE(Doc().GetDevice(), nullptr);
    // The fixture collects message boxes in fake_.boxes, so an empty list means the file opened
    // without a complaint. LastBox() puts the text of an unexpected one into the failure output.
    EXPECT_TRUE(fake_.boxes.empty()) << LastBox();
}

// One sample for each mode, so a pane text or a check mark that never changed would fail one of
// the two cases.
INSTANTIATE_TEST_SUITE_P(Samples, OpenSample,
                         testing::Values(OpenCase{"Messplatz.kqd", "Messparametrierung", false},
                                         OpenCase{"OhneVerbindung.kqd", "Gesamtparametrierung", true}));

TEST_F(AppTest, ModeCommandsMoveTheCheckMarksAndThePaneAtOnce)
{
    ASSERT_TRUE(Start(Sample("Messplatz.kqd")));
    // The sample starts in measurement mode, so switching to full first and back afterwards makes
    // both commands a real change.
    Frame().OnCommand(korqpar::cmd::kFullPar);
    EXPECT_EQ(Frame().ModePane()->text().toStdString(), "Gesamtparametrierung");
    EXPECT_TRUE(Frame().Action(korqpar::cmd::kFullPar)->isChecked());
    EXPECT_FALSE(Frame().Action(korqpar::cmd::kMeasPar)->isChecked());
    Frame().OnCommand(korqpar::cmd::kMeasPar);
    EXPECT_EQ(Frame().ModePane()->text().toStdString(), "Messparametrierung");
    EXPECT_FALSE(Frame().Action(korqpar::cmd::kFullPar)->isChecked());
    EXPECT_TRUE(Frame().Action(korqpar::cmd::kMeasPar)->isChecked());
}

TEST_F(AppTest, MissingPathShows61729AndKeepsTheEmptyDevice)
{
    ASSERT_TRUE(Start());
    // Only the path is built; nothing creates the file, which is what makes the open fail.
    const std::string missing = dir_ / "fehlt.kqd";
    EXPECT_FALSE(Doc().OnOpenDocument(missing));
    ASSERT_EQ(fake_.boxes.size(), 1u);
    EXPECT_EQ(fake_.boxes[0].text, "Das Dokument " + missing + " konnte nicht geöffnet werden.");
    // The mask 0xF0 picks the icon bits out of the box style, so the check does not depend on
    // which buttons the box has.
    EXPECT_EQ(fake_.boxes[0].style & 0xF0, ui::MB_ICONINFORMATION);
    // The document must have a device with a non-zero id even after a failed open.
    EXPECT_NE(Doc().GetDevice(), nullptr);
    EXPECT_NE(Doc().DeviceId(), 0u);
}

TEST_F(AppTest, AFileOnTheCommandLineThatDoesNotOpenEndsTheStartAfterItsMessage)
{
    const std::string foreign = dir_ / "fremd.kqd";
    testsupport::WriteFile(foreign, "[Settings]\nX=1\n");
    // The first path does not exist, the second exists but is no device file. Both must end the
    // start in the same way, though their message texts differ, which is why only the path is
    // looked for in the text.
    for (const std::string& file : {dir_ / "fehlt.kqd", foreign}) {
        fake_.boxes.clear();
        EXPECT_FALSE(Start(file)) << file;
        ASSERT_EQ(fake_.boxes.size(), 1u) << file;
        EXPECT_NE(fake_.boxes[0].text.find(file), std::string::npos) << fake_.boxes[0].text;
        // A file that did not open must not get into the list of recent files.
        EXPECT_EQ(App().RecentFiles(), std::vector<std::string>{}) << file;
        App().ExitInstance();
        // The program object is dropped before the next round, so that each Start begins without
        // the state of the failed one.
        app_.reset();
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "fehlt.kqd")) << "nothing is made in its place";
}

// Files that are no device files: nothing is imported, the document stays.
struct ForeignCase {
    const char* name;
    const char* bytes; // "random": 4 KiB of random bytes
};

class ForeignFile : public AppTest, public testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignFile, IsRefusedWithAMessageAndTheOpenDocumentStays)
{
    ASSERT_TRUE(Start(Sample("Messplatz.kqd")));
    // The id is kept to compare after the refusal. An equal id shows that the device was not
    // replaced, which a mere check for a non-null device would miss.
    const uint32_t device = Doc().DeviceId();
    const std::string file = dir_ / "fremd.kqd";
    std::string bytes = GetParam().bytes;
    if (bytes == "random") {
        // The fixed seed gives the same 4096 bytes in each run, so a failure can be repeated. They
        // are made here because a `const char*` case would end at the first zero byte.
        std::mt19937 random(62);
        bytes.clear();
        for (int i = 0; i < 4096; ++i)
            bytes += static_cast<char>(random() & 0xFF);
    }
    testsupport::WriteFile(file, bytes);
    // Cleared just before the open, so that the count of one below belongs to this call alone.
    fake_.boxes.clear();
    EXPECT_FALSE(Doc().OnOpenDocument(file));
    ASSERT_EQ(fake_.boxes.size(), 1u);
    EXPECT_EQ(fake_.boxes[0].text, "Die Datei " + file + " ist keine Gerätedatei von KORVAL Q PAR und wurde nicht geöffnet.");
    EXPECT_EQ(Doc().DeviceId(), device);
    EXPECT_EQ(Doc().GetTitle(), "Messplatz.kqd");
    EXPECT_FALSE(App().IsFullParameterisation()) << "the mode stays the serial link's";
}

// The cases come closer to a device file step by step. The last one even has a [KorPCConnection]
// section, but only an Address in it, and is refused all the same. The lambda turns each name into
// the suffix of the test's name, so names may hold only characters that googletest accepts there.
INSTANTIATE_TEST_SUITE_P(Bytes, ForeignFile,
                         testing::Values(ForeignCase{"Random", "random"}, ForeignCase{"Empty", ""},
                                         ForeignCase{"OtherProgramsIni", "[Settings]\r\nLanguage=GR\r\n"},
                                         ForeignCase{"NoConnectionKind", "[KorPCConnection]\r\nAddress=1\r\n"}),
                         [](const testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

// What a changed setting does to the modified flag: the connection
// dialog, the device-side settings and the mode switch change what Save
// writes; Cancel and a switch that changes no connection do not.
struct ChangeCase {
    const char* name;
    const char* sample;
    unsigned command;
    int button; // the dialog's button; 0: no dialog
    bool modified;
};

class ChangeTable : public AppTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeTable, MarksTheDocumentWhenWhatSaveWritesChanged)
{
    const ChangeCase& c = GetParam();
    ASSERT_TRUE(Start(Sample(c.sample)));
    ASSERT_FALSE(Doc().IsModified());
    bool seen = false;
    // The callback has to be set before the command runs, because a modal dialog keeps OnCommand
    // from returning until a button closes it.
    if (c.button)
        WhenModal([&seen, &c](ui::Dialog& dlg) {
            seen = true;
            dlg.Item<QAbstractButton>(c.button)->click();
        });
    Frame().OnCommand(c.command);
    // Shows that the dialog really came up. Without this a Cancel case would also pass if the
    // command had done nothing.
    EXPECT_EQ(seen, c.button != 0);
    EXPECT_EQ(Doc().IsModified(), c.modified);
    EXPECT_TRUE(fake_.boxes.empty()) << LastBox();
}

// OK marks the document even though no field was edited. The mode rows depend on where the sample
// starts: Messplatz.kqd is in measurement mode, so kFullPar changes it and kMeasPar does not,
// while OhneVerbindung.kqd is in full mode already and kFullPar leaves it unmodified.
INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeTable,
    testing::Values(ChangeCase{"ConnectionOk", "Messplatz.kqd", korqpar::cmd::kConfigureConnection, ui::IDOK, true},
                    ChangeCase{"ConnectionCancel", "Messplatz.kqd", korqpar::cmd::kConfigureConnection, ui::IDCANCEL, false},
                    ChangeCase{"DeviceSideOk", "Messplatz.kqd", korqpar::cmd::kConfigureDevConnection, ui::IDOK, true},
                    ChangeCase{"DeviceSideCancel", "Messplatz.kqd", korqpar::cmd::kConfigureDevConnection, ui::IDCANCEL, false},
                    ChangeCase{"FullParameterisationOfASerialLink", "Messplatz.kqd", korqpar::cmd::kFullPar, 0, true},
                    ChangeCase{"MeasurementParameterisationAgain", "Messplatz.kqd", korqpar::cmd::kMeasPar, 0, false},
                    ChangeCase{"FullParameterisationWithoutLink", "OhneVerbindung.kqd", korqpar::cmd::kFullPar, 0, false}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(AppTest, BothModeSwitchesOfASerialLinkMarkTheDocument)
{
    ASSERT_TRUE(Start(Sample("Messplatz.kqd")));
    Frame().OnCommand(korqpar::cmd::kFullPar);
    ASSERT_TRUE(Doc().IsModified());
    // Saving in between clears the flag, so the mark checked at the end can only come from the
    // second switch. The target lies in the test's directory, which leaves the sample as it is.
    ASSERT_TRUE(Doc().OnSaveDocument(dir_ / "fest.kqd"));
    ASSERT_FALSE(Doc().IsModified());
    Frame().OnCommand(korqpar::cmd::kMeasPar);
    EXPECT_TRUE(Doc().IsModified());
}

TEST_F(AppTest, CloseAsksAfterAChangeAndCancelKeepsTheWindow)
{
    ASSERT_TRUE(Start(Sample("Messplatz.kqd")));
    // The window has to be visible first, or the check after the refused close would say nothing.
    Frame().show();
    Frame().OnCommand(korqpar::cmd::kFullPar);
    fake_.boxes.clear();
    // The fake gives this answer to the next question. Cancel must stop the close, so close()
    // returns false and the modified flag stays set.
    fake_.answer = ui::IDCANCEL;
    EXPECT_FALSE(Frame().close());
    ASSERT_EQ(fake_.boxes.size(), 1u);
    EXPECT_EQ(fake_.boxes[0].text, "Sollen die Änderungen an Messplatz.kqd gespeichert werden?");
    // The low four bits of the style hold the set of buttons; the mask removes the icon bits.
    EXPECT_EQ(fake_.boxes[0].style & 0xF, ui::MB_YESNOCANCEL);
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_TRUE(Doc().IsModified());
}

// The measurement settings' frame is modeless: its OK marks the document,
// its Cancel leaves it as it was.
class SettingsFrame : public AppTest, public testing::WithParamInterface<int> {};

TEST_P(SettingsFrame, OnlyOkMarksTheDocument)
{
    ASSERT_TRUE(Start(Sample("OhneVerbindung.kqd")));
    Frame().OnCommand(korqpar::cmd::kConfigure);
    EXPECT_FALSE(Doc().IsModified()) << "nothing done yet";
    // The command returns while the frame is still open, so the frame is fetched from the manager
    // and its button clicked directly, with no callback as for a modal dialog.
    const std::vector<XCfgFrameDlg*> frames = App().Collection()->GetCfgManager()->GetOpenFrames();
    ASSERT_EQ(frames.size(), 1u);
    // Window() does not give the Qt type, so the cast is needed to reach the dialog and its
    // buttons. It yields null for another kind of window, which the next check catches.
    auto* window = dynamic_cast<tamro_ui::QtFrameWindow*>(frames[0]->Window());
    ASSERT_TRUE(window && window->Dialog());
    window->Dialog()->Item<QAbstractButton>(GetParam())->click();
    // Either button must close the frame; only the modified flag tells OK from Cancel.
    EXPECT_TRUE(App().Collection()->GetCfgManager()->GetOpenFrames().empty());
    EXPECT_EQ(Doc().IsModified(), GetParam() == ui::IDOK);
}

INSTANTIATE_TEST_SUITE_P(Buttons, SettingsFrame, testing::Values(ui::IDOK, ui::IDCANCEL));

// A window manager closes the main window although it is disabled. While
// the settings' frame is open that close is refused and the frame keeps its
// edit; once it closed by OK, a close asks to save as usual and leaves no
// window of the program open, so that the program ends.
TEST_F(AppTest, TheMainWindowDoesNotCloseUnderTheSettingsWindow)
{
    // The test works on a copy because it answers Yes to the save question at the end, which
    // writes to the path the document was opened from.
    const std::string file = dir_ / "Messplatz.kqd";
    testsupport::WriteFile(file, testsupport::ReadFile(Sample("Messplatz.kqd")));
    ASSERT_TRUE(Start(file));
    Frame().show();
    Frame().OnCommand(korqpar::cmd::kConfigure);
    XCfgManager* manager = App().Collection()->GetCfgManager();
    ASSERT_EQ(manager->GetOpenFrames().size(), 1u);
    auto* window = dynamic_cast<tamro_ui::QtFrameWindow*>(manager->GetOpenFrames()[0]->Window());
    ASSERT_TRUE(window && window->Tree());
    // A QPointer becomes null when its widget is destroyed, so it can still be read after OK has
    // closed the window, whether the dialog was deleted or only hidden.
    const QPointer<QWidget> settings = window->Dialog();
    QLineEdit* nominal = nullptr;
    // Selecting a tree item brings up its page. The walk goes through the items until a visible
    // page has the nominal voltage field; pages without it give null and are passed over.
    for (QTreeWidgetItemIterator it(window->Tree()); *it && !nominal; ++it) {
        window->Tree()->setCurrentItem(*it);
        for (auto* page : window->Dialog()->findChildren<ui::Dialog*>())
            if (auto* edit = page->isVisible() ? page->Item<QLineEdit>(kordev::kNominalEdit) : nullptr)
                nominal = edit;
    }
    ASSERT_TRUE(nominal) << "no page with the nominal voltage";
    // The starting value is checked so that 400 is known to be a real change.
    ASSERT_EQ(nominal->text().toStdString(), "230");
    nominal->setText("400");

    // The edit has not been taken over by OK yet, so the close must be refused without a save
    // question: asking now would offer to save a document that lacks it.
    EXPECT_FALSE(Frame().close());
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_EQ(manager->GetOpenFrames().size(), 1u);
    EXPECT_TRUE(fake_.boxes.empty()) << LastBox();

    window->Dialog()->Item<QAbstractButton>(ui::IDOK)->click();
    ASSERT_TRUE(manager->GetOpenFrames().empty());
    ASSERT_TRUE(Doc().IsModified());
    fake_.answer = ui::IDYES;
    EXPECT_TRUE(Frame().close());
    ASSERT_EQ(fake_.boxes.size(), 1u);
    EXPECT_EQ(fake_.boxes[0].text, "Sollen die Änderungen an Messplatz.kqd gespeichert werden?");
    // Finding 400 in the file proves the whole path: the edit outlived the refused close, OK
    // carried it into the document, and the Yes on closing wrote it out.
    EXPECT_NE(testsupport::ReadFile(file).find("NominalVoltage=400"), std::string::npos);
    EXPECT_FALSE(Frame().isVisible());
    EXPECT_TRUE(!settings || !settings->isVisible());
}

// The lock file that saving leaves beside the document goes when the
// document leaves the file, whichever way.
using App = std::unique_ptr<korqpar::KorvalQApp>;

struct LeaveCase {
    const char* name;
    // The app is passed as a reference to the owning pointer, so that a case can destroy the
    // program itself, as "Exit" does.
    std::function<void(App& app, const std::string& other)> leave;
};

class LockFileLeft : public AppTest, public testing::WithParamInterface<LeaveCase> {};

TEST_P(LockFileLeft, GoesWhenTheDocumentLeavesTheFile)
{
    ASSERT_TRUE(Start(Sample("OhneVerbindung.kqd")));
    const std::string file = dir_ / "gespeichert.kqd";
    const std::string other = dir_ / "anders.kqd";
    ASSERT_TRUE(Doc().OnSaveDocument(file));
    // The second save writes over a file the document already holds, so the lock file is checked
    // after a repeated save as well as a first one.
    ASSERT_TRUE(Doc().OnSaveDocument(file));
    ASSERT_TRUE(std::filesystem::exists(file + ".lock")) << "the settings writer's lock";
    GetParam().leave(app_, other);
    EXPECT_FALSE(std::filesystem::exists(file + ".lock"));
    EXPECT_TRUE(std::filesystem::exists(file));
    // In the "Exit" case the pointer is empty already, and reset() on an empty unique_ptr does
    // nothing.
    app_.reset();
    EXPECT_FALSE(std::filesystem::exists(other + ".lock")) << "nor beside the next one once closed";
}

// "OpenAnother" has to create the other file before it can open it, while "SaveAsAnother" lets the
// save create it. "New" and "Exit" do not use the second path at all.
INSTANTIATE_TEST_SUITE_P(
    Ways, LockFileLeft,
    testing::Values(LeaveCase{"New", [](App& app, const std::string&) { app->Document()->OnNewDocument(); }},
                    LeaveCase{"OpenAnother",
                              [](App& app, const std::string& other) {
                                  testsupport::WriteFile(other, testsupport::ReadFile(Sample("Messplatz.kqd")));
                                  EXPECT_TRUE(app->Document()->OnOpenDocument(other));
                              }},
                    LeaveCase{"SaveAsAnother",
                              [](App& app, const std::string& other) {
                                  EXPECT_TRUE(app->Document()->OnSaveDocument(other));
                              }},
                    LeaveCase{"Exit", [](App& app, const std::string&) { app.reset(); }}),
    [](const testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.name); });

TEST_F(AppTest, OpeningRemovesAStaleLockFileButNotAHeldOne)
{
    ASSERT_TRUE(Start());
    const std::string file = dir_ / "Geraet.kqd";
    testsupport::WriteFile(file, testsupport::ReadFile(Sample("Messplatz.kqd")));
    testsupport::WriteFile(file + ".lock", ""); // a process that died left it
    ASSERT_TRUE(Doc().OnOpenDocument(file));
    // This also prepares the next part: with the stale file gone, a lock file found below can only
    // come from `held`.
    EXPECT_FALSE(std::filesystem::exists(file + ".lock"));
    {
        // The lock lives until the end of this block, so the open and the new document below both
        // happen while it is held. Opening must succeed despite the lock.
        sys::LockFile held(file); // a writer at work
        ASSERT_TRUE(held.Held());
        ASSERT_TRUE(Doc().OnOpenDocument(file));
        EXPECT_TRUE(std::filesystem::exists(file + ".lock"));
        EXPECT_TRUE(Doc().OnNewDocument());
        EXPECT_TRUE(std::filesystem::exists(file + ".lock")) << "a held lock file stays";
    }
}

// A directory nobody may write to; root writes anywhere but /proc.
std::string ReadOnlyPath(const testsupport::TempDir& dir)
{
    const std::string ro = dir / "ro";
    std::filesystem::create_directory(ro);
    ::chmod(ro.c_str(), 0555);
    // If writing is still allowed after mode 0555, the permission bits do not bind this user, and
    // a path under /proc is used, where the file cannot be created. Other users get "ro/x.kqd" in
    // the test's directory.
    if (::access(ro.c_str(), W_OK) == 0)
        return "/proc/korqpar-test.kqd";
    return ro + "/x.kqd";
}

TEST_F(AppTest, SaveToAReadOnlyDirectoryFailsAndTheDocumentStaysModified)
{
    ASSERT_TRUE(Start(Sample("Messplatz.kqd")));
    // Opening leaves the flag clear, so it is set by hand. Only then can the check below show that
    // a failed save does not clear it.
    Doc().SetModifiedFlag(true);
    const std::string path = ReadOnlyPath(dir_);
    EXPECT_FALSE(Doc().OnSaveDocument(path));
    EXPECT_TRUE(Doc().IsModified());
    EXPECT_NE(LastBox().find("konnte nicht gespeichert"), std::string::npos) << LastBox();
    EXPECT_FALSE(std::filesystem::exists(path));
    // A save that works clears the flag, and the file opens again.
    const std::string good = dir_ / "neu.kqd";
    EXPECT_TRUE(Doc().OnSaveDocument(good));
    EXPECT_FALSE(Doc().IsModified());
    EXPECT_EQ(Doc().GetTitle(), "neu.kqd");
    EXPECT_TRUE(Doc().OnOpenDocument(good));
    // The copy comes back in measurement mode, so the save wrote the connection and not merely a
    // file that opens.
    EXPECT_FALSE(App().IsFullParameterisation());
}

TEST_F(AppTest, ReceiveSettingsMarksModifiedEvenWhenItFails)
{
    ASSERT_TRUE(Start(Sample("OhneVerbindung.kqd")));
    // The sample has no connection to receive from, yet the document must count as changed
    // afterwards.
    Doc().OnCommand(korqpar::cmd::kReceiveSettings);
    EXPECT_TRUE(Doc().IsModified());
}

TEST_F(AppTest, NewAfterStoppedTransferAsks33014AndYesResumes)
{
    ASSERT_TRUE(Start(Sample("OhneVerbindung.kqd")));
    Doc().OnCommand(korqpar::cmd::kStopTransfer); // fails here: no redirector
    // The flag is set although the stop itself failed, and it is what makes the new document ask.
    EXPECT_TRUE(Doc().IsTransferStopped());
    fake_.boxes.clear();
    fake_.answer = ui::IDYES;
    ASSERT_TRUE(Doc().OnNewDocument());
    // At least one box, not exactly one: Yes tries to resume the transfer, which may bring a
    // message of its own. Only the first box is the question.
    ASSERT_GE(fake_.boxes.size(), 1u);
    EXPECT_EQ(fake_.boxes[0].text,
              "Sie haben eine laufende Datenübertragung unterbrochen. Soll diese wieder gestartet werden?");
    EXPECT_EQ(fake_.boxes[0].style & 0xF, ui::MB_YESNO);
    EXPECT_FALSE(Doc().IsTransferStopped());
    EXPECT_NE(Doc().GetDevice(), nullptr);
}

TEST_F(AppTest, NoToTheQuestionLeavesTheFlag)
{
    ASSERT_TRUE(Start());
    Doc().OnCommand(korqpar::cmd::kStopTransfer);
    fake_.answer = ui::IDNO;
    fake_.boxes.clear();
    ASSERT_TRUE(Doc().OnNewDocument());
    // Exactly one box here, because No makes no attempt to resume. The flag stays set, so the
    // stopped transfer is not forgotten.
    EXPECT_EQ(fake_.boxes.size(), 1u);
    EXPECT_TRUE(Doc().IsTransferStopped());
}

TEST_F(AppTest, WithoutAConnectionTheLinkCommandsAreDisabled)
{
    ASSERT_TRUE(Start(Sample("OhneVerbindung.kqd")));
    for (unsigned id : {32810u, 32811u, 32813u, 32814u, 32802u})
        EXPECT_FALSE(Doc().IsCommandEnabled(id)) << id;
    // These commands stay enabled without a link. 32773, for one, is the toolbar's
    // "Messeinstellungen bearbeiten", which works on the document's own settings.
    for (unsigned id : {32773u, 32779u, 32807u})
        EXPECT_TRUE(Doc().IsCommandEnabled(id)) << id;
}

} // namespace
