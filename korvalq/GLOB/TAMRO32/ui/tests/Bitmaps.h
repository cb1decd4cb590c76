#pragma once
// BMP files built in memory, and a module that holds them as bitmap
// resources in the resource chain.
#include "platform/res/ResourceBlob.h"
#include "platform/res/ResourceChain.h"

#include <QRgb>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tamrotest {

// A bottom-up BMP with an info header; `table` is its colour table (none
// above 8 bits per pixel, where pixels are written as 24-bit colours).
// `pixel` gives a table index, or a colour for 24 bits.
inline std::vector<uint8_t> Bmp(int width, int height, int bits, const std::vector<QRgb>& table,
                                const std::function<uint32_t(int, int)>& pixel)
{
    const size_t rowBytes = ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
    const size_t offBits = 14 + 40 + 4 * table.size();
    std::vector<uint8_t> b;
    auto le = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    b.push_back('B');
    b.push_back('M');
    le(static_cast<uint32_t>(offBits + rowBytes * height), 4);
    le(0, 4);
    le(static_cast<uint32_t>(offBits), 4);
    le(40, 4);
    le(static_cast<uint32_t>(width), 4);
    le(static_cast<uint32_t>(height), 4);
    le(1, 2);
    le(static_cast<uint32_t>(bits), 2);
    le(0, 4); // no compression
    le(0, 4);
    le(2835, 4);
    le(2835, 4);
    le(static_cast<uint32_t>(table.size()), 4);
    le(0, 4);
    for (QRgb c : table) {
        b.push_back(static_cast<uint8_t>(qBlue(c)));
        b.push_back(static_cast<uint8_t>(qGreen(c)));
        b.push_back(static_cast<uint8_t>(qRed(c)));
        b.push_back(0);
    }
    for (int y = height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(rowBytes, 0);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = pixel(x, y);
            if (bits == 24) {
                row[3 * x] = static_cast<uint8_t>(qBlue(p));
                row[3 * x + 1] = static_cast<uint8_t>(qGreen(p));
                row[3 * x + 2] = static_cast<uint8_t>(qRed(p));
            } else if (bits == 8) {
                row[x] = static_cast<uint8_t>(p);
            } else if (bits == 4) {
                row[x / 2] |= static_cast<uint8_t>(p << (x % 2 ? 0 : 4));
            } else if (bits == 1) {
                row[x / 8] |= static_cast<uint8_t>((p & 1) << (7 - x % 8));
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// Bitmap resources from files in memory, registered for the module's life
// as the application's, ahead of the libraries' own.
class BitmapModule {
public:
    struct File {
        unsigned id;
        std::vector<uint8_t> bytes;
    };

    explicit BitmapModule(std::vector<File> files, std::string name = "bitmaps")
        : files_(std::move(files)), name_(std::move(name))
    {
        text_ = "<resources>";
        for (size_t i = 0; i < files_.size(); ++i) {
            names_.push_back("b" + std::to_string(i) + ".bmp");
            text_ += "<bitmap id=\"" + std::to_string(files_[i].id) + "\" file=\"" + names_[i] + "\"/>";
        }
        text_ += "</resources>";
        for (size_t i = 0; i < files_.size(); ++i)
            blobFiles_.push_back({names_[i].c_str(), files_[i].bytes.data(), files_[i].bytes.size()});
        blob_ = {reinterpret_cast<const unsigned char*>(text_.data()), text_.size(), blobFiles_.data(),
                 blobFiles_.size()};
        registered_ = res::ResourceChain::Instance().SetApplication(name_, &blob_, "", "");
    }
    ~BitmapModule() { res::ResourceChain::Instance().Remove(name_); }
    BitmapModule(const BitmapModule&) = delete;
    BitmapModule& operator=(const BitmapModule&) = delete;

    bool Registered() const { return registered_; }

private:
    std::vector<File> files_;
    std::string name_, text_;
    std::vector<std::string> names_;
    std::vector<res::BlobFile> blobFiles_;
    res::ResourceBlob blob_{};
    bool registered_ = false;
};

} // namespace tamrotest
