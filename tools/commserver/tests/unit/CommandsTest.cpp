// The command blocks of requests to the server itself, as the library's
// redirector connection makes them.
#include "commserver/Commands.h"

#include "Comm/Port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace commserver;

namespace {

// Lays out a request block as ParseCommand reads it: two zero bytes, the command low byte first,
// the parameter length as four bytes low byte first, then the parameters. lengthDelta changes only
// the announced length, so a test can make a header that disagrees with the bytes behind it.
std::vector<unsigned char> Block(uint16_t command, const std::string& params, int lengthDelta = 0)
{
    std::vector<unsigned char> b{0, 0, static_cast<unsigned char>(command), static_cast<unsigned char>(command >> 8)};
    // With "ab" and -1 the header announces 1 byte although 2 follow; with 1 it announces 3.
    const uint32_t n = static_cast<uint32_t>(params.size() + lengthDelta);
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(n >> (8 * i)));
    b.insert(b.end(), params.begin(), params.end());
    return b;
}

} // namespace

TEST(ServerCommands, WholeBlocksOnly)
{
    CommandTp cmd;
    auto alive = Block(kCmdReportAlive, std::string(1, '\0'));
    ASSERT_TRUE(ParseCommand(alive.data(), alive.size(), cmd));
    EXPECT_EQ(cmd.command, kCmdReportAlive);
    EXPECT_EQ(cmd.length, 1u);

    auto shortBy1 = Block(kCmdReportAlive, "ab", -1);
    auto longBy1 = Block(kCmdReportAlive, "ab", 1);
    auto notZero = Block(kCmdReportAlive, "");
    // The first two bytes must be zero; the block is otherwise well formed, so only this byte can
    // get it refused.
    notZero[0] = 1;
    for (const auto& bad : {shortBy1, longBy1, notZero})
        EXPECT_FALSE(ParseCommand(bad.data(), bad.size(), cmd));
    // The header takes 8 bytes, so 7 cut it off inside the length.
    EXPECT_FALSE(ParseCommand(alive.data(), 7, cmd)) << "no whole header";
    EXPECT_FALSE(ParseCommand(nullptr, 0, cmd));
}

TEST(ServerCommands, WaitForCallNamesAPortAsTheClientMergedIt)
{
    std::string text;
    CPort::MergePortAndConfig("TCP", "ServiceID=2000, LocalAddr=127.0.0.1", text);
    auto block = Block(kCmdWaitForCall, text + std::string(2, '\0'));
    CommandTp cmd;
    ASSERT_TRUE(ParseCommand(block.data(), block.size(), cmd));
    std::string portClass, configuration;
    ASSERT_TRUE(ParseWaitForCall(cmd, portClass, configuration));
    EXPECT_EQ(portClass, "TCP");
    EXPECT_EQ(configuration, "ServiceID=2000, LocalAddr=127.0.0.1");

    // ParseCommand checks the frame only, so the same text without its zero bytes still passes
    // there; the refusal has to come from ParseWaitForCall.
    auto unended = Block(kCmdWaitForCall, text);
    ASSERT_TRUE(ParseCommand(unended.data(), unended.size(), cmd));
    EXPECT_FALSE(ParseWaitForCall(cmd, portClass, configuration)) << "the text must end with its zero byte";
    auto noPort = Block(kCmdWaitForCall, std::string("x=1") + '\0');
    ASSERT_TRUE(ParseCommand(noPort.data(), noPort.size(), cmd));
    EXPECT_FALSE(ParseWaitForCall(cmd, portClass, configuration));
}

TEST(ServerCommands, RevokeAndAnswerBlocks)
{
    // Four handle bytes, low byte first, give 0x12345678; the fifth byte is the flag.
    auto block = Block(kCmdRevokeWait, std::string("\x78\x56\x34\x12\x01", 5));
    CommandTp cmd;
    ASSERT_TRUE(ParseCommand(block.data(), block.size(), cmd));
    uint32_t handle = 0;
    uint8_t flag = 0;
    ASSERT_TRUE(ParseRevokeWait(cmd, handle, flag));
    EXPECT_EQ(handle, 0x12345678u);
    EXPECT_EQ(flag, 1);
    auto tooShort = Block(kCmdRevokeWait, "abc");
    ASSERT_TRUE(ParseCommand(tooShort.data(), tooShort.size(), cmd));
    EXPECT_FALSE(ParseRevokeWait(cmd, handle, flag));

    const unsigned char params[4] = {0x78, 0x56, 0x34, 0x12};
    CGlbMem answer;
    ASSERT_TRUE(MakeAnswer(kAnsWaitForCall, params, 4, answer));
    // An answer has the layout of a request: two zero bytes, the code 2, the length 4, then the
    // parameters unchanged.
    const std::vector<unsigned char> expected{0, 0, 2, 0, 4, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::vector<unsigned char>(answer.GetPtr(), answer.GetPtr() + answer.GetSize()), expected);
}
