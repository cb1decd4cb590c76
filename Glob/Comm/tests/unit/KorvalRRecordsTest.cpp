// The recorder's status and database records in the library's layouts, the
// request blocks, the transaction counter and the error texts.
#include "Comm/CommResults.h"
#include "Comm/KorvalRConnection.h"
#include "Comm/KorvalRProtocol.h"
#include "Util/ErrText.h"
#include "sibling/korvalr/KorvalRJob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace KorvalRStuff;

namespace {

// Writes the low byte first whatever the host's byte order, so LE(0x11) is 11 00 00 00. At most 4
// bytes may be asked for, since a shift by 32 is undefined for this type.
std::string LE(uint32_t v, int bytes = 4)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(v >> (8 * i));
    return out;
}

std::string Float(float f)
{
    // Copies the bit pattern of the float instead of converting its value, because the records
    // hold the raw four bytes.
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return LE(bits);
}

uint32_t At32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    // Goes from the highest byte down. The cast to unsigned char stops bytes from 0x80 up being
    // sign-extended and spoiling the higher bits. The index is not checked, so at + 3 must lie
    // inside the string.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

uint32_t At16(const std::string& s, size_t at)
{
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

// The pointer is good only as long as the string. A temporary such as Block(...) lives until the
// end of the full expression, so the result may be passed straight on but not stored.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A reply block with the data length and the value at offset 8.
std::string Block(uint8_t code, uint32_t length, uint32_t at8 = 0, uint32_t at12 = 0, uint8_t writer = 31)
{
    // The 24 bytes start as zeros, and each replace swaps four bytes for four, so the size and the
    // later offsets stay put.
    std::string b(24, '\0');
    b[0] = static_cast<char>(code);
    b[1] = static_cast<char>(writer);
    b.replace(4, 4, LE(length));
    b.replace(8, 4, LE(at8));
    b.replace(12, 4, LE(at12));
    return b;
}

// A 148-byte version-1 record: pairs of seconds from 44, three (seconds,
// fraction) from 124.
std::string StatusV1()
{
    // 12 bytes of numbers and a 32-byte text field reach 44, twenty seconds values reach 124, and
    // three pairs of 8 bytes end at 148.
    std::string r = LE(148) + LE(0x11) + LE(0x22) + std::string("RECORDER-7") + std::string(22, '\0');
    for (uint32_t i = 0; i < 20; ++i)
        r += LE(1000 + i);
    r += LE(5000) + Float(0.9996f) + LE(6000) + Float(0.25f) + LE(7000) + Float(-0.5f);
    return r;
}

} // namespace

TEST(KorvalRRecords, StatusVersion2IsTheVersionAndTheRawRecord)
{
    // The record is 13 bytes long, 4 + 9, but states 12, so it contradicts the block.
    const std::string data = LE(12) + "raw-bytes";
    std::string out;
    ASSERT_EQ(ConvertStatus(U(Block(kReplyStatus, 13, 2)), data, 0, out), comm::kErrReplyNotExpected)
        << "the record's length must be the block's";
    ASSERT_EQ(ConvertStatus(U(Block(kReplyStatus, 13, 2)), LE(13) + "raw-bytes", 0, out), 0u);
    EXPECT_EQ(out, LE(2) + LE(13) + "raw-bytes");
}

TEST(KorvalRRecords, StatusVersion1In540Bytes)
{
    const std::string record = StatusV1();
    ASSERT_EQ(record.size(), 148u);
    std::string out;
    ASSERT_EQ(ConvertStatus(U(Block(kReplyStatus, 148, 1)), record, 0, out), 0u);
    ASSERT_EQ(out.size(), 540u);
    EXPECT_EQ(At32(out, 0), 1u);
    EXPECT_EQ(At32(out, 4), 0x11u);
    EXPECT_EQ(At32(out, 8), 0x22u);
    EXPECT_EQ(out.substr(12, 11), std::string("RECORDER-7\0", 11));
    // Each pair takes 24 bytes, two time records of 12: seconds, 16-bit milliseconds, then zeros.
    // Pair i receives the source values 2i and 2i + 1, and ten pairs fill 44 to 283.
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(At32(out, 44 + 24 * i), 1000 + 2 * i) << i;
        EXPECT_EQ(At16(out, 44 + 24 * i + 4), 0u);
        EXPECT_EQ(At32(out, 44 + 24 * i + 12), 1001 + 2 * i) << i;
    }
    EXPECT_EQ(At32(out, 284), 5001u) << "0.9996 rounds up to the next second";
    EXPECT_EQ(At16(out, 288), 0u);
    EXPECT_EQ(At32(out, 296), 6000u);
    EXPECT_EQ(At16(out, 300), 250u);
    EXPECT_EQ(At32(out, 308), 7000u);
    EXPECT_EQ(At16(out, 312), 0u) << "a negative fraction";
    EXPECT_EQ(out.find_first_not_of('\0', 320), std::string::npos) << "zero-filled behind";

    // The short form of the second status: text at 20, counts 0, pairs from 60.
    ASSERT_EQ(ConvertStatus(U(Block(kReplyStatus, 148, 1)), record, 1, out), 0u);
    EXPECT_EQ(out.substr(20, 10), "RECORDER-7");
    EXPECT_EQ(At32(out, 52), 0u);
    EXPECT_EQ(At32(out, 60), 1000u);
    // In this layout the three single times start at 468, which is 60 + 17 * 24, whatever number
    // of pairs is filled. The second one follows at 480, with its milliseconds at 484.
    EXPECT_EQ(At32(out, 468), 5001u);
    EXPECT_EQ(At16(out, 484), 250u);

    for (size_t size : {147u, 149u, 244u}) {
        std::string wrong = record;
        wrong.resize(size);
        // The record's own length is patched to agree with the block, so the refusal comes from
        // the size itself. 244 is the length of the long form, which layout 0 does not take.
        wrong.replace(0, 4, LE(static_cast<uint32_t>(size)));
        EXPECT_EQ(ConvertStatus(U(Block(kReplyStatus, static_cast<uint32_t>(size), 1)), wrong, 0, out),
                  comm::kErrReplyNotExpected)
            << size;
    }
}

TEST(KorvalRRecords, StatusLongForm)
{
    // Here the text begins at 20, behind 8 more bytes, and its field ends at 60. The 24 seconds
    // values reach 156, zeros fill up to 196, and the three fractional times follow.
    std::string r = LE(244) + LE(1) + LE(2) + std::string(8, '\0') + std::string("LONG") + std::string(36, '\0');
    for (uint32_t i = 0; i < 24; ++i)
        r += LE(100 + i);
    r += std::string(196 - r.size(), '\0');
    for (uint32_t j = 0; j < 3; ++j)
        r += LE(900 + j) + Float(0.5f);
    r.resize(244);
    std::string out;
    ASSERT_EQ(ConvertStatus(U(Block(kReplyStatus, 244, 1)), r, 2, out), 0u);
    EXPECT_EQ(out.substr(20, 4), "LONG");
    EXPECT_EQ(At32(out, 52), 12u);
    EXPECT_EQ(At32(out, 56), 3u);
    // Twelve pairs are filled now. The second time of the last one lies at 336 and holds 100 + 23
    // = 123.
    EXPECT_EQ(At32(out, 60 + 24 * 11 + 12), 123u);
    EXPECT_EQ(At32(out, 492), 902u);
    EXPECT_EQ(At16(out, 496), 500u);
}

TEST(KorvalRRecords, DatabaseListOfWriter7)
{
    // Nine words, 36 bytes. In the third word the top four bits are flags and the low 28 a number,
    // so 0x12345678 is flag bit 28 with 0x02345678.
    auto entry = [](uint32_t e2, uint32_t seconds, float fraction) {
        return LE(10) + LE(11) + LE(e2) + LE(seconds) + Float(fraction) + LE(15) + LE(16) + LE(17) + LE(18);
    };
    const std::string data = entry(0x12345678, 3000, 0.1f) + entry(0xF0000001, 4000, 0.9999f);
    std::string out;
    ASSERT_EQ(ConvertDBInfo(U(Block(kReplyDBInfo, 72, 0, 0, 7)), data, 7, out), 0u);
    // A 6-byte head and three places of 46 bytes make 144. The list has two entries, at 6 and 52,
    // and the third place stays zero.
    ASSERT_EQ(out.size(), 144u);
    EXPECT_EQ(At32(out, 0), 2u) << "an entry with flag bit 28";
    EXPECT_EQ(At16(out, 4), 2u);
    EXPECT_EQ(At32(out, 6), 7u);
    EXPECT_EQ(At32(out, 6 + 4), 10u);
    EXPECT_EQ(At32(out, 6 + 12), 0x02345678u);
    EXPECT_EQ(At32(out, 6 + 16), 3000u);
    EXPECT_EQ(At16(out, 6 + 20), 100u);
    EXPECT_EQ(out[6 + 26], 0) << "bit 29 clear";
    EXPECT_EQ(At16(out, 6 + 44), 0u);
    EXPECT_EQ(At32(out, 52), 7u) << "the second entry";
    EXPECT_EQ(At32(out, 52 + 12), 0x00000001u);
    EXPECT_EQ(At32(out, 52 + 16), 4001u);
    EXPECT_EQ(out[52 + 26], 1) << "bit 30 under bit 29";
    EXPECT_EQ(At32(out, 52 + 36), 17u);
    EXPECT_EQ(At32(out, 52 + 40), 18u);
    EXPECT_EQ(At16(out, 52 + 44), 1u) << "bit 31";
    EXPECT_EQ(out.find_first_not_of('\0', 98), std::string::npos) << "the last 46 bytes zero";
    // Data and block agree on 71 bytes, but 71 is no multiple of the 36-byte entry.
    EXPECT_EQ(ConvertDBInfo(U(Block(kReplyDBInfo, 71, 0, 0, 7)), data.substr(1), 7, out),
              comm::kErrReplyNotExpected);
}

TEST(KorvalRRecords, DatabaseOfOtherWriters)
{
    std::string out;
    // For this writer there is no list: the single entry is made from the block, the value at
    // offset 8 going to 10 and the one at 12 to 22.
    ASSERT_EQ(ConvertDBInfo(U(Block(kReplyDBInfo, 0, 111, 222, 3)), "", 3, out), 0u);
    ASSERT_EQ(out.size(), 52u);
    EXPECT_EQ(At32(out, 0), 0u);
    EXPECT_EQ(At16(out, 4), 1u);
    EXPECT_EQ(At32(out, 6), 3u);
    EXPECT_EQ(At32(out, 10), 111u);
    EXPECT_EQ(At32(out, 22), 222u);
}

TEST(KorvalRRecords, TimeRecordsFromFractions)
{
    struct Case {
        float fraction;
        uint32_t seconds;
        uint32_t ms;
    };
    // Milliseconds are rounded, and 1000 is carried: 0.9995 gives second 11 with 0 ms, while
    // 0.9994 stays at 10 with 999. Negative fractions and NaN count as 0. NaN fails every ordered
    // comparison, so a test for less than zero alone would let it through.
    for (Case c : {Case{0.9995f, 11, 0}, Case{0.9994f, 10, 999}, Case{0.0004f, 10, 0}, Case{-1.0f, 10, 0},
                   Case{__builtin_nanf(""), 10, 0}}) {
        unsigned char out[12];
        PutTimeRecord(out, 10, c.fraction);
        const std::string s(reinterpret_cast<char*>(out), 12);
        EXPECT_EQ(At32(s, 0), c.seconds) << c.fraction;
        EXPECT_EQ(At16(s, 4), c.ms) << c.fraction;
        EXPECT_EQ(s.substr(6), std::string(6, '\0'));
    }
}

TEST(KorvalRRecords, FirstSegmentOfABareBlockIs53BytesOr50)
{
    unsigned char block[kBlockBytes] = {101, 31};
    unsigned char out[128];
    // A null name and null data are allowed with length 0. STX and format, 12 header bytes and 36
    // of file information make 50, and CRC and ETX add 3 on a serial link.
    EXPECT_EQ(BuildFirstSegment(false, false, 0, 1, 0, nullptr, block, nullptr, 0, out, sizeof out), 53u);
    EXPECT_EQ(BuildFirstSegment(true, false, 0, 1, 0, nullptr, block, nullptr, 0, out, sizeof out), 50u);
}

TEST(KorvalRRecords, TransactionIdsFromManyThreadsAreDistinct)
{
    // 4000 ids are far fewer than the 32767 values from 1 to 0x7FFF, so a counter that wraps
    // during the test still gives distinct ones.
    constexpr int kThreads = 4, kEach = 1000;
    std::vector<std::vector<uint16_t>> got(kThreads);
    std::vector<std::thread> threads;
    // Each thread fills its own vector, and the outer one has its full size beforehand, so the
    // threads share just the counter under test. The index t is captured by value because the loop
    // goes on changing it.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kEach; ++i)
                got[static_cast<size_t>(t)].push_back(CKorvalRJob::NextTransactionId());
        });
    for (auto& t : threads)
        t.join();
    std::set<uint16_t> all;
    for (const auto& v : got)
        for (uint16_t id : v) {
            EXPECT_GE(id, 1);
            EXPECT_LE(id, 0x7FFF);
            all.insert(id);
        }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(KorvalRRecords, ErrorTexts)
{
    EXPECT_EQ(GetErrText(0xD044D, LANGUAGE_UK),
              "A segment was not acknowledged after its retries, or the reply stayed incomplete.");
    EXPECT_EQ(GetErrText(0xD044E, LANGUAGE_GR), "Der Rekorder hat den Auftrag abgelehnt.");
    EXPECT_EQ(GetErrText(0xD03E9, LANGUAGE_UK), "The recorder aborted the request with a device fault.");
}
