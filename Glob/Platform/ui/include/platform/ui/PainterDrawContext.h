#pragma once
// The draw context on a QPainter: a printer, a PDF file or an image.
#include "platform/ui/DrawContext.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

class QPagedPaintDevice;
class QPdfWriter;

namespace ui {

class PainterDrawContext : public DrawContext {
public:
    // Paints on `device` through `painter` (begun on it).
    PainterDrawContext(QPainter& painter, QPaintDevice& device);

    int HorzSizeMM() const override;
    int VertSizeMM() const override;
    // Ends the page on a paged device and starts the next one.
    bool NewPage();

protected:
    int DeviceWidth() const override;
    int DeviceHeight() const override;
    int DpiX() const override;
    int DpiY() const override;
    Size DevTextExtent(std::string_view text, const LogFont& font, int pixelHeight) override;
    int DevAverageCharWidth(const LogFont& font, int pixelHeight) override;
    void DevTextOut(Point p, std::string_view text, const LogFont& font, int pixelHeight,
                    bool transparent) override;
    void DevDrawText(std::string_view text, const Rect& r, unsigned format, const LogFont& font,
                     int pixelHeight) override;
    void DevLine(Point from, Point to) override;
    void DevFillRect(const Rect& r, Color color) override;
    void DevStretchBitmap(const std::vector<uint8_t>& image, const Rect& r) override;
    void DevSetClip(const Rect* r) override;
    int DevDefaultFontHeight() const override;

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    // The font and its metrics on the device, made once per font asked for
    // in a row, and the widths of the texts measured in it: a printed line
    // is measured for its page, its tab stops and its output, and shaping
    // it is the dearest part of that.
    struct DeviceFont {
        static constexpr size_t kMaxWidths = 1 << 16;
        LogFont font;
        int pixelHeight = 0;
        QFont qfont;
        QFontMetrics metrics{QFont()};
        std::unordered_map<std::string, int, TextHash, std::equal_to<>> widths;
    };
    QFont MakeFont(const LogFont& font, int pixelHeight) const;
    DeviceFont& FontFor(const LogFont& font, int pixelHeight);
    // Sets the font and the black pen on the painter where they differ.
    void UseOnPainter(const DeviceFont& font);

    QPainter& painter_;
    QPaintDevice& device_;
    std::unique_ptr<DeviceFont> font_;
};

// Qt's PDF engine (QPdfWriter, and the printers, which print through it)
// takes two 16 MB buffers for every page it finishes; the C library would
// hand them back to the kernel after each page and fault them in again for
// the next. Keeps blocks of that size on the heap for the life of the
// process instead. Once per process; PdfPrintJob does it itself.
void KeepPdfPageBuffers();

// A PDF file as a print job: A4 (or the given size in mm), no margins.
class PdfPrintJob {
public:
    explicit PdfPrintJob(const std::string& path, double widthMM = 210, double heightMM = 297,
                         int dpi = 600);
    ~PdfPrintJob();
    PdfPrintJob(const PdfPrintJob&) = delete;
    PdfPrintJob& operator=(const PdfPrintJob&) = delete;

    bool IsOpen() const { return dc_ != nullptr; }
    DrawContext& Dc() { return *dc_; }
    bool NewPage() { return dc_->NewPage(); }
    // Finishes the file; false when it could not be written.
    bool End();

private:
    std::unique_ptr<QPdfWriter> writer_;
    std::unique_ptr<QPainter> painter_;
    std::unique_ptr<PainterDrawContext> dc_;
};

} // namespace ui
