// The pieces of the device file transfer that need no device: the decimal
// fields, the compaction of parameter texts, the firmware filter and the
// blocks and segments a send is cut into.
#include "KorQDev/connection/DecimalField.h"
#include "KorQDev/connection/KorvalFile.h"

#include "Comm/CommResults.h"
#include "Util/File.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <string>

using namespace kordev;

namespace {

struct WriteCase {
    uint64_t value;
    unsigned digits;
    const char* text;
};

// The field has a fixed width: short values get leading zeros, and long ones lose their leading
// digits without an error. 12345 in 4 digits gives 2345, and 10000000 in 7 gives 0000000, so a
// caller must check the range first. Zero digits give an empty text.
TEST(DecimalField, WritesExactlyNDigitsModuloTenToTheN)
{
    const WriteCase cases[] = {{5, 4, "0005"},          {0, 1, "0"},       {12345, 4, "2345"},
                               {9999999, 7, "9999999"}, {10000000, 7, "0000000"}, {100000, 5, "00000"},
                               {1900, 7, "0001900"},    {7, 0, ""}};
    for (const WriteCase& c : cases)
        EXPECT_EQ(FormatDecimal(c.value, c.digits), c.text) << c.value << " in " << c.digits;
}

struct ReadCase {
    const char* text;
    unsigned digits;
    long value;
};

// At most the given number of characters is looked at, so "12345" in 3 reads 123. Leading blanks
// and a sign are accepted, reading stops at the first other character, and a field without digits
// gives 0, which cannot be told from a real zero.
TEST(DecimalField, ReadsNCharactersAsAtolDoes)
{
    const ReadCase cases[] = {{"0123", 4, 123}, {"12345", 3, 123}, {" 12x", 4, 12}, {"-5", 2, -5},
                              {"+7", 2, 7},     {"abc", 3, 0},     {"9999999", 7, 9999999}, {"", 0, 0}};
    for (const ReadCase& c : cases)
        EXPECT_EQ(ReadDecimal(c.text, c.digits), c.value) << '"' << c.text << "\" in " << c.digits;
}

struct CompactCase {
    const char* name;
    std::string text;
    std::string compacted;
};

// Compaction removes blanks and tabs, even inside a value ("1 2" becomes "12"), cuts comments from
// the semicolon to the line end and turns each kind of line end into one CR. A comment behind a
// value keeps its line end, so the next key is not joined on; a line holding only a comment goes
// with its line end. Line ends at the start of the text are dropped, while later empty lines stay.
TEST(IniCompaction, KeepsEachLineWhole)
{
    const CompactCase cases[] = {
        {"a comment behind a value ends its line", "[A]\r\nK = 1 ; note\r\nL=2\r\n", "[A]\rK=1\rL=2\r"},
        {"tabs and blanks go", "[A]\r\n\tK\t=\t1 2\r\n", "[A]\rK=12\r"},
        {"a comment at the end goes", "K=1\r\n; last words", "K=1\r"},
        {"a comment at the end of a value line", "K=1 ; last", "K=1"},
        {"leading carriage returns go", "\r\n\r\n\rK=1\r\n", "K=1\r"},
        {"a leading comment line goes", "; head\r\nK=1\r\n", "K=1\r"},
        {"a comment line between keys leaves no empty line", "A=1\r\n; c\r\nB=2\r\n", "A=1\rB=2\r"},
        {"an empty line stays", "A=1\r\n\r\nB=2\r\n", "A=1\r\rB=2\r"},
        {"an empty text", "", ""},
        {"LF-only line ends", "[A]\nK = 1 ; note\nL=2\nM=3\n", "[A]\rK=1\rL=2\rM=3\r"},
        {"CR-only line ends", "[A]\rK = 1 ; note\rL=2\rM=3\r", "[A]\rK=1\rL=2\rM=3\r"},
        {"mixed line ends", "[A]\r\nK=1\nL=2\rM=3", "[A]\rK=1\rL=2\rM=3"},
        {"an empty LF line stays", "A=1\n\nB=2\n", "A=1\r\rB=2\r"},
    };
    for (const CompactCase& c : cases)
        EXPECT_EQ(CompactIniText(c.text), c.compacted) << c.name;
}

TEST(IniCompaction, TextsOfAnyLengthAndPiecesGiveTheSame)
{
    std::string text;
    std::string expected;
    // The lines add up to 257,780 bytes, well past what a 16-bit length could hold.
    for (int i = 0; i < 10000; ++i) {
        text += "Key" + std::to_string(i) + " = " + std::to_string(i) + " ; comment\r\n";
        expected += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r";
    }
    ASSERT_GT(text.size(), 65536u);
    EXPECT_EQ(CompactIniText(text), expected);
    IniCompactor pieces;
    // Pieces of 7 bytes are shorter than any line here, so the cuts fall inside keys, values,
    // comments and CR LF pairs. The compactor has to carry its state from one Feed to the next.
    for (size_t at = 0; at < text.size(); at += 7)
        pieces.Feed(std::string_view(text).substr(at, 7));
    EXPECT_EQ(pieces.Text(), expected) << "a comment split over pieces";
    IniCompactor split;
    split.Feed("A=1\r");
    // The LF here belongs to the CR that ended the previous piece and must not count as a second
    // line end, which would add an empty line.
    split.Feed("\nB=2\r");
    split.Feed("\n");
    EXPECT_EQ(split.Text(), "A=1\rB=2\r") << "CR LF split between pieces is one line end";
}

TEST(FirmwareFilter, DropsFramingLineEndsAndBlanks)
{
    std::string out;
    // The length 11 is given because the text ends in a NUL, which a plain literal would lose.
    // STX, ETX, CR, LF and blanks go; the tab and the NUL stay, as the expected 6 characters show.
    StripFirmware(std::string("A\x02 B\r\nC\x03\tD\x00", 11), out);
    EXPECT_EQ(out, std::string("ABC\tD\x00", 6));
}

TEST(BlockData, IsTheBlockSizeLessThirtyMadeEven)
{
    // 512 - 30 = 482 is even already; for 255 the difference is 225 and is rounded down to 224.
    EXPECT_EQ(BlockDataSize(512), 482);
    EXPECT_EQ(BlockDataSize(1024), 994);
    EXPECT_EQ(BlockDataSize(255), 224);
    EXPECT_EQ(BlockDataSize(256), 226);
}

// Writes a source file and has Init cut it into segments and blocks. No device takes part: the
// tests look only at the result code, the total length and the pieces.
class PreparedSend : public ::testing::Test {
protected:
    testsupport::TempDir dir;

    uint32_t Prepare(KorvalFile& file, int kind, const std::string& content, uint32_t blockSize = 512)
    {
        testsupport::WriteFile(dir / "source", content);
        CFile source((dir / "source").c_str(), CFile::modeRead);
        // Leaves the file position at the end on purpose, so Init finds data only if it goes back
        // to the start by itself.
        source.Seek(0, CFile::end);
        // source is a local and ends with this call, so the blocks that tests inspect afterwards
        // must hold their own data.
        return file.Init(kind, 1, &source, nullptr, 20000, 20000, 0, blockSize, nullptr, nullptr);
    }
};

TEST_F(PreparedSend, FirmwareOf2000BytesWith100BlanksAndLineEndsGivesFourBlocks)
{
    std::string firmware;
    // Each 20th byte is one the firmware filter drops: 100 of 2000, going round blank, CR, LF, STX
    // and ETX, so 20 of each. That leaves 1900 bytes.
    for (int i = 0; i < 2000; ++i)
        firmware.push_back(i % 20 == 0 ? " \r\n\x02\x03"[i / 20 % 5] : static_cast<char>('0' + i % 10));
    KorvalFile file;
    ASSERT_EQ(Prepare(file, KorQFileFirmware, firmware), 0u);
    EXPECT_EQ(file.GetTotalLength(), 1900u);
    ASSERT_EQ(file.GetSegmentCount(), 1u);
    const FiletransferSegments* segment = file.GetSegment(0);
    ASSERT_TRUE(segment);
    ASSERT_EQ(segment->GetCount(), 4u);
    // Three full blocks take 3 * 482 = 1446 of the 1900 bytes, and the last one holds the
    // remaining 454.
    const unsigned long sizes[] = {482, 482, 482, 454};
    for (uint16_t b = 0; b < 4; ++b)
        EXPECT_EQ(segment->GetBlock(b)->GetSize(), sizes[b]) << "block " << b;
    // Byte 0 of the source is a blank and is dropped, so the first byte sent is the '1' of i = 1.
    EXPECT_EQ(segment->GetBlock(0)->GetPtr()[0], '1') << "read from the start, blanks gone";
}

TEST_F(PreparedSend, AThousandBlocksOpenASecondSegment)
{
    KorvalFile file;
    // The text has no blanks, comments or line ends, so compaction leaves its 482,000 bytes alone
    // and they fill exactly 1000 blocks. A segment takes 999 of them, so the last block opens the
    // second segment.
    ASSERT_EQ(Prepare(file, KorQFileDeviceParams, std::string(1000 * 482, 'x')), 0u);
    ASSERT_EQ(file.GetSegmentCount(), 2u);
    EXPECT_EQ(file.GetSegment(0)->GetCount(), 999u);
    ASSERT_EQ(file.GetSegment(1)->GetCount(), 1u);
    EXPECT_EQ(file.GetSegment(1)->GetBlock(0)->GetSize(), 482u);
}

// An empty source is no error: Init returns 0 and there are simply no segments, so a caller must
// not assume that segment 0 exists.
TEST_F(PreparedSend, EmptySourceLeavesNothingToSend)
{
    KorvalFile file;
    EXPECT_EQ(Prepare(file, KorQFileDeviceParams, ""), 0u);
    EXPECT_EQ(file.GetTotalLength(), 0u);
    EXPECT_EQ(file.GetSegmentCount(), 0u);
}

struct InitCase {
    const char* name;
    int kind;
    int mode;
    uint32_t blockSize;
    uint32_t result;
};

TEST_F(PreparedSend, RefusesBadParametersWith2)
{
    // The cases sit on both sides of each limit: block sizes 255 to 1024 pass, 254 and 1025 do
    // not. 0x10200 passes because its low 16 bits are 0x0200, that is 512.
    const InitCase cases[] = {
        {"block size 254", 1, 0, 254, comm::kErrParam},  {"block size 1025", 1, 0, 1025, comm::kErrParam},
        {"block size 255", 1, 0, 255, 0},                {"block size 1024", 1, 0, 1024, 0},
        {"only the low 16 bits count", 1, 0, 0x10200, 0}, {"kind 5", 5, 0, 512, comm::kErrParam},
        {"kind -1", -1, 0, 512, comm::kErrParam},        {"mode 3", 1, 3, 512, comm::kErrParam},
        {"mode 2", 1, 2, 512, 0},                        {"measured values as a source", 3, 0, 512, comm::kErrParam},
    };
    testsupport::WriteFile(dir / "source", "K=1\r\n");
    for (const InitCase& c : cases) {
        CFile source((dir / "source").c_str(), CFile::modeRead);
        KorvalFile file;
        EXPECT_EQ(file.Init(c.kind, 1, &source, nullptr, 1000, 1000, c.mode, c.blockSize, nullptr, nullptr),
                  c.result)
            << c.name;
    }
}

TEST_F(PreparedSend, DataBeyondTheSevenDigitTotalIsRefused)
{
    KorvalFile fits;
    // The file is five bytes longer than the limit, but the limit applies to what remains after
    // filtering. One byte more would need eight digits, and a seven-digit field would write
    // 10,000,000 as 0000000.
    EXPECT_EQ(Prepare(fits, KorQFileFirmware, std::string(kMaxFileLength, 'x') + "\r\n \r\n"), 0u)
        << "9,999,999 bytes once the line ends are gone";
    EXPECT_EQ(fits.GetTotalLength(), kMaxFileLength);
    KorvalFile tooLong;
    EXPECT_EQ(Prepare(tooLong, KorQFileFirmware, std::string(kMaxFileLength + 1, 'x')), comm::kErrParam);
    // A refused source leaves no half-built segments behind.
    EXPECT_EQ(tooLong.GetSegmentCount(), 0u);
}

} // namespace
