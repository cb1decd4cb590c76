// The concentrator connection: a 1 MiB reply to DoHbJob over loopback TCP
// (packet mode) and over a pty (segments of 1024 bytes, each acknowledged),
// each beside a plain transfer of the same bytes on the same kind of line;
// the CRC beside a bit-by-bit CRC and the 6-bit text beside the common form.
#include "Comm/HUBRAConnection.h"
#include "Comm/HUBRAProtocol.h"
#include "Comm/SysSerialPort.h"
#include "Comm/TCPPort.h"
#include "Util/GlbMem.h"
#include "lineserve/LineServer.h"
#include "platform/sys/Clock.h"
#include "sibsim/HubraFrames.h"
#include "sibsim/HubraPeer.h"

#include "BenchKit.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// Both sides of the transfer answer with this many bytes (1,048,576) and both Run methods count up
// to it, so their times compare the same payload.
constexpr size_t kReplyBytes = 1 << 20;
constexpr uint8_t kType = 5;

// Byte i is (i * 13 + 7) mod 256: 7, 20, 33 and so on, with i = 20 wrapping from 267 to 11. As 13
// is odd, every run of 256 bytes holds each byte value once.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 13 + 7);
    return s;
}

// The concentrator connection to a simulated concentrator that answers
// every request with 1 MiB.
struct HubraSide {
    sibsim::HubraPeer peer;
    std::unique_ptr<CPort> port;
    // Points to the connection that port made; nothing here deletes it, and it must not be used
    // after port is reset.
    CHUBRAConnection* hubra = nullptr;

    explicit HubraSide(bool packet) : peer(packet, packet ? CHUBRAProtocol::kSegmentPacket : 1024)
    {
        sibsim::HubraAnswer a;
        a.reply = Pattern(kReplyBytes);
        peer.SetAnswer(kType, a);
    }
    // Stops at the first step that fails. The server must already be running, since cfg names its
    // TCP port or pty.
    bool Bind(const char* kind, const std::string& cfg, const char* address)
    {
        CPort* made = nullptr;
        if (CPort::CreateAndInitPort(kind, cfg.c_str(), made) != 0)
            return false;
        // Ownership is taken before Open, so a port that fails to open is still freed.
        port.reset(made);
        if (port->Open(address) != 0)
            return false;
        // The pause after the bind takes no time.
        sys::FakeClock clock(1000);
        // Locals go in reverse order, so the guard ends before the clock it was given, both when
        // Bind returns and before any job is timed.
        sys::ScopedClock scoped(clock);
        CConnection* conn = nullptr;
        if (port->CreateConn(0, 1, 0, conn) != 0)
            return false;
        // The cast yields null for any other connection type, so Bind fails here rather than Run
        // using a null pointer.
        hubra = dynamic_cast<CHUBRAConnection*>(conn);
        return hubra != nullptr;
    }
    bool OpenTcp()
    {
        uint16_t bound = 0;
        CTCPPort::RegisterClass();
        // StartTcp fills in bound, and && makes sure that this happens before the configuration
        // text is built from it.
        return peer.Server().StartTcp(0, bound) == 0 && Bind("TCP", "Service=" + std::to_string(bound), "127.0.0.1");
    }
    bool OpenPty()
    {
        std::string path;
        CSysSerialPort::RegisterClass();
        return peer.Server().StartPty(path) == 0 &&
               Bind("Serial", "PortID=\"" + path + "\", Baudrate=115200, Framing=81n, Handshake=None", "");
    }
    ~HubraSide()
    {
        // Reset by hand because members are destroyed only after this body, which would be after
        // the server has stopped.
        port.reset();
        peer.Server().Stop();
    }
    uint32_t lastRc = 0;
    // Needs a successful open first. A short reply counts as a failure even with result 0, and
    // lastRc keeps the result for the error message.
    bool Run()
    {
        CGlbMem reply;
        uint8_t type = kType;
        lastRc = hubra->DoHbJob("ask", 3, reply, type, 30000);
        return lastRc == 0 && reply.GetSize() == kReplyBytes;
    }
};

// A peer that answers any bytes with 1 MiB, read plainly on the same kind
// of line.
struct PlainSide : lineserve::Peer {
    // Built once with the object, so that the timed part does not include making the pattern.
    const std::string blob = Pattern(kReplyBytes);
    lineserve::LineServer server{*this};
    int fd = -1;

    // Each call appends a whole blob whatever arrived, which is why Run sends a single byte: a
    // longer request could arrive in pieces and be answered more than once.
    void OnBytes(std::string_view, std::string& answer) override { answer += blob; }
    bool OpenTcp()
    {
        uint16_t bound = 0;
        if (server.StartTcp(0, bound) != 0)
            return false;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(bound);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    bool OpenPty()
    {
        std::string path;
        if (server.StartPty(path) != 0)
            return false;
        fd = benchkit::OpenRawTty(path);
        return fd >= 0;
    }
    ~PlainSide()
    {
        server.Stop();
        if (fd >= 0)
            ::close(fd);
    }
    bool Run()
    {
        if (::write(fd, "?", 1) != 1)
            return false;
        std::vector<char> buf(65536);
        // A read may return any part of the reply, so at least 16 reads of 65,536 bytes are
        // needed. The 5 seconds limit each wait, not the whole transfer; the content is not
        // compared.
        for (size_t got = 0; got < kReplyBytes;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                return false;
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
};

using Clock = std::chrono::steady_clock;

using benchkit::Seconds;

// Jobs and plain transfers in turns; "job_over_plain" is the jobs' time
// over the plain transfers' time.
template <bool kTcp> void BM_Reply1MiB(benchmark::State& state)
{
    HubraSide jobs(kTcp);
    PlainSide plain;
    if (!(kTcp ? jobs.OpenTcp() && plain.OpenTcp() : jobs.OpenPty() && plain.OpenPty())) {
        state.SkipWithError("no line");
        return;
    }
    double job = 0, raw = 0;
    bool ok = true;
    for (auto _ : state) {
        // Once ok is false, neither side runs again: after a failed job the plain transfer is
        // skipped.
        job += Seconds([&] { ok = ok && jobs.Run(); });
        raw += Seconds([&] { ok = ok && plain.Run(); });
        if (!ok) {
            // A job result of 0 here means that the plain transfer failed or the job's reply had
            // the wrong size.
            state.SkipWithError(("transfer failed, job result " + std::to_string(jobs.lastRc)).c_str());
            break;
        }
    }
    const double mb = static_cast<double>(state.iterations()) * kReplyBytes / 1e6;
    state.counters["job_MBps"] = mb / job;
    state.counters["plain_MBps"] = mb / raw;
    // Both sides moved the same bytes, so the times divide directly: 1.25 means that the jobs took
    // a quarter longer.
    state.counters["job_over_plain"] = job / raw;
}
// Real time is used because much of the work is waiting for the line, which this thread's CPU time
// would leave out.
BENCHMARK(BM_Reply1MiB<true>)->Name("BM_Reply1MiB/tcp_packet")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reply1MiB<false>)->Name("BM_Reply1MiB/pty_acks")->Unit(benchmark::kMillisecond)->UseRealTime();

// The library's CRC beside a CRC computed bit by bit.
void BM_Crc16(benchmark::State& state)
{
    const std::string data = Pattern(kReplyBytes);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    double crc = 0, bitwise = 0;
    for (auto _ : state) {
        crc += Seconds([&] { benchmark::DoNotOptimize(HUBRAStuff::CalcCRC(p, kReplyBytes)); });
        bitwise += Seconds([&] { benchmark::DoNotOptimize(sibsim::Kermit(data)); });
    }
    const double mb = static_cast<double>(state.iterations()) * kReplyBytes / 1e6;
    state.counters["crc_MBps"] = mb / crc;
    state.counters["bitwise_MBps"] = mb / bitwise;
    // A ratio of times, not of rates: below 1 the library's CRC is the faster one.
    state.counters["crc_over_bitwise"] = crc / bitwise;
}
BENCHMARK(BM_Crc16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The concentrator's 6-bit text both ways beside the common form; MB/s of
// binary bytes.
void BM_SixBit(benchmark::State& state)
{
    const std::string data = Pattern(kReplyBytes);
    const auto* bin = reinterpret_cast<const unsigned char*>(data.data());
    HUBRAStuff::CHb16ASCIIBinConv hubra;
    CCommASCIIBinConv common;
    const int textLen = common.ASCIISize(static_cast<int>(kReplyBytes));
    std::vector<unsigned char> text(static_cast<size_t>(textLen)), back(kReplyBytes);
    // Converts to text and back through the shared buffers, so each call overwrites the result of
    // the one before.
    auto both = [&](CASCIIBinConv& conv) {
        conv.BinToASCII(bin, static_cast<int>(kReplyBytes), text.data(), textLen);
        return conv.ASCIIToBin(text.data(), textLen, back.data(), static_cast<int>(kReplyBytes));
    };
    double hb = 0, co = 0;
    for (auto _ : state) {
        hb += Seconds([&] { benchmark::DoNotOptimize(both(hubra)); });
        co += Seconds([&] { benchmark::DoNotOptimize(both(common)); });
    }
    // The last timed call left the common form's result in back, so the conversion runs once more;
    // || evaluates it before back is compared with data.
    if (both(hubra) != static_cast<int>(kReplyBytes) || std::string(back.begin(), back.end()) != data)
        state.SkipWithError("the text does not turn back");
    const double mb = static_cast<double>(state.iterations()) * kReplyBytes / 1e6;
    state.counters["hubra_MBps"] = mb / hb;
    state.counters["common_MBps"] = mb / co;
    state.counters["hubra_over_common"] = hb / co;
}
BENCHMARK(BM_SixBit)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
