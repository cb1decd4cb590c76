/*
 * Loads bitmaps of several colour depths from a registered resource module and checks the palette
 * and the image that TvDIBitmap makes of them. Each load either replaces both or, when it fails,
 * leaves the earlier ones in place. Colour tables and pixel formulas are made here, so the
 * expected colours can be worked out by hand.
 */
#include "Tamro32/ui/TvDIBitmap.h"

#include "Bitmaps.h"

#include "platform/ui/QtTestApp.h"

#include <gtest/gtest.h>

namespace {

// Gives n different colours running from green to red; for n = 4, entry 1 is (85, 170, 37). n must
// be at least 2, because the steps divide by n - 1.
std::vector<QRgb> Ramp(int n)
{
    std::vector<QRgb> table;
    for (int i = 0; i < n; ++i)
        table.push_back(qRgb(i * 255 / (n - 1), 255 - i * 255 / (n - 1), (i * 37) % 256));
    return table;
}

constexpr unsigned kFourBit = 4000, kEightBit = 4001, kTrueColour = 4002, kShortTable = 4003,
                   kMono = 4004, kNoImage = 4005, kMissing = 4099;

struct BitmapFixture : testing::Test {
    void SetUp() override
    {
        uitest::App();
        ASSERT_TRUE(module.Registered()) << res::ResourceChain::Instance().LastError();
    }

    // These tables must stay declared above the module: members are initialised in order, and the
    // module's initialiser reads them.
    std::vector<QRgb> sixteen = Ramp(16), many = Ramp(256), four = Ramp(4);
    tamrotest::BitmapModule module{{
        {kFourBit, tamrotest::Bmp(8, 4, 4, sixteen, [](int x, int y) { return (x + 4 * y) % 16; })},
        {kEightBit, tamrotest::Bmp(4, 4, 8, many, [](int x, int y) { return 200 + x + y; })},
        {kTrueColour, tamrotest::Bmp(4, 4, 24, {}, [](int x, int) { return qRgb(x, 2, 3); })},
        {kShortTable, tamrotest::Bmp(4, 2, 8, four, [](int x, int) { return x; })},
        {kMono, tamrotest::Bmp(8, 1, 1, {qRgb(0, 0, 0), qRgb(9, 8, 7)}, [](int x, int) { return x % 2; })},
        {kNoImage, {'n', 'o'}},
    }};
};

} // namespace

TEST_F(BitmapFixture, ThePaletteIsTheColourTable)
{
    struct Case {
        unsigned id;
        std::vector<QRgb> colours;
    } cases[] = {{kFourBit, sixteen}, {kEightBit, many}, {kMono, {qRgb(0, 0, 0), qRgb(9, 8, 7)}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        TvDIBitmap b;
        ASSERT_TRUE(b.LoadPaletteBitmap(c.id));
        ASSERT_TRUE(b.GetPalette());
        EXPECT_TRUE(b.GetPalette()->HasPalette());
        EXPECT_EQ(b.GetPalette()->Colours(), c.colours);
        EXPECT_FALSE(b.Image().isNull());
    }
    TvDIBitmap b;
    ASSERT_TRUE(b.LoadPaletteBitmap(kFourBit));
    EXPECT_EQ(b.Image().size(), QSize(8, 4));
    // The pixel formula gives 5 + 4 * 2 = 13, so entry 13 of the table is expected.
    EXPECT_EQ(b.Image().pixel(5, 2), sixteen[13] | 0xFF000000);
}

TEST_F(BitmapFixture, ATableShorterThanTheBitsLeavesTheRestBlack)
{
    TvDIBitmap b;
    ASSERT_TRUE(b.LoadPaletteBitmap(kShortTable));
    const auto& colours = b.GetPalette()->Colours();
    // Eight bits address 256 entries, so the palette has that size although the file brings only
    // four.
    ASSERT_EQ(colours.size(), 256u);
    EXPECT_EQ(std::vector<QRgb>(colours.begin(), colours.begin() + 4), four);
    for (size_t i = 4; i < colours.size(); ++i)
        ASSERT_EQ(colours[i], qRgb(0, 0, 0)) << i;
}

TEST_F(BitmapFixture, TrueColourHasAPaletteObjectWithoutColours)
{
    TvDIBitmap b;
    ASSERT_TRUE(b.LoadPaletteBitmap(kTrueColour));
    // A palette object exists even for 24-bit images, so callers have to ask HasPalette rather
    // than test the pointer.
    ASSERT_TRUE(b.GetPalette());
    EXPECT_FALSE(b.GetPalette()->HasPalette());
    EXPECT_EQ(b.Image().pixel(3, 0), qRgb(3, 2, 3));
}

TEST_F(BitmapFixture, AMissingBitmapFailsAndKeepsWhatWasLoaded)
{
    TvDIBitmap b;
    EXPECT_FALSE(b.LoadPaletteBitmap(kMissing));
    EXPECT_EQ(b.GetPalette(), nullptr);
    EXPECT_TRUE(b.Image().isNull());

    ASSERT_TRUE(b.LoadPaletteBitmap(kFourBit));
    const TvPalette* first = b.GetPalette();
    EXPECT_FALSE(b.LoadPaletteBitmap(kMissing));
    // This id is registered, but its two bytes are no bitmap, so the load fails at the content and
    // not at the lookup.
    EXPECT_FALSE(b.LoadPaletteBitmap(kNoImage));
    // Comparing pointers shows that the palette object itself survived both failures, not just
    // equal colours.
    EXPECT_EQ(b.GetPalette(), first);
    EXPECT_EQ(b.Image().size(), QSize(8, 4));

    // A second load replaces the palette.
    ASSERT_TRUE(b.LoadPaletteBitmap(kEightBit));
    EXPECT_EQ(b.GetPalette()->Colours(), many);
}
