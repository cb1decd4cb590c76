// Device files sent to and received from the simulated device.
#include "connection/DeviceLink.h"

#include "KorQDev/connection/DecimalField.h"
#include "KorQDev/connection/KorvalFile.h"

#include "Comm/CommResults.h"

using namespace kortest;

namespace {

using SendFile = DeviceLink;
using RcvFile = DeviceLink;

// The data length of an "XD" object, checked against its length field.
size_t BlockData(const std::string& object)
{
    // The four digits behind "XD" count what follows them, the six-digit block number and the
    // data: a field of 0488 means 482 data bytes in an object of 494. The data length is therefore
    // the size less 2 + 4 + 6.
    EXPECT_EQ(std::stoul(object.substr(2, 4)), object.size() - 6) << object.substr(0, 12);
    return object.size() - 12;
}

TEST_F(SendFile, FirmwareGoesInBlocksOfSegmentZero)
{
    std::string firmware;
    // Each twentieth character is a blank, CR or LF in turn, the others are letters. Of 2000
    // characters 100 are such fillers, and stripping leaves 1900.
    for (int i = 0; i < 2000; ++i)
        firmware.push_back(i % 20 == 0 ? " \r\n"[i / 20 % 3] : static_cast<char>('A' + i % 26));
    std::string image;
    kordev::StripFirmware(firmware, image);
    ASSERT_EQ(image.size(), 1900u);
    auto source = File("fw.B2", firmware);
    ASSERT_EQ(conn->SendFile(KorQFileFirmware, *source, 0, 512, nullptr), 0u);
    const std::vector<std::string> got = Requests();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], "XF001000A0001900");
    // A block size of 512 carries 482 bytes of data, so the 1900 bytes make three full blocks
    // (1446) and a rest of 454. With the header and the end that gives six objects.
    const size_t sizes[] = {482, 482, 482, 454};
    for (size_t b = 0; b < 4; ++b) {
        EXPECT_EQ(got[1 + b].substr(0, 2), "XD");
        EXPECT_EQ(got[1 + b].substr(6, 6), "000" + kordev::FormatDecimal(b, 3));
        EXPECT_EQ(BlockData(got[1 + b]), sizes[b]);
    }
    EXPECT_EQ(got[5], "XE0000");
    EXPECT_TRUE(Model().File(devsim::kFirmware) == image) << "the device's image holds the 1900 bytes";
}

// The number in a block is three digits of segment and three of block. Segment 0 ends at block
// 998, so the thousandth block is labelled 001 000 and not 000 999. Because the header is got[0],
// got[n] is the nth block.
TEST_F(SendFile, AThousandBlocksEndWithBlockZeroOfSegmentOne)
{
    auto source = File("big.B2", std::string(1000 * 482, 'f'));
    ASSERT_EQ(conn->SendFile(KorQFileFirmware, *source, 0, 0, nullptr), 0u) << "block size 0 stands for 512";
    const std::vector<std::string> got = Requests();
    ASSERT_EQ(got.size(), 1002u);
    EXPECT_EQ(got[999].substr(0, 12), "XD0488000998");
    EXPECT_EQ(got[1000].substr(0, 12), "XD0488001000");
    EXPECT_EQ(Model().File(devsim::kFirmware).size(), 1000u * 482);
}

TEST_F(SendFile, BadBlockSizesAreRefusedBeforeAnythingIsSent)
{
    auto source = File("p.txt", "K=1\r\n");
    EXPECT_EQ(conn->SendFile(KorQFileDeviceParams, *source, 0, 254, nullptr), comm::kErrParam);
    EXPECT_EQ(conn->SendFile(KorQFileDeviceParams, *source, 0, 1025, nullptr), comm::kErrParam);
    // The size 512 is accepted in the other tests; here it is the kind of file that is refused.
    EXPECT_EQ(conn->SendFile(KorQFileMeasValues, *source, 0, 512, nullptr), comm::kErrParam);
    // Nothing at all reached the device, not even the line's resync, so Requests still has that
    // check ahead of it.
    EXPECT_TRUE(Requests().empty());
}

TEST_F(SendFile, FaultyAnswersEndTheSend)
{
    devsim::Faults noAck, otherAddress;
    noAck.noEndAck = true;
    otherAddress.otherAddress = true;
    auto source = File("p.txt", "K=1\r\n");
    Model().SetFaults(noAck);
    EXPECT_EQ(conn->SendFile(KorQFileDeviceParams, *source, 0, 512, nullptr), kordev::kErrEndAnswer)
        << "an end answer other than the acknowledge";
    // Header, one block and end. The resync that opened this first job was already taken out by
    // Requests.
    EXPECT_EQ(Requests().size(), 3u);
    // The fault has to go before the scripted answers, or it could cause the expected error in
    // their place.
    Model().SetFaults({});
    // Refusals of the end are its answer too.
    for (const char* refusal : {"e00000", "g00000"}) {
        SCOPED_TRACE(refusal);
        device.SetAnswer("XE0000", refusal);
        EXPECT_EQ(conn->SendFile(KorQFileDeviceParams, *source, 0, 512, nullptr), kordev::kErrEndAnswer);
        EXPECT_EQ(Requests().size(), 3u) << "each sent once";
    }
    device.RemoveAnswer("XE0000");
    Model().SetFaults(otherAddress);
    EXPECT_EQ(conn->SendFile(KorQFileDeviceParams, *source, 0, 512, nullptr), kordev::kErrOtherAddress);
    // The wrong address stops the send in mid-file: neither an end nor an abort follows.
    EXPECT_EQ(Requests().size(), 2u) << "the header and the first block";
}

TEST_F(SendFile, AnEmptyParameterFileSendsNoBlock)
{
    auto source = File("empty.txt", "");
    ASSERT_EQ(conn->SendFile(KorQFileDeviceParams, *source, 0, 512, nullptr), 0u);
    // The last seven digits of the header are the length of the content, here zero; the end still
    // has to be sent and acknowledged.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"XF001001B0000000", "XE0000"}));
}

TEST_F(SendFile, ParameterTextsArriveCompactedLineByLine)
{
    auto source = File("p.txt", "[A]\r\nK = 1 ; note\r\nL=2\r\n");
    ASSERT_EQ(conn->SendFile(KorQFileDeviceParams, *source, 0, 512, nullptr), 0u);
    // The blanks around the equals sign and the note behind the semicolon are dropped, and each CR
    // LF arrives as a single CR.
    EXPECT_EQ(Model().File(devsim::kDeviceParameters), "[A]\rK=1\rL=2\r");
}

// Notes each reported position and raises its own cancel once a position reaches cancelAt; with
// cancelAt at 0 it stays a plain recorder. The flag changes inside SetPos only, so a cancel falls
// at a known block.
class Progress : public kordev::TransferProgress {
public:
    void SetRange(int lower, int upper) override { range = {lower, upper}; }
    void SetPos(int pos) override
    {
        positions.push_back(pos);
        if (cancelAt > 0 && pos >= cancelAt)
            cancelled = true;
    }
    bool IsCanceled() const override { return cancelled; }
    std::pair<int, int> range;
    std::vector<int> positions;
    int cancelAt = 0;
    bool cancelled = false;
};

TEST_F(SendFile, TheProgressFollowsAndItsCancelAborts)
{
    Model().SetRestartMs(0); // no silence after the first firmware
    auto source = File("fw.B2", std::string(2000, 'x'));
    Progress progress;
    ASSERT_EQ(conn->SendFile(KorQFileFirmware, *source, 0, 512, &progress), 0u);
    EXPECT_EQ(progress.range, std::make_pair(0, 2000));
    // Positions count the bytes sent: four blocks of 482 reach 1928, and the last block adds the
    // remaining 72.
    EXPECT_EQ(progress.positions, (std::vector<int>{482, 964, 1446, 1928, 2000}));
    // Drops the first transfer's objects, so that the count below covers the cancelled one alone.
    Requests();
    Progress cancelling;
    cancelling.cancelAt = 964;
    EXPECT_EQ(conn->SendFile(KorQFileFirmware, *source, 0, 512, &cancelling), comm::kErrCancelled);
    const std::vector<std::string> got = Requests();
    // The flag rises at position 964, after the second block, and a third block still goes out:
    // header, three blocks and the abort make five.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[4], "XA000200") << "the cancel is seen after the next block";
}

TEST_F(RcvFile, AParameterFileComesBackByteForByteAndEndsTheDestination)
{
    const std::string file = Pattern(60000);
    ASSERT_TRUE(Model().SetFile(devsim::kDeviceParameters, file));
    // The old content is 10000 bytes longer than the file to come, so a destination that is
    // overwritten but not cut would show.
    auto destination = File("rcv.txt", std::string(70000, 'o'));
    ASSERT_EQ(conn->RcvFile(KorQFileDeviceParams, *destination, 0, 512, nullptr), 0u);
    // Closed before the comparison, so that what was written is in the file when it is read back.
    destination->Close();
    EXPECT_TRUE(Content("rcv.txt") == file) << "byte for byte, nothing of the old content behind it";
    const std::vector<std::string> got = Requests();
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], "XS000301B");
    // The last digit of a block request counts from 0 to 9 and starts again: the eleventh request,
    // got[11], carries 0 like the first.
    EXPECT_EQ(got[1], "XR00010");
    EXPECT_EQ(got[10], "XR00019");
    EXPECT_EQ(got[11], "XR00010") << "the counter wraps";
}

TEST_F(RcvFile, AFileTheDeviceDoesNotHaveIsEmpty)
{
    Model().OverrideFile(devsim::kDeviceParameters, std::string());
    auto destination = File("rcv.txt", "old");
    ASSERT_EQ(conn->RcvFile(KorQFileDeviceParams, *destination, 0, 512, nullptr), 0u);
    destination->Close();
    EXPECT_EQ(Content("rcv.txt"), "");
    // An empty file is complete with the answer to the request: no block is asked for and no abort
    // is sent.
    EXPECT_EQ(Requests(), std::vector<std::string>{"XS000301B"});
}

struct FaultCase {
    const char* name;
    devsim::Faults faults;
    uint32_t result;
};

TEST_F(RcvFile, FaultyAnswersEndTheReceiveAndLeaveTheDestination)
{
    devsim::Faults otherKind, otherAddress, shortBlock, mislabelled;
    otherKind.otherKind = true;
    otherAddress.otherAddress = true;
    // Zero data bytes behind the twelve of the block's head, one byte less than the shortest block
    // accepted.
    shortBlock.shortBlock = 0;
    mislabelled.wrongBlockType = true;
    const FaultCase cases[] = {
        {"another kind", otherKind, kordev::kErrAnswerKind},
        {"another address", otherAddress, kordev::kErrOtherAddress},
        {"a block under 13 bytes", shortBlock, kordev::kErrAnswerLength},
        {"a block that is no xD", mislabelled, kordev::kErrAnswerKind},
    };
    ASSERT_TRUE(Model().SetFile(devsim::kDeviceParameters, Pattern(2000)));
    // One destination serves all the cases, so data written by a failing receive would also spoil
    // the comparisons after it.
    auto destination = File("rcv.txt", "old");
    for (const FaultCase& c : cases) {
        Model().SetFaults(c.faults);
        EXPECT_EQ(conn->RcvFile(KorQFileDeviceParams, *destination, 0, 512, nullptr), c.result) << c.name;
        EXPECT_EQ(Content("rcv.txt"), "old") << c.name;
    }
}

// The total in the device's answer disagrees with the 1000 bytes it delivers; the receive still
// succeeds and the blocks decide the content.
TEST_F(RcvFile, AWrongTotalIsOnlyLogged)
{
    devsim::Faults faults;
    faults.wrongTotal = true;
    Model().SetFaults(faults);
    const std::string file = Pattern(1000);
    ASSERT_TRUE(Model().SetFile(devsim::kDeviceParameters, file));
    auto destination = File("rcv.txt", "");
    ASSERT_EQ(conn->RcvFile(KorQFileDeviceParams, *destination, 0, 512, nullptr), 0u);
    destination->Close();
    EXPECT_TRUE(Content("rcv.txt") == file);
}

TEST_F(RcvFile, AFileBeyondTheSevenDigitTotalIsAborted)
{
    // Every block request gets the same full block of 994 bytes.
    ASSERT_TRUE(Model().SetFile(devsim::kDeviceParameters, "x"));
    // The text matches as a prefix, so it answers the requests with each counter digit. The length
    // field 1000 is the six digits of the number plus 994 bytes, a full block at size 1024.
    device.SetAnswer("XR0001", "xD1000000000" + std::string(994, 'y'), true);
    auto destination = File("rcv.txt", "old");
    // Taken as a difference of the device's running count, in which the resync is included because
    // Requests is not used here.
    const uint64_t before = device.Requests();
    EXPECT_EQ(conn->RcvFile(KorQFileDeviceParams, *destination, 0, 1024, nullptr), kordev::kErrAnswerLength);
    EXPECT_EQ(device.Received().back(), "XA000200");
    EXPECT_EQ(device.Requests() - before, 1u + 1u + kordev::kMaxFileLength / 994 + 1 + 1)
        << "the line's resync, the request, the blocks that fit, the one too many and the abort";
    EXPECT_EQ(Content("rcv.txt"), "old");
}

} // namespace
