/*
 * Drawing calls take logical coordinates and are passed on to the Dev functions in device pixels.
 * In Text mode both are the same; otherwise 254 logical units make one inch and y grows upwards,
 * so mapping a point flips its y. Text is measured in pixels and the result converted back, so
 * that layout such as tab expansion stays in logical units throughout. The selected font, the pen
 * position and the transparency flag are kept between calls and used by the drawing calls that
 * follow.
 */
#include "platform/ui/DrawContext.h"

#include <algorithm>
#include <cstdlib>

namespace ui {

namespace {

// a * b / c rounded half away from zero.
int MulDiv(int a, int b, int c)
{
    // The product needs 64 bits, and rounding works on its absolute value because integer division
    // cuts towards zero: -5 * 1 / 2 gives (5 + 1) / 2 = 3, then -3. The divisor must be positive.
    long long p = static_cast<long long>(a) * b;
    long long q = (std::llabs(p) + c / 2) / c;
    return static_cast<int>(p < 0 ? -q : q);
}

} // namespace

Rect Rect::Normalized() const
{
    return {std::min(left, right), std::min(top, bottom), std::max(left, right),
            std::max(top, bottom)};
}

Rect Intersect(const Rect& a, const Rect& b)
{
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Rectangles that do not meet leave crossed edges in r; the default Rect is given instead.
    return r.IsEmpty() ? Rect{} : r;
}

int DrawContext::LogicalToDeviceLength(int v, bool vertical) const
{
    if (mode_ == MapMode::Text)
        return v;
    // At 96 dpi, 100 units become 9600 / 254, rounded to 38 pixels.
    return MulDiv(v, vertical ? DpiY() : DpiX(), 254);
}

int DrawContext::DeviceToLogicalLength(int v, bool vertical) const
{
    if (mode_ == MapMode::Text)
        return v;
    // Rounding makes the round trip inexact: the 38 pixels that 100 units gave at 96 dpi come back
    // as 101.
    return MulDiv(v, 254, vertical ? DpiY() : DpiX());
}

Point DrawContext::LPtoDP(Point p) const
{
    if (mode_ == MapMode::Text)
        return p;
    return {LogicalToDeviceLength(p.x, false), -LogicalToDeviceLength(p.y, true)};
}

Point DrawContext::DPtoLP(Point p) const
{
    if (mode_ == MapMode::Text)
        return p;
    return {DeviceToLogicalLength(p.x, false), -DeviceToLogicalLength(p.y, true)};
}

Rect DrawContext::LPtoDP(const Rect& r) const
{
    // The corners are mapped one by one, so outside Text mode the flip of y can exchange top and
    // bottom. Callers that need ordered edges call Normalized on the result.
    Point a = LPtoDP(Point{r.left, r.top});
    Point b = LPtoDP(Point{r.right, r.bottom});
    return {a.x, a.y, b.x, b.y};
}

Rect DrawContext::DPtoLP(const Rect& r) const
{
    Point a = DPtoLP(Point{r.left, r.top});
    Point b = DPtoLP(Point{r.right, r.bottom});
    return {a.x, a.y, b.x, b.y};
}

LogFont DrawContext::SelectFont(const LogFont& font)
{
    LogFont previous = font_;
    font_ = font;
    return previous;
}

int DrawContext::FontPixelHeight() const
{
    if (font_.height == 0)
        return DevDefaultFontHeight();
    // The sign of the height has no effect here, and a tiny font still gets one pixel.
    return std::max(1, LogicalToDeviceLength(std::abs(font_.height), true));
}

Size DrawContext::GetTextExtent(std::string_view text)
{
    Size s = DevTextExtent(text, font_, FontPixelHeight());
    return {DeviceToLogicalLength(s.cx, false), DeviceToLogicalLength(s.cy, true)};
}

int DrawContext::AverageCharWidth()
{
    return DeviceToLogicalLength(DevAverageCharWidth(font_, FontPixelHeight()), false);
}

Size DrawContext::Tabbed(int x, int y, std::string_view text, std::span<const int> stops,
                         int tabOrigin, bool draw)
{
    // Without usable stops, tabs advance to multiples of eight average characters. A single
    // positive stop is not a position but replaces this interval.
    int interval = 8 * AverageCharWidth();
    if (stops.size() == 1) {
        if (stops[0] > 0)
            interval = stops[0];
        stops = {};
    }
    // Measuring empty text gives the line height even when the text holds nothing but tabs.
    int height = GetTextExtent(std::string_view()).cy;
    int cur = x;
    size_t start = 0;
    for (;;) {
        size_t tab = text.find('\t', start);
        std::string_view seg = text.substr(start, tab == std::string_view::npos ? text.npos : tab - start);
        if (!seg.empty()) {
            Size s = GetTextExtent(seg);
            if (draw)
                TextOut(cur, y, seg);
            cur += s.cx;
            height = std::max(height, s.cy);
        }
        if (tab == std::string_view::npos)
            break;
        bool placed = false;
        for (int stop : stops) {
            // A stop must lie strictly to the right, so text ending exactly on one moves to the
            // next. Stops are tried in the order given.
            if (tabOrigin + stop > cur) {
                cur = tabOrigin + stop;
                placed = true;
                break;
            }
        }
        // Past the last stop the interval counts from tabOrigin: with origin 0 and interval 40,
        // both 40 and 45 move to 80.
        if (!placed && interval > 0)
            cur = tabOrigin + ((cur - tabOrigin) / interval + 1) * interval;
        start = tab + 1;
    }
    return {cur - x, height};
}

Size DrawContext::GetTabbedTextExtent(std::string_view text, std::span<const int> stops)
{
    return Tabbed(0, 0, text, stops, 0, false);
}

Size DrawContext::TabbedTextOut(int x, int y, std::string_view text, std::span<const int> stops,
                                int tabOrigin)
{
    return Tabbed(x, y, text, stops, tabOrigin, true);
}

void DrawContext::TextOut(int x, int y, std::string_view text)
{
    DevTextOut(LPtoDP(Point{x, y}), text, font_, FontPixelHeight(), transparent_);
}

void DrawContext::DrawText(std::string_view text, const Rect& r, unsigned format)
{
    DevDrawText(text, LPtoDP(r).Normalized(), format, font_, FontPixelHeight());
}

void DrawContext::LineTo(int x, int y)
{
    DevLine(LPtoDP(pen_), LPtoDP(Point{x, y}));
    pen_ = {x, y};
}

void DrawContext::FillSolidRect(const Rect& r, Color color)
{
    DevFillRect(LPtoDP(r).Normalized(), color);
}

void DrawContext::StretchBitmap(const std::vector<uint8_t>& image, const Rect& r)
{
    DevStretchBitmap(image, LPtoDP(r).Normalized());
}

void DrawContext::SetClipRect(const Rect& r)
{
    Rect d = LPtoDP(r).Normalized();
    // The pointer is to a local, so an implementation that keeps the rectangle must copy it. Null,
    // as in ResetClip, means no clipping.
    DevSetClip(&d);
}

void DrawContext::ResetClip()
{
    DevSetClip(nullptr);
}

} // namespace ui
