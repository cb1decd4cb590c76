/*
 * Loads a bitmap resource as an image plus its palette, taking the palette of a BMP straight from
 * the file bytes. Both members are replaced only after decoding has succeeded, so a failed load
 * keeps the previous ones.
 */
#include "Tamro32/ui/TvDIBitmap.h"

#include "platform/res/ResourceChain.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Reads n bytes, at most four, lowest first: 36 04 00 00 in hex gives 0x436. The caller makes sure
// they lie within b.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v |= uint32_t{b[at + i]} << (8 * i);
    return v;
}

constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;
constexpr uint32_t kCoreHeader = 12; // its colour entries have three bytes, not four

} // namespace

std::vector<QRgb> TvDIBitmap::CreateDIBPalette(const std::vector<uint8_t>& file, const QImage& image)
{
    const bool bmp = file.size() >= kFileHeader + kInfoHeader && file[0] == 'B' && file[1] == 'M';
    if (!bmp) {
        const QList<QRgb> table = image.colorTable(); // another format: as its decoder read it
        return std::vector<QRgb>(table.begin(), table.end());
    }
    const uint32_t headerSize = Le(file, kFileHeader, 4);
    const bool core = headerSize == kCoreHeader;
    // The bit count follows 16-bit sizes in the core header and 32-bit sizes in the info header,
    // hence offset 10 or 14.
    const uint32_t bits = Le(file, kFileHeader + (core ? 10 : 14), 2);
    if (bits == 0 || bits > 8)
        return {};
    // The table ends where the pixel bits start; entries past it stay black.
    const size_t table = kFileHeader + headerSize;
    const size_t offBits = Le(file, 10, 4);
    // An offset before the table or past the file is ignored, and the file's end is the limit.
    // With a table at 54 and pixels at 118, four-byte entries fill 16 colours; an 8-bit image
    // leaves the other 240 black.
    const size_t end = offBits > table && offBits <= file.size() ? offBits : file.size();
    const size_t entrySize = core ? 3 : 4;
    std::vector<QRgb> colours(size_t{1} << bits, qRgb(0, 0, 0));
    for (size_t i = 0; i < colours.size() && table + (i + 1) * entrySize <= end; ++i) {
        const size_t at = table + i * entrySize;
        // The file stores blue, green, red.
        colours[i] = qRgb(file[at + 2], file[at + 1], file[at]);
    }
    return colours;
}

bool TvDIBitmap::LoadPaletteBitmap(unsigned id)
{
    auto bitmap = res::ResourceChain::Instance().FindBitmap(id);
    if (!bitmap)
        return false;
    QImage image;
    if (!image.loadFromData(bitmap->bytes.data(), static_cast<int>(bitmap->bytes.size())))
        return false;
    palette_ = std::make_unique<TvPalette>(CreateDIBPalette(bitmap->bytes, image));
    image_ = std::move(image);
    return true;
}
