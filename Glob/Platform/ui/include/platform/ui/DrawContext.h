#pragma once
// A device context for printing and drawing, in logical units of its mapping
// mode. The base class does the mapping, fonts and tabbed text; a backend
// (QPainter, or the fixed-metrics fake of the tests) draws in device units.
// No Qt here.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    int cx = 0, cy = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    // With left <= right and top <= bottom.
    Rect Normalized() const;
    bool IsEmpty() const { return left >= right || top >= bottom; }
    bool operator==(const Rect&) const = default;
};
// The intersection of two normalized rectangles; empty (all 0) when they do not meet.
Rect Intersect(const Rect& a, const Rect& b);

// A font; `height` is the character height in logical units (0: the
// device's default height).
struct LogFont {
    int height = 0;
    int weight = 400;
    bool italic = false;
    bool underline = false;
    std::string faceName;
    bool operator==(const LogFont&) const = default;
};

using Color = uint32_t; // 0xRRGGBB
inline constexpr Color kWhite = 0xFFFFFF;

// Formats of DrawText.
inline constexpr unsigned DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4,
                          DT_BOTTOM = 0x8, DT_SINGLELINE = 0x20;

enum class MapMode {
    Text,     // one unit per device pixel, y down
    LoMetric, // 0.1 mm, y up
};

class DrawContext {
public:
    virtual ~DrawContext() = default;

    void SetMapMode(MapMode mode) { mode_ = mode; }
    MapMode GetMapMode() const { return mode_; }
    Point LPtoDP(Point p) const;
    Point DPtoLP(Point p) const;
    Rect LPtoDP(const Rect& r) const; // corner by corner
    Rect DPtoLP(const Rect& r) const;
    int LogicalToDeviceLength(int v, bool vertical) const;
    int DeviceToLogicalLength(int v, bool vertical) const;

    // The printable area in device units and the page's size in millimetres.
    int HorzRes() const { return DeviceWidth(); }
    int VertRes() const { return DeviceHeight(); }
    virtual int HorzSizeMM() const = 0;
    virtual int VertSizeMM() const = 0;

    // Selects a font and gives the one selected before.
    LogFont SelectFont(const LogFont& font);
    const LogFont& CurrentFont() const { return font_; }
    void SetBkModeTransparent(bool transparent) { transparent_ = transparent; }
    bool IsBkModeTransparent() const { return transparent_; }

    Size GetTextExtent(std::string_view text);
    int AverageCharWidth();
    // Tab stops are positions from the tab origin; one stop is a repeating
    // interval; without stops tabs go to multiples of eight average
    // character widths.
    Size GetTabbedTextExtent(std::string_view text, std::span<const int> stops);
    Size TabbedTextOut(int x, int y, std::string_view text, std::span<const int> stops,
                       int tabOrigin);
    void TextOut(int x, int y, std::string_view text);
    void DrawText(std::string_view text, const Rect& r, unsigned format);
    void MoveTo(int x, int y) { pen_ = {x, y}; }
    void LineTo(int x, int y);
    void FillSolidRect(const Rect& r, Color color);
    // Draws an encoded image (BMP, PNG ...) stretched into the rectangle.
    void StretchBitmap(const std::vector<uint8_t>& image, const Rect& r);
    // Clipping to a rectangle, until ResetClip.
    void SetClipRect(const Rect& r);
    void ResetClip();

protected:
    virtual int DeviceWidth() const = 0;
    virtual int DeviceHeight() const = 0;
    virtual int DpiX() const = 0;
    virtual int DpiY() const = 0;
    // Device-unit operations; `pixelHeight` is the font height in pixels.
    virtual Size DevTextExtent(std::string_view text, const LogFont& font, int pixelHeight) = 0;
    virtual int DevAverageCharWidth(const LogFont& font, int pixelHeight) = 0;
    virtual void DevTextOut(Point p, std::string_view text, const LogFont& font, int pixelHeight,
                            bool transparent) = 0;
    virtual void DevDrawText(std::string_view text, const Rect& r, unsigned format,
                             const LogFont& font, int pixelHeight) = 0;
    virtual void DevLine(Point from, Point to) = 0;
    virtual void DevFillRect(const Rect& r, Color color) = 0;
    virtual void DevStretchBitmap(const std::vector<uint8_t>& image, const Rect& r) = 0;
    virtual void DevSetClip(const Rect* r) = 0; // null: no clipping
    // The height of the default font in pixels.
    virtual int DevDefaultFontHeight() const = 0;

private:
    int FontPixelHeight() const;
    Size Tabbed(int x, int y, std::string_view text, std::span<const int> stops, int tabOrigin,
                bool draw);

    MapMode mode_ = MapMode::Text;
    LogFont font_;
    bool transparent_ = false;
    Point pen_;
};

// Selects a font for the lifetime of the object.
class FontSelection {
public:
    FontSelection(DrawContext& dc, const LogFont& font) : dc_(dc), previous_(dc.SelectFont(font)) {}
    ~FontSelection() { dc_.SelectFont(previous_); }
    FontSelection(const FontSelection&) = delete;
    FontSelection& operator=(const FontSelection&) = delete;

private:
    DrawContext& dc_;
    LogFont previous_;
};

} // namespace ui
