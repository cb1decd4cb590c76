// The folder dialogs on real folders in a temporary directory: typing a
// folder, the "Invalid Folder" message, moving through folders, and
// confirming a new folder, which makes it.
#include "VarnisUi/FolderPicker.h"
#include "VarnisUi/SelectFolderDialog.h"

#include "Varnis/FileHelpers.h"

#include "platform/ui/QtTestApp.h"

#include "testsupport/TempDir.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using varnisui::CSelectFolderDialog;
using varnisui::CSelectFolderDialogEx;

// Gives each test its own folder tree, Data with PQArch01 inside it, and a fake UI service that
// records message boxes. The members are destroyed in reverse order, so scoped goes before the
// service it refers to.
class FolderDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made.
        uitest::App();
        CreateFolderPath(dir / "Data/");
        CreateFolderPath(dir / "Data/PQArch01/");
    }
    testsupport::TempDir dir;
    uitest::FakeUiService ui;
    ui::ScopedUiService scoped{ui};
};

TEST_F(FolderDialogTest, SelectFolderShowsItsTextsAndTheInitialFolder)
{
    CSelectFolderDialog dlg("Wählen", "", "", dir / "Data", nullptr);
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Wählen");
    EXPECT_EQ(dlg.OkButton()->text().toStdString(), "Select");
    EXPECT_EQ(dlg.FolderLabel()->text().toStdString(), "Current Folder");
    EXPECT_EQ(dlg.FolderField()->text().toStdString(), dir / "Data");
    EXPECT_EQ(dlg.List()->count(), 2); // ".." and PQArch01
    // The second argument is the label above the field and the third is the text of the OK button.
    CSelectFolderDialog named("T", "Ordner", "Nehmen", dir.Path(), nullptr);
    EXPECT_EQ(named.OkButton()->text().toStdString(), "Nehmen");
    EXPECT_EQ(named.FolderLabel()->text().toStdString(), "Ordner");
}

// The typed text is appended to the temporary directory, and result is compared only when the
// dialog accepts. With accepted and invalid both false, the dialog neither closes nor shows a
// message.
struct TypedCase {
    const char* typed; // below the temporary directory
    bool accepted;
    const char* result;
    bool invalid;
};

class TypedFolder : public FolderDialogTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(TypedFolder, OkTakesAnExistingFolderWithOneSlash)
{
    const TypedCase c = GetParam();
    CSelectFolderDialog dlg("T", "", "", dir.Path(), nullptr);
    dlg.FolderField()->setText(QString::fromStdString(dir.Path() + c.typed));
    // OK is enabled just when the typed path exists. Clicking a disabled button does nothing in
    // Qt, which is why "/Nothing" leads to no result and no message box.
    EXPECT_EQ(dlg.OkButton()->isEnabled(), PathExists(dir.Path() + c.typed));
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
    if (c.accepted) {
        EXPECT_EQ(dlg.GetSelectedFolder(), dir.Path() + c.result);
    }
    ASSERT_EQ(ui.boxes.size(), c.invalid ? 1u : 0u);
    if (c.invalid) {
        EXPECT_EQ(ui.boxes[0].text, "Invalid Folder");
        // The mask keeps the icon bits of the style, so the kind of buttons in the box does not
        // matter.
        EXPECT_EQ(ui.boxes[0].style & 0xF0, ui::MB_ICONERROR);
    }
}

// "/Data" gains a closing slash and "/Data/" keeps its single one. "/Data//PQArch01" names a
// folder that exists, so OK is enabled, but the click is answered with the message.
INSTANTIATE_TEST_SUITE_P(Cases, TypedFolder,
                         testing::Values(TypedCase{"/Data", true, "/Data/", false},
                                         TypedCase{"/Data/", true, "/Data/", false},
                                         TypedCase{"/Data//PQArch01", false, "", true},
                                         TypedCase{"/Nothing", false, "", false}));

TEST_F(FolderDialogTest, EmptyFieldTakesTheCurrentFolder)
{
    CSelectFolderDialog dlg("T", "", "", dir / "Data", nullptr);
    dlg.FolderField()->clear();
    // The button has to stay enabled while the field is empty, or this click would have no effect.
    dlg.OkButton()->click();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetSelectedFolder(), dir / "Data/");
}

TEST_F(FolderDialogTest, EnteringAFolderShowsItInTheField)
{
    CSelectFolderDialog dlg("T", "", "", dir / "Data", nullptr);
    auto items = dlg.List()->findItems("PQArch01", Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1);
    // The signal is emitted directly, in place of the user activating the row.
    emit dlg.List()->itemActivated(items[0]);
    EXPECT_EQ(dlg.CurrentFolder(), dir / "Data/PQArch01");
    EXPECT_EQ(dlg.FolderField()->text().toStdString(), dir / "Data/PQArch01");
    // The row leading to the parent folder has to be the first one in the list.
    emit dlg.List()->itemActivated(dlg.List()->item(0)); // ".."
    EXPECT_EQ(dlg.CurrentFolder(), dir / "Data");
}

TEST_F(FolderDialogTest, NewFolderOkOnlyWhereTheNameIsFreeAndConfirmingMakesIt)
{
    CSelectFolderDialogEx dlg("Archivverzeichnis anlegen", dir / "Data", "PQArch01", "", "Teilarchiv");
    EXPECT_TRUE(dlg.NameField()->isReadOnly());
    EXPECT_EQ(dlg.NameLabel()->text().toStdString(), "Teilarchiv");
    // isHidden is asked, not isVisible: the dialog is never shown in this test, so isVisible would
    // be false for every button.
    EXPECT_TRUE(dlg.OkButton()->isHidden()); // PQArch01 exists here
    // click() looks only at whether a button is enabled, so it still gets through to a hidden one.
    // The dialog itself has to refuse.
    dlg.OkButton()->click();                 // Enter while OK is hidden: stays open
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    // The temporary directory has PQArch01 only below Data, so the name is free here and OK comes
    // back.
    ASSERT_TRUE(dlg.SetCurrentFolder(dir.Path()));
    EXPECT_FALSE(dlg.OkButton()->isHidden());
    dlg.OkButton()->click();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetNewFolderPath(), dir / "PQArch01");
    EXPECT_TRUE(PathExists(dir / "PQArch01"));
}

TEST_F(FolderDialogTest, CancelLeavesTheCallersStrings)
{
    // The Qt picker runs the real dialogs; they are cancelled as they open.
    auto cancelSoon = [] {
        // The timer fires once an event loop runs, which is the loop of the modal dialog. It must
        // therefore be started before the call that opens the dialog, since that call blocks. The
        // cast relies on the modal widget being a QDialog.
        QTimer::singleShot(0, [] {
            if (QWidget* w = QApplication::activeModalWidget())
                static_cast<QDialog*>(w)->reject();
        });
    };
    std::string folder = dir / "Data";
    cancelSoon();
    EXPECT_EQ(varnisui::SelectFolder("T", folder), 2);
    EXPECT_EQ(folder, dir / "Data");
    std::string result = "unchanged";
    cancelSoon();
    // The folder is made only on confirming, so after a cancel the name must still be free on
    // disk.
    EXPECT_EQ(varnisui::SelectFolderEx(result, "T", dir.Path(), "PQArch09"), 2);
    EXPECT_EQ(result, "unchanged");
    EXPECT_FALSE(PathExists(dir / "PQArch09"));
}

} // namespace
