#pragma once
// A list of images of one size, as tree controls show them: cut from bitmap
// strips (image i is the i-th slice of the strip's width), where the strip's
// mask colour becomes transparent.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>

#include <vector>

namespace ui {

class ImageList {
public:
    ImageList(int cx, int cy) : size_(cx, cy) {}

    QSize ImageSize() const { return size_; }
    int GetImageCount() const { return static_cast<int>(images_.size()); }

    // Appends the strip's images, left to right, as many as whole ones fit
    // its width; pixels of `mask` become transparent. The index of the first
    // new image; -1 (nothing added) for a strip narrower than one image.
    int Add(const QImage& strip, QColor mask);
    // The strip of bitmap resource `bitmapId` from the resource chain; -1 when
    // there is none or its bytes are not an image.
    int Add(unsigned bitmapId, QColor mask);

    // Image i; a null pixmap when there is none.
    QPixmap GetImage(int i) const;

private:
    QSize size_;
    std::vector<QPixmap> images_;
};

} // namespace ui
