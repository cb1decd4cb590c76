// The device's file transfer over a pty, driven with raw telegrams.
#include "common/RawLine.h"

#include <gtest/gtest.h>

using namespace devsim;
using namespace devsim::test;

namespace {

// Runs file transfers in both directions and compares bytes, block numbers and refusals with what
// the model holds. Pattern supplies the contents: byte i is i * 7 plus i / 251, cut to eight bits,
// so the sequence does not simply repeat every 256 bytes (byte 0 is 0, byte 256 is 1) and a
// misplaced block shows. A fetch begins with an XS request and goes on with XR requests; a send is
// a header, numbered blocks and an end, answered in turn. A failed step closes the transfer, and
// further blocks or ends are refused until a new start.
std::string Pattern(size_t size)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

using FileTransfer = OnAPty;

} // namespace

TEST_F(FileTransfer, ServesAParameterFileByteForByte)
{
    std::string file = Pattern(60000);
    ASSERT_TRUE(Model().SetFile(kDeviceParameters, file));
    Fetched f = FetchFile(*line, kDeviceParameters);
    EXPECT_EQ(f.header, "xF001001B0060000");
    EXPECT_EQ(f.last, "xE0000");
    // Compared inside EXPECT_TRUE, since a failing EXPECT_EQ would print both 60000-byte strings.
    EXPECT_TRUE(f.data == file) << "the file comes back whole";
    ASSERT_EQ(f.blocks.size(), 125u) << "482 data bytes a block";
    EXPECT_EQ(f.blocks[0].substr(0, 12), "xD0488000000");
    EXPECT_EQ(f.blocks[124].substr(0, 12), "xD0238000124") << "the rest: 60000 - 124 * 482 = 232";
}

TEST_F(FileTransfer, AFileItDoesNotHaveEndsAtOnce)
{
    Fetched f = FetchFile(*line, kCommParameters);
    EXPECT_EQ(f.header, "xE0000");
    EXPECT_TRUE(f.blocks.empty());
}

TEST_F(FileTransfer, ItsBlockSizeSetsTheDataPerBlock)
{
    // 255 and 1024 are the ends of the accepted range; the sizes one beyond them are refused.
    ASSERT_FALSE(Model().SetBlockSize(254));
    ASSERT_FALSE(Model().SetBlockSize(1025));
    ASSERT_TRUE(Model().SetBlockSize(255));
    Model().SetFile(kDeviceParameters, Pattern(1000));
    Fetched f = FetchFile(*line, kDeviceParameters);
    // 1000 bytes at 224 a block: four full ones and 104 left over. At 994 a block, two are enough.
    ASSERT_EQ(f.blocks.size(), 5u);
    EXPECT_EQ(f.blocks[0].size(), 12u + 224u) << "255 - 30, made even";
    ASSERT_TRUE(Model().SetBlockSize(1024));
    f = FetchFile(*line, kDeviceParameters);
    ASSERT_EQ(f.blocks.size(), 2u);
    EXPECT_EQ(f.blocks[0].size(), 12u + 994u);
}

TEST_F(FileTransfer, MeasuredValuesComeInWholeRecordsAndAreFetchedOnce)
{
    std::vector<MeasRecord> records;
    for (uint16_t i = 0; i < 1000; ++i)
        records.push_back(MeasRecord::At(RecordEpoch() + std::chrono::seconds(i), i, 1, i * 0.5f));
    ASSERT_TRUE(Model().AddRecords(records));
    Fetched f = FetchFile(*line, kMeasuredValues);
    EXPECT_EQ(f.header, "xF001003B0012000");
    for (const auto& block : f.blocks)
        EXPECT_EQ((block.size() - 12) % kRecordSize, 0u);
    // The usual 482 is cut to a multiple of the 12-byte record, so a block carries 40 records and
    // none is split.
    EXPECT_EQ(f.blocks[0].size() - 12, 480u);
    EXPECT_EQ(DecodeRecords(f.data), records);
    EXPECT_EQ(Model().Fetched(), 1000u);
    EXPECT_EQ(FetchFile(*line, kMeasuredValues).header, "xE0000") << "nothing new";
    // The same record again counts as new: what has been fetched is not decided by comparing
    // contents.
    Model().AddRecords({records[5]});
    f = FetchFile(*line, kMeasuredValues);
    EXPECT_EQ(DecodeRecords(f.data), std::vector<MeasRecord>{records[5]}) << "only the new one";
    EXPECT_EQ(Model().Records().size(), 1001u) << "fetched records stay in the memory";
}

TEST_F(FileTransfer, ARepeatedRequestGetsTheSameBlockAgain)
{
    Model().SetFile(kDeviceParameters, Pattern(2000));
    ASSERT_EQ(line->Ask("XS000301B"), "xF001001B0002000");
    std::string first = line->Ask("XR00010");
    EXPECT_EQ(line->Ask("XR00010"), first) << "the answer was lost: the same block";
    EXPECT_EQ(line->Ask("XR00011").substr(0, 12), "xD0488000001");
    // With block 1 sent last, a request for 3 skips 2 and ends the transfer, so the next request
    // is refused too.
    EXPECT_EQ(line->Ask("XR00013"), "xA000200") << "a skipped request aborts";
    EXPECT_EQ(line->Ask("XR00014"), "xA000200");
}

TEST_F(FileTransfer, AnAbortEndsTheFileItSends)
{
    Model().SetFile(kDeviceParameters, Pattern(2000));
    ASSERT_EQ(line->Ask("XS000301B"), "xF001001B0002000");
    ASSERT_EQ(line->Ask("XR00010").substr(0, 2), "xD");
    EXPECT_EQ(line->Ask("XA000200"), "a00000");
    EXPECT_EQ(line->Ask("XR00011"), "xA000200");
}

TEST_F(FileTransfer, TakesFirmwareIntoItsImage)
{
    std::string image = Pattern(1900);
    auto objects = SendObjects(kFirmware, image, 482);
    // 1900 bytes at 482 make four blocks, the last with 454; header and end bring it to six.
    ASSERT_EQ(objects.size(), 6u);
    EXPECT_EQ(objects[0], "XF001000A0001900");
    auto answers = AskAll(*line, objects);
    EXPECT_EQ(answers, std::vector<std::string>(6, "a00000"));
    EXPECT_TRUE(Model().File(kFirmware) == image);
}

TEST_F(FileTransfer, TakesParameterFilesAndServesThemBack)
{
    std::string text = "[A]\rK=1\rL=2\r";
    auto answers = AskAll(*line, SendObjects(kCommParameters, text, 482));
    EXPECT_EQ(answers.back(), "a00000");
    EXPECT_EQ(Model().File(kCommParameters), text);
    EXPECT_EQ(FetchFile(*line, kCommParameters).data, text);

    answers = AskAll(*line, SendObjects(kDeviceParameters, "", 482));
    EXPECT_EQ(answers, (std::vector<std::string>{"a00000", "a00000"})) << "an empty file: no block";
    EXPECT_EQ(Model().File(kDeviceParameters), "");
}

TEST_F(FileTransfer, BlocksRunIntoTheNextSegment)
{
    std::string data = Pattern(2000);
    auto objects = SendObjects(kFirmware, data, 2);
    // 1000 blocks of two bytes, plus header and end.
    ASSERT_EQ(objects.size(), 1002u);
    EXPECT_EQ(objects[999].substr(0, 12), "XD0008000998");
    // The first three digits are the segment, the last three the block in it. A segment ends at
    // block 998, so the 1000th block is 001000 and the number 000999 is not used.
    EXPECT_EQ(objects[1000].substr(0, 12), "XD0008001000");
    auto answers = AskAll(*line, objects);
    EXPECT_EQ(answers.back(), "a00000");
    EXPECT_TRUE(Model().File(kFirmware) == data);
}

TEST_F(FileTransfer, RefusesABlockOutOfTurnOrATotalNotMet)
{
    Model().SetFile(kDeviceParameters, "old");
    auto objects = SendObjects(kDeviceParameters, Pattern(1000), 400);
    // Blocks of 400, 400 and 200 bytes between header and end.
    ASSERT_EQ(objects.size(), 5u);
    // A repeated block is taken once.
    std::vector<std::string> twice{objects[0], objects[1], objects[1], objects[2], objects[3], objects[4]};
    EXPECT_EQ(AskAll(*line, twice).back(), "a00000");
    EXPECT_TRUE(Model().File(kDeviceParameters) == Pattern(1000));

    Model().SetFile(kDeviceParameters, "old");
    std::vector<std::string> skipped{objects[0], objects[1], objects[3]};
    EXPECT_EQ(AskAll(*line, skipped).back(), "xA000200") << "block 2 before block 1";
    EXPECT_EQ(line->Ask("XE0000"), "xA000200");
    EXPECT_EQ(Model().File(kDeviceParameters), "old") << "nothing of a failed file is kept";

    // The last block is left out: the end comes after 800 of the 1000 announced bytes.
    std::vector<std::string> short_{objects[0], objects[1], objects[2], objects[4]};
    EXPECT_EQ(AskAll(*line, short_).back(), "xA000200") << "fewer bytes than announced";
    EXPECT_EQ(Model().File(kDeviceParameters), "old");
    // The refused end above closed the transfer, which leaves none open for these two requests.
    EXPECT_EQ(line->Ask("XD0007000000x"), "xA000200") << "a block without a transfer";
    EXPECT_EQ(line->Ask("XE0000"), "xA000200") << "an end without a transfer";
}

TEST_F(FileTransfer, RefusesToTakeItsOwnKinds)
{
    EXPECT_EQ(line->Ask("XF001003B0000012"), "b00000");
    EXPECT_EQ(line->Ask("XF001004B0000012"), "b00000");
    EXPECT_EQ(line->Ask("XF001007B0000012"), "b00000");
    // From here on the request itself is not understood (a kind that is no number, a kind or a
    // letter the device does not know) and gets an abort; the well-formed headers above get b00000
    // instead.
    EXPECT_EQ(line->Ask("XF0010x1B0000012"), "xA000200");
    EXPECT_EQ(line->Ask("XS000309B"), "xA000200");
    EXPECT_EQ(line->Ask("XQ0000"), "xA000200");
}

TEST_F(FileTransfer, ServesItsStatusFile)
{
    Fetched f = FetchFile(*line, kStatus);
    EXPECT_EQ(f.data, Model().StatusText());
    EXPECT_NE(f.data.find("MeasState=NotStarted\r\n"), std::string::npos) << f.data;
    Model().OverrideFile(kStatus, "[DeviceStatus]\r\nMeasState=running\r\n");
    EXPECT_EQ(FetchFile(*line, kStatus).data, "[DeviceStatus]\r\nMeasState=running\r\n");
}
