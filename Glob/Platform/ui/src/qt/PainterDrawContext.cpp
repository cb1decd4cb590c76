/*
 * Draws text, lines, fills and images with a QPainter in device pixels, and wraps the same drawing
 * in a job that writes a PDF. Measuring and drawing text share one cached font with its metrics
 * and widths, so both follow the same numbers. Before text is drawn, the painter's font and pen
 * are compared with what is needed, since other code can use the painter too. The PDF job builds
 * writer, painter and context in that order, and End takes the context and painter down before the
 * writer goes.
 */
#include "platform/ui/PainterDrawContext.h"

#include <QFontMetrics>
#include <QImage>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPdfWriter>
#include <QPen>

#include <cmath>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace ui {

namespace {

// Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0xFF8000 gives 255, 128, 0.
// Higher bits are ignored and the colour is opaque.
QColor ColorOf(Color c)
{
    return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

// Right and bottom lie outside the Rect, while a QRect made from two points includes both. Left 10
// and right 20 therefore cover columns 10 to 19, a width of 10.
QRect QRectOf(const Rect& r)
{
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

} // namespace

PainterDrawContext::PainterDrawContext(QPainter& painter, QPaintDevice& device)
    : painter_(painter), device_(device)
{
}

int PainterDrawContext::HorzSizeMM() const { return device_.widthMM(); }
int PainterDrawContext::VertSizeMM() const { return device_.heightMM(); }
int PainterDrawContext::DeviceWidth() const { return device_.width(); }
int PainterDrawContext::DeviceHeight() const { return device_.height(); }
int PainterDrawContext::DpiX() const { return device_.logicalDpiX(); }
int PainterDrawContext::DpiY() const { return device_.logicalDpiY(); }

bool PainterDrawContext::NewPage()
{
    // A device without pages gives false, as does a failed page change.
    auto* paged = dynamic_cast<QPagedPaintDevice*>(&device_);
    return paged && paged->newPage();
}

// At 96 dpi this is 13.33, rounded to 13; at 600 dpi it is 83.33, rounded to 83.
int PainterDrawContext::DevDefaultFontHeight() const
{
    // 10 points.
    return std::max(1, static_cast<int>(std::lround(10.0 * device_.logicalDpiY() / 72.0)));
}

QFont PainterDrawContext::MakeFont(const LogFont& font, int pixelHeight) const
{
    QFont f(font.faceName.empty() ? QString("Arial") : QString::fromStdString(font.faceName));
    // Qt accepts only pixel sizes above zero.
    f.setPixelSize(std::max(1, pixelHeight));
    // The weight is cut down to a multiple of ten, then held in Qt's usual range: 455 becomes 450,
    // and 0 becomes 100.
    f.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight / 10 * 10, 100, 900)));
    f.setItalic(font.italic);
    f.setUnderline(font.underline);
    return f;
}

// Holds a single font. Asking for another font or height destroys the old entry with its widths,
// so a returned reference lasts only until such a call.
PainterDrawContext::DeviceFont& PainterDrawContext::FontFor(const LogFont& font, int pixelHeight)
{
    if (!font_ || font_->pixelHeight != pixelHeight || !(font_->font == font)) {
        auto made = std::make_unique<DeviceFont>();
        made->font = font;
        made->pixelHeight = pixelHeight;
        made->qfont = MakeFont(font, pixelHeight);
        // Metrics are tied to the device, so that widths match what is drawn there and not on the
        // screen.
        made->metrics = QFontMetrics(made->qfont, &device_);
        font_ = std::move(made);
    }
    return *font_;
}

void PainterDrawContext::UseOnPainter(const DeviceFont& font)
{
    // Compared, not remembered: who holds the painter may have changed it.
    if (painter_.font() != font.qfont)
        painter_.setFont(font.qfont);
    if (painter_.pen() != QPen(Qt::black))
        painter_.setPen(Qt::black);
}

Size PainterDrawContext::DevTextExtent(std::string_view text, const LogFont& font, int pixelHeight)
{
    DeviceFont& f = FontFor(font, pixelHeight);
    // Empty text still has the height of a line.
    if (text.empty())
        return {0, f.metrics.height()};
    auto known = f.widths.find(text);
    if (known != f.widths.end())
        return {known->second, f.metrics.height()};
    const int width = f.metrics.horizontalAdvance(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // A full cache is emptied as a whole, which bounds its memory without tracking which texts are
    // in use.
    if (f.widths.size() >= DeviceFont::kMaxWidths)
        f.widths.clear();
    f.widths.emplace(text, width);
    return {width, f.metrics.height()};
}

int PainterDrawContext::DevAverageCharWidth(const LogFont& font, int pixelHeight)
{
    return std::max(1, FontFor(font, pixelHeight).metrics.averageCharWidth());
}

void PainterDrawContext::DevTextOut(Point p, std::string_view text, const LogFont& font,
                                    int pixelHeight, bool transparent)
{
    // The background must be filled before the text, or it would cover it.
    if (!transparent) {
        const Size extent = PainterDrawContext::DevTextExtent(text, font, pixelHeight);
        painter_.fillRect(QRect(p.x, p.y, extent.cx, extent.cy), Qt::white);
    }
    const DeviceFont& f = FontFor(font, pixelHeight);
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    UseOnPainter(f);
    // The point given is the top left of the text, but drawText wants the baseline, hence the
    // ascent.
    painter_.drawText(QPoint(p.x, p.y + f.metrics.ascent()), s);
}

void PainterDrawContext::DevDrawText(std::string_view text, const Rect& r, unsigned format,
                                     const LogFont& font, int pixelHeight)
{
    UseOnPainter(FontFor(font, pixelHeight));
    // Centring wins when both DT_CENTER and DT_RIGHT are set; DT_VCENTER likewise wins over
    // DT_BOTTOM.
    int flags = (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight
                                                                               : Qt::AlignLeft;
    flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom
                                                                             : Qt::AlignTop;
    if (!(format & DT_SINGLELINE))
        flags |= Qt::TextWordWrap;
    painter_.drawText(QRectOf(r), flags,
                      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void PainterDrawContext::DevLine(Point from, Point to)
{
    painter_.setPen(Qt::black);
    painter_.drawLine(from.x, from.y, to.x, to.y);
}

void PainterDrawContext::DevFillRect(const Rect& r, Color color)
{
    painter_.fillRect(QRectOf(r), ColorOf(color));
}

void PainterDrawContext::DevStretchBitmap(const std::vector<uint8_t>& image, const Rect& r)
{
    QImage img;
    // Qt detects the image format from the data; what it cannot decode draws nothing.
    if (!img.loadFromData(image.data(), static_cast<int>(image.size())))
        return;
    painter_.drawImage(QRectOf(r), img);
}

void PainterDrawContext::DevSetClip(const Rect* r)
{
    if (r)
        painter_.setClipRect(QRectOf(*r));
    else
        painter_.setClipping(false);
}

// The settings hold for the whole process, so call_once applies them a single time, even with jobs
// starting on several threads.
void KeepPdfPageBuffers()
{
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        // Blocks up to 32 MB (the most glibc allows) from the heap, and the
        // heap not trimmed below 64 MB of free space.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    });
#endif
}

// The comma expression sets up the allocator before the writer exists.
PdfPrintJob::PdfPrintJob(const std::string& path, double widthMM, double heightMM, int dpi)
    : writer_((KeepPdfPageBuffers(), std::make_unique<QPdfWriter>(QString::fromStdString(path))))
{
    writer_->setResolution(dpi);
    writer_->setPageSize(QPageSize(QSizeF(widthMM, heightMM), QPageSize::Millimeter));
    writer_->setPageMargins(QMarginsF(0, 0, 0, 0));
    painter_ = std::make_unique<QPainter>();
    // A context exists only if painting could begin, so a null dc_ marks a job that failed to
    // start.
    if (painter_->begin(writer_.get()))
        dc_ = std::make_unique<PainterDrawContext>(*painter_, *writer_);
}

PdfPrintJob::~PdfPrintJob()
{
    End();
}

bool PdfPrintJob::End()
{
    if (!painter_ || !painter_->isActive())
        return dc_ != nullptr;
    // The context refers to the painter, so it goes before painting ends.
    dc_.reset();
    return painter_->end();
}

} // namespace ui
