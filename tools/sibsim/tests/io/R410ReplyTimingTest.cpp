// Fault transfers from the simulated R410 on a pty whose replies come late
// or stop inside a frame: a reply that comes after its try's time-out with
// the answer to the next try behind it, a reply that stops for longer
// than the line's idle time (its rest arriving in front of the next try's
// answer), and random transfers of both kinds, hex and binary, with both.
// Every transfer ends with the simulator's fault in the record.
//
// The random transfers run with a fixed seed and a small budget; by hand
// ZEL_R410_RANDOM_TRANSFERS (default 5), ZEL_R410_RANDOM_KB (the largest
// fault in KB, default 8) and ZEL_R410_RANDOM_SEED run more, e.g. 100
// transfers of up to 100 KB.
#include "common/R410FaultKit.h"
#include "common/R410PtyLink.h"

#include "sibsim/HubraFrames.h"
#include "sibsim/R410Peer.h"

#include "Comm/Port.h"
#include "Comm/TelqR410Connection.h"

#include "platform/sys/Settings.h"
#include "testsupport/Env.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace comm;
using namespace r410kit;
using std::chrono::milliseconds;

namespace {

constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr int kAddress = 2;
// A try of a fault telegram ends 300 ms and twice the serial idle time
// (100 ms) after its request went out.
constexpr uint32_t kTryMs = 300;
constexpr milliseconds kTryEnds{kTryMs + 200};

struct Link {
    int id;  // 16 CRC telegrams, 17 sum telegrams
    bool twelve;
    bool hex;
};

std::string Describe(const Link& l)
{
    return "id " + std::to_string(l.id) + (l.twelve ? ", 12-bit" : ", 8-bit") + (l.hex ? ", hex" : ", binary");
}

// splitmix64: the same numbers on every platform.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t Next()
    {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // lo..hi
    uint64_t In(uint64_t lo, uint64_t hi) { return lo + Next() % (hi - lo + 1); }
    bool Percent(unsigned p) { return Next() % 100 < p; }

private:
    uint64_t s_;
};

uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    const char* v = std::getenv(name);
    if (!v || *v == '\0')
        return fallback;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    return end && *end == '\0' ? n : fallback;
}

// A fault and the samples its record holds.
struct Sampled {
    sibsim::R410Fault fault;
    sibsim::Channels want;
};

// Whether the binary reply to data telegram `n` holds what a receiver would
// take for a short reply where it looks for the next start: STX, ACK, NAK or
// 'l', ETX (with a sum character 'l' behind a STX last).
bool ShortReplyLookAlike(const sibsim::R410Fault& f, int n)
{
    const std::string payload = sibsim::FaultDataPayload(f, kAddress, n, n, false);
    const std::string frame = payload + static_cast<char>(SumChar(std::string_view(payload))) + '\x03';
    for (size_t k = 0; k + 2 < frame.size(); ++k)
        if (frame[k] == 0x02 && frame[k + 2] == 0x03 &&
            (frame[k + 1] == 0x06 || frame[k + 1] == 0x15 || frame[k + 1] == 'l'))
            return true;
    return false;
}

// `channels`' samples from index `k` on take the packed groups `bytes`
// (6 bytes a group).
void PlantPacked(sibsim::Channels& channels, size_t k, const std::string& bytes)
{
    for (size_t at = 0; at + 6 <= bytes.size(); at += 6, ++k) {
        const auto g = [&](size_t i) { return static_cast<int>(static_cast<unsigned char>(bytes[at + i])); };
        channels[0][k] = (g(0) | (g(2) & 0xF) << 8) - 2048;
        channels[1][k] = (g(1) | (g(2) >> 4) << 8) - 2048;
        channels[2][k] = (g(3) | (g(5) & 0xF) << 8) - 2048;
        channels[3][k] = (g(4) | (g(5) >> 4) << 8) - 2048;
    }
}

// Random samples of about `bytes` data bytes, packed (12-bit) or in pairs
// (8-bit), `perTelegram` groups or pairs a telegram (0: at random, in at
// most a telegram for every 512 bytes, 12 to 200, where they can hold it).
Sampled RandomFault(Rng& rng, bool twelve, size_t bytes, size_t perTelegram = 0,
                    const std::function<void(sibsim::Channels&)>& plant = {})
{
    const size_t count = std::max<size_t>(bytes / (twelve ? 6 : 8), 8);
    const size_t most = twelve ? 400 : 127;
    const size_t telegrams = std::clamp<size_t>(bytes / 512, 12, 200);
    const size_t least = std::clamp<size_t>(count * (twelve ? 1 : 4) / telegrams + 1, twelve ? 16 : 8, most);
    for (;;) {
        Sampled s;
        sibsim::Channels samples;
        for (std::vector<int>& channel : samples)
            for (size_t k = 0; k < count; ++k)
                channel.push_back(twelve ? static_cast<int>(rng.In(0, 4095)) - 2048 : static_cast<int>(rng.In(0, 255)));
        if (plant)
            plant(samples);
        if (twelve) {
            s.fault = Packed12(8, 1);
            s.fault.data = sibsim::EncodePacked(samples, perTelegram ? perTelegram : rng.In(least, most));
            s.want = samples;
        } else {
            s.fault = Samples8(8, 1);
            s.fault.data = sibsim::Encode8Bit(samples, 1, perTelegram ? perTelegram : rng.In(least, most));
            s.want = samples;
            for (std::vector<int>& channel : s.want)
                for (int& v : channel)
                    v -= 128;
        }
        bool clean = true;
        for (size_t n = 1; clean && n <= s.fault.data.size(); ++n)
            clean = !ShortReplyLookAlike(s.fault, static_cast<int>(n));
        if (clean)
            return s;
    }
}

// The bytes of the reply to fault telegram `n` on the line.
size_t ReplySize(const sibsim::R410Fault& f, int n, const Link& l)
{
    const std::string payload =
        n == 0 ? sibsim::FaultHeadPayload(f, kAddress) : sibsim::FaultDataPayload(f, kAddress, n, n, l.hex);
    return payload.size() + (l.id == 16 ? 4 : 1) + 2;
}

::testing::AssertionResult SameSamples(const std::vector<int>& got, const std::vector<int>& want)
{
    if (got == want)
        return ::testing::AssertionSuccess();
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    return ::testing::AssertionFailure() << got.size() << " samples, " << want.size() << " wanted; first difference at "
                                         << (diff.first - got.begin());
}

class R410ReplyTiming : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    testsupport::ScopedEnv machine{sys::kMachineSettingsEnv, dir.Path().c_str()};
    std::unique_ptr<sibsim::R410Peer> peer;
    std::unique_ptr<CPort> port;
    CTelqR410Connection* conn = nullptr;

    void TearDown() override { Close(); }

    ::testing::AssertionResult Open(const Link& l)
    {
        Close();
        peer = std::make_unique<sibsim::R410Peer>(l.id == 16, l.twelve ? "pass1234" : "", kAddress);
        if (::testing::AssertionResult opened = OpenPtyPort(peer->Server(), 115200, port); !opened)
            return opened;
        CConnection* made = nullptr;
        if (port->CreateConn(l.id, kAddress, 0, made) != 0 || !(conn = dynamic_cast<CTelqR410Connection*>(made)))
            return ::testing::AssertionFailure() << "no R410 connection";
        conn->SetTypeAndPassword(l.twelve, "pass1234");
        conn->SetTimeouts(kTryMs, kTryMs);
        return ::testing::AssertionSuccess();
    }
    void Close()
    {
        port.reset();
        conn = nullptr;
        if (peer)
            peer->Server().Stop();
        peer.reset();
    }
    // Transfers `s` as fault 1 of DAU 3; the record holds its samples.
    void ExpectExactTransfer(const Sampled& s, bool hex)
    {
        peer->AddFaultDAU(1, 3, s.fault);
        CR4xyDAUData rec;
        ASSERT_EQ(conn->GetFaultDAU(1, 3, &rec, hex, kAll), 0u);
        ASSERT_EQ(rec.GetNrSegments(), 4);
        for (int c = 0; c < 4; ++c) {
            R4xySegmentTp seg{};
            EXPECT_TRUE(SameSamples(Samples(rec, c, seg), s.want[c])) << "channel " << c + 1;
            EXPECT_EQ(+seg.channel, c + 1);
        }
    }
};

struct TimingCase {
    const char* name;
    Link link;
    bool spoilOwed = false;
};

void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class R410LateReply : public R410ReplyTiming, public ::testing::WithParamInterface<TimingCase> {};
class R410PausedReply : public R410ReplyTiming, public ::testing::WithParamInterface<TimingCase> {};

// A frame of its own inside the data: STX, "q", the check field, ETX, as
// the recorder of `id` frames a reply; filled up to whole packed groups.
std::string FalseFrame(int id)
{
    std::string check;
    if (id == 16) {
        const uint16_t crc = sibsim::Kermit("q");
        for (int k = 0; k < 4; ++k)
            check += "0123456789ABCDEF"[(crc >> (4 * k)) & 0xF];
    } else {
        check = std::string(1, static_cast<char>(SumChar(std::string_view("q"))));
    }
    std::string frame = "\x02q" + check + "\x03";
    frame.resize((frame.size() + 5) / 6 * 6, 'x');
    return frame;
}

} // namespace

// Telegrams 3 and 8 of 12: the first try is answered after its time-out,
// the second 150 ms behind that answer, once the next telegram's job has
// found it owed and sent its resynchronising request. That job drops the
// owed answer, whose binary data hold ETX bytes (spoilt: only up to the next
// frame's start), and takes the answer to its resynchronising request
// behind it.
TEST_P(R410LateReply, TheAnswersToTriesThatTimedOutAreDroppedFrameByFrame)
{
    const TimingCase& c = GetParam();
    const Link& l = c.link;
    ASSERT_TRUE(Open(l));
    Rng rng(0x410A);
    const Sampled s = l.twelve ? RandomFault(rng, true, 12 * 6 * 500, 500) : RandomFault(rng, false, 12 * 240, 120);
    ASSERT_EQ(s.fault.data.size(), 12u);
    const int late[] = {3, 8};
    for (int n : late) {
        ASSERT_TRUE(!l.twelve || s.fault.data[n - 1].find('\x03') != std::string::npos) << "telegram " << n;
        peer->DelayFaultReply(n, kTryEnds + milliseconds(250), milliseconds(150));
    }
    // The second reply's check field garbled.
    if (c.spoilOwed)
        peer->SpoilDataReply(late[0], 2, [k = 0](const std::string& tg) mutable {
            std::string out = tg;
            if (k++ == 1)
                out[out.size() - 2] ^= 1;
            return out;
        });
    ASSERT_NO_FATAL_FAILURE(ExpectExactTransfer(s, l.hex));
    std::map<int, int> tries = FaultTries(peer->Requests());
    for (int n : late)
        EXPECT_GE(tries[n], 2) << "telegram " << n << " went out again before its late answer";
}

// The reply to telegram 3 stops for 300 ms a quarter into its data: the
// try's frame is dropped when the line falls idle, and its rest comes in
// front of the next try's answer. Half into the data there is a whole
// frame of its own; the rest is passed over up to the next try's answer.
TEST_P(R410PausedReply, TheRestOfADroppedFrameIsPassedOver)
{
    const Link& l = GetParam().link;
    ASSERT_TRUE(Open(l));
    constexpr size_t kGroups = 100;
    Rng rng(0x410B);
    const Sampled s = RandomFault(rng, true, 12 * 6 * kGroups, kGroups, [&](sibsim::Channels& c) {
        PlantPacked(c, 2 * kGroups + kGroups / 2, FalseFrame(l.id));
    });
    ASSERT_NE(s.fault.data[2].find(FalseFrame(l.id).substr(0, 4)), std::string::npos);
    // STX and the head of 11 characters before the data.
    peer->PauseFaultReply(3, 12 + 6 * kGroups / 4, milliseconds(300));
    ASSERT_NO_FATAL_FAILURE(ExpectExactTransfer(s, l.hex));
    std::map<int, int> tries = FaultTries(peer->Requests());
    EXPECT_EQ(tries[3], 2) << "the dropped frame's try and one more";
}

// Random faults, each telegram's first reply late (6 %) or stopping inside
// its frame (10 %), at least one late reply a transfer and mostly a pause; a
// telegram's next try is answered at once or up to 200 ms behind the late
// reply, so every transfer can succeed within its tries.
TEST_F(R410ReplyTiming, RandomTransfersWithLateAndPausedRepliesEndExact)
{
    const uint64_t seed = EnvNumber("ZEL_R410_RANDOM_SEED", 4116);
    const uint64_t transfers = EnvNumber("ZEL_R410_RANDOM_TRANSFERS", 5);
    const uint64_t maxBytes = 1024 * std::max<uint64_t>(EnvNumber("ZEL_R410_RANDOM_KB", 8), 1);
    Rng rng(seed);
    for (uint64_t t = 0; t < transfers && !HasFatalFailure(); ++t) {
        const Link l{rng.Percent(50) ? 16 : 17, rng.Percent(50), rng.Percent(50)};
        const Sampled s = RandomFault(rng, l.twelve, rng.In(256, maxBytes));
        const int last = static_cast<int>(s.fault.data.size()) + 1;  // the end telegram
        std::map<int, std::pair<milliseconds, milliseconds>> late;
        std::map<int, std::pair<size_t, milliseconds>> paused;
        const auto makeLate = [&](int n) {
            late[n] = {kTryEnds + milliseconds(rng.In(250, 700)), milliseconds(rng.Percent(50) ? rng.In(1, 200) : 0)};
        };
        const auto makePaused = [&](int n) {
            paused[n] = {rng.In(1, ReplySize(s.fault, n, l) - 1), milliseconds(rng.In(150, 450))};
        };
        for (int n = 0; n <= last; ++n) {
            if (rng.Percent(6))
                makeLate(n);
            else if (rng.Percent(10))
                makePaused(n);
        }
        if (late.empty()) {
            const int n = static_cast<int>(rng.In(0, last));
            paused.erase(n);
            makeLate(n);
        }
        for (int k = 0, from = static_cast<int>(rng.In(0, last)); paused.empty() && k <= last; ++k)
            if (const int n = (from + k) % (last + 1); !late.count(n))
                makePaused(n);
        std::string plan = "transfer " + std::to_string(t) + " (seed " + std::to_string(seed) + "): " + Describe(l) +
                           ", " + std::to_string(s.fault.AllData().size()) + " bytes in " +
                           std::to_string(s.fault.data.size()) + " telegrams; late:";
        for (const auto& [n, ms] : late)
            plan += " " + std::to_string(n);
        plan += "; paused (telegram@byte):";
        for (const auto& [n, pause] : paused)
            plan += " " + std::to_string(n) + "@" + std::to_string(pause.first);
        SCOPED_TRACE(plan);
        ASSERT_TRUE(Open(l));
        for (const auto& [n, ms] : late)
            peer->DelayFaultReply(n, ms.first, ms.second);
        for (const auto& [n, pause] : paused)
            peer->PauseFaultReply(n, pause.first, pause.second);
        ASSERT_NO_FATAL_FAILURE(ExpectExactTransfer(s, l.hex));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, R410LateReply,
                         ::testing::Values(TimingCase{"Sum12Bit", {17, true, false}},
                                           TimingCase{"Crc12Bit", {16, true, false}},
                                           TimingCase{"Sum8Bit", {17, false, false}},
                                           TimingCase{"Crc12BitHex", {16, true, true}},
                                           TimingCase{"Sum12BitOwedAnswerSpoilt", {17, true, false}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Kinds, R410PausedReply,
                         ::testing::Values(TimingCase{"Sum12Bit", {17, true, false}},
                                           TimingCase{"Crc12Bit", {16, true, false}}),
                         [](const auto& info) { return std::string(info.param.name); });
