// The continuous and work recording pages without Qt: the rows shown and
// their captions, the order check boxes and buttons, the averaging-time
// list and the exchange with the storage.
#include "common/RecTestTree.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/rec/KorContinuousRecordingDlg.h"
#include "KorQDev/rec/KorWorkRecordingDlg.h"

#include "Tamro32/cfg/XCfgFrameDlg.h"

#include <gtest/gtest.h>

using namespace kortest;
using namespace kordev;

namespace {

// Show and ShowWork open a page through the tree's manager and return its in-memory controls, on
// which a test plays the user. `page` and `workPage` follow the page shown last, so a test must
// show a page before it uses the pointer or calls Orders.
class RecordingPageTest : public ::testing::Test {
protected:
    tamro::MemoryPageControls& Show(int index)
    {
        auto* node = tree.Rec(index).GetCfgData();
        auto& c = ShowPage(tree.manager, *tree.root, node);
        // The dialog is fetched after ShowPage has opened the page. The cast gives null for a
        // dialog of another type.
        page = dynamic_cast<KorContinuousRecordingDlg*>(node->GetDialog());
        return c;
    }
    tamro::MemoryPageControls& ShowWork()
    {
        auto* node = tree.work->GetCfgData();
        auto& c = ShowPage(tree.manager, *tree.root, node);
        workPage = dynamic_cast<KorWorkRecordingDlg*>(node->GetDialog());
        return c;
    }
    static std::vector<int> ShownRows(const tamro::MemoryPageControls& c)
    {
        std::vector<int> rows;
        for (int r = 0; r < 4; ++r)
            if (c.IsVisible(kRowControls[r].group))
                rows.push_back(r + 1);
        return rows;
    }
    static std::vector<std::string> ListTexts(const tamro::MemoryPageControls& c, int id)
    {
        std::vector<std::string> texts;
        for (int i = 0; i < c.GetCount(id); ++i)
            texts.push_back(c.GetItemText(id, i) + "=" + std::to_string(c.GetItemData(id, i)));
        return texts;
    }
    // The orders come from the page's fields, not from its check boxes, so a test can tell whether
    // a click handler has updated both.
    std::vector<int> Orders() const
    {
        std::vector<int> orders;
        for (int k = 0; k < kHarmonicOrders; ++k)
            if (page->Fields().harmonics[k])
                orders.push_back(k + 1);
        return orders;
    }

    // Declared before the tree, so the seams are in place when the tree is built and are destroyed
    // after it.
    ScopedMessages seams;
    RecTree tree;
    KorContinuousRecordingDlg* page = nullptr;
    KorWorkRecordingDlg* workPage = nullptr;
};

// Each entry is written as ListTexts builds it, the shown text and then the item's code; codes 15
// to 29 follow without a gap.
const std::vector<std::string> kContinuousList = {"1 s=15",   "2 s=16",   "5 s=17",  "6 s=18",  "10 s=19",
                                                  "15 s=20",  "30 s=21",  "1 min=22", "2 min=23", "5 min=24",
                                                  "6 min=25", "10 min=26", "15 min=27", "30 min=28", "1 h=29"};
const std::vector<std::string> kWorkList = {"1 min=22", "2 min=23",  "5 min=24",  "6 min=25",
                                            "10 min=26", "15 min=27", "30 min=28", "1 h=29"};

} // namespace

TEST_F(RecordingPageTest, TemplateHasItsControls)
{
    auto& c = Show(12);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->Template(), nullptr);
    int bound = 0;
    // Both 0xFFFF and -1 mark a control without an id of its own; such controls are not counted.
    for (const auto& ctl : page->Template()->controls)
        bound += ctl.id != 0xFFFF && ctl.id != -1;
    EXPECT_EQ(bound, 68);
    EXPECT_TRUE(c.HasControl(OrderCheckId(16)));
    EXPECT_EQ(OrderCheckId(17), 11141);
    EXPECT_EQ(c.GetText(OrderCheckId(40)), "40.");
}

TEST_F(RecordingPageTest, ListInTableOrderAtBothFrequencies)
{
    for (int frequency : {1, 2}) {
        tree.Net().Frequency = frequency;
        auto& c = Show(1);
        EXPECT_EQ(ListTexts(c, kTimeList), kContinuousList) << frequency;
        EXPECT_EQ(c.GetItemData(kTimeList, c.GetCurSel(kTimeList)), 26u);
        // The page is closed before the next round, so the list is built anew for the other
        // frequency. The check on `frames` matters because `back()` on an empty vector is
        // undefined.
        auto frames = tree.manager.GetOpenFrames();
        ASSERT_FALSE(frames.empty());
        frames.back()->OnCancel();
    }
}

TEST_F(RecordingPageTest, CodeNotOfferedIsShownAndKept)
{
    // Code 12 is not among the offered 15 to 29, so the page puts it on top as an extra entry and
    // selects it. That moves the offered ones down by one: position 1 below is 15, not 16.
    tree.Stored(1).Timebase = 12;
    auto& c = Show(1);
    EXPECT_EQ(c.GetCurSel(kTimeList), 0);
    EXPECT_EQ(c.GetItemText(kTimeList, 0), "500 ms");
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(tree.Stored(1).Timebase, 12u);
    c.SetCurSel(kTimeList, 1);
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(tree.Stored(1).Timebase, 15u);
}

TEST_F(RecordingPageTest, RowsAndCaptions)
{
    const struct {
        int index;
        int net;
        std::vector<int> rows;
        std::vector<std::string> captions; // of rows 1..4
    } cases[] = {
        {1, 4, {1, 2, 3}, {"Spannung L1-N", "Spannung L2-N", "Spannung L3-N", "P Summe"}},
        {1, 3, {1, 2, 3}, {"Spannung L1-L2", "Spannung L2-L3", "Spannung L3-L1", "P Summe"}},
        {1, 1, {1}, {"Spannung L-N", "Spannung L2-N", "Spannung L3-N", "P Summe"}},
        {3, 1, {1}, {"Strom L", "Strom L2", "Strom L3", "P Summe"}},
        {4, 4, {1}, {"Frequenz", "Spannung L2", "Spannung L3", "P Summe"}},
        {5, 3, {4}, {"Wirkleistung L1", "Wirkleistung L2", "Wirkleistung L3", "Wirkleistung Summe"}},
        {6, 1, {1}, {"Blindleistung L", "Blindleistung L2", "Blindleistung L3", "Blindleistung Summe"}},
        {7, 4, {1, 2, 3, 4}, {"Scheinleistung L1", "Scheinleistung L2", "Scheinleistung L3", "Scheinleistung Summe"}},
        {9, 4, {1, 2}, {"Unsymmetrie Spannung", "Unsymmetrie Strom", "Spannung L3", "P Summe"}},
        {11, 3, {1, 2, 3}, {"Flicker Langzeit L1-L2", "Flicker Langzeit L2-L3", "Flicker Langzeit L3-L1", "P Summe"}},
        {13, 4, {1, 2, 3}, {"Oberschwingungsstrom L1", "Oberschwingungsstrom L2", "Oberschwingungsstrom L3", "P Summe"}},
        {14, 4, {1, 2, 3}, {"Klirrfaktor Spannung L1-N", "Klirrfaktor Spannung L2-N", "Klirrfaktor Spannung L3-N", "P Summe"}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.index * 10 + cs.net);
        tree.Net().NetMode = cs.net;
        auto& c = Show(cs.index);
        EXPECT_EQ(ShownRows(c), cs.rows);
        // Captions are compared for hidden rows as well: only the rows in use get new texts, so
        // the others show what they held before, such as "P Summe".
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ(c.GetText(kRowControls[r].group), cs.captions[r]);
        EXPECT_FALSE(c.IsVisible(kSymmetryNote));
        EXPECT_EQ(c.IsVisible(kHarmonicGroup), cs.index == 13);
        EXPECT_EQ(c.IsVisible(kTimeList), cs.index != 11);
        // The first row's button goes away with its row: three-wire power shows row 4 alone, so
        // `rows.front()` is 4. Index 11 has neither this button nor a time list.
        EXPECT_EQ(c.IsVisible(kRowControls[0].minMax), cs.index != 11 && cs.rows.front() == 1);
        tree.manager.GetOpenFrames().back()->OnCancel();
    }
}

TEST_F(RecordingPageTest, SymmetryOnSinglePhaseShowsTheNoteAndNoRow)
{
    tree.Net().NetMode = kNetSinglePhase;
    tree.Stored(9).RecordingMode = {2, 1, 0, 0};
    auto& c = Show(9);
    EXPECT_TRUE(c.IsVisible(kSymmetryNote));
    EXPECT_TRUE(ShownRows(c).empty());
    EXPECT_TRUE(c.IsVisible(kTimeList));
    // No row is visible, so there is nothing to read the modes from. Storing must leave {2, 1, 0,
    // 0} as it was and not write zeros.
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(tree.Stored(9).RecordingMode, (std::array<int, 4>{2, 1, 0, 0}));
}

TEST_F(RecordingPageTest, ModesLoadAndClicksStore)
{
    tree.Net().NetMode = kNetFourWire;
    // Mode 5 has no radio button, so row 4 shows no selection (-1) and the value must survive
    // storing. The clicks below count rows from 0: row 3 goes to mode 2 and row 1 to 0, which
    // gives {0, 2, 2, 5}.
    tree.Stored(1).RecordingMode = {1, 2, 0, 5};
    auto& c = Show(1);
    EXPECT_EQ(c.GetRadio(kRowControls[0].off), 1);
    EXPECT_EQ(c.GetRadio(kRowControls[1].off), 2);
    EXPECT_EQ(c.GetRadio(kRowControls[2].off), 0);
    EXPECT_EQ(c.GetRadio(kRowControls[3].off), -1);
    page->OnModeClicked(2, 2);
    page->OnModeClicked(0, 0);
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(tree.Stored(1).RecordingMode, (std::array<int, 4>{0, 2, 2, 5}));
}

TEST_F(RecordingPageTest, FlickerPagesNeverChangeTheCode)
{
    for (int index : {10, 11}) {
        // Copied before the page opens, so the comparison is with the code from before another
        // list entry was chosen.
        const uint32_t code = tree.Stored(index).Timebase;
        auto& c = Show(index);
        c.SetCurSel(kTimeList, 3);
        ASSERT_TRUE(page->UpdateData(true));
        EXPECT_EQ(tree.Stored(index).Timebase, code) << index;
        tree.manager.GetOpenFrames().back()->OnCancel();
    }
}

TEST_F(RecordingPageTest, OrderCheckBoxesAndButtons)
{
    tree.Stored(12).Harmonics.fill(0);
    auto& c = Show(12);
    // Setting the check alone does not run the handler, so the test calls it as a click would.
    // Selecting order 7 also brings in order 1.
    c.SetCheck(OrderCheckId(7), 1);
    page->OnOrderClicked(7);
    EXPECT_EQ(Orders(), (std::vector<int>{1, 7}));
    EXPECT_EQ(c.GetCheck(OrderCheckId(1)), 1);

    // Order 1 goes with every selection, so clearing it clears the others too.
    c.SetCheck(OrderCheckId(1), 0);
    page->OnOrderClicked(1);
    EXPECT_TRUE(Orders().empty());
    EXPECT_EQ(c.GetCheck(OrderCheckId(7)), 0);

    // The even button keeps order 1 as well: 1, 2, 4 up to 40, which makes 21 orders.
    page->OnOrderButton(kOrderEven);
    std::vector<int> even = {1};
    for (int n = 2; n <= 40; n += 2)
        even.push_back(n);
    EXPECT_EQ(Orders(), even);
    EXPECT_EQ(c.GetCheck(OrderCheckId(40)), 1);
    EXPECT_EQ(c.GetCheck(OrderCheckId(3)), 0);

    // The button replaces the selection and does not add to it: the even orders from before are
    // gone.
    page->OnOrderButton(kOrderOdd);
    std::vector<int> odd;
    for (int n = 1; n <= 39; n += 2)
        odd.push_back(n);
    EXPECT_EQ(Orders(), odd);

    page->OnOrderButton(kOrderAll);
    EXPECT_EQ(Orders().size(), 40u);
    page->OnOrderButton(kOrderNone);
    EXPECT_TRUE(Orders().empty());
    EXPECT_EQ(c.GetCheck(OrderCheckId(1)), 0);

    // A selection is made again after the clearing, so storing has something to show: entry 0 is
    // order 1 and set, entry 1 is order 2 and not.
    page->OnOrderButton(kOrderOdd);
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(tree.Stored(12).Harmonics[0], 1);
    EXPECT_EQ(tree.Stored(12).Harmonics[1], 0);
}

TEST_F(RecordingPageTest, HelpRequestOpensThePageTopic)
{
    auto& c = Show(1);
    EXPECT_TRUE(page->OnHelpInfo(true));
    ASSERT_EQ(c.HelpCalls().size(), 1u);
    EXPECT_EQ(c.HelpCalls()[0].data, 0x20000ul + 3026);
}

TEST_F(RecordingPageTest, WorkPageListOptionsAndExchange)
{
    for (int frequency : {1, 2}) {
        tree.Net().Frequency = frequency;
        auto& c = ShowWork();
        EXPECT_EQ(ListTexts(c, kWorkTimeList), kWorkList) << frequency;
        EXPECT_EQ(c.GetItemData(kWorkTimeList, c.GetCurSel(kWorkTimeList)), 27u);
        for (int group : kWorkOptionGroups)
            EXPECT_EQ(c.GetRadio(group), 0);
        tree.manager.GetOpenFrames().back()->OnCancel();
    }
    // The page is opened once more after the cancelled rounds. Options 1 and 5 are switched on,
    // and list position 0 is 1 min, code 22; the three untouched options must store 0.
    auto& c = ShowWork();
    c.SetRadio(kWorkOptionGroups[0], 1);
    c.SetRadio(kWorkOptionGroups[4], 1);
    c.SetCurSel(kWorkTimeList, 0);
    ASSERT_TRUE(workPage->UpdateData(true));
    EXPECT_EQ(tree.work->Values().RecordingMode, (std::array<int, 5>{1, 0, 0, 0, 1}));
    EXPECT_EQ(tree.work->Values().Timebase, 22);
}

TEST_F(RecordingPageTest, WorkPageCodeNotOfferedIsKept)
{
    // Code 31 lies beyond the offered 22 to 29. The page must still show its text and store it
    // unchanged; the text is read at the current selection, so its place in the list is left open.
    tree.work->Storage()->Timebase = 31;
    auto& c = ShowWork();
    EXPECT_EQ(c.GetItemText(kWorkTimeList, c.GetCurSel(kWorkTimeList)), "2 h");
    ASSERT_TRUE(workPage->UpdateData(true));
    EXPECT_EQ(tree.work->Values().Timebase, 31);
}
