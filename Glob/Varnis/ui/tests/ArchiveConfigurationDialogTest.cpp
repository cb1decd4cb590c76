// The configuration dialog on archives in a temporary folder: the tree, the
// context menu's states, adding, activating, clearing and removing
// sub-archives, closing, and statistic mode. Message boxes are answered by
// the fake UI service, folders chosen by the fake picker.
#include "UiArchiveFixture.h"

#include "VarnisUi/VarnisStatisticDialog.h"
#include "config/ArchiveConfigurationDialog.h"
#include "pages/ArchiveFolderPage.h"
#include "pages/ArchivePage.h"

#include "platform/ui/ListCtrl.h"

#include "testsupport/TempDir.h"

#include <QMenu>
#include <QPushButton>

#include <filesystem>
#include <map>

namespace {

using varnistest::FolderElement;
using varnisui::CArchiveConfigurationDialog;
using Dlg = CArchiveConfigurationDialog;

// Tests call MakeArchive first, because Open dereferences the inherited archive. The helpers Root,
// Child and Menu in turn dereference dlg, so they need a preceding Open.
class ConfigurationTest : public varnisuitest::UiArchiveTest {
protected:
    // A second call replaces the dialog: the new one is constructed first, then the assignment
    // destroys the old one. References returned earlier are dangling from then on.
    Dlg& Open(bool statistic = false)
    {
        dlg = std::make_unique<Dlg>(*archive, nullptr);
        // The mode is set before Create, so that the window is already built for it.
        dlg->SetStatisticMode(statistic);
        EXPECT_TRUE(dlg->Create());
        return *dlg;
    }
    ui::HTREEITEM Root() { return dlg->Tree()->GetRootItem(); }
    // The child item whose text begins with `text`.
    ui::HTREEITEM Child(const std::string& text)
    {
        // Matching the beginning is enough to find an item whether or not it carries the suffix "
        // (aktiv)". Only the direct children of the root are searched, and the first match wins;
        // without a match the result is null, which tests also use to show that an item is gone.
        ui::TreeCtrl* tree = dlg->Tree();
        for (ui::HTREEITEM i = tree->GetChildItem(Root()); i; i = tree->GetNextSiblingItem(i))
            if (tree->GetItemText(i).rfind(text, 0) == 0)
                return i;
        return nullptr;
    }
    // The menu entries for `item`: text -> enabled.
    std::map<std::string, bool> Menu(ui::HTREEITEM item)
    {
        // The menu is a temporary that lives until the end of this expression. The returned map is
        // a value of its own, so it stays usable after the menu is gone, but it does not follow
        // later changes of the archive.
        return varnisuitest::MenuEntries(dlg->ContextMenu(item).get());
    }

    // Belongs to the derived class, so its destructor runs before those of the inherited members.
    std::unique_ptr<Dlg> dlg;
};

TEST_F(ConfigurationTest, TreeShowsTheArchiveAndItsSubArchivesSorted)
{
    // The sub-archives are given in the order 2, 1, so finding number 1 first below shows that the
    // tree sorts them by number.
    MakeArchive({FolderElement(2), FolderElement(1, true)});
    Open();
    ui::TreeCtrl* tree = dlg->Tree();
    EXPECT_EQ(tree->GetItemText(Root()), "Anlage");
    ui::HTREEITEM first = tree->GetChildItem(Root());
    // Three items are the root and its two sub-archives.
    ASSERT_EQ(tree->GetCount(), 3u) << archive->GetArrayOfArchiveFolders().size();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tree->GetItemText(first), "Teilarchiv Nr.01 (aktiv)");
    EXPECT_EQ(tree->GetItemText(tree->GetNextSiblingItem(first)), "Teilarchiv Nr.02");
    // The item data is the address of the archive's own folder object, not of a copy.
    EXPECT_EQ(reinterpret_cast<CVarnisArchiveFolder*>(tree->GetItemData(first)), archive->Folder(1));
}

TEST_F(ConfigurationTest, PagesFollowTheSelection)
{
    MakeArchive({FolderElement(1, true)});
    Open();
    dlg->Tree()->SelectItem(Root());
    // The page's dynamic type tells which page is shown: the archive page for the root, the folder
    // page for a sub-archive.
    EXPECT_NE(dynamic_cast<varnisui::CArchivePage*>(dlg->Page()), nullptr);
    dlg->Tree()->SelectItem(Child("Teilarchiv Nr.01"));
    ASSERT_NE(dynamic_cast<varnisui::CArchiveFolderPage*>(dlg->Page()), nullptr);
    // Eight pixels inside the frame.
    EXPECT_EQ(dlg->Page()->pos(), dlg->GetDlgItem(Dlg::kFrame)->geometry().topLeft() + QPoint(8, 8));
}

TEST_F(ConfigurationTest, StatisticModeHasNoMenuAndShowsStatistics)
{
    MakeArchive({FolderElement(1, true), FolderElement(2)});
    Open(true);
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Archivstatistik");
    EXPECT_TRUE(Menu(Root()).empty());
    dlg->Tree()->SelectItem(Root());
    // In statistic mode the root and the sub-archives share one page type, so the content of
    // m_strName and m_arrLines has to tell them apart.
    auto* view = dynamic_cast<CVarnisStatisticDialog*>(dlg->Page());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->m_strName, "Anlage");
    ASSERT_FALSE(view->m_arrLines.empty());
    // The statistic page's list shows its lines, inside the frame.
    EXPECT_EQ(view->List()->GetItemCount(), static_cast<int>(view->m_arrLines.size()));
    // The frame's rectangle is shrunk by eight pixels on each side, the same margin that the
    // normal pages keep at the top left.
    EXPECT_TRUE(dlg->GetDlgItem(Dlg::kFrame)->geometry().adjusted(8, 8, -8, -8).contains(view->geometry()));
    dlg->Tree()->SelectItem(Child("Teilarchiv Nr.02"));
    // The page is fetched again after the selection changed; the pointer from the root's page must
    // not be used any further.
    view = dynamic_cast<CVarnisStatisticDialog*>(dlg->Page());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->m_arrLines.front(), "Teilarchiv:2");
    EXPECT_TRUE(Menu(Child("Teilarchiv Nr.02")).empty());
    // Closing asks nothing.
    dlg->Item<QPushButton>(ui::IDCANCEL)->click();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(dlg->result(), ui::IDCANCEL);
}

TEST_F(ConfigurationTest, RootMenuOffersNewAndNext)
{
    MakeArchive({FolderElement(1, true)});
    Open();
    const auto menu = Menu(Root());
    // Exactly two entries, so an additional command in the root's menu would fail here.
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_TRUE(menu.at("Neues Teilarchiv erzeugen"));
    EXPECT_FALSE(menu.at("Nächstes Teilarchiv aktivieren")); // one sub-archive
}

// Each case runs the whole path in one language: the tree text, both menus, and the clearing of
// sub-archive 2 through the menu action itself instead of RunCommand.
TEST_F(ConfigurationTest, MenusSpeakTheLibrarysLanguageAndRunTheirCommands)
{
    struct Case {
        const char* language;
        const char* item; // the sub-archive's tree item
        std::map<std::string, bool> root, folder;
        const char* clear;    // the entry that deletes the data
        std::string question; // what it asks first
    } cases[] = {
        {"de", "Teilarchiv Nr.02",
         {{"Neues Teilarchiv erzeugen", true}, {"Nächstes Teilarchiv aktivieren", true}},
         {{"Daten löschen", true}, {"Teilarchiv löschen", false}}, "Daten löschen",
         "Wollen Sie wirklich alle Daten im Teilarchiv Nr.2 löschen ?"},
        {"en", "Sub-archive no.02",
         {{"Create new sub-archive", true}, {"Activate next sub-archive", true}},
         {{"Delete data", true}, {"Delete sub-archive", false}}, "Delete data",
         "Do you really want to delete all data in sub-archive no.2 ?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // The language is switched before the archive and the dialog are made, so that all texts
        // of this round are read in it.
        SetVarnisLanguage(c.language);
        MakeArchive({FolderElement(1, true), FolderElement(2)});
        // One measuring point in sub-archive 2 makes it non-empty. That is why the expected folder
        // menu offers deleting the data but not deleting the sub-archive.
        AddPoints(2, 1);
        Open();
        EXPECT_EQ(Menu(Root()), c.root);
        ASSERT_NE(Child(c.item), nullptr);
        EXPECT_EQ(Menu(Child(c.item)), c.folder);
        ui.answer = ui::IDYES;
        // The comparison below covers the complete list of boxes, so boxes of the previous round
        // must not remain in it.
        ui.boxes.clear();
        // The menu is kept in a variable because its actions are triggered in the loop; a
        // temporary would already have destroyed them.
        auto menu = dlg->ContextMenu(Child(c.item));
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions())
            if (a->text() == QString::fromUtf8(c.clear))
                a->trigger();
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.question});
        EXPECT_TRUE(archive->Folder(2)->IsEmpty());
        menu.reset(); // before its parent
        // The dialog refers to the current archive, so it has to go before the next round makes
        // another one.
        dlg.reset();
    }
}

TEST_F(ConfigurationTest, ActivateNextIsGrayForTheLastWithoutRing)
{
    // Number 3 is active and is the last one, and no ring is requested, so there is no next
    // sub-archive to switch to.
    MakeArchive({FolderElement(1), FolderElement(2), FolderElement(3, true)});
    Open();
    EXPECT_FALSE(Menu(Root()).at("Nächstes Teilarchiv aktivieren"));
}

TEST_F(ConfigurationTest, ActivateNextInARingAsksAndClearsTheFirst)
{
    // With "true" the archive is a ring: the one after number 3 is number 1 again. Number 1 holds
    // a point, so switching to it means losing data and has to be confirmed.
    MakeArchive({FolderElement(1), FolderElement(2), FolderElement(3, true)}, "true");
    AddPoints(1, 1);
    Open();
    EXPECT_TRUE(Menu(Root()).at("Nächstes Teilarchiv aktivieren"));

    // Answering no must leave both sides as they were: 3 stays active and 1 keeps its data.
    ui.answer = ui::IDNO;
    dlg->RunCommand(Dlg::ID_ACTIVATE_NEXT);
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{"Wollen Sie wirklich alle Daten im Teilarchiv Nr.1 löschen ?"});
    EXPECT_TRUE(archive->Folder(3)->IsActive());
    EXPECT_FALSE(archive->Folder(1)->IsEmpty());

    // The same command again, now with consent; 1 takes over from 3.
    ui.answer = ui::IDYES;
    dlg->RunCommand(Dlg::ID_ACTIVATE_NEXT);
    EXPECT_TRUE(archive->Folder(1)->IsActive());
    EXPECT_FALSE(archive->Folder(3)->IsActive());
    // Cleared; the switch carries the parameter sets over into it.
    EXPECT_FALSE(PathExists(FolderPath(1) + "/" + varnisuitest::PointGuid(1) + "/00010001.sam"));
    // The tree text has to follow the switch, and the selection must be on the root again, so that
    // the command could be repeated from there.
    EXPECT_NE(Child("Teilarchiv Nr.01 (aktiv)"), nullptr);
    EXPECT_EQ(dlg->Tree()->GetSelectedItem(), Root());
}

TEST_F(ConfigurationTest, ActivateNextWithoutDataAsksNothing)
{
    // Sub-archive 2 is empty, so switching to it destroys nothing and needs no question. The
    // number of boxes is therefore zero although the active sub-archive changes.
    MakeArchive({FolderElement(1, true), FolderElement(2)});
    Open();
    dlg->Tree()->SelectItem(Root());
    dlg->RunCommand(Dlg::ID_ACTIVATE_NEXT);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(archive->Folder(2)->IsActive());
}

// Space needed: points x 5 MB, at least 10 MB; the drive's free space must reach it.
struct RoomCase {
    // Measuring points put into sub-archive 1 before the new one is requested. Twelve points need
    // 12 x 5 = 60 MB; one point would need 5 MB and is raised to the minimum of 10 MB.
    int points;
    // Free space that the drive is made to report.
    uint64_t freeMB;
    const char* message; // null: added
};

// Combines the dialog fixture with the parameter, so the TEST_P body can use Open and GetParam
// alike.
class NewSubArchiveRoom : public ConfigurationTest, public testing::WithParamInterface<RoomCase> {};

TEST_P(NewSubArchiveRoom, NeedsFiveMBPerPointAndTenAtLeast)
{
    const RoomCase c = GetParam();
    MakeArchive({FolderElement(1, true)});
    AddPoints(1, c.points);
    // Assigns the inherited member that stands for the drive's free space. It has to be set before
    // the command runs, since the room is compared there.
    freeMB = c.freeMB;
    picker.answer = FolderPath(2);
    Open();
    dlg->Tree()->SelectItem(Root());
    dlg->RunCommand(Dlg::ID_NEW_ARCHIVE);
    // Refused case: exactly one box with the reason, and no sub-archive 2 has been created.
    if (c.message) {
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message});
        EXPECT_EQ(archive->Folder(2), nullptr);
        return;
    }
    EXPECT_TRUE(ui.boxes.empty());
    ASSERT_NE(archive->Folder(2), nullptr);
    EXPECT_EQ(archive->Folder(2)->m_eMode, CVarnisArchiveFolder::PQARCHIVE_MODE_MAXIMAL);
    // The space needed also becomes the size limit of the new sub-archive: 60 for twelve points,
    // 10 for one.
    EXPECT_EQ(archive->Folder(2)->m_dwMaximalMegaBytes, c.points * 5u < 10 ? 10u : c.points * 5u);
}

// Both sides of each limit: 59 MB is one too few for twelve points and 60 just enough; 9 is one
// too few for one point and 10 just enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewSubArchiveRoom,
    testing::Values(RoomCase{12, 59,
                             "Das gewählte Laufwerk hat nicht genügend freien Speicherplatz für ein Teilarchiv.\n"
                             "Derzeit verfügbar sind 59 MB, benötigt werden mindestens 60 MB."},
                    RoomCase{12, 60, nullptr},
                    RoomCase{1, 9,
                             "Das gewählte Laufwerk hat nicht genügend freien Speicherplatz für ein Teilarchiv.\n"
                             "Derzeit verfügbar sind 9 MB, benötigt werden mindestens 10 MB."},
                    RoomCase{1, 10, nullptr}));

TEST_F(ConfigurationTest, NewSubArchiveBesideTheProjectIsStoredRelative)
{
    MakeArchive({FolderElement(1, true)});
    // The chosen path ends in a slash; the stored path expected below does not, so the ending must
    // be dropped.
    picker.answer = FolderPath(2) + "/";
    Open();
    dlg->Tree()->SelectItem(Root());
    dlg->RunCommand(Dlg::ID_NEW_ARCHIVE);
    // Asserted before the elements are read, because picker.calls[0] on an empty list would be
    // undefined behavior.
    ASSERT_EQ(picker.calls.size(), 1u);
    EXPECT_EQ(picker.calls[0].title, "Archivverzeichnis anlegen");
    EXPECT_EQ(picker.calls[0].initial, std::string(m_Dir.Path()));
    // The proposed name carries the next free number with two digits: 1 is taken, so 02.
    EXPECT_EQ(picker.calls[0].name, "PQArch02");
    EXPECT_EQ(picker.calls[0].nameLabel, "Teilarchiv");
    ASSERT_NE(archive->Folder(2), nullptr);
    // Stored relative to the project's folder and with backslashes, while GetPath still gives the
    // full path. The project file must contain the stored form, which the search below confirms.
    EXPECT_EQ(archive->Folder(2)->GetStoredPath(), ".\\PQArch02");
    EXPECT_EQ(archive->Folder(2)->GetPath(), FolderPath(2));
    EXPECT_NE(testsupport::ReadFile(Project()).find("Path=\".\\PQArch02\""), std::string::npos);
    EXPECT_NE(Child("Teilarchiv Nr.02"), nullptr);
}

TEST_F(ConfigurationTest, FolderOfAnExistingSubArchiveShowsText89)
{
    MakeArchive({FolderElement(1, true)});
    picker.answer = FolderPath(1);
    Open();
    dlg->Tree()->SelectItem(Root());
    dlg->RunCommand(Dlg::ID_NEW_ARCHIVE);
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"Das ausgewählte Verzeichnis wird schon vom Teilarchiv Nr.1 verwendet."});
    // The next number is still 2, so the refused attempt has neither added a sub-archive nor used
    // up a number.
    EXPECT_EQ(archive->GetNextArchiveFolderNumber(), 2u);
}

TEST_F(ConfigurationTest, NonEmptyFolderIsEmptiedOnlyWhenTheUserAgrees)
{
    MakeArchive({FolderElement(1, true)});
    const std::string target = m_Dir / "Fremd";
    CreateFolderPath(target + "/");
    // A file that belongs to nobody in the archive; whether it still exists shows if the folder
    // was emptied.
    testsupport::WriteFile(target + "/notes.txt", "mine\n");
    picker.answer = target;
    Open();
    dlg->Tree()->SelectItem(Root());
    // First attempt: cancelling must keep the file and add nothing.
    ui.answer = ui::IDCANCEL;
    dlg->RunCommand(Dlg::ID_NEW_ARCHIVE);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Das Verzeichnis '" + target +
                                    "' ist nicht leer.\nUm fortzufahren muss der gesamte Inhalt gelöscht werden.\n"
                                    "Soll der Inhalt gelöscht werden?");
    EXPECT_TRUE(PathExists(target + "/notes.txt"));
    EXPECT_EQ(archive->GetNextArchiveFolderNumber(), 2u);

    // Second attempt on the same folder, now with consent: the file is gone and the sub-archive is
    // added.
    ui.answer = ui::IDOK;
    dlg->RunCommand(Dlg::ID_NEW_ARCHIVE);
    EXPECT_FALSE(PathExists(target + "/notes.txt"));
    ASSERT_NE(archive->Folder(2), nullptr);
    // The stored name is that of the folder picked, not the proposed PQArch02.
    EXPECT_EQ(archive->Folder(2)->GetStoredPath(), ".\\Fremd");
}

// Mend: the project's own folder (or one above it) and folders overlapping
// another sub-archive are refused before anything is deleted.
TEST_F(ConfigurationTest, ProjectFolderAndOverlappingFoldersAreRefused)
{
    MakeArchive({FolderElement(1, true)});
    AddPoints(1, 1);
    CreateFolderPath(FolderPath(1) + "/Inner/");
    // Lies inside the folder of sub-archive 1 and must survive each refused attempt.
    testsupport::WriteFile(FolderPath(1) + "/Inner/x.txt", "x");
    // The project file's text before the attempts; comparing it as a whole afterwards reveals even
    // a small change to it.
    const std::string project = testsupport::ReadFile(Project());
    Open();
    const std::string projectText = "Das ausgewählte Verzeichnis enthält das Archivprojekt '" + Project() + "'.";
    const std::string overlapText =
        "Das ausgewählte Verzeichnis überschneidet sich mit dem Teilarchiv Nr.1 ('" + FolderPath(1) + "').";
    // Three ways to collide: the project's own folder, the folder above it, and a folder below
    // that of sub-archive 1. The first two contain the project file, so they get the same text.
    const std::pair<std::string, std::string> cases[] = {
        {m_Dir.Path(), projectText},
        {std::filesystem::path(m_Dir.Path()).parent_path().string(), projectText},
        {FolderPath(1) + "/Inner", overlapText},
    };
    ui.answer = ui::IDOK; // would agree to emptying the folder
    for (const auto& [folder, text] : cases) {
        SCOPED_TRACE(folder);
        ui.boxes.clear();
        picker.answer = folder;
        dlg->Tree()->SelectItem(Root());
        dlg->RunCommand(Dlg::ID_NEW_ARCHIVE);
        // One box only: the refusal has to come instead of the question about emptying, not after
        // it.
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{text});
        EXPECT_EQ(archive->GetNextArchiveFolderNumber(), 2u);
        EXPECT_EQ(testsupport::ReadFile(Project()), project);
        EXPECT_FALSE(archive->Folder(1)->IsEmpty());
        EXPECT_TRUE(PathExists(FolderPath(1) + "/Inner/x.txt"));
    }
}

TEST_F(ConfigurationTest, DeleteSubArchiveIsGrayWhileItHoldsData)
{
    MakeArchive({FolderElement(1, true), FolderElement(2)});
    // Makes sub-archive 2 non-empty but leaves it inactive, so holding data is the only reason for
    // the gray entry.
    AddPoints(2, 1);
    Open();
    auto menu = Menu(Child("Teilarchiv Nr.02"));
    EXPECT_FALSE(menu.at("Teilarchiv löschen"));
    EXPECT_TRUE(menu.at("Daten löschen"));

    ui.answer = ui::IDYES;
    // No item is selected here and RunCommand takes none. The Menu call above is the one step that
    // named sub-archive 2, so it has to come before the command.
    dlg->RunCommand(Dlg::ID_DELETE_DATA);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Wollen Sie wirklich alle Daten im Teilarchiv Nr.2 löschen ?"});
    EXPECT_TRUE(archive->Folder(2)->IsEmpty());
    // The menu is built anew, because the map from before the clearing is a snapshot. The two
    // entries have swapped: an empty sub-archive can be deleted but has no data to delete.
    menu = Menu(Child("Teilarchiv Nr.02"));
    EXPECT_TRUE(menu.at("Teilarchiv löschen"));
    EXPECT_FALSE(menu.at("Daten löschen"));

    dlg->RunCommand(Dlg::ID_DELETE_ARCHIVE);
    EXPECT_EQ(archive->Folder(2), nullptr);
    EXPECT_EQ(Child("Teilarchiv Nr.02"), nullptr);
    // The entry must have left the project file as well, not just the tree and the archive in
    // memory.
    EXPECT_EQ(testsupport::ReadFile(Project()).find("Number=\"2\""), std::string::npos);
    EXPECT_TRUE(PathExists(FolderPath(2))); // the folder stays on disk
}

TEST_F(ConfigurationTest, TheActiveSubArchiveCannotBeClearedOrRemoved)
{
    // The sub-archive has no points, so being empty would permit deleting it; being active is what
    // grays the entry.
    MakeArchive({FolderElement(1, true)});
    Open();
    const auto menu = Menu(Child("Teilarchiv Nr.01"));
    EXPECT_FALSE(menu.at("Teilarchiv löschen"));
    EXPECT_FALSE(menu.at("Daten löschen"));
    // RunCommand does not go through the menu, so the gray entry alone would not stop it. The
    // command has to refuse on its own.
    dlg->RunCommand(Dlg::ID_DELETE_ARCHIVE);
    EXPECT_NE(archive->Folder(1), nullptr);
}

TEST_F(ConfigurationTest, ClosingWithoutSubArchivesShows73ThenAsks137)
{
    MakeArchive({});
    Open();
    // The one answer serves both boxes; it matters for the second, which asks whether to leave
    // anyway.
    ui.answer = ui::IDNO;
    dlg->Item<QPushButton>(ui::IDCANCEL)->click();
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].text, "Es wurden noch keine Archivteile definiert.");
    EXPECT_EQ(ui.boxes[1].text, "Wollen sie den Dialog trotzdem verlassen?");
    // The low four bits of a message box style hold the kind of buttons, the others icon and
    // further options.
    EXPECT_EQ(ui.boxes[1].style & 0xF, ui::MB_YESNO);
    EXPECT_TRUE(dlg->isVisible());

    // The same click with the other answer now closes the dialog.
    ui.answer = ui::IDYES;
    dlg->Item<QPushButton>(ui::IDCANCEL)->click();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), ui::IDCANCEL);
}

TEST_F(ConfigurationTest, HelpUsesTheContextOfTheMode)
{
    MakeArchive({FolderElement(1, true)});
    Open();
    dlg->Item<QPushButton>(Dlg::kHelp)->click();
    // Opening again replaces the first dialog, but the fake service goes on collecting. So entry 0
    // of ui.helps belongs to the normal mode and entry 1 to the statistic mode.
    Open(true);
    dlg->Item<QPushButton>(Dlg::kHelp)->click();
    ASSERT_EQ(ui.helps.size(), 2u);
    EXPECT_EQ(ui.helps[0].data, 137077u);
    EXPECT_EQ(ui.helps[1].data, 137078u);
    EXPECT_EQ(ui.helps[0].command, ui::HELP_CONTEXT);
}

} // namespace
