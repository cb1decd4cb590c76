#pragma once
// A bitmap from the resources together with its own palette: the colour
// table of a picture of up to 256 colours, so that a caller can show the
// picture in its own colours.
#include <QImage>
#include <QRgb>

#include <memory>
#include <vector>

// The palette of a loaded bitmap; it holds no colours for a picture of more
// than 8 bits per pixel.
class TvPalette {
public:
    explicit TvPalette(std::vector<QRgb> colours) : colours_(std::move(colours)) {}
    bool HasPalette() const { return !colours_.empty(); }
    const std::vector<QRgb>& Colours() const { return colours_; }

private:
    std::vector<QRgb> colours_;
};

class TvDIBitmap {
public:
    // Loads bitmap resource `id` through the resource chain; false, with the
    // bitmap and palette left as they were, when it is missing or is no
    // image.
    bool LoadPaletteBitmap(unsigned id);
    // Null before a successful load.
    const TvPalette* GetPalette() const { return palette_.get(); }
    // The picture; a null image before a successful load.
    const QImage& Image() const { return image_; }

private:
    // 2 to the power of the bits per pixel entries from the colour table, or
    // none above 8 bits per pixel.
    static std::vector<QRgb> CreateDIBPalette(const std::vector<uint8_t>& file, const QImage& image);

    std::unique_ptr<TvPalette> palette_;
    QImage image_;
};
