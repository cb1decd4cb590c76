/*
 * Checks two converters that turn arbitrary bytes into printable characters and back: a plain one,
 * and a framed one that puts a start and an end delimiter around the output of an inner converter.
 * Known pairs and size tables fix the format, and random data then goes through both directions.
 * Much of the rest concerns buffers: output may be apart from the input or start at the same
 * address, while partly overlapping or too small areas give -1. Decoding with a null output writes
 * over the input.
 */
#include "Util/ASCIIBinConv.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
// Both delimiters lie below 0x40, while converted characters are 0x40 or higher, so neither can
// occur inside the body of a frame.
constexpr unsigned char STX = 0x02;
constexpr unsigned char ETX = 0x03;

// Leaves out the terminating zero, so the sizes in the tests count text only.
Bytes Str(const char* s)
{
    return Bytes(s, s + std::char_traits<char>::length(s));
}

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Pair {
    Bytes bin;
    Bytes ascii;
};

// Up to three bytes form a group: a leading character with the top two bits of each byte, then one
// character per byte with its low six bits, all with 0x40 added. For FF 00 80 the top bits are 11,
// 00 and 10, which give 0x32 + 0x40 = 0x72, followed by 7F 40 40. A short last group fills the
// leading character with zero bits: C1 gives 0x30 + 0x40 = 0x70, then 41.
const Pair kPairs[] = {
    {Str("abc"), Str("Uabc")},
    {{0xFF, 0x00, 0x80}, {0x72, 0x7F, 0x40, 0x40}},
    {{0xC1}, {0x70, 0x41}},
    {Str("abcd"), Str("UabcPd")},
    {{0x80, 0x40}, {0x64, 0x40, 0x40}},
};

TEST(CommASCIIBinConv, Sizes)
{
    CCommASCIIBinConv c;
    // One extra character for each started group of three: 4 bytes need 4 + 2 = 6. Zero and
    // negative sizes come back unchanged.
    const int ascii[][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 6}, {0, 0}, {-3, -3}};
    for (const auto& [n, expected] : ascii)
        EXPECT_EQ(c.ASCIISize(n), expected) << n;
    // The reverse, one less for each started group of four: 5 characters hold 5 - 2 = 3 bytes. A
    // single character is only a group's leading one and holds no data.
    const int bin[][2] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {6, 4}, {0, 0}, {-1, -1}};
    for (const auto& [n, expected] : bin)
        EXPECT_EQ(c.BinSize(n), expected) << n;
    // The result would be about 2.67 billion, above the largest 32-bit int.
    EXPECT_EQ(c.ASCIISize(2000000000), -1); // does not fit an int
}

TEST(CommASCIIBinConv, KnownConversionsBothWays)
{
    CCommASCIIBinConv c;
    for (const auto& p : kPairs) {
        Bytes ascii(p.ascii.size());
        Bytes in = p.bin;
        ASSERT_EQ(c.BinToASCII(in.data(), int(in.size()), ascii.data(), int(ascii.size())),
                  int(p.ascii.size()));
        EXPECT_EQ(ascii, p.ascii);

        Bytes bin(p.bin.size());
        Bytes chars = p.ascii;
        ASSERT_EQ(c.ASCIIToBin(chars.data(), int(chars.size()), bin.data(), int(bin.size())),
                  int(p.bin.size()));
        EXPECT_EQ(bin, p.bin);
    }
}

TEST(CommASCIIBinConv, ShortInputGivesNothing)
{
    CCommASCIIBinConv c;
    // 0x55 is a valid leading character, but with no data character behind it there is nothing to
    // decode: the result is 0, not an error.
    unsigned char buf[4] = {0x55, 0, 0, 0};
    unsigned char out[4] = {};
    EXPECT_EQ(c.ASCIIToBin(buf, 1, out, 4), 0);
    EXPECT_EQ(c.ASCIIToBin(buf, 0, out, 4), 0);
    EXPECT_EQ(c.BinToASCII(buf, 0, out, 4), 0);
}

TEST(CommASCIIBinConv, OutputOneTooSmallWritesNothing)
{
    CCommASCIIBinConv c;
    Bytes in = Str("abcd");
    // The 0xEE filling shows that the size is checked before the first byte is written, not in the
    // middle of the conversion.
    Bytes out(10, 0xEE);
    EXPECT_EQ(c.BinToASCII(in.data(), 4, out.data(), c.ASCIISize(4) - 1), -1);
    EXPECT_EQ(out, Bytes(10, 0xEE));

    Bytes chars = Str("UabcPd");
    EXPECT_EQ(c.ASCIIToBin(chars.data(), 6, out.data(), c.BinSize(6) - 1), -1);
    EXPECT_EQ(out, Bytes(10, 0xEE));
    // Converting to ASCII makes the data longer, so a null output is refused here, whereas
    // ASCIIToBin takes it as "in place".
    EXPECT_EQ(c.BinToASCII(in.data(), 4, nullptr, 10), -1);
}

TEST(CommASCIIBinConv, InPlace)
{
    CCommASCIIBinConv c;
    unsigned char buf[4] = {'a', 'b', 'c', 0};
    ASSERT_EQ(c.BinToASCII(buf, 3, buf, 4), 4);
    EXPECT_EQ(Bytes(buf, buf + 4), Str("Uabc"));
    // With a null output the size argument does not matter, as 0 is passed: the result overwrites
    // the input and is always shorter than it.
    ASSERT_EQ(c.ASCIIToBin(buf, 4, nullptr, 0), 3);
    EXPECT_EQ(Bytes(buf, buf + 3), Str("abc"));
    EXPECT_EQ(c.BinToASCII(buf, 3, buf, 3), -1); // buffer too small for the output
}

TEST(CommASCIIBinConv, PartialOverlapIsRefused)
{
    CCommASCIIBinConv c;
    Bytes buf(32, 0x41);
    const Bytes before = buf;
    // Starts inside the buffer so that the negative offsets still point to valid memory.
    unsigned char* s = buf.data() + 8;
    const int offsets[] = {-2, -1, 1, 2, 5};
    for (int d : offsets) {
        SCOPED_TRACE(d);
        // Six bytes become eight characters. At offset 5 only the last input byte is shared with
        // the output, and even that is refused.
        EXPECT_EQ(c.BinToASCII(s, 6, s + d, 16), -1);
        EXPECT_EQ(c.ASCIIToBin(s, 8, s + d, 16), -1);
        EXPECT_EQ(buf, before);
    }
    // Adjacent areas do not overlap.
    EXPECT_EQ(c.BinToASCII(s, 3, s + 3, 4), 4);
    // The input starts at s and the output covers the three bytes just before it.
    EXPECT_EQ(c.ASCIIToBin(s, 4, s - 3, 3), 3);
}

TEST(FramedASCIIBinConv, FrameAroundInnerForm)
{
    CCommASCIIBinConv inner;
    CFramedASCIIBinConv f(&inner);
    EXPECT_EQ(f.GetStartDelimiter(), STX);
    // The inner size plus two delimiters: 4 + 2 = 6. An empty input still makes a frame of 2, and
    // a single character cannot hold both delimiters, so its size is -1.
    EXPECT_EQ(f.ASCIISize(3), 6);
    EXPECT_EQ(f.ASCIISize(0), 2);
    EXPECT_EQ(f.BinSize(6), 3);
    EXPECT_EQ(f.BinSize(1), -1);

    const Bytes frame = Cat(Cat({STX}, Str("Uabc")), {ETX});
    Bytes in = Str("abc");
    Bytes buf(10, 0xEE);
    ASSERT_EQ(f.BinToASCII(in.data(), 3, buf.data(), int(buf.size())), 6);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 6), frame);
    // Counts up to and including ETX, although the buffer goes on behind it.
    EXPECT_EQ(f.ReadToEnd(buf.data(), 10), 6u);

    Bytes out(3);
    EXPECT_EQ(f.ASCIIToBin(buf.data(), 10, out.data(), 3), 3);
    EXPECT_EQ(out, Str("abc"));
    // With -1 the search for ETX is not bounded, so the caller must be sure that the buffer
    // contains one.
    EXPECT_EQ(f.ASCIIToBin(buf.data(), -1, out.data(), 3), 3); // no length limit

    // In place, the result begins at the very start of the buffer, over the STX, and not where the
    // body was.
    ASSERT_EQ(f.ASCIIToBin(buf.data(), 10, nullptr, 0), 3);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 3), Str("abc"));
}

TEST(FramedASCIIBinConv, InPlaceWithGivenDestination)
{
    CCommASCIIBinConv inner;
    CFramedASCIIBinConv f(&inner);
    Bytes buf = Str("abcd");
    buf.resize(8, 0xEE);
    ASSERT_EQ(f.BinToASCII(buf.data(), 4, buf.data(), 8), 8);
    EXPECT_EQ(buf, Cat(Cat({STX}, Str("UabcPd")), {ETX}));
    // Refused before anything is changed: the next call decodes the same buffer successfully.
    EXPECT_EQ(f.ASCIIToBin(buf.data(), 8, buf.data(), 3), -1); // 4 bytes do not fit 3
    ASSERT_EQ(f.ASCIIToBin(buf.data(), 8, buf.data(), 4), 4);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4), Str("abcd"));
}

TEST(FramedASCIIBinConv, MalformedFramesAndSmallOutput)
{
    CCommASCIIBinConv inner;
    CFramedASCIIBinConv f(&inner);
    Bytes out(16, 0xEE);
    const Bytes untouched = out;
    // Each input breaks one condition of a frame. In "ETX beyond length" the ETX is at index 5,
    // while length 5 covers only indexes 0 to 4, so it must not be seen.
    struct Case {
        const char* what;
        Bytes in;
        int len;
    };
    const Case cases[] = {
        {"no STX", Cat(Str("Uabc"), {ETX}), 5},
        {"no ETX", Cat({STX}, Str("Uabc")), 5},
        {"ETX beyond length", Cat(Cat({STX}, Str("Uabc")), {ETX}), 5},
        {"empty", {STX}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes in = c.in;
        // The two calls report a bad frame differently: ASCIIToBin returns -1, ReadToEnd returns
        // 0.
        EXPECT_EQ(f.ASCIIToBin(in.data(), c.len, out.data(), 16), -1);
        EXPECT_EQ(f.ReadToEnd(in.data(), c.len), 0u);
    }
    EXPECT_EQ(out, untouched);

    Bytes in = Str("abc");
    // Three bytes need a frame of 6, and even an empty input needs 2.
    EXPECT_EQ(f.BinToASCII(in.data(), 3, out.data(), 5), -1);
    EXPECT_EQ(f.BinToASCII(in.data(), 0, out.data(), 1), -1);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(f.BinToASCII(in.data(), 0, out.data(), 2), 2); // empty frame
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{STX, ETX}));
}

TEST(FramedASCIIBinConv, PartialOverlapIsRefused)
{
    CCommASCIIBinConv inner;
    CFramedASCIIBinConv f(&inner);
    Bytes buf(32, 0x41);
    unsigned char* s = buf.data() + 8;
    EXPECT_EQ(f.BinToASCII(s, 3, s - 1, 8), -1);
    EXPECT_EQ(f.BinToASCII(s, 3, s + 1, 8), -1);
    // Makes a complete frame by hand, with four 0x41 characters as its body, so that the overlap
    // alone can be the reason for the refusal. Output at s + 4 still covers the ETX at s + 5.
    s[0] = STX;
    s[5] = ETX;
    EXPECT_EQ(f.ASCIIToBin(s, 6, s + 1, 3), -1);
    EXPECT_EQ(f.ASCIIToBin(s, 6, s + 4, 3), -1);
}

TEST(FramedASCIIBinConv, FramedInnerIsNotUsable)
{
    CCommASCIIBinConv comm;
    CFramedASCIIBinConv framed(&comm);
    // The inner converter must be a plain one. A framed inner form would carry its own STX and
    // ETX, which the outer frame could not tell from its own delimiters. A null inner converter
    // fails in the same way.
    CFramedASCIIBinConv twice(&framed);
    Bytes in = Str("abc");
    Bytes out(16);
    EXPECT_EQ(twice.BinToASCII(in.data(), 3, out.data(), 16), -1);
    EXPECT_EQ(twice.ASCIISize(3), -1);
    CFramedASCIIBinConv none(nullptr);
    EXPECT_EQ(none.BinToASCII(in.data(), 3, out.data(), 16), -1);
}

TEST(ASCIIBinConv, RandomRoundTrips)
{
    CCommASCIIBinConv comm;
    CFramedASCIIBinConv framed(&comm);
    CASCIIBinConv* convs[] = {&comm, &framed};
    // The fixed seed gives the same data in each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    // Takes each length up to 20, then steps of 37. As 37 leaves 1 when divided by 3, the longer
    // lengths also go through full and partial last groups.
    for (int n = 0; n <= 1000; n += (n < 20 ? 1 : 37)) {
        Bytes bin(n);
        for (auto& b : bin)
            b = static_cast<unsigned char>(byte(rng));
        for (CASCIIBinConv* c : convs) {
            SCOPED_TRACE(testing::Message() << "n=" << n << (c == &comm ? " plain" : " framed"));
            const int asciiLen = c->ASCIISize(n);
            // Apart.
            Bytes ascii(asciiLen);
            ASSERT_EQ(c->BinToASCII(bin.data(), n, ascii.data(), asciiLen), asciiLen);
            // For the framed form the first and last characters are the delimiters, which lie
            // below 0x40 and are left out of the check.
            for (size_t i = (c == &comm ? 0 : 1); i < ascii.size() - (c == &comm ? 0 : 1); ++i)
                ASSERT_GE(ascii[i], 0x40);
            // One byte more than needed, so that data() is not null for n = 0, where null would
            // mean in-place decoding. The capacity passed to the call remains n.
            Bytes back(n + 1);
            const int expected = (c == &comm && n == 0) ? 0 : n;
            ASSERT_EQ(c->ASCIIToBin(ascii.data(), asciiLen, back.data(), n), expected);
            back.resize(n);
            ASSERT_EQ(back, bin);
            // In place.
            Bytes buf = bin;
            // The buffer must already have the full output size before an in-place conversion,
            // since the text is longer than the bytes. At least one byte keeps the pointer valid
            // for the empty plain case.
            buf.resize(std::max(asciiLen, 1));
            ASSERT_EQ(c->BinToASCII(buf.data(), n, buf.data(), asciiLen), asciiLen);
            ASSERT_EQ(Bytes(buf.begin(), buf.begin() + asciiLen), ascii);
            ASSERT_EQ(c->ASCIIToBin(buf.data(), asciiLen, nullptr, 0), expected);
            buf.resize(n);
            ASSERT_EQ(buf, bin);
        }
    }
}

} // namespace
