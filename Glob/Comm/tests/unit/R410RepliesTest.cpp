// The R410's request data and the parsers of its replies.
#include "Comm/TelquistResults.h"
#include "Util/GlbMem.h"
#include "sibling/telquist/R410Requests.h"
#include "sibling/telquist/TelquistFields.h"

#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace TelquistInternas;

namespace {

// The size is passed beside the pointer, so a test that drops or adds a single character changes
// the length the parser sees.
R410Reply Reply(const std::string& s)
{
    return R410Reply(reinterpret_cast<const unsigned char*>(s.data()), static_cast<uint32_t>(s.size()));
}

// A 12-bit DAU reply of type `type`: fields as given, text of blanks.
std::string DAUReply12(char type, int dau, bool version)
{
    std::string r(1261, ' ');
    auto put = [&](size_t at, const std::string& v) { r.replace(at, v.size(), v); };
    put(0, "p01");
    put(3, "2A");
    put(5, WriteH2(static_cast<uint32_t>(dau)));
    put(7, "FEEDER ONE");
    put(39, "0004");
    put(43, "0003");
    put(47, "0005");
    put(51, "FFFE");
    r[55] = type;
    r[56] = '1';
    put(57, "0001");
    // Four rows of five 4-digit hex numbers fill offsets 61 to 140, 20 characters a row. Row 1
    // holds 10, 11, 12, 13, 14; the parser test expects the 10 in channel[1][1] and the 14 in
    // channel[1][0].
    for (size_t i = 0; i < 4; ++i)
        for (size_t k = 0; k < 5; ++k)
            put(61 + 20 * i + 4 * k, WriteH4(static_cast<uint32_t>(10 * i + k)));
    // The second 32-character text starts with blanks on purpose, so that the test can see the
    // parser move it to the left.
    put(141 + 32, "   ABC  ");
    if (version) {
        put(301, "VERSION:07");
        // Each group takes 32 characters, of which the first 12 are three hex numbers. Group 2
        // starts at 375 and holds 102, 202 and 302.
        for (size_t i = 0; i < 4; ++i) {
            put(311 + 32 * i, WriteH4(static_cast<uint32_t>(100 + i)));
            put(315 + 32 * i, WriteH4(static_cast<uint32_t>(200 + i)));
            put(319 + 32 * i, WriteH4(static_cast<uint32_t>(300 + i)));
        }
    }
    return r;
}

// The block size is a parameter because it is a code digit, not a number of bytes: '3' is read as
// 512 and '2' is refused.
std::string CPUReply12(char blockSize)
{
    std::string r = "O01" "0000" "101" "2" "3" "0A" "09" "0C" "0B";
    r += blockSize;
    r += "0F" "07" "08" "04" + std::string("TEXT") + std::string(28, ' ');
    return r;
}

} // namespace

// The matrix travels as 15 rows of 4 hex digits, with column j in bit j. The parser sets the
// diagonal by itself: sixty zeros still give a 1 in each m[i][i].
TEST(R410Replies, TriggerMatrix)
{
    R410TrigMatrix m{};
    ASSERT_EQ(ParseTrigMatrix(Reply("t01" + std::string(60, '0')), m), 0u);
    for (int i = 0; i < 15; ++i)
        for (int j = 0; j < 15; ++j)
            EXPECT_EQ(m[i][j], i == j ? 1 : 0) << i << "," << j;
    const std::string written = DataTrigMatrix(m);
    ASSERT_EQ(written.size(), 60u);
    // Row i has only its own bit set, so row 0 is 0001 and row 14 is 4000.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(written.substr(4 * i, 4), WriteH4(1u << i)) << i;
    EXPECT_EQ(written.substr(0, 8), "00010002");
    EXPECT_EQ(written.substr(56), "4000");
    // Bit 3 joins the diagonal bit 0 in row 0: 8 + 1 gives 0009.
    m[0][3] = 1;
    EXPECT_EQ(DataTrigMatrix(m).substr(0, 4), "0009");
    ASSERT_EQ(ParseTrigMatrix(Reply("t01" "0009" + std::string(56, '0')), m), 0u);
    EXPECT_EQ(m[0][3], 1);
    EXPECT_EQ(ParseTrigMatrix(Reply("t01" + std::string(59, '0')), m), kErrTqFormat) << "one digit short";
}

TEST(R410Replies, AnswerCodes)
{
    struct Case {
        std::string reply;
        // A plain function pointer suffices for the whole table, because a lambda without captures
        // converts to it.
        uint32_t (*parse)(const R410Reply&);
        uint32_t want;
    };
    // ParseDiskAnswer also takes the letter it has to find. The adapter fixes it to 'f', which is
    // why the row with a capital F ends in a format error.
    auto disk = [](const R410Reply& r) { return ParseDiskAnswer(r, 'f'); };
    // Delete answers come with one or two digits after the address, and the codes differ between
    // the two forms: busy is 3 in the short form and 5 in the long one. Codes without a meaning of
    // their own give the format error, as does a wrong letter or a missing digit.
    const Case cases[] = {
        {"d010", ParsePrintAnswer, 0},
        {"d015", ParsePrintAnswer, kErrTqPrintBusy},
        {"d016", ParsePrintAnswer, kErrTqPrint4},
        {"d018", ParsePrintAnswer, kErrTqPrint8},
        {"d012", ParsePrintAnswer, kErrTqPrint2},
        {"d01G", ParsePrintAnswer, kErrTqFormat},
        {"d01", ParsePrintAnswer, kErrTqFormat},
        {"f0100", disk, 0},
        {"f0101", disk, kErrTqDisk1},
        {"f0103", disk, kErrTqDisk3},
        {"f0104", disk, kErrTqDisk4},
        {"f0105", disk, kErrTqDisk5},
        {"f0102", disk, kErrTqFormat},
        {"F0100", disk, kErrTqFormat},
        {"L010", ParseDeleteAnswer, 0},
        {"L011", ParseDeleteAnswer, kErrTqDelete1},
        {"L0102", ParseDeleteAnswer, kErrTqDelete2},
        {"L0104", ParseDeleteAnswer, kErrTqDelete4},
        {"L013", ParseDeleteAnswer, kErrTqPrintBusy},
        {"L0105", ParseDeleteAnswer, kErrTqPrintBusy},
        {"L0106", ParseDeleteAnswer, kErrTqFormat},
        {"N0100", ParseSetAnswer, 0},
        {"N0101", ParseSetAnswer, kErrTqSet1},
        {"N0102", ParseSetAnswer, kErrTqSet2},
        {"N0103", ParseSetAnswer, kErrTqFormat},
        {"X0100", ParseSetAnswer, kErrTqFormat},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.parse(Reply(c.reply)), c.want) << c.reply;
}

TEST(R410Replies, TimeStatusAndAddress)
{
    R410TimeTp t{};
    ASSERT_EQ(ParseTime(Reply("z05240315123011"), t), 0u);
    // The two-digit year 24 becomes 2024. The unary plus hands the macro a promoted value instead
    // of a reference to the struct's field.
    EXPECT_EQ(+t.year, 2024);
    EXPECT_EQ(+t.second, 11);
    EXPECT_EQ(ParseTime(Reply("z0524031512301"), t), kErrTqFormat);
    R410StatusTp s{};
    // The six head bytes are hex pairs, followed by a blank and 31 pairs of a digit and '0'. Pair
    // 12 carries 12 % 10, hence the 2 expected in digits[12].
    std::string status = "H05" "0102030405FF" " ";
    for (int i = 0; i < 31; ++i)
        status += std::string{static_cast<char>('0' + i % 10), '0'};
    ASSERT_EQ(ParseStatus(Reply(status), s), 0u);
    EXPECT_EQ(+s.head[5], 0xFF);
    EXPECT_EQ(+s.digits[12], 2);
    EXPECT_EQ(ParseStatus(Reply(status.substr(0, status.size() - 2)), s), kErrTqFormat) << "the last digit missing";
    uint32_t address = 0;
    ASSERT_EQ(ParseAddr(Reply("i1F"), address), 0u);
    EXPECT_EQ(address, 0x1Fu);
}

TEST(R410Replies, DAUDirectoryLength)
{
    // An entry has 26 characters, so a reply with two of them has 5 + 2 * 26 = 57. The parser
    // wants exactly that length for the announced count 02; one character less or more is refused.
    const std::string entry = "03" "2403151230105012" "04" "02" "01" "09";
    std::vector<R410DirEntryTp> out;
    EXPECT_EQ(ParseDirDAU(true, Reply("D0102" + entry + entry.substr(1)), out), kErrTqFormat) << "56 characters";
    EXPECT_EQ(ParseDirDAU(true, Reply("D0102" + entry + entry + "x"), out), kErrTqFormat) << "58 characters";
    ASSERT_EQ(ParseDirDAU(true, Reply("D0102" + entry + entry), out), 0u);
    ASSERT_EQ(out.size(), 2u);
    const R410DirEntryTp& e = out[0];
    EXPECT_EQ(+e.address, 1);
    EXPECT_EQ(+e.number, 3);
    EXPECT_EQ(+e.year, 2024);
    // The last four time digits, 5012, give 50 * 10 + 12 = 512.
    EXPECT_EQ(+e.milliseconds, 512);
    EXPECT_EQ(+e.valueQ, 4);
    EXPECT_EQ(+e.value2, 2);
    EXPECT_EQ(+e.value5, 2);
    EXPECT_EQ(+e.value1, 9);
    // These entries carry no file name, so the field is filled with blanks. It is compared by its
    // length of 11, without relying on a terminator.
    EXPECT_EQ(std::string(e.name, 11), std::string(11, ' '));
    out.clear();
    // The same entry with 08 for Q passes on the 12-bit kind and fails on the other, so the limit
    // depends on the first argument.
    const std::string q8 = "03" "2403151230105012" "08" "02" "01" "09";
    EXPECT_EQ(ParseDirDAU(true, Reply("D0101" + q8), out), 0u);
    EXPECT_EQ(ParseDirDAU(false, Reply("D0101" + q8), out), kErrTqFormat) << "Q at most 7 on the 8-bit kind";
}

TEST(R410Replies, DiskDirectoryEntries)
{
    // P2-0312.DAT, 12:30 (seconds ignored), 2024-03-15, second 10, ms 5*10+3.
    const std::string entry = "P2-0312.DAT" + WriteH4L(DosTime(12, 30, 58)) + WriteH4L(DosDate(2024, 3, 15)) +
                              "0A" "05" "03" "02" "04" "06" "  ";
    ASSERT_EQ(entry.size(), 33u);
    std::vector<R410DirEntryTp> out;
    bool last = false;
    // The two digits after the telegram number give the length of the entries in hex: 42 is 66,
    // two entries of 33 characters.
    ASSERT_EQ(ParseDirDisk(true, 2, Reply("I010002" "42" + entry + entry), out, last), 0u);
    EXPECT_TRUE(last);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(+out[1].number, 2);
    // Address 3 and value1 12 come from the digits 0312 in the file name.
    EXPECT_EQ(+out[0].address, 3);
    EXPECT_EQ(+out[0].value1, 12);
    EXPECT_EQ(+out[0].hour, 12);
    EXPECT_EQ(+out[0].minute, 30);
    EXPECT_EQ(+out[0].second, 10);
    EXPECT_EQ(+out[0].milliseconds, 53);
    EXPECT_EQ(+out[0].day, 15);
    EXPECT_EQ(+out[0].valueQ, 2);
    EXPECT_EQ(+out[0].value5, 5);
    EXPECT_EQ(+out[0].value2, 6);
    EXPECT_EQ(std::string(out[0].name, 11), "P2-0312.DAT");
    EXPECT_EQ(ParseDirDisk(true, 3, Reply("I010002" "21" + entry), out, last), kErrTqFormat) << "telegram number";
    EXPECT_EQ(ParseDirDisk(false, 3, Reply("I010002" "21" + entry), out, last), 0u) << "not read on the 8-bit kind";
    EXPECT_EQ(ParseDirDisk(true, 2, Reply("I010002" "20" + entry), out, last), kErrTqFormat) << "not a multiple of 33";
    // The length announces 66 characters but only 33 follow.
    EXPECT_EQ(ParseDirDisk(true, 2, Reply("I010002" "42" + entry), out, last), kErrTqFormat) << "one entry short";
}

TEST(R410Replies, DiskRequestOfDisk3)
{
    R410TimeTp from{};
    from.year = 1980;
    from.month = from.day = from.hour = from.minute = from.second = 1;
    // The start time goes out in DOS form, low byte first. 01:01:01 is 0x0820, its odd second lost
    // in the two-second steps, and is written 2008; 1980-01-01 is 0x0021, written 2100.
    EXPECT_EQ(DataDirDisk(0, 3, 0, 0, from), "000002P2-???? 20082100");
    EXPECT_EQ(DiskNamePattern(5, 12), "P2-0112 ");
}

// Checks the DOS packing against an independent writer, so python3 must be available where the
// tests run. The time 12:30:10 packs to 0x63C5 and the date 2024-03-15 to 0x586F.
TEST(R410Replies, DosFieldsMatchPythonZipfile)
{
    testsupport::TempDir dir;
    const std::string zip = dir.Path() + "/t.zip";
    const std::string cmd = "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                            "z.writestr(zipfile.ZipInfo('a', (2024,3,15,12,30,10)), b'x'); z.close()\" " + zip;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(zip, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A zip local header keeps the time at offset 10 and the date at 12, two bytes each, so 14
    // bytes must be there before they are read.
    ASSERT_GE(bytes.size(), 14u);
    ASSERT_EQ(bytes.substr(0, 4), "PK\x03\x04");
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended and spoiling the
    // upper bits.
    auto le16 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    EXPECT_EQ(DosTime(12, 30, 10), le16(10));
    EXPECT_EQ(DosDate(2024, 3, 15), le16(12));
}

TEST(R410Replies, DAUParamsOfThe12BitKind)
{
    R410DAUParamsTp p{};
    ASSERT_EQ(ParseDAUParams(true, 3, Reply(DAUReply12('4', 3, false)), p), 0u);
    EXPECT_EQ(+p.type, '4');
    EXPECT_EQ(+p.resolution, 12);
    EXPECT_EQ(+p.valueA, 0x2A);
    // FFFE is read as a signed 16-bit number.
    EXPECT_EQ(+p.valueB, -2);
    EXPECT_EQ(+p.valueD, 4);
    EXPECT_EQ(+p.channel[1][1], 10) << "c1 comes first";
    EXPECT_EQ(+p.channel[1][0], 14) << "c0 comes last";
    EXPECT_EQ(+p.version, 0) << "no VERSION: at 301";
    EXPECT_EQ(+p.mnp[0][0], 0);
    EXPECT_EQ(std::string(p.text + 32, 8), "ABC     ") << "left-justified";
    ASSERT_EQ(ParseDAUParams(true, 3, Reply(DAUReply12('4', 3, true)), p), 0u);
    EXPECT_EQ(+p.version, 7);
    EXPECT_EQ(+p.mnp[2][0], 102);
    EXPECT_EQ(+p.mnp[2][1], 202);
    EXPECT_EQ(+p.mnp[3][2], 303);
    EXPECT_EQ(ParseDAUParams(true, 4, Reply(DAUReply12('4', 3, false)), p), kErrTqFormat) << "DAU number";
    EXPECT_EQ(ParseDAUParams(true, 3, Reply(DAUReply12('6', 3, false)), p), kErrTqFormat) << "type";
    std::string shortReply = DAUReply12('1', 3, false);
    shortReply.pop_back();
    EXPECT_EQ(ParseDAUParams(true, 3, Reply(shortReply), p), kErrTqFormat);
    // Written back: the same fields 3 characters earlier.
    ASSERT_EQ(ParseDAUParams(true, 3, Reply(DAUReply12('4', 3, true)), p), 0u);
    std::string data;
    ASSERT_EQ(DataDAUParams(true, 3, p, data), 0u);
    // The data leave out the leading "p01": 1261 - 3 = 1258.
    ASSERT_EQ(data.size(), 1258u);
    const std::string reply = DAUReply12('4', 3, true);
    // The comparison ends at reply offset 141, where the texts begin, because the parser shifts
    // the padded one.
    EXPECT_EQ(data.substr(0, 138), reply.substr(3, 138));
    EXPECT_EQ(data.substr(308, 12), reply.substr(311, 12));
}

TEST(R410Replies, CPUParams)
{
    R410CPUParamsTp c{};
    ASSERT_EQ(ParseCPUParams(true, Reply(CPUReply12('3')), c), 0u);
    EXPECT_EQ(+c.s1, 1);
    EXPECT_EQ(+c.s2, 0);
    EXPECT_EQ(+c.s4, 1);
    EXPECT_EQ(+c.mode, 3);
    EXPECT_EQ(+c.v10, 10);
    EXPECT_EQ(+c.v11, 11);
    EXPECT_EQ(+c.blockSize, 512);
    EXPECT_EQ(+c.t15, 15);
    EXPECT_EQ(+c.t8, 8);
    EXPECT_EQ(std::string(c.text), "TEXT");
    EXPECT_EQ(ParseCPUParams(true, Reply(CPUReply12('2')), c), kErrTqFormat) << "block size 2";
    std::string data;
    // The refused reply above must not have changed the block size in c: its digit is still
    // written as '3'.
    ASSERT_EQ(DataCPUParams(true, c, data), 0u);
    ASSERT_EQ(data.size(), 1228u);
    // Writing is not the mirror of reading: the reply's 07 and 08 are absent, and the first two
    // characters are blanks.
    EXPECT_EQ(data.substr(0, 26), "  00" "101" "2" "3" "0A" "09" "0C" "0B" "3" "0F" "04" "TEXT");
    // On the 8-bit kind these numbers are decimal: "12" is read as 12, where the 12-bit kind sends
    // "0C".
    ASSERT_EQ(ParseCPUParams(false, Reply("O01" "0000" "101" "0" "2" "10" "09" "12" "11"), c), 0u);
    EXPECT_EQ(+c.v12, 12);
    ASSERT_EQ(DataCPUParams(false, c, data), 0u);
    EXPECT_EQ(data.size(), 1211u);
    EXPECT_EQ(data.substr(0, 17), "0000" "101" "0" "2" "10" "09" "12" "11");
}
