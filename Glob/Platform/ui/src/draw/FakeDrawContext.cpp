/*
 * Drawing calls are recorded in lists instead of painted, and text is measured with a fixed
 * character width, so results do not depend on installed fonts. The base class hands over device
 * pixels; they are converted back to logical units before being stored, except for clip
 * rectangles, which stay in device units. Outside Text mode this double conversion can shift a
 * recorded coordinate by rounding.
 */
#include "platform/ui/FakeDrawContext.h"

#include <algorithm>

namespace ui {

namespace {

int CodePoints(std::string_view s)
{
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
    // as one character.
    return static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

FakeDrawContext::FakeDrawContext(int width, int height, int charWidth, int lineHeight)
    : width_(width), height_(height), charWidth_(charWidth), lineHeight_(lineHeight)
{
}

void FakeDrawContext::ClearRecord()
{
    texts.clear();
    lines.clear();
    fills.clear();
    bitmaps.clear();
    drawTexts.clear();
    clips.clear();
}

std::string FakeDrawContext::TextAt(int y) const
{
    std::vector<const TextOp*> row;
    for (const auto& t : texts)
        if (t.at.y == y)
            row.push_back(&t);
    // The stable sort keeps texts with the same x in the order they were drawn.
    std::stable_sort(row.begin(), row.end(),
                     [](const TextOp* a, const TextOp* b) { return a->at.x < b->at.x; });
    std::string out;
    for (const TextOp* t : row)
        out += t->text;
    return out;
}

Size FakeDrawContext::DevTextExtent(std::string_view text, const LogFont&, int pixelHeight)
{
    ++measureCalls;
    return {CodePoints(text) * charWidth_, pixelHeight};
}

void FakeDrawContext::DevTextOut(Point p, std::string_view text, const LogFont&, int pixelHeight,
                                 bool)
{
    texts.push_back({DPtoLP(p), std::string(text), DeviceToLogicalLength(pixelHeight, true)});
}

void FakeDrawContext::DevDrawText(std::string_view text, const Rect& r, unsigned, const LogFont&,
                                  int)
{
    drawTexts.emplace_back(std::string(text), DPtoLP(r));
}

void FakeDrawContext::DevLine(Point from, Point to)
{
    lines.push_back({DPtoLP(from), DPtoLP(to)});
}

void FakeDrawContext::DevFillRect(const Rect& r, Color)
{
    fills.push_back(DPtoLP(r));
}

void FakeDrawContext::DevStretchBitmap(const std::vector<uint8_t>&, const Rect& r)
{
    bitmaps.push_back(DPtoLP(r));
}

void FakeDrawContext::DevSetClip(const Rect* r)
{
    // Removing the clip is recorded too, as a rectangle of four -1 values.
    clips.push_back(r ? *r : Rect{-1, -1, -1, -1});
}

} // namespace ui
