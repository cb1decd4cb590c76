// The data management dialog on archives in a temporary folder: the tree
// with group items, the statistic page, the context menu, export and
// removal of measuring points.
#include "UiArchiveFixture.h"

#include "VarnisUi/VarnisStatisticDialog.h"
#include "data/ManageArchiveDataDialog.h"

#include "Varnis/PQUTCTimeStamp.h"
#include "Varnis/mpoint/VarnisMeasuringPointConnector.h"

#include "testsupport/TempDir.h"

#include <QMenu>

#include <map>

namespace {

using varnistest::FolderElement;
using varnisuitest::PointGuid;
using Dlg = varnisui::CManageArchiveDataDialog;

// Points are added and named before Open, which builds the dialog from the archive as it then
// stands. The two choosers answer from the fixture's fields in place of the user, so a test steers
// an export by setting those fields.
class DataManagementTest : public varnisuitest::UiArchiveTest {
protected:
    void SetUp() override
    {
        UiArchiveTest::SetUp();
        MakeArchive({FolderElement(1, true)});
    }
    // Names the measuring point `n` (its connector must exist).
    void Name(int n, const std::string& name)
    {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(archive->SetMeasuringPointName(StringToGUID(PointGuid(n)), name.c_str()), VARNIS_OK);
    }
    Dlg& Open()
    {
        // The new dialog is constructed before the assignment destroys a former one, so a test
        // that opens several in turn resets dlg in between.
        dlg = std::make_unique<Dlg>(*archive, nullptr);
        // The bounds come in holding the dialog's proposal, which is recorded before the chosen
        // range overwrites it. The fields are read at each call, so a test can still change them
        // after Open.
        dlg->SetRangeChooser([this](CPQUTCTimeStamp& from, CPQUTCTimeStamp& to) {
            offered.emplace_back(from, to);
            from = chosenFrom;
            to = chosenTo;
            return chooseRange;
        });
        dlg->SetFileChooser([this](std::string& path) {
            path = exportPath;
            // An empty exportPath plays the user who cancels the file choice.
            return !exportPath.empty();
        });
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(dlg->Create());
        return *dlg;
    }
    ui::HTREEITEM Find(ui::HTREEITEM parent, const std::string& text)
    {
        ui::TreeCtrl* tree = dlg->Tree();
        // A null parent searches the top level of the tree. Only one level is looked at, so deeper
        // items are reached by chained calls.
        for (ui::HTREEITEM i = parent ? tree->GetChildItem(parent) : tree->GetRootItem(); i;
             i = tree->GetNextSiblingItem(i))
            if (tree->GetItemText(i) == text)
                return i;
        return nullptr;
    }
    std::map<std::string, bool> Menu(ui::HTREEITEM item)
    {
        // The menu returned by ContextMenu lives until the end of this statement, long enough for
        // its entries to be copied into the map of text and enabled state.
        return varnisuitest::MenuEntries(dlg->ContextMenu(item).get());
    }

    std::unique_ptr<Dlg> dlg;
    std::vector<std::pair<CPQUTCTimeStamp, CPQUTCTimeStamp>> offered;
    bool chooseRange = true;
    CPQUTCTimeStamp chosenFrom = CPQUTCTimeStamp::MinTS(), chosenTo = CPQUTCTimeStamp::MaxTS();
    std::string exportPath;
};

TEST_F(DataManagementTest, ArchiveWithoutPointsShowsItsItemAloneWithItsStatistic)
{
    Open();
    EXPECT_EQ(dlg->windowTitle().toStdString(), "Archivdaten verwalten");
    ui::TreeCtrl* tree = dlg->Tree();
    EXPECT_EQ(tree->GetCount(), 1u);
    EXPECT_EQ(tree->GetSelectedItem(), dlg->ArchiveItem());
    // The cast gives null for no page as well as for a page of another type, so the check below
    // covers both.
    auto* view = dynamic_cast<CVarnisStatisticDialog*>(dlg->Page());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->m_strName, "Anlage");
    EXPECT_EQ(view->m_arrLines.front(), "Teilarchiv:1");
}

TEST_F(DataManagementTest, BackslashNamesStandUnderGroupItems)
{
    AddPoints(1, 4);
    Name(1, "Werk\\Halle 1\\Einspeisung");
    Name(2, "Werk\\Halle 1\\Abgang");
    Name(3, "Werk\\Halle 2");
    // Point 4 stays unnamed: its GUID text under the archive item.
    Open();
    ui::TreeCtrl* tree = dlg->Tree();
    // The last part of a name is the point itself and the parts before it are groups. Points 1 and
    // 2 therefore share the groups "Werk" and "Halle 1", while "Halle 2" is a point directly under
    // "Werk".
    ui::HTREEITEM werk = Find(nullptr, "Werk");
    ASSERT_NE(werk, nullptr);
    EXPECT_EQ(tree->GetParentItem(werk), nullptr); // top level, beside the archive item
    ui::HTREEITEM halle1 = Find(werk, "Halle 1");
    ASSERT_NE(halle1, nullptr);
    EXPECT_NE(Find(halle1, "Einspeisung"), nullptr);
    EXPECT_NE(Find(halle1, "Abgang"), nullptr);
    ui::HTREEITEM halle2 = Find(werk, "Halle 2");
    ASSERT_NE(halle2, nullptr);
    // A point's item carries the address of its connector, which tells "Halle 2" apart from the
    // group "Halle 1" beside it.
    EXPECT_EQ(tree->GetItemData(halle2), reinterpret_cast<uintptr_t>(archive->GetMeasuringPointConnector(
                                             StringToGUID(PointGuid(3)))));
    EXPECT_NE(Find(dlg->ArchiveItem(), PointGuid(4)), nullptr);

    // A group shows no page; a measuring point its data range.
    tree->SelectItem(halle1);
    EXPECT_EQ(dlg->Page(), nullptr);
    tree->SelectItem(Find(halle1, "Abgang"));
    auto* view = dynamic_cast<CVarnisStatisticDialog*>(dlg->Page());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->m_arrLines.size(), 3u);
    // The dashes stand where the start of the point's data would be.
    EXPECT_EQ(view->m_arrLines[0], "          Daten verfügbar von:---");
}

TEST_F(DataManagementTest, RightClickSelectsTheItemFirst)
{
    AddPoints(1, 1);
    Open();
    ui::HTREEITEM point = Find(dlg->ArchiveItem(), PointGuid(1));
    // Nothing was selected by the test beforehand; asking for the context menu has to move the
    // selection.
    const auto menu = Menu(point);
    EXPECT_EQ(dlg->Tree()->GetSelectedItem(), point);
    // The size is asserted first, because at() throws for a missing entry.
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_TRUE(menu.at("Daten auslagern"));
    EXPECT_TRUE(menu.at("Daten importieren"));
    EXPECT_TRUE(menu.at("Löschen"));
    // The archive item keeps the delete entry, but disabled.
    EXPECT_FALSE(Menu(dlg->ArchiveItem()).at("Löschen"));
    EXPECT_EQ(dlg->ContextMenu(nullptr), nullptr);
}

TEST_F(DataManagementTest, MenuSpeaksTheLibrarysLanguage)
{
    AddPoints(1, 1);
    struct Case {
        const char* language;
        std::map<std::string, bool> entries;
    } cases[] = {
        {"de", {{"Daten auslagern", true}, {"Daten importieren", true}, {"Löschen", true}}},
        {"en", {{"Export data", true}, {"Import data", true}, {"Delete", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // The language is set before the dialog is built, and the dialog is dropped after each
        // case, so that no texts carry over.
        SetVarnisLanguage(c.language);
        Open();
        EXPECT_EQ(Menu(Find(dlg->ArchiveItem(), PointGuid(1))), c.entries);
        dlg.reset();
    }
}

TEST_F(DataManagementTest, ExportOffersTheRangeOfTheItem)
{
    AddPoints(1, 2);
    Open();
    CVarnisMeasuringPointConnector* first = archive->GetMeasuringPointConnector(StringToGUID(PointGuid(1)));
    // The bounds start out invalid. One pair is then passed through all connectors, so that it
    // ends up spanning the ranges of all points, which is what the archive item has to offer.
    CPQUTCTimeStamp start = CPQUTCTimeStamp::InvalidTS(), end = CPQUTCTimeStamp::InvalidTS();
    first->GetTimeRange(start, end);
    CPQUTCTimeStamp allStart = CPQUTCTimeStamp::InvalidTS(), allEnd = CPQUTCTimeStamp::InvalidTS();
    for (const auto& c : archive->GetArrayOfMeasuringPointConnectors())
        c->GetTimeRange(allStart, allEnd);

    dlg->Tree()->SelectItem(Find(dlg->ArchiveItem(), PointGuid(1)));
    // exportPath is empty in this test, so the file choice is declined and only the offered ranges
    // matter.
    dlg->RunCommand(Dlg::ID_EXPORT);
    dlg->Tree()->SelectItem(dlg->ArchiveItem());
    dlg->RunCommand(Dlg::ID_EXPORT);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_TRUE(offered[0].first == start && offered[0].second == end);
    EXPECT_TRUE(offered[1].first == allStart && offered[1].second == allEnd);
}

TEST_F(DataManagementTest, ExportWritesANewArchiveWhereTheUserChose)
{
    AddPoints(1, 1);
    testsupport::TempDir elsewhere; // not inside the archive's folders
    exportPath = elsewhere / "Export";
    Open();
    dlg->Tree()->SelectItem(dlg->ArchiveItem());
    dlg->RunCommand(Dlg::ID_EXPORT);
    // The last part of the chosen path names both the new folder and the project file in it.
    EXPECT_TRUE(PathExists(exportPath + "/Export.PQArch")) << exportPath;

    // A cancelled range exports nothing.
    chooseRange = false;
    // A fresh path is needed, since the first export already exists and would hide whether this
    // one wrote anything.
    exportPath = elsewhere / "Other";
    dlg->RunCommand(Dlg::ID_EXPORT);
    EXPECT_FALSE(PathExists(exportPath));
}

TEST_F(DataManagementTest, DeleteOnTheArchiveItemDoesNothingOnAPointRemovesIt)
{
    AddPoints(1, 2);
    Open();
    dlg->Tree()->SelectItem(dlg->ArchiveItem());
    dlg->RunCommand(Dlg::ID_DELETE);
    // Import is run on the archive item as well and must leave the points alone, too.
    dlg->RunCommand(Dlg::ID_IMPORT);
    EXPECT_EQ(archive->GetMeasuringPointCount(), 2u);
    // The archive item and two points make three items.
    EXPECT_EQ(dlg->Tree()->GetCount(), 3u);

    dlg->Tree()->SelectItem(Find(dlg->ArchiveItem(), PointGuid(2)));
    dlg->RunCommand(Dlg::ID_DELETE);
    EXPECT_EQ(archive->GetMeasuringPointCount(), 1u);
    EXPECT_EQ(Find(dlg->ArchiveItem(), PointGuid(2)), nullptr);
    // Removal has to reach the disk: the point's folder goes along with its connector and its tree
    // item.
    EXPECT_FALSE(PathExists(FolderPath(1) + "/" + PointGuid(2)));
    // Neither the ignored commands nor the removal brought up a message box.
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(DataManagementTest, HelpUsesContext137072)
{
    Open();
    dlg->SendNotify(Dlg::kHelp, ui::BN_CLICKED);
    // The help request ends in the fixture's user-interface service, which records the topic
    // number instead of showing anything.
    ASSERT_EQ(ui.helps.size(), 1u);
    EXPECT_EQ(ui.helps[0].data, 137072u);
}

} // namespace
