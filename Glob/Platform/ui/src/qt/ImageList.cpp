/*
 * Cuts bitmap strips into images of one size, makes the mask colour transparent and hands the
 * images out by index. The overload for a resource id loads the bitmap and passes it on to the
 * strip overload, which appends to images_. Both return the index of the first new image, or -1 on
 * failure.
 */
#include "platform/ui/ImageList.h"

#include "platform/res/ResourceChain.h"

#include <algorithm>

namespace ui {

int ImageList::Add(const QImage& strip, QColor mask)
{
    if (size_.width() <= 0 || size_.height() <= 0 || strip.width() < size_.width())
        return -1;
    QImage argb = strip.convertToFormat(QImage::Format_ARGB32);
    // Alpha is left out of the comparison, so only the colour decides.
    const QRgb key = mask.rgb() & RGB_MASK;
    for (int y = 0; y < argb.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if ((line[x] & RGB_MASK) == key)
                line[x] = 0;
    }
    const int first = GetImageCount();
    // Takes whole slices only: a strip 50 wide gives three 16-pixel images and its last 2 columns
    // are dropped. Rows that a low strip lacks stay transparent.
    for (int x = 0; x + size_.width() <= argb.width(); x += size_.width()) {
        QImage slice(size_, QImage::Format_ARGB32);
        slice.fill(Qt::transparent);
        const int rows = std::min(size_.height(), argb.height());
        for (int y = 0; y < rows; ++y)
            std::copy_n(reinterpret_cast<const QRgb*>(argb.constScanLine(y)) + x, size_.width(),
                        reinterpret_cast<QRgb*>(slice.scanLine(y)));
        images_.push_back(QPixmap::fromImage(slice));
    }
    return first;
}

int ImageList::Add(unsigned bitmapId, QColor mask)
{
    auto bitmap = res::ResourceChain::Instance().FindBitmap(bitmapId);
    if (!bitmap)
        return -1;
    QImage strip;
    if (!strip.loadFromData(bitmap->bytes.data(), static_cast<int>(bitmap->bytes.size())))
        return -1;
    return Add(strip, mask);
}

QPixmap ImageList::GetImage(int i) const
{
    return i >= 0 && i < GetImageCount() ? images_[static_cast<size_t>(i)] : QPixmap();
}

} // namespace ui
