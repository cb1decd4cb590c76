// The sub-archive page and the archive page on archives in a temporary
// folder: state texts, the size fields' range, the fill rules of two
// sub-archives on one drive, moving a sub-archive, the message list and the
// round-trip switch.
#include "UiArchiveFixture.h"

#include "pages/ArchiveFolderPage.h"
#include "pages/ArchivePage.h"

#include "testsupport/TempDir.h"

#include "platform/ui/ListCtrl.h"

#include <QPushButton>

namespace {

using varnistest::FolderElement;
using varnisui::CArchiveFolderPage;
using varnisui::CArchivePage;
using Page = CArchiveFolderPage;

// The pages are tested without the configuration dialog around them. A test builds the archive,
// adds points, opens the page and then calls its handlers directly.
class PagesTest : public varnisuitest::UiArchiveTest {
protected:
    // The folder is dereferenced, so `number` must exist in the archive. The page is owned by
    // folderPage, and a second call destroys the one returned before.
    Page& OpenFolderPage(int number)
    {
        folderPage = std::make_unique<Page>(*archive, *archive->Folder(number), nullptr);
        EXPECT_TRUE(folderPage->CreateChild(nullptr));
        return *folderPage;
    }
    // Types `text` into a size field and leaves it.
    void Enter(int id, const std::string& text)
    {
        folderPage->SetDlgItemText(id, text);
        // Setting the text does not move the focus, so the handler that a user would cause by
        // leaving the field is called by hand. Any id other than kRemaining is treated as the size
        // field.
        if (id == Page::kRemaining)
            folderPage->OnKillFocusRemaining();
        else
            folderPage->OnKillFocusMaximal();
    }

    // Built with references to the archive and one of its folders, so both have to exist as long
    // as the page is used.
    std::unique_ptr<Page> folderPage;
};

TEST_F(PagesTest, FullInactiveSubArchiveIsClosedAndItsSizesFixed)
{
    MakeArchive({FolderElement(1, true), FolderElement(2)});
    // Data in an inactive sub-archive is what closes it. Without this point the page would show it
    // as empty, as a later test expects.
    AddPoints(2, 1);
    Page& page = OpenFolderPage(2);
    EXPECT_EQ(page.Status(), "Teilarchiv ist abgeschlossen.");
    EXPECT_EQ(page.GetDlgItemText(Page::kNumber), "2");
    EXPECT_EQ(page.GetDlgItemText(Page::kPath), FolderPath(2));
    // Both rules and both fields are locked, since the size of a closed sub-archive can no longer
    // matter.
    for (int id : {Page::kRuleRemaining, Page::kRuleSize, Page::kRemaining, Page::kMaximal})
        EXPECT_FALSE(page.GetDlgItem(id)->isEnabled()) << id;
}

TEST_F(PagesTest, ActiveSubArchiveShowsFreeSpaceStateAndActive)
{
    FolderElement active(1, true);
    active.remaining = 750; // 1000 MB free: 250 MB left
    MakeArchive({active});
    AddPoints(1, 1);
    Page& page = OpenFolderPage(1);
    // The free space, the data state and the active state are joined by blank lines, in this
    // order.
    EXPECT_EQ(page.Status(), "Aktuell verfügbarer Speicherplatz: 250 MB\r\n\r\nTeilarchiv enthält Daten\r\n\r\n"
                             "Teilarchiv ist aktiv.");
    // Only the field belonging to the checked rule can be edited; the remaining-space rule is
    // checked here.
    EXPECT_TRUE(page.GetDlgItem(Page::kRemaining)->isEnabled());
    EXPECT_FALSE(page.GetDlgItem(Page::kMaximal)->isEnabled());
    EXPECT_EQ(page.IsDlgButtonChecked(Page::kRuleRemaining), 1);
}

TEST_F(PagesTest, EmptyInactiveSubArchiveShowsFreeSpaceAndEmpty)
{
    FolderElement empty(2);
    // Mode 1 is the rule with a maximal size, as the checked button below confirms.
    empty.mode = 1;
    empty.maximal = 40;
    MakeArchive({FolderElement(1, true), empty});
    Page& page = OpenFolderPage(2);
    // Nothing is stored yet, so the whole limit of 40 MB is available, not the larger free space
    // of the drive.
    EXPECT_EQ(page.Status(), "Aktuell verfügbarer Speicherplatz: 40 MB\r\n\r\nTeilarchiv is leer.");
    EXPECT_EQ(page.IsDlgButtonChecked(Page::kRuleSize), 1);
    EXPECT_FALSE(page.GetDlgItem(Page::kRemaining)->isEnabled());
}

TEST_F(PagesTest, SizeFieldsAcceptFiftyTo974WithTenPoints)
{
    MakeArchive({FolderElement(1, true)});
    AddPoints(1, 10);
    Page& page = OpenFolderPage(1);
    // Five MB for each of the ten points, the same rate the configuration dialog uses for a new
    // sub-archive.
    EXPECT_EQ(page.MinimumMegaBytes(), 50u);
    EXPECT_EQ(page.MaximumMegaBytes(), 974u);
    const struct {
        // Both limits are accepted, the values next to them are not, and text without a number is
        // refused too.
        const char* text;
        bool accepted;
    } cases[] = {{"49", false}, {"50", true}, {"974", true}, {"975", false}, {"abc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Reset to a known value in each round; a refused input must leave exactly these 100 MB
        // behind.
        archive->Folder(1)->m_dwRemainingMegaBytes = 100;
        ui.boxes.clear();
        Enter(Page::kRemaining, c.text);
        if (c.accepted) {
            EXPECT_TRUE(ui.boxes.empty());
            // An accepted value has to reach the folder object and the project file at once, with
            // no further step for saving.
            EXPECT_EQ(archive->Folder(1)->m_dwRemainingMegaBytes, std::stoul(c.text));
            EXPECT_NE(testsupport::ReadFile(Project()).find("RemainingMegaBytes=\"" + std::string(c.text) + "\""),
                      std::string::npos);
        } else {
            EXPECT_EQ(ui.boxes.size(), 1u);
            EXPECT_EQ(archive->Folder(1)->m_dwRemainingMegaBytes, 100u);
        }
    }
}

TEST_F(PagesTest, SecondRemainingRuleOnOneDriveShows130AndSwitchesBack)
{
    // Sub-archive 1 keeps the default rule, which leaves space on the drive, and 2 starts with the
    // size rule. Both are on one drive, so switching 2 to the first rule creates the forbidden
    // pair.
    FolderElement second(2);
    second.mode = 1;
    MakeArchive({FolderElement(1, true), second});
    Page& page = OpenFolderPage(2);
    // Both buttons are set by hand and the handler is called afterwards, which puts the page in
    // the state a click would leave.
    page.CheckDlgButton(Page::kRuleRemaining, 1);
    page.CheckDlgButton(Page::kRuleSize, 0);
    page.OnModeChanged();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Zwei Teilarchive auf einem Laufwerk dürfen nicht die Option 'Archiv füllen bis zu "
                                "einem Restspeicherplatz' haben.\nDies wäre bzgl. dem Teilarchiv Nr.1 (" +
                                    FolderPath(1) + ") der Fall.");
    // These four bits of a message box style hold the icon.
    EXPECT_EQ(ui.boxes[0].style & 0xF0, ui::MB_ICONINFORMATION);
    // The refusal must be undone in three places: the buttons, the folder's mode and the fields
    // that can be edited.
    EXPECT_EQ(page.IsDlgButtonChecked(Page::kRuleRemaining), 0);
    EXPECT_EQ(page.IsDlgButtonChecked(Page::kRuleSize), 1);
    EXPECT_EQ(archive->Folder(2)->m_eMode, CVarnisArchiveFolder::PQARCHIVE_MODE_MAXIMAL);
    EXPECT_TRUE(page.GetDlgItem(Page::kMaximal)->isEnabled());
    EXPECT_FALSE(page.GetDlgItem(Page::kRemaining)->isEnabled());
}

TEST_F(PagesTest, TheActiveSubArchiveCannotBeMoved)
{
    MakeArchive({FolderElement(1, true)});
    OpenFolderPage(1).OnBrowse();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Das aktive Teilarchiv kann nicht verschoben werden."});
    // The picker was never called, so the refusal comes before a folder can be chosen.
    EXPECT_TRUE(picker.calls.empty());
}

TEST_F(PagesTest, MoveIntoAnotherSubArchiveShows89AndIntoItselfNothing)
{
    FolderElement second(2);
    second.mode = 1;
    FolderElement third(3);
    third.mode = 1;
    MakeArchive({FolderElement(1, true), second, third});
    AddPoints(2, 1);
    Page& page = OpenFolderPage(2);
    // The folder belongs to sub-archive 3, so the message must name 3 and not the one being moved.
    picker.answer = FolderPath(3);
    page.OnBrowse();
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"Das ausgewählte Verzeichnis wird schon vom Teilarchiv Nr.3 verwendet."});
    ui.boxes.clear();
    // The sub-archive's own folder, with a slash at the end. It must still be recognized as the
    // same folder, and then there is nothing to move and nothing to report.
    picker.answer = FolderPath(2) + "/";
    page.OnBrowse();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(archive->Folder(2)->GetStoredPath(), ".\\PQArch02");
    ASSERT_EQ(picker.calls.size(), 2u);
    // The picker starts at the present folder and proposes its name, so accepting it unchanged is
    // the case just tested.
    EXPECT_EQ(picker.calls[0].initial, FolderPath(2));
    EXPECT_EQ(picker.calls[0].name, "PQArch02");
}

TEST_F(PagesTest, TargetWithForeignFilesAsks118AndNoChangesNothing)
{
    FolderElement second(2);
    second.mode = 1;
    MakeArchive({FolderElement(1, true), second});
    AddPoints(2, 1);
    const std::string target = m_Dir / "Neu";
    CreateFolderPath(target + "/");
    testsupport::WriteFile(target + "/fremd.txt", "x");
    const std::string project = testsupport::ReadFile(Project());
    picker.answer = target;
    // The answer no must leave the foreign file, the project file and the data of sub-archive 2
    // untouched.
    ui.answer = ui::IDNO;
    OpenFolderPage(2).OnBrowse();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Das Verzeichnis '" + target +
                                    "' ist nicht leer.\nUm fortzufahren muss der gesamte Inhalt gelöscht werden.\n"
                                    "Soll der Inhalt gelöscht werden?");
    // This question has yes and no buttons, so consent on this page is IDYES, while the
    // configuration dialog's test agrees with IDOK.
    EXPECT_EQ(ui.boxes[0].style & 0xF, ui::MB_YESNO);
    EXPECT_TRUE(PathExists(target + "/fremd.txt"));
    EXPECT_EQ(testsupport::ReadFile(Project()), project);
    EXPECT_FALSE(archive->Folder(2)->IsEmpty());
}

TEST_F(PagesTest, MoveCopiesTheDataRemovesTheOldAndRecordsIt)
{
    FolderElement second(2);
    second.mode = 1;
    MakeArchive({FolderElement(1, true), second});
    AddPoints(2, 2);
    // Neither "Neu" nor "Teil2" exists, so the move has to create both levels.
    const std::string target = m_Dir / "Neu/Teil2";
    picker.answer = target;
    Page& page = OpenFolderPage(2);
    page.OnBrowse();
    // The text after << is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes.front().text;
    EXPECT_EQ(archive->Folder(2)->GetStoredPath(), ".\\Neu\\Teil2");
    EXPECT_EQ(page.GetDlgItemText(Page::kPath), target);
    EXPECT_NE(testsupport::ReadFile(Project()).find("Path=\".\\Neu\\Teil2\""), std::string::npos);
    // Each of the two points must have arrived complete: its configuration file and both files of
    // the channel.
    for (int n : {1, 2}) {
        const std::string point = target + "/" + varnisuitest::PointGuid(n);
        EXPECT_TRUE(PathExists(point + "/ConfData.Inf"));
        EXPECT_TRUE(PathExists(point + "/00010001.sam"));
        EXPECT_TRUE(PathExists(point + "/00010001.dat"));
    }
    // The old folder itself is gone, not just emptied, and no lock file was carried over into the
    // new one.
    EXPECT_FALSE(PathExists(FolderPath(2)));
    EXPECT_FALSE(PathExists(target + "/Delete.Lock"));
    EXPECT_FALSE(archive->Folder(2)->IsEmpty());

    // The archive page lists the move.
    CArchivePage archivePage(*archive, nullptr);
    ASSERT_TRUE(archivePage.CreateChild(nullptr));
    auto* list = archivePage.Item<ui::ListCtrl>(CArchivePage::kMessages);
    ASSERT_NE(list, nullptr);
    const std::string moved =
        "Teilarchiv Nr.2 verschoben. Von URI='" + FolderPath(2) + "' nach URI='" + target + "'.";
    bool found = false;
    // The list may hold other messages as well, so the row is searched for by its text in column
    // 1. Column 0 holds the time: 10 characters for the date, a space and 8 for the time make 19.
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (list->GetItemText(i, 1) == moved) {
            found = true;
            EXPECT_EQ(list->GetItemText(i, 0).size(), 19u) << list->GetItemText(i, 0); // dd.mm.yyyy hh:mm:ss
        }
    EXPECT_TRUE(found);
}

// Mend: the move holds the sub-archive's "Delete.Lock"; while another
// holds it (a clearing runs), nothing is copied and nothing changes.
TEST_F(PagesTest, MoveRefusesWhileAnotherHoldsTheDeleteLock)
{
    FolderElement second(2);
    second.mode = 1;
    MakeArchive({FolderElement(1, true), second});
    AddPoints(2, 1);
    // A second object on the folder of sub-archive 2 plays the other holder of the lock.
    CVarnisArchiveFolder other(archive.get(), FolderPath(2), 2);
    void* held = nullptr;
    // The lock hands out its handle through `held`; the same value is needed to release it at the
    // end.
    ASSERT_TRUE(other.CreateDeleteLock(held));
    const std::string target = m_Dir / "Neu";
    picker.answer = target;
    OpenFolderPage(2).OnBrowse();
    // The refusal is reported with the general text about a failed move, which names both folders.
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Der Inhalt des Verzeichnisses konnte nicht verschoben werden. "
                                                   "Prüfen sie im Explorer die Verzeichnisse '" +
                                                   FolderPath(2) + "' und '" + target + "'."});
    EXPECT_FALSE(PathExists(target + "/" + varnisuitest::PointGuid(1)));
    EXPECT_EQ(archive->Folder(2)->GetStoredPath(), ".\\PQArch02");
    EXPECT_TRUE(PathExists(FolderPath(2) + "/Delete.Lock")); // still the other's
    // Released only after the checks, because the lock has to be held during the whole attempt.
    other.RemoveDeleteLock(held);
}

// Mend: a move into the project's own folder (emptying it would delete the
// project file) or into another sub-archive's folder is refused.
TEST_F(PagesTest, MoveIntoTheProjectFolderOrAnotherSubArchiveIsRefused)
{
    FolderElement second(2);
    second.mode = 1;
    MakeArchive({FolderElement(1, true), second});
    // Both sub-archives get data, so damage to either of them would show in the checks below.
    AddPoints(1, 1);
    AddPoints(2, 1, 2);
    const std::string project = testsupport::ReadFile(Project());
    // "Unten" is never created, so the overlap has to be found from the path alone.
    const std::pair<std::string, std::string> cases[] = {
        {m_Dir.Path(), "Das ausgewählte Verzeichnis enthält das Archivprojekt '" + Project() + "'."},
        {FolderPath(1) + "/Unten",
         "Das ausgewählte Verzeichnis überschneidet sich mit dem Teilarchiv Nr.1 ('" + FolderPath(1) + "')."},
    };
    ui.answer = ui::IDYES; // would agree to emptying the folder
    Page& page = OpenFolderPage(2);
    for (const auto& [folder, text] : cases) {
        SCOPED_TRACE(folder);
        ui.boxes.clear();
        picker.answer = folder;
        page.OnBrowse();
        // Again a single box: despite the prepared consent, the question about emptying must not
        // appear.
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{text});
        EXPECT_EQ(testsupport::ReadFile(Project()), project);
        EXPECT_EQ(archive->Folder(2)->GetStoredPath(), ".\\PQArch02");
        EXPECT_FALSE(archive->Folder(1)->IsEmpty());
        EXPECT_FALSE(archive->Folder(2)->IsEmpty());
    }
}

TEST_F(PagesTest, MoveWithoutRoomShows123)
{
    FolderElement second(2);
    second.mode = 1;
    MakeArchive({FolderElement(1, true), second});
    AddPoints(2, 1);
    // Set after the points were added, so the lack of space concerns only the move.
    freeMB = 0;
    const std::string target = m_Dir / "Neu";
    picker.answer = target;
    OpenFolderPage(2).OnBrowse();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Das Verzeichnis '" + target +
                                                   "' bietet nicht genügend Speicherplatz.\nVerfügbarer Speicher 0 "
                                                   "MB\nBenötigter Speicher 3 MB."});
    EXPECT_EQ(archive->Folder(2)->GetStoredPath(), ".\\PQArch02");
}

TEST_F(PagesTest, ArchivePageWithOneSubArchiveHasNoRoundTripAndNoMessages)
{
    MakeArchive({FolderElement(1, true)});
    // The page stands alone here, without a dialog or parent around it.
    CArchivePage page(*archive, nullptr);
    ASSERT_TRUE(page.CreateChild(nullptr));
    // A round trip needs a second sub-archive to go on to, so the switch is locked with just one.
    EXPECT_FALSE(page.GetDlgItem(CArchivePage::kRoundTrip)->isEnabled());
    EXPECT_EQ(page.Item<ui::ListCtrl>(CArchivePage::kMessages)->GetItemCount(), 0);
    EXPECT_EQ(page.GetDlgItemText(CArchivePage::kLocation), Project());
    EXPECT_EQ(page.GetDlgItemText(CArchivePage::kActive), "1");
}

TEST_F(PagesTest, RoundTripSwitchSetsTheArchivesFlag)
{
    MakeArchive({FolderElement(1, true), FolderElement(2)});
    CArchivePage page(*archive, nullptr);
    ASSERT_TRUE(page.CreateChild(nullptr));
    // Fetched through the common base class of Qt's buttons, which is enough for isEnabled and
    // click.
    auto* box = page.Item<QAbstractButton>(CArchivePage::kRoundTrip);
    ASSERT_TRUE(box->isEnabled());
    EXPECT_FALSE(archive->IsRoundTripArchive());
    // A click goes through the button's own signal, so this also covers the connection to the
    // archive. The second click must take the flag back.
    box->click();
    EXPECT_TRUE(archive->IsRoundTripArchive());
    box->click();
    EXPECT_FALSE(archive->IsRoundTripArchive());
}

} // namespace
