// The statistic page offscreen: its list and its printout.
#include "UiFixture.h"

#include "VarnisUi/VarnisStatisticDialog.h"

#include "platform/ui/ListCtrl.h"

#include <QHeaderView>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using varnisuitest::UiTest;

TEST_F(UiTest, StatisticPageWithoutLinesShowsTheHeadingAndPrintsNothing)
{
    // Name and lines are set before Create, which fills the list from them.
    CVarnisStatisticDialog page;
    page.m_strName = "Plant";
    page.Create();
    ui::ListCtrl* list = page.List();
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(0, list->GetItemCount());
    EXPECT_EQ("Archivstatistik", list->headerItem()->text(0).toStdString());
    // Goes through the button, so its link to the print function is tested as well; the next test
    // calls OnPrint directly.
    page.Item<QPushButton>(CVarnisStatisticDialog::kPrint)->click();
    ASSERT_EQ(1u, printer.jobs.size());
    EXPECT_TRUE(printer.jobs[0]->pages.empty());
    EXPECT_TRUE(printer.jobs[0]->ended);
}

TEST_F(UiTest, StatisticPageListsItsLinesAndPrintsThemUnderTheArchivesName)
{
    CVarnisStatisticDialog page;
    page.m_strName = "Plant";
    // The third line is a single blank. It still counts as a row in the list.
    page.m_arrLines = {"Teilarchiv:1", "   Verfügbarer Speicher:100 MB", " "};
    page.Create();
    ui::ListCtrl* list = page.List();
    ASSERT_EQ(3, list->GetItemCount());
    // On screen the leading blanks stay, unlike on paper.
    EXPECT_EQ("   Verfügbarer Speicher:100 MB", list->GetItemText(1, 0));
    page.OnPrint();
    ASSERT_EQ(1u, printer.jobs.size());
    ASSERT_EQ(1u, printer.jobs[0]->pages.size());
    const auto& texts = printer.jobs[0]->pages[0];
    ASSERT_FALSE(texts.empty());
    // The printed title joins the archive's name and the list heading with a backslash.
    EXPECT_EQ("Plant\\Archivstatistik", texts.front().text);
    bool found = false;
    // Header, footer and body texts share one list, so all of it is searched.
    for (const auto& t : texts)
        found = found || t.text == "Verfügbarer Speicher:100 MB";
    EXPECT_TRUE(found); // the blanks before it separate no words on paper
    // Printing must leave the page's own lines as they were.
    EXPECT_EQ(3u, page.m_arrLines.size());
}

} // namespace
