// Pages and the line printer on the fixed-metrics draw context (10 units a
// character, 40 a line).
#include "Util/LinePrinter.h"
#include "platform/ui/FakeDrawContext.h"

#include <gtest/gtest.h>

using ui::FakeDrawContext;
using ui::Rect;

namespace {

// The members are built in this order and printer takes the address of dc, so dc has to stay
// first. The area of dc is 2000 by 3000, the default output rectangle 1800 by 1000.
struct Report {
    FakeDrawContext dc{2000, 3000, 10, 40};
    LinePrinter printer{&dc};

    explicit Report(bool borders = true, Rect out = Rect{0, 0, 1800, 1000})
    {
        printer.SetOutputRect(out);
        if (borders) {
            // Tabs part a border line into left, middle and right; two in a row leave the middle
            // empty. &P stands for the number of the page being printed.
            Line header("Bericht\t\tSeite &P", Normal);
            header.SetVOffset(100);
            printer.SetHeader(header);
            Line footer("left\t\tright &P", Normal);
            footer.SetVOffset(100);
            printer.SetFooter(footer);
        }
    }
    void Add(int n, const char* text = "Zeile\tWert", LineAttribute a = Normal)
    {
        for (int i = 0; i < n; ++i) {
            Line l(text, a);
            printer.AddLine(l);
        }
    }
    // Pages count from 1, and GetPage gives null past the last one, which ends the loop.
    std::vector<int> LinesPerPage()
    {
        std::vector<int> counts;
        for (int p = 1; Page* page = printer.GetPage(p); ++p)
            counts.push_back(page->GetNrOfLines());
        return counts;
    }
};

} // namespace

TEST(LinePrinter, NoLinesNoPages)
{
    Report r;
    EXPECT_EQ(r.printer.GetNrOfPages(), 0);
    EXPECT_FALSE(r.printer.PrintPage(1));
}

TEST(LinePrinter, HundredLinesOnPagesOfEighteen)
{
    Report r;
    r.Add(100);
    // 40 + 100 reserved for header and footer each: 280 + 18 * 40 = 1000.
    EXPECT_EQ(r.printer.GetNrOfPages(), 6);
    EXPECT_EQ(r.LinesPerPage(), (std::vector<int>{18, 18, 18, 18, 18, 10}));
    for (int p = 1; p <= 6; ++p)
        EXPECT_TRUE(r.printer.PrintPage(p));
    EXPECT_FALSE(r.printer.PrintPage(7));
    EXPECT_EQ(r.printer.GetNrOfPages(), 6);
    EXPECT_EQ(r.printer.NrOfPageObjects(), 6u);
}

TEST(LinePrinter, PrintsHeaderBodyAndFooterInPlace)
{
    Report r;
    r.Add(30);
    ASSERT_EQ(r.printer.GetNrOfPages(), 2);
    r.dc.ClearRecord();
    ASSERT_TRUE(r.printer.PrintPage(2));
    // TextAt joins the pieces drawn at one height, so the gaps made by tabs do not show; the x
    // positions are checked separately below.
    EXPECT_EQ(r.dc.TextAt(0), "BerichtSeite 2");
    // Header 40 + offset 100: the body starts at 140, a line every 40.
    EXPECT_EQ(r.dc.TextAt(140), "ZeileWert");
    EXPECT_EQ(r.dc.TextAt(140 + 11 * 40), "ZeileWert"); // the 12th and last line
    EXPECT_EQ(r.dc.TextAt(140 + 12 * 40), "");
    // Footer flush with the bottom; its right part ends at the right edge.
    EXPECT_EQ(r.dc.TextAt(960), "leftright 2");
    const FakeDrawContext::TextOp* right = nullptr;
    for (const auto& t : r.dc.texts)
        if (t.at.y == 960 && t.text == "right 2")
            right = &t;
    ASSERT_TRUE(right);
    // "right 2" has 7 characters of 10 units and is 70 wide, so it has to start at 1730.
    EXPECT_EQ(right->at.x + 70, 1800);
    // The header's right part too.
    int headerRight = -1;
    for (const auto& t : r.dc.texts)
        if (t.at.y == 0 && t.text == "Seite 2")
            headerRight = t.at.x + 70;
    EXPECT_EQ(headerRight, 1800);
}

TEST(LinePrinter, NewPageLineStartsAPage)
{
    {
        Report r;
        // The first line starts a page anyway, so NewPage on it must not leave an empty page in
        // front.
        r.Add(1, "first", NewPage);
        r.Add(3);
        EXPECT_EQ(r.printer.GetNrOfPages(), 1);
        EXPECT_EQ(r.LinesPerPage(), (std::vector<int>{4}));
    }
    {
        Report r;
        r.Add(9);
        r.Add(1, "tenth", NewPage);
        r.Add(2);
        EXPECT_EQ(r.printer.GetNrOfPages(), 2);
        EXPECT_EQ(r.LinesPerPage(), (std::vector<int>{9, 3}));
        r.dc.ClearRecord();
        ASSERT_TRUE(r.printer.PrintPage(2));
        EXPECT_EQ(r.dc.TextAt(140), "tenth");
    }
}

TEST(LinePrinter, PageNumberInBodyLines)
{
    Report r;
    r.Add(20, "Page &P");
    ASSERT_EQ(r.printer.GetNrOfPages(), 2);
    r.dc.ClearRecord();
    // Page 2 is printed first: the number has to come from the page itself, not from a running
    // count or an earlier expansion.
    r.printer.PrintPage(2);
    EXPECT_EQ(r.dc.TextAt(140), "Page 2");
    r.dc.ClearRecord();
    r.printer.PrintPage(1);
    EXPECT_EQ(r.dc.TextAt(140), "Page 1");
}

TEST(LinePrinter, LinesExpandAnewWithTheEscapeCharacterOfTheTime)
{
    // escChar is shared by all lines, so the old value must come back even when a failed ASSERT
    // leaves the test early; the destructor sees to that.
    struct RestoreEscChar {
        char saved = Line::escChar;
        ~RestoreEscChar() { Line::escChar = saved; }
    } restore;
    Report r(false); // the empty header takes the first line's height
    r.Add(1, "Seite #P");
    r.Add(1, "a&&b");
    r.Add(1, "plain");
    // Set after the lines were added but before the first layout. That "#P" turns into 1 and "&&"
    // stays shows that adding a line does not expand it yet.
    Line::escChar = '#';
    ASSERT_TRUE(r.printer.PrintPage(1));
    EXPECT_EQ(r.dc.TextAt(40), "Seite 1");
    EXPECT_EQ(r.dc.TextAt(80), "a&&b");
    EXPECT_EQ(r.dc.TextAt(120), "plain");

    // A new layout expands every line again, also those that hold no
    // escape character now.
    Line::escChar = '&';
    r.printer.SetTabOffset(2);
    r.dc.ClearRecord();
    ASSERT_TRUE(r.printer.PrintPage(1));
    EXPECT_EQ(r.dc.TextAt(40), "Seite #P");
    EXPECT_EQ(r.dc.TextAt(80), "a&b");
    EXPECT_EQ(r.dc.TextAt(120), "plain");
}

TEST(LinePrinter, TabColumnsStartAtTheWidestCellPlusOffset)
{
    Report r(false);
    r.printer.SetTabOffset(50);
    r.Add(1, "a\tb\tc");
    r.Add(1, "long text\tbb\tc");
    r.Add(1, "x\tbbbbbb\tc");
    // NewTabList opens a new column group, so this wide first cell does not push the columns of
    // the three lines above.
    r.Add(1, "other group\tq", NewTabList);
    ASSERT_EQ(r.printer.GetNrOfPages(), 1);
    r.dc.ClearRecord();
    ASSERT_TRUE(r.printer.PrintPage(1));
    auto xOf = [&](int y, const std::string& text) {
        for (const auto& t : r.dc.texts)
            if (t.at.y == y && t.text == text)
                return t.at.x;
        return -1;
    };
    // The empty header takes a line. First column: "long text" 90 + 50;
    // second: "bbbbbb" 60 + 50 behind it.
    for (int y : {40, 80, 120})
        EXPECT_EQ(xOf(y, "c"), 140 + 110);
    EXPECT_EQ(xOf(40, "b"), 140);
    EXPECT_EQ(xOf(120, "bbbbbb"), 140);
    EXPECT_EQ(xOf(160, "q"), 110 + 50); // its own group
}

TEST(LinePrinter, LineTallerThanThePageGoesAloneAndIsCountedOnce)
{
    Report r;
    r.Add(2);
    // The font is 2000 high, and header and footer leave 1000 - 280 = 720 units for the body, so
    // the line does not fit even on an empty page.
    ui::LogFont huge{2000, 400, false, false, "Arial"};
    Line tall("tall", Normal);
    tall.SetFont(&huge);
    r.printer.AddLine(tall);
    r.Add(2);
    EXPECT_EQ(r.printer.GetNrOfPages(), 3);
    EXPECT_EQ(r.LinesPerPage(), (std::vector<int>{2, 1, 2}));
    for (int round = 0; round < 3; ++round)
        for (int p = 1; p <= 3; ++p)
            EXPECT_TRUE(r.printer.PrintPage(p)) << "page " << p;
    EXPECT_EQ(r.printer.GetNrOfPages(), 3);
    EXPECT_EQ(r.printer.NrOfPageObjects(), 3u);
    // Printed, clipped to the page.
    r.dc.ClearRecord();
    r.printer.PrintPage(2);
    EXPECT_EQ(r.dc.TextAt(140), "tall");
    ASSERT_FALSE(r.dc.clips.empty());
    EXPECT_EQ(r.dc.clips.front(), (Rect{0, 0, 1800, 1000}));
}

TEST(LinePrinter, LinesAddedLaterStartANewPage)
{
    Report r;
    r.Add(5);
    ASSERT_EQ(r.printer.GetNrOfPages(), 1);
    // Asking for the page count has laid out page 1. Lines added afterwards leave it alone, though
    // only 5 of its 18 places are taken, and open page 2; the same Page object must come back.
    Page* first = r.printer.GetPage(1);
    r.Add(3);
    EXPECT_EQ(r.printer.GetNrOfPages(), 2);
    EXPECT_EQ(r.printer.GetPage(1), first);
    EXPECT_EQ(r.LinesPerPage(), (std::vector<int>{5, 3}));
}

TEST(LinePrinter, CenteredLinesAndYUpMapping)
{
    FakeDrawContext dc(2100, 2970);
    // In this mode y grows upwards, so the top of the rectangle, -100, is larger than its bottom,
    // -1100, and a height that runs down the page is negative, as with the bitmap's -100.
    dc.SetMapMode(ui::MapMode::LoMetric);
    LinePrinter printer(&dc);
    printer.SetOutputRect(Rect{200, -100, 2000, -1100}); // 1800 wide, 1000 high, y up
    Line footer("left\t\tright", Normal);
    footer.SetVOffset(100);
    printer.SetFooter(footer);
    TvBitmap bmp;
    bmp.Create()->image = {1};
    Bitmap logo(bmp, 400, -100, Centered);
    printer.AddLine(logo);
    Line text("text", Normal);
    printer.AddLine(text);
    ASSERT_EQ(printer.GetNrOfPages(), 1);
    ASSERT_TRUE(printer.PrintPage(1));
    ASSERT_EQ(dc.bitmaps.size(), 1u);
    // Below the empty header (40), centred: 200 + (1800 - 400) / 2.
    EXPECT_EQ(dc.bitmaps[0], (Rect{900, -140, 1300, -240}));
    EXPECT_EQ(dc.TextAt(-240), "text"); // below the bitmap: smaller y
    EXPECT_EQ(dc.TextAt(-1060), "leftright"); // footer top = bottom + its height
}

TEST(LinePrinter, OutputRectOutsideThePrintableAreaTakesTheWholeArea)
{
    // No part of this rectangle lies in the 2000 by 3000 area, so there is nothing to clip it to
    // and the full area is used instead.
    Report r(false, Rect{5000, 5000, 6000, 6000});
    r.Add(1);
    ASSERT_EQ(r.printer.GetNrOfPages(), 1);
    EXPECT_EQ(r.printer.GetPage(1)->GetRect(), (Rect{0, 0, 2000, 3000}));
}

TEST(LinePrinterBase, CollectsTheTexts)
{
    LinePrinterBase base;
    Line a("one &P", Normal), b("two", Normal);
    base.AddLine(a);
    base.AddLine(b);
    // The base keeps the raw text, with &P not expanded. Dump puts a line break in front of each
    // text, and without lines it gives the class name instead.
    EXPECT_EQ(base.GetArrayOfStrings(), (std::vector<std::string>{"one &P", "two"}));
    EXPECT_EQ(base.Dump(), "\none &P\ntwo");
    EXPECT_EQ(LinePrinterBase().Dump(), "LinePrinterBase\n");
}

TEST(BorderLine, CopiesOwnTheirTabList)
{
    BorderLine b("l\tc\tr");
    // b takes over the new list. A copy needs a list of its own with the same offset; sharing the
    // pointer would leave two lines owning one list.
    b.SetTabs(new TabList(3));
    BorderLine copy(b);
    EXPECT_NE(copy.GetTabs(), b.GetTabs());
    EXPECT_EQ(copy.GetTabs()->GetOffset(), 3);
    FakeDrawContext dc(2000, 2000);
    TabList stops = b.CalcTabs(&dc, 1000);
    // Both texts are one character, 10 wide: the middle one starts at 495, the right one at 990 so
    // that it ends at 1000.
    EXPECT_EQ(stops.GetTab(0), (1000 - 10) / 2);
    EXPECT_EQ(stops.GetTab(1), 1000 - 10);
    EXPECT_EQ(BorderLine("\tx").CalcTabs(&dc, 1000).GetNrOfTabs(), 0);
}
