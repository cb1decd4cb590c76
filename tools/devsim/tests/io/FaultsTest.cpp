// The device's faults on request, seen over a pty with raw telegrams.
#include "common/RawLine.h"

#include <gtest/gtest.h>

using namespace devsim;
using namespace devsim::test;

namespace {

// Switches on one device fault at a time and checks, with hand-written telegrams, how the wrong
// answer looks on the wire. SetUp gives the model 1000 bytes, which go out as blocks of 482, 482
// and 36. Set replaces the model's whole fault set from a fresh Faults, so a fault set earlier in
// a test is gone. Held blocks and busy answers are requested through calls of their own.
class DeviceFaults : public OnAPty {
protected:
    void SetUp() override
    {
        OnAPty::SetUp();
        Model().SetFile(kDeviceParameters, std::string(1000, 'p'));
    }
    void Set(void (*change)(Faults&))
    {
        Faults f;
        change(f);
        Model().SetFaults(f);
    }
};

} // namespace

TEST_F(DeviceFaults, AnswersFromAnotherAddress)
{
    Set([](Faults& f) { f.otherAddress = true; });
    ASSERT_TRUE(line->Send("XS000301B"));
    auto answer = line->Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->address, 2u);
    EXPECT_EQ(answer->object, "xF001001B0001000");
    ASSERT_TRUE(line->Send("L10000"));
    answer = line->Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->address, 2u) << "every answer";
}

TEST_F(DeviceFaults, ShortBlocks)
{
    struct Case {
        int data;
        // An empty block is still 12 characters long: two letters, four length digits and six
        // digits of block number. With 100 data bytes it is 112.
        size_t size;
    } cases[] = {{0, 12u}, {1, 13u}, {100, 112u}};
    for (const Case& c : cases) {
        Model().SetFaults(Faults{.shortBlock = c.data});
        ASSERT_EQ(line->Ask("XS000301B"), "xF001001B0001000");
        EXPECT_EQ(line->Ask("XR00010").size(), c.size) << c.data;
    }
}

TEST_F(DeviceFaults, MislabelledBlocksAndHeaders)
{
    Set([](Faults& f) { f.wrongBlockType = true; });
    ASSERT_EQ(line->Ask("XS000301B"), "xF001001B0001000");
    EXPECT_EQ(line->Ask("XR00010").substr(0, 12), "xC0488000000");
    Set([](Faults& f) { f.otherKind = true; });
    EXPECT_EQ(line->Ask("XS000301B"), "xF001002B0001000");
    Set([](Faults& f) { f.wrongTotal = true; });
    Fetched fetched = FetchFile(*line, kDeviceParameters);
    EXPECT_EQ(fetched.header, "xF001001B0001001");
    EXPECT_EQ(fetched.data.size(), 1000u) << "the file itself as it is";
    EXPECT_EQ(fetched.last, "xE0000");
}

TEST_F(DeviceFaults, NoAcknowledgeAfterTheEnd)
{
    Set([](Faults& f) { f.noEndAck = true; });
    auto answers = AskAll(*line, SendObjects(kFirmware, "abc", 482));
    EXPECT_EQ(answers, (std::vector<std::string>{"a00000", "a00000", "xE0000"}));
    EXPECT_EQ(Model().File(kFirmware), "abc") << "the image was taken";
}

TEST_F(DeviceFaults, HoldsABlockUntilReleased)
{
    // Counts blocks from one: 2 holds the block numbered 000001, which XR00011 asks for.
    Model().HoldBlock(2);
    ASSERT_EQ(line->Ask("XS000301B"), "xF001001B0001000");
    ASSERT_EQ(line->Ask("XR00010").substr(0, 12), "xD0488000000");
    ASSERT_TRUE(line->Send("XR00011"));
    // ReleaseHeld returns false when nothing is held, so the test first waits until the request
    // has reached the device and its block is held.
    ASSERT_TRUE(served.device.WaitHeld(5000));
    ASSERT_TRUE(served.sim.ReleaseHeld());
    auto block = line->Receive();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->object.substr(0, 12), "xD0488000001");
    EXPECT_FALSE(served.sim.ReleaseHeld()) << "nothing held any more";
    EXPECT_EQ(line->Ask("XR00012").substr(0, 12), "xD0042000002") << "once only";
}

TEST_F(DeviceFaults, ABusyDeviceDoesNotAct)
{
    // Good for one request: the first M20000 gets b00000 and leaves the state alone, the second is
    // carried out.
    served.device.SetBusy(1);
    EXPECT_EQ(line->Ask("M20000"), "b00000");
    EXPECT_EQ(Model().State(), MeasState::NotStarted);
    EXPECT_EQ(line->Ask("M20000"), "a00000");
    EXPECT_EQ(Model().State(), MeasState::Running);
}
