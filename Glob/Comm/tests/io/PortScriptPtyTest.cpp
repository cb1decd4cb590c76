// X25ViaPAD over a serial port on a pseudo-terminal, against a scripted PAD.
#include "Comm/CommResults.h"
#include "Comm/Port.h"

#include "platform/sys/SerialLine.h"
#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/Pty.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace comm;

namespace {

// Drives the X25ViaPAD open script through a real serial port on a pty, while a thread on the
// master side plays the PAD. The fixture enters the pty's path as COM2 in a temporary settings
// store and creates the port from it. A test gives PadPeer pairs of expected text and reply, which
// are matched in order, so the replies steer the open: connected, occupied or no prompt. This
// command is one of the expected texts and must equal what the script sends byte for byte.
const std::string kCmdInit = "SET 1:1, 2:0, 3:18, 4:2, 5:1, 6:5, 7:0, 8:0, 9:0, 10:0, 12:1, 13:0, 14:0, 15:0";

// The PAD on the far end of the pty: each expected text, once it has
// arrived, is answered with its reply.
class PadPeer {
public:
    PadPeer(int fd, std::vector<std::pair<std::string, std::string>> script)
        : fd_(fd), script_(std::move(script)), thread_([this] { Run(); })
    {
    }
    ~PadPeer()
    {
        // Run() sees the flag after at most one poll of 20 ms; the join keeps the members alive
        // until then.
        stop_ = true;
        thread_.join();
    }
    std::string Received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void Run()
    {
        // `next` is the first pair not yet answered and `from` the position behind the last match,
        // so the same bytes cannot serve two pairs.
        size_t next = 0, from = 0;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[256];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0)
                continue;
            std::lock_guard lock(mutex_);
            received_.append(buf, static_cast<size_t>(n));
            // One read may complete several pairs or just a part of one; an incomplete text is
            // searched again after the next read.
            while (next < script_.size()) {
                size_t at = received_.find(script_[next].first, from);
                if (at == std::string::npos)
                    break;
                from = at + script_[next].first.size();
                const std::string& reply = script_[next++].second;
                if (!reply.empty() && write(fd_, reply.data(), reply.size()) < 0)
                    return;
            }
        }
    }

    int fd_;
    std::vector<std::pair<std::string, std::string>> script_;
    std::mutex mutex_;
    std::string received_;
    std::atomic<bool> stop_{false};
    // Declared last: the constructor starts Run() at once, and members are initialised in
    // declaration order, so the mutex, the buffer and the flag exist before the thread uses them.
    std::thread thread_;
};

class PortScriptPty : public ::testing::Test {
protected:
    testsupport::ScopedEnv savedEnv_{sys::kMachineSettingsEnv}; // put back after the test
    void SetUp() override
    {
        ::setenv(sys::kMachineSettingsEnv, (dir_ / "settings").c_str(), 1);
        auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, sys::kSerialPortsKey);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->SetString("COM2", pty_.path));
        CPort* made = nullptr;
        ASSERT_EQ(CPort::CreateAndInitPort("Serial", "PortID=COM2, Baudrate=9600", made), 0u);
        port_.reset(made);
    }
    void TearDown() override
    {
        port_.reset();
    }

    uint32_t OpenWithScript() { return port_->Open("COM2 << X25ViaPAD(Addr = '4711')"); }

    testsupport::TempDir dir_;
    testsupport::Pty pty_;
    std::unique_ptr<CPort> port_;
};

TEST_F(PortScriptPty, X25ViaPADDialsAndConnects)
{
    PadPeer pad(pty_.master, {{"\r", ">\r\n"}, {kCmdInit + "\r\n", ">\r\n"}, {"c 4711\r\n", "COM\r\n"}});
    EXPECT_EQ(OpenWithScript(), 0u);
    EXPECT_TRUE(port_->IsOpen());
    EXPECT_NE(pad.Received().find("c 4711\r\n"), std::string::npos);
    EXPECT_EQ(port_->Close(), 0u);
}

TEST_F(PortScriptPty, OccupiedDestinationFailsTheOpen)
{
    PadPeer pad(pty_.master, {{"\r", ">\r\n"}, {kCmdInit + "\r\n", ">\r\n"}, {"c 4711\r\n", "CLROCC\r\n"}});
    EXPECT_EQ(OpenWithScript(), kErrPADDestOccupied);
    EXPECT_FALSE(port_->IsOpen());
}

TEST_F(PortScriptPty, PadThatNeverPromptsEndsWithPadTimeout)
{
    // With an empty script the peer still collects what arrives but answers nothing.
    PadPeer pad(pty_.master, {});
    EXPECT_EQ(OpenWithScript(), kErrPADTimeout);
    const std::string seen = pad.Received();
    EXPECT_NE(seen.find(kCmdInit + "\r\n"), std::string::npos); // it tried to initialise
    EXPECT_EQ(seen.find("c 4711"), std::string::npos);           // but never dialled
}

} // namespace
