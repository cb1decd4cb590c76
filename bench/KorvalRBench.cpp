// The recorder connection: GetSysFile of 10 MiB over loopback TCP
// (transparent) and over a pty (acknowledged segments), each beside a plain
// transfer of the same bytes on the same kind of line; and a reply of 1000
// segments in random order (within the job's 64 segments ahead) beside the
// same reply in order.
#include "Comm/KorvalRConnection.h"
#include "Comm/Port.h"
#include "Comm/SysSerialPort.h"
#include "Comm/TCPPort.h"
#include "lineserve/LineServer.h"
#include "platform/sys/Clock.h"
#include "sibsim/KorvalRPeer.h"

#include "BenchKit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <numeric>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFileBytes = 10u << 20;
constexpr uint8_t kGetSysFile = 49;

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 13 + 7);
    return s;
}

// The connection to a simulated recorder that answers GetSysFile with a
// file of `bytes`.
struct RecorderSide {
    sibsim::KorvalRPeer peer;
    std::unique_ptr<CPort> port;
    CKorvalRConnection* kr = nullptr;
    size_t bytes;

    RecorderSide(bool tcp, size_t size) : peer(tcp, false), bytes(size)
    {
        sibsim::KorvalRAnswer a;
        a.replyCode = 0x91;
        a.data = Pattern(bytes);
        a.fileName = "BIG.DAT";
        peer.SetAnswer(kGetSysFile, a);
    }
    bool Bind(const char* kind, const std::string& cfg, const char* address)
    {
        CPort* made = nullptr;
        if (CPort::CreateAndInitPort(kind, cfg.c_str(), made) != 0)
            return false;
        port.reset(made);
        CConnection* conn = nullptr;
        if (port->Open(address) != 0 || port->CreateConn(64, 1, 0, conn) != 0)
            return false;
        kr = dynamic_cast<CKorvalRConnection*>(conn);
        return kr != nullptr;
    }
    bool OpenTcp()
    {
        uint16_t bound = 0;
        CTCPPort::RegisterClass();
        return peer.Server().StartTcp(0, bound) == 0 && Bind("TCP", "Service=" + std::to_string(bound), "127.0.0.1");
    }
    bool OpenPty()
    {
        std::string path;
        CSysSerialPort::RegisterClass();
        return peer.Server().StartPty(path) == 0 &&
               Bind("Serial", "PortID=\"" + path + "\", Baudrate=115200, Framing=81n, Handshake=None", "");
    }
    ~RecorderSide()
    {
        port.reset();
        peer.Server().Stop();
    }
    bool Run()
    {
        std::string path;
        if (kr->GetSysFile("BIG.DAT", path) != 0)
            return false;
        struct stat st {};
        const bool ok = ::stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == bytes;
        std::remove(path.c_str());
        return ok;
    }
};

// A peer that answers any bytes with the same number of bytes, read plainly
// on the same kind of line.
struct PlainSide : lineserve::Peer {
    const std::string blob = Pattern(kFileBytes);
    lineserve::LineServer server{*this};
    int fd = -1;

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
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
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
        for (size_t got = 0; got < kFileBytes;) {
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
void RunFile(benchmark::State& state, bool tcp)
{
    // The recorder's 333 ms pause between two requests is left out: it
    // sleeps on a clock that does not move.
    sys::FakeClock clock(1000);
    sys::ScopedClock scoped(clock);
    RecorderSide jobs(tcp, kFileBytes);
    PlainSide plain;
    if (!(tcp ? jobs.OpenTcp() : jobs.OpenPty()) || !(tcp ? plain.OpenTcp() : plain.OpenPty())) {
        state.SkipWithError("no line");
        return;
    }
    double job = 0, raw = 0;
    bool ok = true;
    for (auto _ : state) {
        job += Seconds([&] { ok = ok && jobs.Run(); });
        raw += Seconds([&] { ok = ok && plain.Run(); });
        if (!ok) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    const double mb = static_cast<double>(state.iterations()) * kFileBytes / 1e6;
    state.counters["job_MBps"] = mb / job;
    state.counters["plain_MBps"] = mb / raw;
    state.counters["job_over_plain"] = job / raw;
}

void BM_GetSysFile10MiBOverTcp(benchmark::State& state) { RunFile(state, true); }
BENCHMARK(BM_GetSysFile10MiBOverTcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_GetSysFile10MiBOverPtyWithAcks(benchmark::State& state) { RunFile(state, false); }
BENCHMARK(BM_GetSysFile10MiBOverPtyWithAcks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 1000 reply segments over loopback TCP, shuffled and in order, in turns.
void BM_Reassemble1000Segments(benchmark::State& state)
{
    constexpr size_t kSegments = 1000;
    sys::FakeClock clock(1000);
    sys::ScopedClock scoped(clock);
    RecorderSide shuffled(true, 2000 * kSegments - 1000);
    RecorderSide ordered(true, 2000 * kSegments - 1000);
    if (!shuffled.OpenTcp() || !ordered.OpenTcp()) {
        state.SkipWithError("no line");
        return;
    }
    std::vector<uint16_t> order(kSegments);
    std::iota(order.begin(), order.end(), 0);
    // Shuffled within runs of 64: a segment further ahead of the in-order
    // count is dropped by the job.
    std::mt19937 random(43);
    for (size_t at = 0; at < kSegments; at += 64)
        std::shuffle(order.begin() + static_cast<std::ptrdiff_t>(at),
                     order.begin() + static_cast<std::ptrdiff_t>(std::min(kSegments, at + 64)), random);
    shuffled.peer.SetReplyOrder(order);
    double mixed = 0, straight = 0;
    bool ok = true;
    for (auto _ : state) {
        mixed += Seconds([&] { ok = ok && shuffled.Run(); });
        straight += Seconds([&] { ok = ok && ordered.Run(); });
        if (!ok) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    const double n = static_cast<double>(state.iterations()) * kSegments;
    state.counters["shuffled_segments_per_s"] = n / mixed;
    state.counters["ordered_segments_per_s"] = n / straight;
    state.counters["shuffled_over_ordered"] = mixed / straight;
}
BENCHMARK(BM_Reassemble1000Segments)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
