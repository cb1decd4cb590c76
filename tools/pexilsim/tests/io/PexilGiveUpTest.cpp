// What the PEXILi card does when its callers give up: a send that outlasts
// its time-out, a port made while another card waits for its lock, and a
// card thread that does not stop in time.
#include "PexilTestSupport.h"

#include "Comm/PexiliCard.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ThreadState.h"
#include "testsupport/Timing.h"

#include <sys/syscall.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pexiltest;
using testsupport::Eventually;
using testsupport::MsSince;
using testsupport::SteadyClock;

namespace {

// 80 chunks of 1000 bytes: one a round, so the send takes 8 s.
std::vector<char> LongSend()
{
    std::vector<char> data(80000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    return data;
}

// The simulated card's memory, whose next access, once armed, blocks until
// the test lets it go: a card that hangs the thread that reads it.
struct Gate {
    std::atomic<bool> armed{false};
    sys::Event entered{true, false};
    sys::Event release{true, false};
    void Pass()
    {
        if (!armed.exchange(false))
            return;
        entered.Set();
        release.Wait(30000);
    }
};

class GatedAgent final : public pexili::DriverAgent {
public:
    GatedAgent(std::unique_ptr<pexili::DriverAgent> inner, std::shared_ptr<Gate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate))
    {
    }
    int32_t DriverAgentOpen() override { return inner_->DriverAgentOpen(); }
    int32_t DriverAgentClose() override { return inner_->DriverAgentClose(); }
    int32_t DaOpenDevice(const char* name, uint32_t flags) override { return inner_->DaOpenDevice(name, flags); }
    void DaCloseDevice() override { inner_->DaCloseDevice(); }
    int32_t DaOpenMemRange(const char* name) override { return inner_->DaOpenMemRange(name); }
    void DaCloseMemRange() override { inner_->DaCloseMemRange(); }
    int32_t MemReadByte(uint32_t offset, uint8_t& value) override
    {
        gate_->Pass();
        return inner_->MemReadByte(offset, value);
    }
    int32_t MemWriteByte(uint32_t offset, uint8_t value) override
    {
        gate_->Pass();
        return inner_->MemWriteByte(offset, value);
    }
    int32_t MemReadBufferByte(uint32_t offset, void* buffer, uint32_t count) override
    {
        gate_->Pass();
        return inner_->MemReadBufferByte(offset, buffer, count);
    }
    int32_t MemWriteBufferByte(uint32_t offset, const void* buffer, uint32_t count) override
    {
        gate_->Pass();
        return inner_->MemWriteBufferByte(offset, buffer, count);
    }

private:
    std::unique_ptr<pexili::DriverAgent> inner_;
    std::shared_ptr<Gate> gate_;
};

} // namespace

TEST_F(PexilTest, ASendGivenUpReadsNothingOfTheCallersBufferAfterwards)
{
    CPort* port = MakePort(LineCfg(3));
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->Open(""), 0u);
    auto data = std::make_unique<std::vector<char>>(LongSend());
    const std::string original(data->begin(), data->end());
    EXPECT_EQ(port->SendRaw(data->data(), static_cast<uint32_t>(data->size()), -1, 300), comm::kErrCancelled);
    std::fill(data->begin(), data->end(), 'Z');
    data.reset();
    // The chunk on the card when the caller left is the last one.
    std::string sent;
    ASSERT_TRUE(Eventually([&] {
        sent = card->Sent(3);
        return WaitRounds(2) && card->Sent(3) == sent;
    }));
    EXPECT_LT(sent.size(), original.size());
    EXPECT_TRUE(sent == original.substr(0, sent.size())) << "the line carries other bytes than the caller's";
}

TEST_F(PexilTest, ASendTimeOutOf100MsEndsWithinAFewRounds)
{
    CPort* port = MakePort(LineCfg(2));
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->Open(""), 0u);
    const std::vector<char> data = LongSend();
    const auto start = SteadyClock::now();
    EXPECT_EQ(port->SendRaw(data.data(), static_cast<uint32_t>(data.size()), -1, 100), comm::kErrCancelled);
    const long ms = MsSince(start);
    EXPECT_GE(ms, 100);
    EXPECT_LT(ms, 1000) << "the cancel waits for no card";
    // The line takes the next send.
    EXPECT_EQ(port->SendRaw("next", 4, -1, 5000), 0u);
}

TEST_F(PexilTest, APortOnAKnownCardInitialisesWhileANewCardWaitsForItsLock)
{
    AddCard(0xC8000, 16);
    ASSERT_NE(MakePort("PortID=PexilPort1AddrC8000, Baudrate=9600, DPMSize=16, NrOfPortsPerCardUsed=4"), nullptr);
    testsupport::ChildProcess holder({testsupport::ProgramDir() + "/pexil_pc", window, "hold"});
    ASSERT_EQ(holder.ReadLine(), "held");
    // A port on the card at 0xD0000, whose lock the other process holds.
    std::atomic<pid_t> waiterId{0};
    uint32_t waiterRc = 1;
    std::unique_ptr<CPort> waiterPort;
    std::thread waiter([&] {
        waiterId = testsupport::ThisThreadId();
        CPort* made = nullptr;
        waiterRc = CPort::CreateAndInitPort("Serial", LineCfg(1).c_str(), made);
        waiterPort.reset(made);
    });
    const bool waiting = Eventually([&] {
        return waiterId != 0 && testsupport::SleepingIn(waiterId) == SYS_clock_nanosleep;
    });
    const auto start = SteadyClock::now();
    CPort* known = waiting ? MakePort("PortID=PexilPort2AddrC8000, Baudrate=9600, DPMSize=16") : nullptr;
    const long ms = MsSince(start);
    ::kill(holder.Pid(), SIGKILL);
    waiter.join();
    ASSERT_TRUE(waiting) << "the new card's status waits for its lock";
    EXPECT_NE(known, nullptr);
    EXPECT_LT(ms, 1000) << "not behind the other card's wait";
    EXPECT_EQ(waiterRc, 0u) << "the lock came free";
    waiterPort.reset();
}

TEST_F(PexilTest, ACardThreadGivenUpOnKeepsTheCardUntilItEnds)
{
    auto gate = std::make_shared<Gate>();
    pexili::SetDriverAgentFactory(
        [w = window, gate] { return std::make_unique<GatedAgent>(pexilsim::MakeDriverAgent(w), gate); });
    // A port never opened: the card's thread only takes and gives the card.
    ASSERT_NE(MakePort(LineCfg(3)), nullptr);
    std::weak_ptr<CPexiliCard> weak = CPexilSerialPort::FindCard(kCard);
    ASSERT_FALSE(weak.expired());
    weak.lock()->SetStopWait(50);
    gate->armed = true;
    ASSERT_TRUE(gate->entered.Wait(5000)) << "the card's thread hangs in the card's memory";
    CPexilSerialPort::ReleaseAPI();
    ports.clear();
    EXPECT_FALSE(weak.expired()) << "the thread given up on still holds the card";
    gate->release.Set();
    EXPECT_TRUE(Eventually([&] { return weak.expired(); })) << "and lets it go when it ends";
}
