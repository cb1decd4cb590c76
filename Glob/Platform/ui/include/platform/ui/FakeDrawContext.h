#pragma once
// A draw context with fixed metrics for tests: every character is
// `charWidth` device units wide, a line is as high as the selected font (or
// `lineHeight` with the default font); 254 dpi, so 0.1 mm is one unit. It
// records what is drawn, in logical units.
#include "platform/ui/DrawContext.h"

namespace ui {

class FakeDrawContext : public DrawContext {
public:
    struct TextOp {
        Point at; // logical
        std::string text;
        int height; // logical
    };
    struct LineOp {
        Point from, to; // logical
    };

    FakeDrawContext(int width, int height, int charWidth = 10, int lineHeight = 40);

    int HorzSizeMM() const override { return width_ / 10; }
    int VertSizeMM() const override { return height_ / 10; }

    std::vector<TextOp> texts;
    std::vector<LineOp> lines;
    std::vector<Rect> fills;   // logical
    std::vector<Rect> bitmaps; // logical
    std::vector<std::pair<std::string, Rect>> drawTexts;
    std::vector<Rect> clips; // device units, set in order
    int measureCalls = 0;

    void ClearRecord();
    // All recorded text at that logical y, joined in x order.
    std::string TextAt(int y) const;

protected:
    int DeviceWidth() const override { return width_; }
    int DeviceHeight() const override { return height_; }
    int DpiX() const override { return 254; }
    int DpiY() const override { return 254; }
    Size DevTextExtent(std::string_view text, const LogFont& font, int pixelHeight) override;
    int DevAverageCharWidth(const LogFont&, int) override { return charWidth_; }
    void DevTextOut(Point p, std::string_view text, const LogFont& font, int pixelHeight,
                    bool transparent) override;
    void DevDrawText(std::string_view text, const Rect& r, unsigned format, const LogFont& font,
                     int pixelHeight) override;
    void DevLine(Point from, Point to) override;
    void DevFillRect(const Rect& r, Color color) override;
    void DevStretchBitmap(const std::vector<uint8_t>& image, const Rect& r) override;
    void DevSetClip(const Rect* r) override;
    int DevDefaultFontHeight() const override { return lineHeight_; }

private:
    int width_, height_, charWidth_, lineHeight_;
};

} // namespace ui
