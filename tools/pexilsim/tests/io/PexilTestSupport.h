#pragma once
// A PEXILi port test's surroundings: a simulated card at 0xD0000 in a
// window of the test's own, the hardware-access backend pointing at it,
// lock files in a runtime directory of the test's own, and no cards left
// over before and after.
#include "Comm/CommRes.h"
#include "Comm/CommResults.h"
#include "Comm/DriverAgent.h"
#include "Comm/PexilSerialPort.h"
#include "pexilsim/Card.h"

#include "platform/sys/Clock.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <unistd.h>

namespace pexiltest {

inline constexpr uint32_t kCard = 0xD0000;

// An open or close job started without waiting for it.
struct PendingJob {
    sys::Event event{false, false};
    std::atomic<uint32_t> status{0};
    CommResTp record{&event, &status};
    uint32_t Wait(uint32_t ms = 10000)
    {
        sys::SystemClock real;
        uint32_t start = real.TickCount();
        while (record.GetEndResult() == comm::kStatusRunning && real.TickCount() - start < ms)
            event.Wait(20);
        return record.GetEndResult();
    }
};

inline std::string LineCfg(int line, const std::string& extra = "", uint32_t baud = 9600)
{
    return "PortID=PexilPort" + std::to_string(line) + "AddrD0000, Baudrate=" + std::to_string(baud) +
           ", Framing=81n, DPMSize=16, NrOfPortsPerCardUsed=4" + extra;
}

class PexilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> serial{0};
        window = "pexilsim-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        CPexilSerialPort::ReleaseAPI();
        pexili::SetDriverAgentFactory([w = window] { return pexilsim::MakeDriverAgent(w); });
        card = AddCard(kCard, 16);
        ASSERT_TRUE(card->Running());
    }
    void TearDown() override
    {
        ports.clear();
        CPexilSerialPort::ReleaseAPI();
        cards.clear();
        card = nullptr;
        pexilsim::Window::Unlink(window);
        pexili::SetDriverAgentFactory(nullptr);
    }

    pexilsim::Card* AddCard(uint32_t address, uint32_t dpmKB)
    {
        cards.push_back(std::make_unique<pexilsim::Card>(window, address, dpmKB));
        return cards.back().get();
    }
    // A port made by the factory, or null with the code in `rc`.
    CPort* MakePort(const std::string& cfg, uint32_t* rc = nullptr)
    {
        CPort* port = nullptr;
        uint32_t code = CPort::CreateAndInitPort("Serial", cfg.c_str(), port);
        if (rc)
            *rc = code;
        if (port)
            ports.emplace_back(port);
        return port;
    }
    size_t CountOf(uint16_t type)
    {
        size_t n = 0;
        for (const auto& c : card->Commands())
            n += c.type == type ? 1 : 0;
        return n;
    }
    // Waits until the card's thread has done `rounds` more rounds (each
    // reads the errors of an open line).
    bool WaitRounds(int rounds)
    {
        size_t target = CountOf(9) + rounds;
        return pexilsim::Card::WaitFor([&] { return CountOf(9) >= target; });
    }

    // The card's limits at ten times their length: the machine may be busy.
    pexilsim::SlowClock slowClock;
    sys::ScopedClock useSlowClock{slowClock};
    testsupport::TempDir runtimeDir;
    testsupport::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtimeDir.Path().c_str()};
    std::string window;
    std::vector<std::unique_ptr<pexilsim::Card>> cards;
    pexilsim::Card* card = nullptr;
    std::vector<std::unique_ptr<CPort>> ports;
};

} // namespace pexiltest
