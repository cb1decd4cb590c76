// The connection manager's PROFIBUS board ports on the simulated master
// library: the device slaves of both idents, one port per board.
#include "DpTestSupport.h"

#include "KorQDev/comm/ConnectionManager.h"

#include "Tamro32/cfg/MemoryPageControls.h"
#include "Tamro32/cfg/MessageSeam.h"

namespace {

// Requests board ports from the connection manager by name and checks which slaves the simulated
// master was initialised with and when the board is let go. Each successful GetPort counts as one
// use and needs its own ReleasePort; the last release shuts the board down. The message seam is
// set before a test and cleared after it, as it points to a member of the fixture.
class ProfibusPort : public DpTest {
protected:
    void SetUp() override
    {
        DpTest::SetUp();
        tamro::SetMessageSeam(&messages);
    }
    void TearDown() override
    {
        tamro::SetMessageSeam(nullptr);
        DpTest::TearDown();
    }

    CKorQDevConnectionmanager manager;
    tamro::RecordingMessageSeam messages;
};

TEST_F(ProfibusPort, BoardTwoInitialisesTheSlavesOfBothIdentsInThatOrder)
{
    sim.AddSlave(2, 9, CProfiBusDPPort::kIdentDevice, {0x30});
    sim.AddSlave(2, 4, CProfiBusDPPort::kIdentDeviceV2, {0x30});
    sim.AddSlave(2, 6, 0x1234, {0x30});
    sim.AddSlave(1, 5, CProfiBusDPPort::kIdentDevice, {0x30});
    CPort* port = manager.GetPort("Board2", CKorQDevConnectionmanager::PortProfibus, false);
    ASSERT_NE(port, nullptr);
    // Sorted by ident and not by address, so 9 comes before 4. Slave 6 has a foreign ident and
    // stays out of the list and without a mode; slave 5 belongs to board 1, which is not touched.
    EXPECT_EQ(manager.GetSlaves("Board2"), (std::vector<uint8_t>{9, 4}));
    EXPECT_EQ(static_cast<CProfiBusDPPort*>(port)->BoardNr(), 2);
    auto init = sim.LastInit(2);
    ASSERT_TRUE(init);
    EXPECT_EQ(init->modes[9], DPN_MODE_READ_WRITE);
    EXPECT_EQ(init->modes[4], DPN_MODE_READ_WRITE);
    EXPECT_EQ(init->modes[6], DPN_MODE_NONE);
    EXPECT_FALSE(sim.BoardInitialised(1));

    EXPECT_EQ(manager.GetPort("Board2", CKorQDevConnectionmanager::PortProfibus, false), port);
    EXPECT_EQ(manager.GetUseCount("Board2"), 2u);
    manager.ReleasePort("Board2");
    EXPECT_TRUE(sim.BoardInitialised(2));
    manager.ReleasePort("Board2");
    EXPECT_FALSE(sim.BoardInitialised(2));
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(ProfibusPort, AFailingBoardGivesNoPortAndABoxUnlessSilent)
{
    // Two failures are injected, one for each request below. Neither may leave a use behind.
    sim.InjectResult(dpsim::DpCall::Init, dpsim::kDpErrBoard, 2);
    EXPECT_EQ(manager.GetPort("Board3", CKorQDevConnectionmanager::PortProfibus, true), nullptr);
    EXPECT_TRUE(messages.Messages().empty());
    EXPECT_EQ(manager.GetPort("Board3", CKorQDevConnectionmanager::PortProfibus, false), nullptr);
    EXPECT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(manager.GetUseCount("Board3"), 0u);
}

} // namespace
