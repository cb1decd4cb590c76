// The R4x0's request data, its short replies and the parsers of its replies.
#include "Comm/TelquistProtocol.h"
#include "Comm/TelquistResults.h"
#include "common/TelquistFrame.h"
#include "Util/GlbMem.h"
#include "sibling/telquist/R4x0Requests.h"
#include "sibling/telquist/TelquistFields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace TelquistInternas;

namespace {

// Checks the text the R4x0 requests are made of and what the parsers take from replies. Telegram
// builds a request and frames it, and Framed writes the expected bytes by hand for comparison.
// TypesReply, StatusReply, ParamsReply and DirReply make well-formed replies, which the tests then
// shorten, lengthen or spoil at one place, and Reply hands such a string to a parser with its
// length. The parsers fill a structure or a list and return 0, or return kErrTqFormat when length,
// letter or content do not fit.
R410Reply Reply(const std::string& s)
{
    return R410Reply(reinterpret_cast<const unsigned char*>(s.data()), static_cast<uint32_t>(s.size()));
}

// The telegram of a request to address 1 on protocol 18.
std::string Telegram(char letter, const std::string& data, bool check)
{
    CGlbMem request;
    EXPECT_EQ(BuildR410Request(1, {}, letter, data, request), 0u);
    // Taken with its size, because request data can hold zero bytes.
    const std::string payload(reinterpret_cast<const char*>(request.GetPtr()), request.GetSize());
    return commtest::TelquistFrame(18, payload, check);
}

std::string Framed(const std::string& payload, int sum = -1)
{
    // STX, payload, the check character if there is one, ETX. The default of -1 means no check
    // character, so that 0 remains usable as a sum.
    return "\x02" + payload + (sum >= 0 ? std::string(1, static_cast<char>(sum)) : std::string()) + "\x03";
}

// Overwrites in place. The length stays the same as long as the text ends within the string, which
// the fixed reply lengths rely on.
void Put(std::string& s, size_t at, const std::string& v) { s.replace(at, v.size(), v); }

std::string TypesReply(size_t length)
{
    std::string r(length, '0');
    r[0] = '?';
    Put(r, 1, "0001");
    // The 31 kinds start behind the letter and the four-digit address, and 5 + 31 = 36 characters.
    // They run 0, 1, 2, 0 and so on, so a shift by one place would show.
    for (size_t i = 0; i + 5 < length; ++i)
        r[5 + i] = static_cast<char>('0' + i % 3);
    return r;
}

std::string StatusReply(int twentieth)
{
    std::string r = "G0001";
    // 31 values of four digits make 5 + 124 = 129 characters. Apart from the chosen one the
    // largest is 16 * 30 = 480, below the limit of 512.
    for (int i = 0; i < 31; ++i)
        r += WriteH4(static_cast<uint32_t>(i == 19 ? twentieth : 16 * i));
    return r;
}

// An 'S' reply of kind 1 or 2 with blocks of values 16 i + j.
std::string ParamsReply(int kind)
{
    std::string r(87, '0');
    r[0] = 'S';
    // The layout is fixed: kind at 7, X at 11, eight blocks of 8 characters from 15 to 78, then Y,
    // Z and W at 79, 81 and 83.
    Put(r, 7, WriteD2(static_cast<uint32_t>(kind)));
    Put(r, 11, WriteH4L(0xFFFE));
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            Put(r, 15 + 8 * i + 2 * j, WriteH2(16 * i + j));
    Put(r, 79, "2A");
    Put(r, 81, "7F");
    Put(r, 83, "03");
    return r;
}

// A directory reply with entries of the given dates (13 characters) and V.
std::string DirReply(const std::vector<std::pair<std::string, int>>& entries)
{
    std::string r = "D0001" + std::string("FEEDER NORTH    ") + WriteD2(static_cast<uint32_t>(entries.size()));
    for (const auto& [date, v] : entries)
        r += date + WriteH4(static_cast<uint32_t>(v)) + "*";
    return r;
}

} // namespace

TEST(R4x0Requests, TelegramsToAddressOne)
{
    EXPECT_EQ(Telegram(kR4x0WakeUp, {}, false), Framed("0001B"));
    // The check character is the low seven bits of the payload's character sum: the characters of
    // 0001?0001 add up to 0x1C1, which leaves 0x41.
    EXPECT_EQ(Telegram('?', DataStartSelTypes(), true), Framed("0001?0001", 0x41));
    EXPECT_EQ(Telegram('L', DataDeleteFault(0x12, 3), true), Framed("0001L001203", 0x33));
    EXPECT_EQ(Telegram('M', DataFaultStart(0x12, 3), true), Framed("0001M0012030000", 0x74));
    EXPECT_EQ(Telegram(kR4x0Next, {}, false), Framed("0001\x06"));
    EXPECT_EQ(Telegram(kR4x0Repeat, {}, false), Framed("0001\x15"));
    EXPECT_EQ(DataStartSelStatus(true), "0001F");
    EXPECT_EQ(DataStartSelStatus(false), "0001R");
    EXPECT_EQ(DataStartSelParams(0x1F), "00011F");
    EXPECT_EQ(DataDir(0x102), "0102");
}

TEST(R4x0Requests, ShortRepliesByReceiveStatus)
{
    EXPECT_EQ(JudgeShortReply(Rs_ACK, false), 0u);
    EXPECT_EQ(JudgeShortReply(Rs_ACK, true), kErrTqFormat);
    EXPECT_EQ(JudgeShortReply(Rs_F, false), kErrTqAnswerF);
    EXPECT_EQ(JudgeShortReply(Rs_N, true), kErrTqAnswerN);
    // The list holds ints because enum values and a plain 0 would not give a braced list one
    // element type.
    for (int s : {int{Rs_NAK}, int{Rs_Busy}, int{Rs_X}, int{Rs_Telegram}, int{Rs_Error}, 0})
        EXPECT_EQ(JudgeShortReply(static_cast<uint8_t>(s), false), kErrTqFormat) << s;
}

TEST(R4x0Replies, StartSelTypesOfExactly36Characters)
{
    R400StartSelInfoTp info;
    ASSERT_EQ(ParseStartSelTypes(Reply(TypesReply(36)), 7, info), 0u);
    // The unary plus passes a promoted copy, so the macro binds no reference to the field and
    // prints a byte as a number.
    EXPECT_EQ(+info.address, 7);
    for (int i = 0; i < 31; ++i) {
        int32_t kind = 0;
        // Copied bytewise, which makes no demand on the alignment of the field.
        std::memcpy(&kind, reinterpret_cast<const unsigned char*>(&info.kinds) + 4 * i, 4);
        EXPECT_EQ(kind, i % 3) << i;
    }
    EXPECT_EQ(ParseStartSelTypes(Reply(TypesReply(35)), 7, info), kErrTqFormat);
    EXPECT_EQ(ParseStartSelTypes(Reply(TypesReply(37)), 7, info), kErrTqFormat);
    std::string three = TypesReply(36);
    three[20] = '3';
    EXPECT_EQ(ParseStartSelTypes(Reply(three), 7, info), kErrTqFormat);
    std::string letter = TypesReply(36);
    letter[0] = 'G';
    EXPECT_EQ(ParseStartSelTypes(Reply(letter), 7, info), kErrTqFormat);
}

TEST(R4x0Replies, StartSelStatusBelow512)
{
    R400StartSelTriggerStatusTp status;
    ASSERT_EQ(ParseStartSelStatus(Reply(StatusReply(511)), 1, status), 0u);
    int16_t v = 0;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&status.states) + 2 * 19, 2);
    EXPECT_EQ(v, 511);
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&status.states) + 2 * 30, 2);
    EXPECT_EQ(v, 480);
    // 511 is the largest state taken; one more refuses the whole reply.
    EXPECT_EQ(ParseStartSelStatus(Reply(StatusReply(512)), 1, status), kErrTqFormat);
    // One character short of the 129.
    EXPECT_EQ(ParseStartSelStatus(Reply(StatusReply(5).substr(0, 128)), 1, status), kErrTqFormat);
}

TEST(R4x0Replies, StartSelParamsOfBothKindsGoBackUnchanged)
{
    for (int kind : {1, 2}) {
        R400StartSelParamTp p;
        ASSERT_EQ(ParseStartSelParams(Reply(ParamsReply(kind)), 3, p), 0u) << kind;
        EXPECT_EQ(+p.address, 3);
        EXPECT_EQ(+p.kind, kind);
        EXPECT_EQ(+p.valueX, -2);
        EXPECT_EQ(+p.valueY, 0x2A);
        EXPECT_EQ(+p.valueZ, 0x7F);
        EXPECT_EQ(+p.valueW, 3);
        // Kind 2 uses just the four characters from 15 to 18, one value for the first block and
        // one for the second. The rest of the block area is not read, so the last block stays
        // zero.
        EXPECT_EQ(+p.blocks[1].a, kind == 1 ? 16 : 1); // kind 2: the H2 at 17
        EXPECT_EQ(+p.blocks[7].c, kind == 1 ? 16 * 7 + 2 : 0);
        EXPECT_EQ(+p.blocks[7].d, kind == 1 ? 16 * 7 + 3 : 0);

        const std::string data = DataSetStartSelParams(0x1F, kind, p);
        // Address 4, number 2, kind 1, a zero byte, X 4, blocks 64, Y and Z 4, W 1 and three zero
        // bytes make 84.
        ASSERT_EQ(data.size(), 84u);
        EXPECT_EQ(data.substr(0, 7), "00011F" + std::to_string(kind));
        EXPECT_EQ(data[7], '\0');
        // From X on the data hold the reply's fields three characters earlier.
        const std::string reply = ParamsReply(kind);
        EXPECT_EQ(data.substr(8, 4), reply.substr(11, 4));
        // The data's block area runs from 12 to 75. Kind 2 fills it up to 15 and leaves zero
        // bytes, not the digit 0, behind.
        const size_t blockEnd = kind == 1 ? 76 : 16;
        EXPECT_EQ(data.substr(12, blockEnd - 12), reply.substr(15, blockEnd - 12));
        if (kind == 2) {
            EXPECT_EQ(data.substr(16, 60), std::string(60, '\0'));
        }
        EXPECT_EQ(data.substr(76, 4), "2A7F");
        // W shrinks from two digits to one. The explicit length keeps the zero bytes, at which a
        // plain literal would end.
        EXPECT_EQ(data.substr(80), std::string("3\0\0\0", 4));
    }
    std::string badKind = ParamsReply(1);
    Put(badKind, 7, "03");
    std::string badW = ParamsReply(1);
    Put(badW, 83, "04");
    R400StartSelParamTp p;
    EXPECT_EQ(ParseStartSelParams(Reply(badKind), 3, p), kErrTqFormat);
    EXPECT_EQ(ParseStartSelParams(Reply(badW), 3, p), kErrTqFormat);
    // A reply that is one character too long is refused, however good the rest is.
    EXPECT_EQ(ParseStartSelParams(Reply(ParamsReply(1) + "0"), 3, p), kErrTqFormat);
}

TEST(R4x0Replies, StartSelParamsOfAnotherKindSendNoBlocks)
{
    R400StartSelParamTp p{};
    p.blocks[0].a = 5;
    p.valueW = 1;
    const std::string data = DataSetStartSelParams(2, 0, p);
    EXPECT_EQ(data.substr(6, 1), "0");
    // Kind 0 sends zero bytes for the blocks, although the first one holds a 5, while W is still
    // sent.
    EXPECT_EQ(data.substr(12, 64), std::string(64, '\0'));
    EXPECT_EQ(data[80], '1');
}

TEST(R4x0Replies, DirectoryEntriesSortedByDate)
{
    std::vector<R4x0DirEntryTp> entries;
    std::string name;
    ASSERT_EQ(ParseDir(Reply(DirReply({})), 2, 5, entries, name), 0u);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(name, "FEEDER NORTH    ");

    // Sorting the text would put day 15 before day 31. By date the entry of 1999 comes first, so
    // the two-digit year has to be widened before the comparison: 99 is 1999 and 26 is 2026.
    const std::string reply = DirReply({{"150326 120000", 1}, {"311299 235959", 2}, {"150326 115959", 3}});
    // The head has 5 + 16 + 2 = 23 characters, and an entry has 13 + 4 + 1 = 18.
    ASSERT_EQ(reply.size(), 18u * 3 + 23);
    ASSERT_EQ(ParseDir(Reply(reply), 2, 5, entries, name), 0u);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(sizeof entries[0], 81u);
    const int order[3] = {2, 3, 1};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(+entries[k].valueV, order[k]);
        // V was chosen equal to the entry's place in the reply, counted from 1, so both fields are
        // compared with the same figures.
        EXPECT_EQ(+entries[k].number, order[k]);
        EXPECT_EQ(+entries[k].address, 2);
        EXPECT_EQ(+entries[k].directory, 5);
        EXPECT_EQ(+entries[k].nine, 9);
    }
    EXPECT_EQ(+entries[0].year, 1999);
    EXPECT_EQ(+entries[1].year, 2026);
    EXPECT_EQ(+entries[1].month, 3);
    EXPECT_EQ(+entries[1].day, 15);
    EXPECT_EQ(+entries[1].hour, 11);
    EXPECT_EQ(+entries[1].second, 59);
}

TEST(R4x0Replies, DirectoryOfAWrongLengthOrContent)
{
    std::vector<R4x0DirEntryTp> entries;
    std::string name;
    const std::string one = DirReply({{"150326 120000", 1}});
    // In turn: shorter than the 23-character head, one character too many, an entry without its
    // end mark, a letter in the date, and a wrong reply letter.
    for (const std::string& bad : {one.substr(0, 22), one + "X", one.substr(0, one.size() - 1),
                                   DirReply({{"15x326 120000", 1}}), "E" + one.substr(1)}) {
        EXPECT_EQ(ParseDir(Reply(bad), 2, 5, entries, name), kErrTqFormat) << bad;
        EXPECT_TRUE(entries.empty());
    }
}
