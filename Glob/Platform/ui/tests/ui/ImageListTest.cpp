#include "platform/res/ResourceChain.h"
#include "platform/ui/ImageList.h"

#include "platform/ui/QtTestApp.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr unsigned kBmpStrip = 3001, kPngStrip = 3002, kNarrow = 3003, kNoImage = 3004;
const QColor kRed(255, 0, 0);
// Palette entries of the 16-colour strip: the images' colours, then red.
const QRgb kColours[] = {qRgb(0, 0, 128), qRgb(0, 128, 0), qRgb(255, 255, 0), qRgb(255, 0, 0)};
constexpr int kRedEntry = 3;

void Put16(std::vector<uint8_t>& b, unsigned v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// Palette index of pixel (x, y) of the strip: image i = x / 16 is filled with
// colour i and has its mask colour on the diagonal pixel (i, i).
int StripPixel(int x, int y)
{
    int image = x / 16;
    return (x % 16 == image && y == image) ? kRedEntry : image;
}

// A 16-colour BMP (4 bits a pixel, rows bottom-up), as resource bitmaps are.
std::vector<uint8_t> FourBitBmp(int width, int height)
{
    const int rowBytes = ((width + 1) / 2 + 3) / 4 * 4;
    const uint32_t offset = 14 + 40 + 16 * 4;
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    Put32(b, offset + rowBytes * height);
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, 40);
    Put32(b, width);
    Put32(b, height);
    Put16(b, 1);
    Put16(b, 4);
    for (uint32_t v : {0u, 0u, 0u, 0u, 16u, 0u})
        Put32(b, v); // no compression, sizes and resolutions, 16 colours
    for (int i = 0; i < 16; ++i) {
        QRgb c = i < 4 ? kColours[i] : qRgb(255, 255, 255);
        b.insert(b.end(), {uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c)), 0});
    }
    for (int y = height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(rowBytes, 0);
        for (int x = 0; x < width; ++x)
            row[x / 2] |= StripPixel(x, y) << (x % 2 ? 0 : 4);
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

std::vector<uint8_t> Png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, kColours[StripPixel(x, y)]);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A module whose bitmaps are the strips above, registered in the chain.
struct ImageListFixture : testing::Test {
    void SetUp() override
    {
        uitest::App();
        res::ResourceChain::Instance().Clear();
        ASSERT_TRUE(res::ResourceChain::Instance().AddLibrary("images", &blob, "", ""))
            << res::ResourceChain::Instance().LastError();
    }
    void TearDown() override { res::ResourceChain::Instance().Clear(); }

    std::vector<uint8_t> bmp = FourBitBmp(48, 16), png = Png(48, 16), narrow = FourBitBmp(12, 16);
    std::string text = "<resources><bitmap id=\"3001\" file=\"strip.bmp\"/>"
                       "<bitmap id=\"3002\" file=\"strip.png\"/>"
                       "<bitmap id=\"3003\" file=\"narrow.bmp\"/>"
                       "<bitmap id=\"3004\">no image</bitmap></resources>";
    res::BlobFile files[3] = {{"strip.bmp", bmp.data(), bmp.size()},
                              {"strip.png", png.data(), png.size()},
                              {"narrow.bmp", narrow.data(), narrow.size()}};
    res::ResourceBlob blob{reinterpret_cast<const unsigned char*>(text.data()), text.size(), files, 3};
};

} // namespace

TEST_F(ImageListFixture, EachImageIsItsSliceWithTheMaskColourTransparent)
{
    for (unsigned id : {kBmpStrip, kPngStrip}) {
        SCOPED_TRACE(id);
        ui::ImageList list(16, 16);
        ASSERT_EQ(list.Add(id, kRed), 0);
        ASSERT_EQ(list.GetImageCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QImage image = list.GetImage(i).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(image.size(), QSize(16, 16));
            EXPECT_EQ(image.pixel(i, i), 0u) << "image " << i; // the mask pixel
            EXPECT_EQ(image.pixel(15 - i, 8), kColours[i] | 0xFF000000) << "image " << i;
            EXPECT_EQ(image.pixel(i, (i + 1) % 16), kColours[i] | 0xFF000000) << "image " << i;
        }
        EXPECT_TRUE(list.GetImage(3).isNull());
    }
}

TEST_F(ImageListFixture, AStripAppendsToTheImagesThereAre)
{
    ui::ImageList list(16, 16);
    ASSERT_EQ(list.Add(kBmpStrip, kRed), 0);
    EXPECT_EQ(list.Add(kPngStrip, kRed), 3);
    EXPECT_EQ(list.GetImageCount(), 6);
    // Without a mask colour that occurs, nothing is transparent.
    ui::ImageList opaque(16, 16);
    ASSERT_EQ(opaque.Add(kBmpStrip, QColor(1, 2, 3)), 0);
    EXPECT_EQ(opaque.GetImage(1).toImage().pixel(1, 1), 0xFFFF0000u);
}

TEST_F(ImageListFixture, WhatIsNoStripAddsNothing)
{
    ui::ImageList list(16, 16);
    EXPECT_EQ(list.Add(kNarrow, kRed), -1);  // narrower than one image
    EXPECT_EQ(list.Add(kNoImage, kRed), -1); // bytes that are no image
    EXPECT_EQ(list.Add(4711, kRed), -1);     // no such bitmap
    EXPECT_EQ(list.GetImageCount(), 0);
}
