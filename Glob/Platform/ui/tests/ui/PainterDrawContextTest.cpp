// The QPainter draw context on an image: text is measured and drawn in the
// font selected at the time, however often the font changes.
#include "platform/ui/PainterDrawContext.h"

#include "platform/ui/QtTestApp.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Height of the dark pixels between columns [x0, x1) of the image; 0 when
// there are none.
int InkHeight(const QImage& image, int x0, int x1)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = x0; x < x1; ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
    return top < 0 ? 0 : bottom - top + 1;
}

ui::LogFont Font(int height)
{
    return ui::LogFont{height, 400, false, false, "Arial"};
}

// An image filled with `background`, a painter on it and the draw context;
// End() before the image is looked at.
struct Canvas {
    Canvas(int width, int height, Qt::GlobalColor background, bool transparent)
        : image(Filled(width, height, background)), painter(&image), dc(painter, image)
    {
        dc.SetBkModeTransparent(transparent);
    }
    void End() { painter.end(); }
    static QImage Filled(int width, int height, Qt::GlobalColor background)
    {
        QImage filled(width, height, QImage::Format_RGB32);
        filled.fill(background);
        return filled;
    }

    QImage image;
    QPainter painter;
    ui::PainterDrawContext dc;
};

} // namespace

TEST(PainterDrawContext, TextIsDrawnAndMeasuredInTheFontSelectedAtTheTime)
{
    uitest::App();
    Canvas canvas(480, 120, Qt::white, true);
    ui::PainterDrawContext& dc = canvas.dc;
    const QImage& image = canvas.image;

    dc.SelectFont(Font(20));
    const ui::Size small = dc.GetTextExtent("HHHH");
    dc.TextOut(10, 10, "H");
    dc.SelectFont(Font(60));
    const ui::Size large = dc.GetTextExtent("HHHH");
    dc.TextOut(130, 10, "H");
    // Who holds the painter may change its font between two calls.
    canvas.painter.setFont(QFont("Arial", 4));
    dc.TextOut(250, 10, "H");
    dc.SelectFont(Font(20));
    const ui::Size smallAgain = dc.GetTextExtent("HHHH");
    dc.TextOut(370, 10, "H");
    canvas.End();

    EXPECT_GT(large.cx, 2 * small.cx);
    EXPECT_GT(large.cy, 2 * small.cy);
    EXPECT_EQ(smallAgain, small);
    const int inkSmall = InkHeight(image, 0, 120), inkLarge = InkHeight(image, 120, 240);
    ASSERT_GT(inkSmall, 5);
    EXPECT_GT(inkLarge, 2 * inkSmall);
    EXPECT_EQ(InkHeight(image, 240, 360), inkLarge);
    EXPECT_EQ(InkHeight(image, 360, 480), inkSmall);
}

TEST(PainterDrawContext, OpaqueTextFillsItsExtentWithWhite)
{
    uitest::App();
    Canvas canvas(200, 100, Qt::gray, false);
    ui::PainterDrawContext& dc = canvas.dc;
    const QImage& image = canvas.image;
    dc.SelectFont(Font(40));
    const ui::Size extent = dc.GetTextExtent("H");
    dc.TextOut(10, 10, "H");
    canvas.End();

    ASSERT_GT(extent.cx, 5);
    ASSERT_LT(extent.cx + 12, image.width());
    // The last row lies below the letter, in the filled box.
    EXPECT_EQ(image.pixel(10, 10 + extent.cy - 1), QColor(Qt::white).rgb());
    EXPECT_EQ(image.pixel(10 + extent.cx - 1, 10 + extent.cy - 1), QColor(Qt::white).rgb());
    EXPECT_EQ(image.pixel(10 + extent.cx + 1, 10 + extent.cy - 1), QColor(Qt::gray).rgb());
    EXPECT_EQ(image.pixel(10, 10 + extent.cy + 1), QColor(Qt::gray).rgb());
}
