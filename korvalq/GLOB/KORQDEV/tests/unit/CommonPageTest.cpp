// The common settings page without Qt, in Europe/Berlin with German
// formats: the lists of the network's time-base table, the enable rules of
// the recording options, and the corrections of a period whose start is not
// before its end.
#include "common/KorTestTree.h"
#include "common/ScopedZone.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/common/KorCommon.h"
#include "KorQDev/common/KorCommonDlg.h"
#include "KorQDev/net/KorPrConnection.h"

#include "Tamro32/cfg/XCfgFrameDlg.h"

#include "Varnis/PQLocalTimeStamp.h"

#include <gtest/gtest.h>


using namespace kortest;
using namespace kordev;

namespace {

// Reads the time as local time of the zone in force, so it needs the fixture's Europe/Berlin:
// 15.03.2005 10:00 becomes 09:00 UTC, while in summer the difference is two hours.
CPQUTCTimeStamp FromLocal(const COleDateTime& t)
{
    return CPQLocalTimeStamp(t).ToUTCTime();
}

// Holds a tree with a network node and a common settings node below the root; the network's
// frequency decides which time bases the page offers. The zone and locale are declared first, so
// they are in force before the other members are built and until those are gone. The root owns
// both nodes, and the raw pointers only refer to them.
class CommonPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a machine without the
        // locale reports this instead of wrong date texts.
        ASSERT_TRUE(zone.HaveLocale()) << "de_DE.utf8 missing";
        EnsureStarted();
        root = std::make_unique<RootCtr>(&manager);
        auto n = std::make_unique<KorPrConnection>(&manager);
        n->SetName(LoadString(kNetworkNameId));
        net = n.get();
        auto c = std::make_unique<KorCommon>(&manager);
        c->SetName(LoadString(kCommonNameId));
        common = c.get();
        root->Add(std::move(n));
        root->Add(std::move(c));
        // Runs once both nodes are in the tree, since the common page takes its lists from the
        // network.
        root->Initialize();
    }
    // Opens the common page and remembers its dialog. Values in the storage or the network have to
    // be set before this call to be loaded.
    tamro::MemoryPageControls& Show()
    {
        auto& c = ShowPage(manager, *root, common->GetCfgData());
        page = dynamic_cast<KorCommonDlg*>(common->GetCfgData()->GetDialog());
        return c;
    }
    // The frame shows the root's page instead.
    void Leave()
    {
        // Finds the root's row by its node, because OnSelChanged takes a row index. The last check
        // makes sure that the page really changed; without it a test could go on with the common
        // page still shown.
        const auto frames = manager.GetOpenFrames();
        ASSERT_FALSE(frames.empty());
        const auto& items = frames.back()->GetTreeItems();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].node == root->GetCfgData())
                frames.back()->OnSelChanged(static_cast<int>(i));
        ASSERT_NE(frames.back()->GetCurrentPage(), page);
    }
    KorCfgCommonDataStorage& Stored() { return *static_cast<KorCfgCommon*>(common->GetCfgData())->Values(); }
    // Stores a period as UTC in recording mode 2, "von... bis". The order of the two times is not
    // checked, so a test can also store a reversed period.
    void StorePeriod(const COleDateTime& start, const COleDateTime& end)
    {
        Stored().RecordingMode = 2;
        Stored().RecordingStart = FromLocal(start);
        Stored().RecordingStop = FromLocal(end);
    }
    std::vector<std::string> Items(tamro::MemoryPageControls& c, int id)
    {
        // Joins text and item data, as in "20 ms=2", so that one comparison covers the label, the
        // code and the row order.
        std::vector<std::string> texts;
        for (int i = 0; i < c.GetCount(id); ++i)
            texts.push_back(c.GetItemText(id, i) + "=" + std::to_string(c.GetItemData(id, i)));
        return texts;
    }

    ScopedZoneAndLocale zone{"Europe/Berlin", "de_DE.utf8"};
    ScopedMessages seams;
    XCfgManager manager;
    std::unique_ptr<RootCtr> root;
    KorPrConnection* net = nullptr;
    KorCommon* common = nullptr;
    KorCommonDlg* page = nullptr;
};

} // namespace

TEST_F(CommonPageTest, LoadsTheListsOfTheNetworkAndTheOptions)
{
    auto& c = Show();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->IsActive());
    const auto items = Items(c, kBaseTimeUIList);
    // The row does not follow from the code: from row 7 to row 18 are eleven steps, but the code
    // rises just from 13 to 22. Hence the codes are compared through the item data.
    ASSERT_EQ(items.size(), 19u);
    EXPECT_EQ(items[0], "20 ms=2");
    EXPECT_EQ(items[7], "160 ms=13");
    EXPECT_EQ(items[18], "1 min=22");
    EXPECT_EQ(c.GetItemText(kBaseTimeUIList, c.GetCurSel(kBaseTimeUIList)), "100 ms");
    EXPECT_EQ(Items(c, kBaseTimeOtherList),
              (std::vector<std::string>{"1 s=15", "2 s=16", "5 s=17", "6 s=18", "10 s=19", "15 s=20", "30 s=21",
                                        "1 min=22"}));
    EXPECT_EQ(c.GetItemText(kBaseTimeOtherList, c.GetCurSel(kBaseTimeOtherList)), "1 s");
    EXPECT_EQ(c.GetRadio(kRecordingRadio), 0);
    EXPECT_EQ(c.GetRadio(kOverwriteRadio), 1); // "nein"
    EXPECT_FALSE(c.IsEnabled(kStartPicker));
    EXPECT_FALSE(c.IsEnabled(kEndPicker));
    // The cast to a reference throws if the page has other pickers, which fails the test.
    auto& pickers = dynamic_cast<MemoryDateTimePickers&>(page->Pickers());
    EXPECT_EQ(pickers.Format(kStartPicker), "dd.MM.yyyy - HH:mm:ss");
    EXPECT_EQ(pickers.Format(kEndPicker), "dd.MM.yyyy - HH:mm:ss");
    EXPECT_TRUE(c.Messages().empty());
}

TEST_F(CommonPageTest, SixtyHertzOffersItsOwnRows)
{
    // Frequency 2 selects the 60 Hz rows, 21 instead of 19. The same code has another meaning
    // there: 13 is 200 ms here and 160 ms in the default list.
    static_cast<KorCfgPrConnection*>(net->GetCfgData())->Values()->Frequency = 2;
    Stored().TimebaseContinuousUI = 13;
    auto& c = Show();
    EXPECT_EQ(c.GetCount(kBaseTimeUIList), 21);
    EXPECT_EQ(c.GetItemText(kBaseTimeUIList, c.GetCurSel(kBaseTimeUIList)), "200 ms");
}

// A code the list does not offer (10 ms is what a file without the key
// holds) is shown in its place in the table and kept.
TEST_F(CommonPageTest, AnUnofferedCodeIsShownAndKept)
{
    // Code 1 is 10 ms and goes in front of 20 ms; code 29 is 1 h and goes behind 1 min, at the end
    // of the other list.
    Stored().TimebaseContinuousUI = 1;
    Stored().TimebaseContinuous = 29;
    auto& c = Show();
    EXPECT_EQ(c.GetCurSel(kBaseTimeUIList), 0);
    EXPECT_EQ(c.GetItemText(kBaseTimeUIList, 0), "10 ms");
    EXPECT_EQ(c.GetItemText(kBaseTimeUIList, 1), "20 ms");
    EXPECT_EQ(c.GetCurSel(kBaseTimeOtherList), c.GetCount(kBaseTimeOtherList) - 1);
    EXPECT_EQ(c.GetItemText(kBaseTimeOtherList, c.GetCurSel(kBaseTimeOtherList)), "1 h");
    // Saving without touching the lists must write the unoffered codes back unchanged.
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(Stored().TimebaseContinuousUI, 1);
    EXPECT_EQ(Stored().TimebaseContinuous, 29);
    // The extra 1 h row stands last, so the offered rows keep their places and row 2 is still 5 s
    // with code 17.
    c.SetCurSel(kBaseTimeOtherList, 2);
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(Stored().TimebaseContinuous, 17);
}

TEST_F(CommonPageTest, SavesTheOptionsAndTheTimesAsUtc)
{
    auto& c = Show();
    c.SetRadio(kFlickerRadio, 1);
    c.SetRadio(kPowerRadio, 1);
    // This radio counts the other way round from the stored value: button 0, "ja", is saved as
    // StorageMode 1, whereas flicker and power store the button's number.
    c.SetRadio(kOverwriteRadio, 0); // "ja"
    c.SetRadio(kRecordingRadio, 1);
    // The enabling of the pickers is done by this handler. Option 1 uses a start without an end,
    // so just the start picker opens.
    page->OnRecordingOption(1);
    EXPECT_TRUE(c.IsEnabled(kStartPicker));
    EXPECT_FALSE(c.IsEnabled(kEndPicker));
    // Berlin is two hours ahead of UTC in July, so 12:30 is stored as 10:30.
    page->Pickers().Set(kStartPicker, {2005, 7, 1, 12, 30, 0}); // summer time
    ASSERT_TRUE(page->UpdateData(true));
    EXPECT_EQ(Stored().FlickerMode, 1);
    EXPECT_EQ(Stored().PowerMode, 1);
    EXPECT_EQ(Stored().StorageMode, 1);
    EXPECT_EQ(Stored().RecordingMode, 1);
    EXPECT_EQ(Stored().RecordingStart.Format("%d.%m.%Y %H:%M"), "01.07.2005 10:30");

    c.SetRadio(kRecordingRadio, 0);
    page->OnRecordingOption(0);
    EXPECT_FALSE(c.IsEnabled(kStartPicker));
    EXPECT_FALSE(c.IsEnabled(kEndPicker));
}

TEST_F(CommonPageTest, LeavingTheStartPickerMovesTheEndToTheNextNewYear)
{
    StorePeriod({2005, 1, 1, 0, 0, 0}, {2005, 6, 1, 0, 0, 0});
    auto& c = Show();
    EXPECT_TRUE(c.IsEnabled(kStartPicker));
    EXPECT_TRUE(c.IsEnabled(kEndPicker));
    page->Pickers().Set(kStartPicker, {2005, 3, 15, 10, 0, 0});
    page->Pickers().Set(kEndPicker, {2005, 3, 1, 10, 0, 0});
    // The pickers may be out of order until one is left. The one just left keeps its time and the
    // other moves: the start of 15.03.2005 pushes the end to the first New Year after it,
    // 01.01.2006.
    page->OnPickerKillFocus(kStartPicker);
    EXPECT_EQ(page->Pickers().Get(kEndPicker), COleDateTime(2006, 1, 1, 0, 0, 0));
    ASSERT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(c.Messages()[0].text, "Das Aufzeichnungsende muss nach dem Aufzeichnungsbeginn liegen.\n"
                                    "Das Aufzeichnungsende wurde auf \"So 01 Jan 2006 00:00:00 CET\" angepasst.");
    EXPECT_EQ(c.Messages()[0].style, tamro::MB_OK);
    ASSERT_TRUE(page->UpdateData(true));
    // Midnight on New Year in Berlin is 23:00 UTC of the day before.
    EXPECT_EQ(Stored().RecordingStop.Format("%d.%m.%Y %H:%M:%S"), "31.12.2005 23:00:00");
}

TEST_F(CommonPageTest, LeavingTheEndPickerMovesTheStartBackToANewYearBeforeIt)
{
    StorePeriod({2005, 1, 1, 0, 0, 0}, {2005, 6, 1, 0, 0, 0});
    auto& c = Show();
    page->Pickers().Set(kStartPicker, {2005, 6, 1, 0, 0, 0});
    page->Pickers().Set(kEndPicker, {2005, 1, 1, 0, 0, 0});
    // The end is itself a New Year, and the start must lie before it, so the New Year of 2005 will
    // not do and the start goes back to 2004.
    page->OnPickerKillFocus(kEndPicker);
    EXPECT_EQ(page->Pickers().Get(kStartPicker), COleDateTime(2004, 1, 1, 0, 0, 0));
    ASSERT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(c.Messages()[0].text, "Der Aufzeichnungsbeginn muss vor dem Aufzeichnungsende liegen.\n"
                                    "Der Aufzeichnungsbeginn wurde auf \"Do 01 Jan 2004 00:00:00 CET\" angepasst.");

    // A start in the end's year before the end stays in that year.
    page->Pickers().Set(kStartPicker, {2005, 6, 1, 0, 0, 0});
    page->Pickers().Set(kEndPicker, {2005, 3, 1, 0, 0, 0});
    // With the end on 01.03.2005, the New Year of the same year is already before it and is taken.
    page->OnPickerKillFocus(kEndPicker);
    EXPECT_EQ(page->Pickers().Get(kStartPicker), COleDateTime(2005, 1, 1, 0, 0, 0));
}

TEST_F(CommonPageTest, PickersOutsideAPeriodOrAnOrderedPeriodChangeNothing)
{
    StorePeriod({2005, 1, 1, 0, 0, 0}, {2005, 6, 1, 0, 0, 0});
    auto& c = Show();
    page->Pickers().Set(kStartPicker, {2005, 6, 1, 0, 0, 0});
    // One second after the start is enough for an ordered period, so leaving either picker changes
    // nothing.
    page->Pickers().Set(kEndPicker, {2005, 6, 1, 0, 0, 1});
    page->OnPickerKillFocus(kStartPicker);
    page->OnPickerKillFocus(kEndPicker);
    EXPECT_TRUE(c.Messages().empty());

    page->Pickers().Set(kEndPicker, {2005, 1, 1, 0, 0, 0});
    c.SetRadio(kRecordingRadio, 1);
    // The times are now reversed, but option 1 does not use the end, so leaving the start picker
    // must not correct it.
    page->OnRecordingOption(1);
    page->OnPickerKillFocus(kStartPicker);
    EXPECT_TRUE(c.Messages().empty());
    EXPECT_EQ(page->Pickers().Get(kEndPicker), COleDateTime(2005, 1, 1, 0, 0, 0));

    // "von... bis" checks the period at once.
    c.SetRadio(kRecordingRadio, 2);
    // The reversed times left over from option 1 are caught on the switch, without a picker being
    // left. The end moves, as it does after leaving the start picker: from 01.01.2005 to
    // 01.01.2006, after the start of 01.06.2005.
    page->OnRecordingOption(2);
    ASSERT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(page->Pickers().Get(kEndPicker), COleDateTime(2006, 1, 1, 0, 0, 0));
}

TEST_F(CommonPageTest, OpeningAReversedPeriodCorrectsItAndLeavingStoresIt)
{
    // The end lies two weeks before the start, so loading the page already corrects it and shows
    // one message.
    StorePeriod({2005, 3, 15, 10, 0, 0}, {2005, 3, 1, 10, 0, 0});
    auto& c = Show();
    ASSERT_EQ(c.Messages().size(), 1u);
    EXPECT_EQ(page->Pickers().Get(kEndPicker), COleDateTime(2006, 1, 1, 0, 0, 0));
    KorCommonDlg* shown = page;
    // Changing to another page saves this one without a call to UpdateData in the test: the
    // corrected end reaches the storage, and the start stays as it was. The page object must
    // survive the change, as it is still used below.
    Leave();
    EXPECT_FALSE(shown->IsActive());
    EXPECT_EQ(Stored().RecordingStop, FromLocal({2006, 1, 1, 0, 0, 0}));
    EXPECT_EQ(Stored().RecordingStart, FromLocal({2005, 3, 15, 10, 0, 0}));
    // Not active: leaving a picker does nothing.
    shown->OnPickerKillFocus(kStartPicker);
}

TEST_F(CommonPageTest, HelpOnTheTopicOfThePage)
{
    auto& c = Show();
    EXPECT_TRUE(page->OnHelpInfo(true));
    ASSERT_EQ(c.HelpCalls().size(), 1u);
    // The help call carries the sum of both numbers, 131072 + 14000 = 145072.
    EXPECT_EQ(c.HelpCalls()[0].data, 0x20000ul + 14000);
}
