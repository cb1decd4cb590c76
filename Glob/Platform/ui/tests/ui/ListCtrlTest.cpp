/*
 * Builds a dialog with two report-style lists from an XML template and checks ui::ListCtrl through
 * it: columns, row texts, item data, width fitting, selection and notifications. SetUp builds the
 * dialog for each test and looks up both lists; Fill then gives a list texts and item data that
 * follow from the row number, so expected values can be worked out by hand. Notifications
 * requested with Record collect in seen, which a test clears before the next step it wants to look
 * at alone. A row has to be scrolled into view before Centre gives a point the mouse can hit.
 */
#include "platform/res/Resources.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ListCtrl.h"

#include "platform/ui/ControlFixture.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace res::style;

constexpr int kList = 1008, kMulti = 1009;

// List 1008 has LVS_SINGLESEL and 1009 does not, which the selection test relies on. Their class
// names differ in case, and both must still come up as a ui::ListCtrl.
constexpr char kXml[] = R"(<resources>
  <dialog id="1" caption="Liste" style="WS_POPUP | WS_CAPTION" cx="360" cy="220">
    <control id="1008" class="SysListView32" text="List1"
             style="LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_BORDER | WS_TABSTOP"
             x="7" y="7" cx="200" cy="186"/>
    <control id="1009" class="syslistview32" style="LVS_REPORT | WS_BORDER | WS_TABSTOP"
             x="210" y="7" cx="140" cy="186"/>
  </dialog>
</resources>)";

struct ListFixture : uitest::ControlFixture<ui::ListCtrl> {
    void SetUp() override
    {
        // A fatal failure inside Build only returns from Build. The wrapper ends SetUp as well,
        // before dlg is used.
        ASSERT_NO_FATAL_FAILURE(Build(kXml));
        list = dlg->Item<ui::ListCtrl>(kList);
        multi = dlg->Item<ui::ListCtrl>(kMulti);
        ASSERT_TRUE(list && multi);
    }

    // Time stamp, message and value of row i; item data 1000 + i.
    void Fill(ui::ListCtrl& l, int rows)
    {
        l.InsertColumn(0, "Zeitstempel", LVCFMT_LEFT, 120);
        l.InsertColumn(1, "Meldung", LVCFMT_RIGHT, 100);
        l.InsertColumn(2, "Wert", LVCFMT_CENTER, 60);
        for (int i = 0; i < rows; ++i) {
            // Rows are appended in order, so the returned index must equal i. Row 57 gets a time
            // ending in "00:57", the text "Meldung 57", the value 57 * 57 = 3249 and the item data
            // 1057. The seconds are not padded: row 5 ends in "00:5".
            ASSERT_EQ(l.InsertItem(i, "01.03.2005 00:00:" + std::to_string(i)), i);
            l.SetItemText(i, 1, "Meldung " + std::to_string(i));
            l.SetItemText(i, 2, std::to_string(i * i));
            l.SetItemData(i, 1000 + i);
        }
    }

    // The point is in viewport coordinates and belongs to the single-selection list. For a row
    // scrolled out of view it lies outside the viewport.
    QPoint Centre(int row) const
    {
        return list->visualItemRect(list->topLevelItem(row)).center();
    }

    ui::ListCtrl* list = nullptr;
    ui::ListCtrl* multi = nullptr;
};

} // namespace

TEST_F(ListFixture, ColumnsShowTheirHeadingsWidthsAndAlignment)
{
    Fill(*list, 3);
    struct Column {
        const char* heading;
        int width;
        Qt::Alignment align;
    };
    // A wrong column count returns from the lambda before columns is indexed past its end, but the
    // test itself goes on.
    auto check = [this](const std::vector<Column>& columns) {
        ASSERT_EQ(list->columnCount(), static_cast<int>(columns.size()));
        for (int i = 0; i < list->columnCount(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(list->headerItem()->text(i).toStdString(), columns[i].heading);
            EXPECT_EQ(list->GetColumnWidth(i), columns[i].width);
            EXPECT_EQ(list->header()->sectionSize(i), columns[i].width);
            auto align = Qt::Alignment(list->headerItem()->textAlignment(i)) & Qt::AlignHorizontal_Mask;
            EXPECT_EQ(align, columns[i].align);
            // Reads a cell of the last of the three rows. On the second call this shows that rows
            // which existed before the insertion take over the shifted alignments too.
            auto cell = Qt::Alignment(list->topLevelItem(2)->textAlignment(i)) & Qt::AlignHorizontal_Mask;
            EXPECT_EQ(cell, columns[i].align);
        }
    };
    check({{"Zeitstempel", 120, Qt::AlignLeft},
           {"Meldung", 100, Qt::AlignRight},
           {"Wert", 60, Qt::AlignHCenter}});

    // A column inserted in the middle moves the later ones and their texts.
    ASSERT_EQ(list->InsertColumn(1, "Quelle", LVCFMT_CENTER, 50), 1);
    check({{"Zeitstempel", 120, Qt::AlignLeft},
           {"Quelle", 50, Qt::AlignHCenter},
           {"Meldung", 100, Qt::AlignRight},
           {"Wert", 60, Qt::AlignHCenter}});
    // The existing row is blank in the new column 1, "Meldung 2" has moved from column 1 to 2, and
    // the value 2 * 2 = 4 from column 2 to 3.
    EXPECT_EQ(list->GetItemText(2, 1), "");
    EXPECT_EQ(list->GetItemText(2, 2), "Meldung 2");
    EXPECT_EQ(list->GetItemText(2, 3), "4");
    // Past the end: appended.
    EXPECT_EQ(list->InsertColumn(9, "Ende"), 4);
    // The columns now run from 0 to 4, so 5 is the first index that is refused.
    EXPECT_FALSE(list->SetItemText(0, 5, "kein Feld"));
}

TEST_F(ListFixture, TheLastColumnFillsTheClientAreaBeforeTheDialogIsShown)
{
    // As the message pages do in their initialisation, with a few rows and
    // with more than fit (a vertical scroll bar).
    struct Case {
        ui::ListCtrl* list;
        int rows;
        // The client width measured while the dialog is hidden, kept to be compared once it is
        // shown.
        int client = 0;
    };
    Case cases[] = {{list, 3}, {multi, 100}};
    // Taken by reference, because the loop stores the client width in the case for the second
    // loop.
    for (Case& c : cases) {
        SCOPED_TRACE(c.rows);
        ui::ListCtrl& l = *c.list;
        l.InsertColumn(0, "Zeitstempel", LVCFMT_LEFT, 100);
        // 100 + (width - 102) leaves the columns two pixels short of the client area at first, so
        // the later fit has something to fill.
        l.InsertColumn(1, "Meldung", LVCFMT_LEFT, l.GetClientRect().width() - 102);
        for (int i = 0; i < c.rows; ++i)
            l.InsertItem(i, "x");
        // Measured after the rows are in, since a vertical scroll bar takes its width from the
        // client area.
        c.client = l.GetClientRect().width();
        ASSERT_TRUE(l.SetColumnWidth(1, ui::LVSCW_AUTOSIZE_USEHEADER));
        EXPECT_EQ(l.GetColumnWidth(0) + l.GetColumnWidth(1), c.client);
        // Fitting column 0 to its contents makes it narrower and opens a gap on the right, so
        // column 1 has to be fitted again afterwards.
        ASSERT_TRUE(l.SetColumnWidth(0, ui::LVSCW_AUTOSIZE));
        EXPECT_LT(l.GetColumnWidth(0), 100); // "x" is narrow
        ASSERT_TRUE(l.SetColumnWidth(1, ui::LVSCW_AUTOSIZE_USEHEADER));
        l.EnsureVisible(c.rows - 1, false);
    }
    Show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(c.list->viewport()->width(), c.client);
        EXPECT_FALSE(c.list->horizontalScrollBar()->isVisible());
    }
}

TEST_F(ListFixture, HundredRowsAndTheSelectedRowsItemData)
{
    Fill(*list, 100);
    ASSERT_EQ(list->GetItemCount(), 100);
    EXPECT_EQ(list->GetItemText(57, 0), "01.03.2005 00:00:57");
    EXPECT_EQ(list->GetItemText(57, 1), "Meldung 57");
    EXPECT_EQ(list->GetItemText(57, 2), "3249");
    // Starting at -1 searches from the first row; the result -1 means that no row matches.
    EXPECT_EQ(list->GetNextItem(-1, ui::LVNI_SELECTED), -1);
    // Recording starts after Fill, so seen holds nothing from the setup of the rows.
    Record(kList, {ui::LVN_ITEMCHANGED});

    // The second argument holds the new state bits, the third the mask of bits to change.
    ASSERT_TRUE(list->SetItemState(57, ui::LVIS_SELECTED, ui::LVIS_SELECTED));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].n.item, 57);
    EXPECT_EQ(seen[0].n.newState, ui::LVIS_SELECTED);
    int sel = list->GetNextItem(-1, ui::LVNI_SELECTED);
    ASSERT_EQ(sel, 57);
    EXPECT_EQ(list->GetItemData(sel), 1057u);

    // The user clicks another row: the old one is deselected (single
    // selection), then the new one selected.
    Show();
    seen.clear();
    ASSERT_TRUE(list->EnsureVisible(90, false));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, Centre(90));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].n.item, 57);
    EXPECT_EQ(seen[0].n.oldState, ui::LVIS_SELECTED);
    EXPECT_EQ(seen[0].n.newState, 0u);
    EXPECT_EQ(seen[1].n.item, 90);
    EXPECT_EQ(seen[1].n.newState, ui::LVIS_SELECTED);
    EXPECT_EQ(list->GetSelectedCount(), 1u);
    EXPECT_EQ(list->GetItemData(list->GetNextItem(-1, ui::LVNI_SELECTED)), 1090u);
    EXPECT_EQ(list->GetItemState(90, ui::LVIS_SELECTED | ui::LVIS_FOCUSED),
              ui::LVIS_SELECTED | ui::LVIS_FOCUSED);

    // Deleting notifies nothing.
    seen.clear();
    // Row 91 moves up to index 90 and brings its item data along: 1000 + 91 = 1091.
    ASSERT_TRUE(list->DeleteItem(90));
    EXPECT_EQ(list->GetItemCount(), 99);
    EXPECT_EQ(list->GetItemData(90), 1091u);
    list->DeleteAllItems();
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ListFixture, ADoubleClickNotifiesWithItsRow)
{
    Fill(*list, 100);
    Show();
    // -2 is neither a row nor the -1 for "nothing selected", so a handler that never ran shows up.
    int selectedInHandler = -2;
    std::vector<int> rows;
    dlg->OnNotify(kList, ui::NM_DBLCLK, [&] {
        rows.push_back(list->Notification().item);
        // Read inside the handler, to show that the row is already selected when the notification
        // arrives.
        selectedInHandler = list->GetNextItem(-1, ui::LVNI_SELECTED);
    });
    ASSERT_TRUE(list->EnsureVisible(80, false));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, Centre(80));
    EXPECT_EQ(rows, std::vector<int>{80});
    EXPECT_EQ(selectedInHandler, 80);

    // Beside the rows: no item.
    list->DeleteAllItems();
    list->InsertItem(0, "einzige");
    // Three pixels above the bottom edge, far below the only row. The handler still runs and gets
    // -1 as the item; the 80 is left from the first double click.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 3));
    EXPECT_EQ(rows, (std::vector<int>{80, -1}));
}

TEST_F(ListFixture, SingleOrMultipleSelectionAsTheStyleSays)
{
    Fill(*list, 10);
    Fill(*multi, 10);
    // The order is deliberately unsorted: the single-selection list keeps the last row, 5, while
    // the other list reports its rows in ascending order.
    for (int row : {7, 2, 5}) {
        list->SetItemState(row, ui::LVIS_SELECTED, ui::LVIS_SELECTED);
        multi->SetItemState(row, ui::LVIS_SELECTED, ui::LVIS_SELECTED);
    }
    EXPECT_EQ(list->GetSelectedCount(), 1u);
    EXPECT_EQ(list->GetNextItem(-1, ui::LVNI_SELECTED), 5);
    std::vector<int> selected;
    // Each result is the start of the next search, which begins after that row, so the walk ends
    // at -1 without repeating a row.
    for (int i = multi->GetNextItem(-1, ui::LVNI_SELECTED); i >= 0;
         i = multi->GetNextItem(i, ui::LVNI_SELECTED))
        selected.push_back(i);
    EXPECT_EQ(selected, (std::vector<int>{2, 5, 7}));
    // No state bits under the selected mask deselects the row; 2 and 7 remain.
    multi->SetItemState(5, 0, ui::LVIS_SELECTED);
    EXPECT_EQ(multi->GetSelectedCount(), 2u);
    EXPECT_EQ(multi->GetNextItem(2, ui::LVNI_SELECTED), 7);
    EXPECT_EQ(multi->GetNextItem(-1, ui::LVNI_ALL), 0);
    // Row 9 is the last of ten, so nothing follows it even when the selection is ignored.
    EXPECT_EQ(multi->GetNextItem(9, ui::LVNI_ALL), -1);
}
