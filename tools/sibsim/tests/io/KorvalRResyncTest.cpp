// Bytes that look like the start of another protocol's frame ahead of the
// recorder's reply, over a pty and over loopback TCP, on the real clock: the
// job passes over them at once, and a reply still arriving is waited for.
#include "sibsim/KorvalRPeer.h"

#include "Comm/CommResults.h"
#include "Comm/KorvalRConnection.h"
#include "Comm/KorvalRProtocol.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"
#include "Comm/TCPPort.h"

#include "testsupport/Env.h"
#include "testsupport/TempDir.h"
#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace comm;
using namespace std::chrono_literals;
using testsupport::Eventually;

namespace {

// STX, then hex-digit-like bytes and a letter: another protocol's frame start.
const std::string kLookAlike("\x02" "12:3A", 6);

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 11 + 5) & 0xFF);
    return s;
}

enum class Link { Pty, Tcp };

class KorvalRResync : public ::testing::TestWithParam<Link> {
protected:
    testsupport::TempDir dir;
    // Reply files land in the test's folder, where their growth shows what
    // the job has taken.
    testsupport::ScopedEnv tmp{"TMPDIR", dir.Path().c_str()};
    std::unique_ptr<sibsim::KorvalRPeer> peer;
    std::unique_ptr<CPort> port;
    CKorvalRConnection* kr = nullptr;
    bool transparent = false;

    void SetUp() override
    {
        KorvalRStuff::ResetLookAlikeGuard();
        transparent = GetParam() == Link::Tcp;
        peer = std::make_unique<sibsim::KorvalRPeer>(transparent, false);
        CPort* made = nullptr;
        if (transparent) {
            uint16_t bound = 0;
            ASSERT_EQ(peer->Server().StartTcp(0, bound), 0);
            ASSERT_EQ(CTCPPort::RegisterClass(), 0u);
            const std::string cfg = "Service=" + std::to_string(bound);
            ASSERT_EQ(CPort::CreateAndInitPort("TCP", cfg.c_str(), made), 0u);
            port.reset(made);
            ASSERT_EQ(port->Open("127.0.0.1"), 0u);
        } else {
            std::string path;
            ASSERT_EQ(peer->Server().StartPty(path), 0);
            ASSERT_EQ(CSysSerialPort::RegisterClass(), 0u);
            const std::string cfg = "PortID=\"" + path + "\", Baudrate=9600, Framing=81n, Handshake=None";
            ASSERT_EQ(CPort::CreateAndInitPort("Serial", cfg.c_str(), made), 0u);
            port.reset(made);
            ASSERT_EQ(port->Open(""), 0u);
        }
        CConnection* conn = nullptr;
        ASSERT_EQ(port->CreateConn(64, 1, 0, conn), 0u);
        kr = dynamic_cast<CKorvalRConnection*>(conn);
        ASSERT_NE(kr, nullptr);
    }
    void TearDown() override
    {
        port.reset();
        if (peer)
            peer->Server().Stop();
        KorvalRStuff::ResetLookAlikeGuard();
    }
    // The size of the reply file the job is writing (-1: none yet).
    long ReplyFileSize() const
    {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path(), ec)) {
            if (entry.path().filename().string().rfind("M8_", 0) != 0)
                continue;
            const auto size = entry.file_size(ec);
            return ec ? -1 : static_cast<long>(size);
        }
        return -1;
    }
};

} // namespace

TEST_P(KorvalRResync, LookAlikeStartAheadOfTheReplyIsPassedOver)
{
    const size_t seg = peer->SegmentSize();
    // Segment 1 carries a whole frame of another transaction in its data;
    // the cut below falls right behind it.
    sibsim::KrPdu inner;
    inner.type = 2;
    inner.flag = 1;
    inner.tid = 0x2345;
    inner.segment = 1;
    inner.data = "inner";
    const std::string embedded = sibsim::KrFrame(inner, transparent, false);
    sibsim::KorvalRAnswer back;
    back.replyCode = 0x91;
    back.fileName = "BACK.CFG";
    back.data = Pattern(seg) + Pattern(100) + embedded + Pattern(300);
    peer->SetAnswer(49, back);
    peer->SetHoldReply(true);

    // The reply's two frames, written as `first` (after which segment 0 is
    // in the reply file) and `last`.
    struct Case {
        const char* what;
        std::string (*first)(const std::vector<std::string>& f, size_t cut);
        std::string (*last)(const std::vector<std::string>& f, size_t cut);
    };
    const Case cases[] = {
        {"look-alike and the whole reply in one write", nullptr,
         [](const std::vector<std::string>& f, size_t) { return kLookAlike + f[0] + f[1]; }},
        {"look-alike split across writes",
         [](const std::vector<std::string>& f, size_t) { return f[0] + kLookAlike.substr(0, 3); },
         [](const std::vector<std::string>& f, size_t) { return kLookAlike.substr(3) + f[1]; }},
        {"look-alike, then a segment arriving in pieces",
         [](const std::vector<std::string>& f, size_t cut) { return kLookAlike + f[0] + f[1].substr(0, cut); },
         [](const std::vector<std::string>& f, size_t cut) { return f[1].substr(cut); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<uint32_t> rc{kStatusRunning};
        std::string path;
        std::thread caller([&] { rc = kr->GetSysFile("BACK.CFG", path); });
        // A job still waiting outlasts a cancel in its reply phase; the line
        // going away ends it.
        auto abandon = [&] {
            kr->CancelSyncJob();
            peer->Server().Stop();
            caller.join();
        };
        struct Joined {
            std::thread& t;
            std::function<void()> abandon;
            ~Joined()
            {
                if (t.joinable())
                    abandon();
            }
        } joined{caller, abandon};
        std::vector<std::string> frames;
        EXPECT_TRUE(Eventually([&] { return !(frames = peer->TakeHeldReply()).empty(); }));
        ASSERT_EQ(frames.size(), 2u);
        const size_t cut = frames[1].find(embedded) + embedded.size();
        ASSERT_LT(cut, frames[1].size());
        if (c.first) {
            ASSERT_TRUE(peer->Server().Write(c.first(frames, cut)));
            // Segment 0 taken; the job holds what follows it.
            EXPECT_TRUE(testsupport::WaitUntil([&] { return ReplyFileSize() == static_cast<long>(seg); }, 1500ms));
            EXPECT_EQ(rc.load(), kStatusRunning);
        }
        const auto start = testsupport::SteadyClock::now();
        ASSERT_TRUE(peer->Server().Write(c.last(frames, cut)));
        const bool ended = testsupport::WaitUntil([&] { return rc.load() != kStatusRunning; }, 1500ms);
        EXPECT_TRUE(ended) << "still waiting after " << testsupport::MsSince(start) << " ms";
        if (!ended)
            return;
        caller.join();
        EXPECT_EQ(rc.load(), 0u);
        EXPECT_TRUE(testsupport::ReadFile(path) == back.data) << "the reply file holds the data";
        std::remove(path.c_str());
    }
    EXPECT_EQ(peer->Requests().size(), std::size(cases));
}

INSTANTIATE_TEST_SUITE_P(Links, KorvalRResync, ::testing::Values(Link::Pty, Link::Tcp),
                         [](const ::testing::TestParamInfo<Link>& info) {
                             return info.param == Link::Pty ? std::string("Pty") : std::string("Tcp");
                         });
