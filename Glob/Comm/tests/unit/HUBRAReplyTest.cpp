// The concentrator job's reply post-processing and its transaction ids.
#include "Comm/CommResults.h"
#include "Comm/HUBRAConnection.h"
#include "Util/ErrText.h"
#include "Util/GlbMem.h"
#include "sibling/hubra/HUBRAJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace comm;
using namespace HUBRAStuff;

namespace {

// The size is passed along because these replies hold zero bytes.
std::string Str(const CGlbMem& m) { return std::string(reinterpret_cast<const char*>(m.GetPtr()), m.GetSize()); }

// The functions under test change the reply in place, so it is emptied first and each case starts
// from its own bytes. Returning the reference allows the fill inside the call.
CGlbMem& Fill(CGlbMem& m, const std::string& s)
{
    m.SetSize(0);
    m.AddTail(s.data(), s.size());
    return m;
}

// Lowest byte first, as in the trailer of a reply file; the casts to char cut off the higher bits.
std::string LE32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

} // namespace

// The 16 characters of the job header become 8 bytes at the front, so a plain reply shrinks by 8.
// A device reply loses them together with its 12 result bytes.
TEST(HubraReply, HeaderOfAPlainAndADeviceReply)
{
    CGlbMem reply;
    ASSERT_EQ(UnpackReplyHeader(Fill(reply, "0007341203000000abc"), false), 0u);
    EXPECT_EQ(Str(reply), std::string("\x00\x07\x34\x12\x03\x00\x00\x00", 8) + "abc");

    // The first two result bytes are a little-endian code: 5 is reported as 0x120000 + 5.
    const std::string result5 = std::string("\x05\x00", 2) + std::string(10, '\0');
    ASSERT_EQ(UnpackReplyHeader(Fill(reply, "000034120F000000" + std::string(12, '\0') + "xyz"), true), 0u);
    EXPECT_EQ(Str(reply), "xyz") << "job header and result bytes removed";
    EXPECT_EQ(UnpackReplyHeader(Fill(reply, "000034120F000000" + result5 + "xyz"), true), 0x120005u);
}

TEST(HubraReply, ShortOrBadRepliesAreRefusedWithoutReadingPastTheirEnd)
{
    struct Case {
        std::string reply;
        bool device;
    };
    // The cases are 15 characters of header, a character that is not hexadecimal, 11 of the 12
    // result bytes, and a result of 0x8000, which is refused and not turned into an error code of
    // its own. Strings with zero bytes need an explicit length.
    CGlbMem reply;
    for (const Case& c : {Case{"", false}, Case{"000034120F00000", false}, Case{"0000341Z0F000000", false},
                          Case{"000034120F000000" + std::string(11, '\0'), true},
                          Case{"000034120F000000" + std::string("\x00\x80", 2) + std::string(10, '\0'), true}}) {
        EXPECT_EQ(UnpackReplyHeader(Fill(reply, c.reply), c.device), kErrInternal) << c.reply.size();
    }
}

// The trailer is a 4 byte length m and a flag byte. Here m is 20, the size of `part`, so of 29
// bytes 29 - 5 - 20 = 4 belong to the file. The trailer is cut off.
TEST(HubraReply, ReplyFileTrailer)
{
    CGlbMem reply;
    uint32_t fileLen = 0;
    const std::string part = "0000000004000000body";
    ASSERT_EQ(SplitReplyFile(Fill(reply, "FILE" + part + LE32(20) + std::string(1, '\0')), fileLen), 0u);
    EXPECT_EQ(fileLen, 4u);
    EXPECT_EQ(Str(reply), "FILE" + part);

    // The trailer must fit inside what came: m + 4 length bytes + the flag.
    for (const std::string& bad : {std::string(), std::string(1, '\0'), std::string("abc") + '\0',
                                   "FILE" + part + LE32(25) + std::string(1, '\0'),
                                   part + LE32(0xFFFFFFFF) + std::string(1, '\0')}) {
        // The first three are shorter than a trailer. The length 25 exceeds the 24 bytes before it
        // by one. 0xFFFFFFFF + 5 would wrap to 4 in 32 bits and seem to fit, so the comparison
        // must not overflow.
        EXPECT_EQ(SplitReplyFile(Fill(reply, bad), fileLen), 0x12027Eu) << bad.size();
    }
}

TEST(HubraReply, TransactionIdsAreDistinctAcrossThreads)
{
    // Each thread fills a vector of its own, so the id counter is the only thing shared. The outer
    // vector is not resized afterwards, which keeps the captured references valid.
    std::vector<std::vector<uint16_t>> seen(4);
    std::vector<std::thread> threads;
    for (auto& ids : seen)
        threads.emplace_back([&ids] {
            for (int i = 0; i < 2000; ++i)
                ids.push_back(CHUBRAJob::NextTransactionId());
        });
    // The ids may be read only after all threads have ended.
    for (auto& t : threads)
        t.join();
    std::set<uint16_t> all;
    for (const auto& ids : seen)
        for (uint16_t id : ids) {
            EXPECT_GE(id, 1);
            EXPECT_LE(id, 0x7FFF);
            all.insert(id);
        }
    // 4 * 2000 ids are far fewer than the 32767 in the range, so a repeat would come from a race
    // and not from wrapping round.
    EXPECT_EQ(all.size(), 8000u) << "no id taken twice";
}

// The texts are compared to the letter, umlauts included, so this source and the text table must
// use the same encoding.
TEST(HubraReply, ErrorTextsOfTheConcentrator)
{
    EXPECT_EQ(GetErrText(0x12027E, LANGUAGE_UK), "The request or reply file cannot be read or written.");
    EXPECT_EQ(GetErrText(0x120064, LANGUAGE_GR),
              "Ein Segment wurde trotz Wiederholungen nicht bestätigt, oder die Antwort blieb unvollständig.");
}

// The device type must be 1 to 0xFFFF and the address 0 to 0xFFFF. The refused calls leave the
// connection usable, as the valid one afterwards succeeds.
TEST(HubraBinding, InitHb16AndAConcentratorThatIsGone)
{
    auto hubra = std::make_unique<CHUBRAConnection>();
    CConnection device;
    EXPECT_EQ(device.InitHb16(nullptr, 16, 1), kErrParam);
    EXPECT_EQ(device.InitHb16(hubra.get(), 0, 1), kErrParam);
    EXPECT_EQ(device.InitHb16(hubra.get(), 0x10000, 1), kErrParam);
    EXPECT_EQ(device.InitHb16(hubra.get(), 16, -1), kErrParam);
    EXPECT_EQ(device.InitHb16(hubra.get(), 16, 0x10000), kErrParam);
    ASSERT_EQ(device.InitHb16(hubra.get(), 16, 0), 0u) << "address 0 is accepted";
    int id = 0;
    device.GetInfo(id);
    EXPECT_EQ(id, 16) << "the device type stands as the remote id";

    // The error is also stored in the record, so a caller that looks only there learns of a job
    // that did not start.
    CommResTp record;
    EXPECT_EQ(device.StartJob("x", 1, nullptr, record, 1000, nullptr, 0x10000, -1), kErrParam);
    EXPECT_EQ(record.GetEndResult(), kErrParam);
    // The device is still bound when the concentrator is destroyed, so StartJob has to notice the
    // loss instead of using the old object.
    hubra.reset();
    CommResTp late;
    EXPECT_EQ(device.StartJob("x", 1, nullptr, late, 1000, nullptr), kErrParam) << "concentrator gone";
    EXPECT_EQ(late.GetEndResult(), kErrParam);
}
