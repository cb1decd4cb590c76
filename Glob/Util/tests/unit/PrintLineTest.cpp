// Print lines, tab lists and drawing objects on the fixed-metrics draw context.
#include "Util/DrawObjects.h"
#include "Util/Line.h"
#include "Util/TabList.h"
#include "platform/ui/FakeDrawContext.h"

#include <gtest/gtest.h>

using ui::FakeDrawContext;
using ui::Rect;
using ui::Size;

namespace {

// Exposes expansion, as the page layout uses it.
class TestLine : public Line {
public:
    using Line::Expand;
    using Line::GetNrOfTabs;
    using Line::Line;
    // The value is set only if the text holds &P, but Expand runs in either case because a doubled
    // && must be reduced even in a line without a page number.
    void SetPage(const std::string& value)
    {
        if (EscCmd* p = InquireEscCmds()->GetRef(EscCmd('P')))
            p->SetValue(value);
        Expand();
    }
};

std::vector<int> StopsOf(TabList& t)
{
    auto s = t.Stops();
    return {s.begin(), s.end()};
}

} // namespace

TEST(TabList, ExtendingAndConstantStops)
{
    TabList a(1);
    // Setting stop 2 of an empty list fills the stops before it with 0.
    a.SetExtendingTab(2, 300);
    EXPECT_EQ(StopsOf(a), (std::vector<int>{0, 0, 300}));

    const int init[] = {100, 250, 400};
    TabList b(3, init, 1);
    // Stop 0 grows by 60, from 100 to 160, and the later stops move by the same 60, so the cell
    // widths behind it are kept. An extending tab never shrinks: the following 120 is below 160
    // and changes nothing.
    b.SetExtendingTab(0, 160);
    EXPECT_EQ(StopsOf(b), (std::vector<int>{160, 310, 460}));
    b.SetExtendingTab(0, 120);
    EXPECT_EQ(StopsOf(b), (std::vector<int>{160, 310, 460}));

    const int one[] = {80};
    TabList c(1, one, 1);
    // An index one past the end appends the stop at the given position.
    c.SetConstantTab(1, 500);
    EXPECT_EQ(StopsOf(c), (std::vector<int>{80, 500}));

    TabList empty(1);
    EXPECT_EQ(static_cast<const int*>(empty), nullptr);
    EXPECT_EQ(b.GetTab(5), -1);
    b.SetExtendingTab(-1, 5); // ignored
    EXPECT_EQ(b.GetNrOfTabs(), 3);

    const int two[] = {10, 20};
    TabList src(2, two, 7);
    TabList dst(50);
    // Assignment takes over the stops but leaves the target's own offset, 50 rather than 7.
    dst = src;
    EXPECT_EQ(StopsOf(dst), (std::vector<int>{10, 20}));
    EXPECT_EQ(dst.GetOffset(), 50);
}

TEST(PrintLine, OnlyPageNumberAndDoubledEscapeAreEscapes)
{
    struct Case {
        const char* text;
        // Pairs are resolved from left to right. In "&&&P" the first two characters become "&" and
        // the remaining &P becomes the page number, giving "&3"; in "&&P" the pair is used up
        // first and the P is ordinary text.
        const char* page3;
    } cases[] = {
        {"Page &P of the report", "Page 3 of the report"},
        {"A&xB", "A&xB"},
        {"Total&", "Total&"},
        {"R&&D", "R&D"},
        {"&&P", "&P"},
        {"&&&P", "&3"},
        {"Messung & Auswertung", "Messung & Auswertung"},
        {"&", "&"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TestLine l(c.text, Normal);
        EXPECT_EQ(l.GetString(), c.text); // unexpanded until the layout expands it
        l.SetPage("3");
        EXPECT_EQ(l.GetString(), c.page3);
    }
}

TEST(PrintLine, EscapeCommandsAndCopies)
{
    TestLine l("&P and &&P and &x", Normal);
    EscCmdSet* set = l.InquireEscCmds();
    // The two commands are &P and the doubled escape; &x is plain text and is not counted.
    EXPECT_EQ(set->Count(), 2u);
    EXPECT_TRUE(set->IsIn(EscCmd('P')));
    EXPECT_TRUE(set->IsIn(EscCmd('&')));
    EXPECT_FALSE(set->IsIn(EscCmd('x')));

    EscCmd held('P');
    held.SetValue("1");
    EscCmdSet s;
    s.Add(held);
    EscCmd other('P');
    other.SetValue("2");
    // Commands are equal if their letters are equal, whatever their values, so this second P is
    // not taken and the value "1" stays.
    s.Add(other);
    EXPECT_EQ(s.GetRef(EscCmd('P'))->GetValue(), "1");

    l.SetPage("4");
    TestLine copy(l);
    EXPECT_EQ(copy.GetString(), "4 and &P and &x");
    copy.Expand(); // no commands in the copy: the page number is not known
    // Expansion starts from the source text, not from the last result. Expanding "4 and &P and &x"
    // again would have replaced the &P that came from the doubled escape. SetPage then finds the
    // command in the copy anew and can give it a value.
    EXPECT_EQ(copy.GetString(), " and &P and &x");
    copy.SetPage("5");
    EXPECT_EQ(copy.GetString(), "5 and &P and &x");
}

TEST(PrintLine, MeasuresUpToTheLastTabOfTheExpandedText)
{
    // The last two arguments are the character width and height, so "abc" measures 3 * 10 by 40.
    FakeDrawContext dc(2000, 2000, 10, 40);
    Line plain("abc", Normal);
    EXPECT_EQ(plain.Size(nullptr), (Size{0, 0}));
    EXPECT_EQ(plain.Size(&dc), (Size{30, 40}));

    TabList tabs(1);
    const int stops[] = {100, 200};
    tabs = TabList(2, stops, 1);
    Line tabbed("ab\tcdef\tghi", Normal);
    tabbed.SetTabs(&tabs);
    // The second cell starts at stop 100 and "cdef" is 40 wide. The text behind the last tab is
    // left out of the measure.
    EXPECT_EQ(tabbed.Size(&dc).cx, 100 + 40); // up to the second tab

    // A value with a tab adds a cell: the measure counts the tabs of the
    // expanded text, so it reaches the last of them.
    TestLine page("&P\tx", Normal);
    page.SetTabs(&tabs);
    // The expanded text is "1\t2\tx" with two tabs, so the measure is stop 100 plus 10 for the
    // "2". The unexpanded text has just one tab.
    page.SetPage("1\t2");
    EXPECT_EQ(page.GetNrOfTabs(), 2);
    EXPECT_EQ(page.Size(&dc).cx, 100 + 10);
}

TEST(PrintLine, TabGroupWidensToTheWidestCellPlusOffset)
{
    FakeDrawContext dc(2000, 2000, 10, 40);
    TabList tabs(50);
    // The last line has an empty first cell, and its long text stands behind the last tab, so it
    // must not widen the stop.
    Line a("a\t1", Normal), b("long text\t2", Normal), x("x\t3", Normal), lead("\tzzzzzzzzzzzzzzzzzzzz", Normal);
    // The lines share one tab list, and any of them can widen it. CalcTabs therefore has to run
    // for the whole group before the first Print, or lines printed early would use a stop that is
    // too small.
    for (Line* l : {&a, &b, &x, &lead}) {
        l->SetTabs(&tabs);
        l->CalcTabs(&dc);
    }
    ASSERT_EQ(tabs.GetNrOfTabs(), 1);
    EXPECT_EQ(tabs.GetTab(0), 90 + 50);
    for (Line* l : {&a, &b, &x})
        l->Print(&dc, 0, 0);
    // Three lines with two cells each give six texts; the odd indexes are the second cells, which
    // start at the shared stop 90 + 50 = 140.
    ASSERT_EQ(dc.texts.size(), 6u);
    for (size_t i : {1u, 3u, 5u})
        EXPECT_EQ(dc.texts[i].at.x, 140);
}

TEST(PrintLine, OwnFontIsUsedForMeasuringAndPrinting)
{
    FakeDrawContext dc(2000, 2000, 10, 40);
    Line l("big", Normal);
    // A height of 80 differs from the context's 40, so the sizes below tell which font was in use.
    ui::LogFont f{80, 700, false, false, "Arial"};
    l.SetFont(&f);
    EXPECT_TRUE(l.IsFontAlreadySet());
    EXPECT_EQ(l.Size(&dc).cy, 80);
    TabList tabs(1);
    l.SetTabs(&tabs);
    EXPECT_EQ(l.Print(&dc, 5, 6), (Size{30, 80}));
    EXPECT_EQ(dc.GetTextExtent("x").cy, 40); // the previous font is back
}

TEST(BoundingBox, HoldsOneAndBeyond)
{
    // Values above one and below zero have to come back unclamped, since a box may reach beyond
    // its surrounding rectangle.
    for (float v : {0.0f, 0.25f, 0.5f, 1.0f, 1.5f, 2.0f, -0.5f}) {
        TvGBoundingBox b(0, 0, v, v);
        EXPECT_FLOAT_EQ(b.Width(), v);
        EXPECT_FLOAT_EQ(b.Height(), v);
    }
    TvGBoundingBox full(0, 0, 1, 1);
    // Top is greater than bottom here; the unit box has to keep that direction and not swap the
    // edges.
    EXPECT_EQ(full.MakeAsInnerOf(Rect{100, 200, 300, 0}), (Rect{100, 200, 300, 0}));
    TvGBoundingBox beyond(1, 1, 2, 2);
    EXPECT_EQ(beyond.MakeAsInnerOf(Rect{0, 0, 100, 100}), (Rect{100, 100, 200, 200}));
}

TEST(DrawObjects, LinesRectanglesAndComposites)
{
    FakeDrawContext dc(2000, 2000);
    TvGHLine h(0.5f);
    // Positions are fractions of the rectangle: 0.5 of height 100 gives y = 50, and 0.25 of width
    // 200 gives x = 50.
    h.Draw(dc, Rect{0, 0, 200, 100});
    TvGVLine v(0.25f);
    v.Draw(dc, Rect{0, 0, 200, 100});
    ASSERT_EQ(dc.lines.size(), 2u);
    EXPECT_EQ(dc.lines[0].from, (ui::Point{0, 50}));
    EXPECT_EQ(dc.lines[0].to, (ui::Point{200, 50}));
    EXPECT_EQ(dc.lines[1].from, (ui::Point{50, 0}));
    EXPECT_EQ(dc.lines[1].to, (ui::Point{50, 100}));

    dc.ClearRecord();
    // The root covers the lower right quarter, 100 to 200 in both directions, and the child is
    // placed inside that area and not in the whole rectangle. Its four edges are recorded as
    // separate lines.
    TvCompositeGObject root(std::make_unique<TvGBoundingBox>(0.5f, 0.5f, 1.0f, 1.0f));
    auto rect = std::make_unique<TvGRectangle>();
    // The ID has to be set before the move, which leaves rect empty.
    rect->SetID(7);
    root.Add(std::move(rect));
    root.Draw(dc, Rect{0, 0, 200, 200});
    ASSERT_EQ(dc.lines.size(), 4u);
    EXPECT_EQ(dc.lines[0].from, (ui::Point{100, 100}));
    EXPECT_EQ(dc.lines[1].to, (ui::Point{200, 200}));
    EXPECT_EQ(root.GetComp(7)->GetID(), 7u);
}

TEST(DrawObjects, FontComesFromTheNearestAncestor)
{
    ui::LogFont f{50, 400, false, false, "Arial"};
    auto root = std::make_unique<TvCompositeGObject>();
    auto mid = std::make_unique<TvCompositeGObject>();
    auto text = std::make_unique<TvGText>("T");
    text->SetID(3);
    // The plain pointer is taken before ownership moves into the tree; it stays usable while root
    // lives.
    TvGText* leaf = text.get();
    mid->SetID(2);
    mid->Add(std::move(text));
    root->Add(std::move(mid));
    EXPECT_EQ(leaf->GetFont(), nullptr);
    // The font is set after the tree was built and still reaches the leaf two levels down, so it
    // is looked up through the parents when asked for. The leaf returns the same pointer, so f
    // must outlive its use.
    root->SetFont(&f);
    EXPECT_EQ(leaf->GetFont(), &f);
    EXPECT_EQ(root->GetComp(3), leaf);
}

TEST(DrawingLine, LastCopyDeletesTheObject)
{
    // The destructor reports through a pointer, so the flag is declared outside the block and
    // outlives the object.
    struct Probe : TvGObject {
        bool* gone;
        explicit Probe(bool* g) : gone(g) {}
        ~Probe() override { *gone = true; }
    };
    bool gone = false;
    {
        // The negative height is kept for drawing but reported as 200 by Size. Printed at y = 20,
        // the object reaches to 20 - 200 = -180.
        auto d = std::make_unique<Drawing>(std::make_unique<Probe>(&gone), 400, -200, Centered);
        auto copy = d->Clone();
        EXPECT_EQ(copy->Size(nullptr), (Size{400, 200}));
        d.reset();
        EXPECT_FALSE(gone);
        FakeDrawContext dc(2000, 2000);
        copy->Print(&dc, 10, 20);
        ASSERT_EQ(dc.fills.size(), 1u);
        EXPECT_EQ(dc.fills[0], (Rect{10, -180, 410, 20}).Normalized());
    }
    EXPECT_TRUE(gone);
}

TEST(BitmapLine, SharesTheBitmapAndKeepsItsSizeWhenEmpty)
{
    TvBitmap bmp;
    bmp.Create()->image = {'B', 'M', 1, 2, 3};
    {
        Bitmap line(bmp, 300, 100, Normal);
        auto copy = line.Clone();
        // The three holders are bmp, the line and its clone; after the block only bmp is left.
        EXPECT_EQ(bmp.UseCount(), 3);
        FakeDrawContext dc(2000, 2000);
        EXPECT_EQ(copy->Print(&dc, 5, 5), (Size{300, 100}));
        ASSERT_EQ(dc.bitmaps.size(), 1u);
        EXPECT_EQ(dc.bitmaps[0], (Rect{5, 5, 305, 105}));
    }
    EXPECT_EQ(bmp.UseCount(), 1);
    Bitmap missing(4711, 50, 60, Normal); // no such resource
    FakeDrawContext dc(2000, 2000);
    // A missing bitmap draws nothing but still reports its size, so the layout keeps the space.
    EXPECT_EQ(missing.Print(&dc, 0, 0), (Size{50, 60}));
    EXPECT_TRUE(dc.bitmaps.empty());
}
