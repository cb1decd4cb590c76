/*
 * Checks coordinate mapping, tab expansion and font height on a fake context that records text
 * output, so expected values follow from the dimensions passed to its constructor.
 */
#include "platform/ui/FakeDrawContext.h"

#include <gtest/gtest.h>

using namespace ui;

TEST(DrawContext, LoMetricMapsYUpAndBack)
{
    FakeDrawContext dc(2100, 2970); // 254 dpi: one device unit is 0.1 mm
    dc.SetMapMode(MapMode::LoMetric);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(dc.LPtoDP(Point{200, -100}), (Point{200, 100}));
    EXPECT_EQ(dc.DPtoLP(Rect{0, 0, 2100, 2970}), (Rect{0, 0, 2100, -2970}));
    dc.TextOut(200, -100, "x");
    // Stops the test before an empty list is indexed.
    ASSERT_EQ(dc.texts.size(), 1u);
    EXPECT_EQ(dc.texts[0].at, (Point{200, -100}));
}

TEST(DrawContext, TabbedTextFollowsTheStops)
{
    FakeDrawContext dc(1000, 1000, 10, 40);
    const int two[] = {100, 300};
    const int one[] = {70};
    struct Case {
        const char* text;
        std::span<const int> stops;
        int cx;
    } cases[] = {
        {"abc", {}, 30},
        {"ab\tc", two, 110},      // tab to 100
        {"ab\tc\td", two, 310},   // then to 300
        {"ab\tc\td\te", two, 330}, // past the stops: multiples of 8 * 10
        {"a\tb\tc", one, 150},     // one stop is an interval
        {"\tx", {}, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dc.GetTabbedTextExtent(c.text, c.stops), (Size{c.cx, 40}));
    }
    // Stops count from the origin 50, so "c" lands at 50 + 100 = 150, while the returned width 110
    // excludes that origin.
    Size s = dc.TabbedTextOut(50, 7, "ab\tc", two, 50);
    EXPECT_EQ(s, (Size{110, 40}));
    ASSERT_EQ(dc.texts.size(), 2u);
    EXPECT_EQ(dc.texts[1].at, (Point{150, 7}));
}

TEST(DrawContext, FontHeightInLogicalUnits)
{
    FakeDrawContext dc(1000, 1000, 10, 40);
    dc.SetMapMode(MapMode::LoMetric);
    {
        // The inner block ends the selection, bringing back height 40 below.
        FontSelection f(dc, LogFont{60, 400, false, false, "Arial"});
        EXPECT_EQ(dc.GetTextExtent("ab").cy, 60);
    }
    EXPECT_EQ(dc.GetTextExtent("ab").cy, 40);
}
