// The R410 connection: GetTime exchanges over a pty to the simulated
// recorder beside plain write/read of the same telegrams on a pty; the
// lenient receive check on 64 KiB of binary data beside a plain scan for
// its STX and ETX bytes.
#include "Comm/SysSerialPort.h"
#include "Comm/TelqR410Connection.h"
#include "Comm/TelquistProtocol.h"
#include "lineserve/LineServer.h"
#include "sibsim/R410Peer.h"

#include "BenchKit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

using benchkit::Seconds;

// Open has to succeed before Run, because conn stays null until then. conn is a plain pointer
// obtained from the port and is not deleted here; the port and the peer are the parts this struct
// holds and takes down.
struct ConnSide {
    sibsim::R410Peer peer{false, "", 1};
    std::unique_ptr<CPort> port;
    CTelqR410Connection* conn = nullptr;
    std::string request, reply;

    // Builds the line from the far end inwards: the peer's pty first, since its path goes into the
    // port's init string, then the port, then the connection. Each step returns 0 on success and
    // the first failure ends the chain with false.
    bool Open()
    {
        std::string path;
        CSysSerialPort::RegisterClass();
        CPort* made = nullptr;
        if (peer.Server().StartPty(path) != 0 ||
            CPort::CreateAndInitPort("Serial", ("PortID=\"" + path + "\", Baudrate=115200, Framing=81n").c_str(),
                                     made) != 0)
            return false;
        port.reset(made);
        CConnection* c = nullptr;
        if (port->Open("") != 0 || port->CreateConn(17, 1, 0, c) != 0)
            return false;
        // CreateConn hands back the base type; a connection of another class turns into null here
        // and counts as a failed Open.
        conn = dynamic_cast<CTelqR410Connection*>(c);
        return conn != nullptr;
    }
    ~ConnSide()
    {
        // The port goes before the peer's server stops. Left to the member destructors, it would
        // be released only after Stop, as those run after this body.
        port.reset();
        peer.Server().Stop();
    }
    bool Run()
    {
        R410TimeTp t{};
        return conn->GetTime(&t) == 0;
    }
};

// The same telegrams written and read plainly on a pty.
struct PlainSide : lineserve::Peer {
    // The request literal is split because a hex escape takes every hex digit that follows:
    // "\x020001z" would not be STX and "0001z". The reply needs no split, since z is no hex digit.
    std::string request = "\x02" "0001z", reply = "\x02z01240315123011";
    lineserve::LineServer server{*this};
    int fd = -1;

    PlainSide()
    {
        // The sum runs over the bytes after STX: 5 for "0001z", 15 for the reply's z and 14
        // digits. With the sum and ETX added, the request has 8 bytes and the reply 18.
        request += static_cast<char>(TelquistInternas::SumChar(reinterpret_cast<const unsigned char*>(request.data() + 1), 5));
        request += '\x03';
        reply += static_cast<char>(TelquistInternas::SumChar(reinterpret_cast<const unsigned char*>(reply.data() + 1), 15));
        reply += '\x03';
    }
    // The incoming bytes are not looked at; every call queues one whole reply.
    void OnBytes(std::string_view, std::string& answer) override { answer += reply; }
    bool Open()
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
    // Success means that enough bytes came back; their content is not compared.
    bool Run()
    {
        if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return false;
        char buf[64];
        // A read may return part of the reply, for example 10 bytes and then 8, so the loop adds
        // up until 18 are there. Silence of 5 seconds makes poll return 0 and ends the run as
        // failed.
        for (size_t got = 0; got < reply.size();) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1)
                return false;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
};

void BM_GetTimeOverPty(benchmark::State& state)
{
    ConnSide jobs;
    PlainSide plain;
    if (!jobs.Open() || !plain.Open()) {
        state.SkipWithError("no line");
        return;
    }
    double job = 0, raw = 0;
    bool ok = true;
    for (auto _ : state) {
        // Once ok is false the && skips further exchanges, so a broken line costs no second
        // timeout before the loop is left.
        job += Seconds([&] { ok = ok && jobs.Run(); });
        raw += Seconds([&] { ok = ok && plain.Run(); });
        if (!ok) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["job_per_s"] = n / job;
    state.counters["plain_per_s"] = n / raw;
    // Both sides do one exchange per iteration, so the count cancels out: 2 ms against 0.5 ms
    // gives 4, and a value above 1 means the connection is the slower side.
    state.counters["job_over_plain"] = job / raw;
}
BENCHMARK(BM_GetTimeOverPty)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckBufferLenient(benchmark::State& state)
{
    std::string data(64 * 1024, '\0');
    // 251 is prime, so each run of 251 bytes holds every value from 0 to 250 once, starting 7,
    // 138, 18. STX and ETX thus turn up once per 251 bytes, about 261 times in the buffer.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 131 + 7) % 251);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    TelquistInternas::CTelquistProtocol protocol(nullptr, 17);
    double check = 0, scan = 0;
    for (auto _ : state) {
        check += Seconds([&] {
            TgOrder order;
            // order and option are made anew in every round, so nothing a call leaves in them
            // reaches the next one.
            uint64_t option = TelquistInternas::kOptLenient;
            protocol.CheckBuffer(p, static_cast<uint32_t>(data.size()), order, &option);
            benchmark::DoNotOptimize(order);
        });
        scan += Seconds([&] {
            size_t marks = 0;
            // memchr jumps from one 0x03 to the next, and ++q steps past the hit, without which
            // the same byte would be found for ever. After a hit on the last byte the remaining
            // length is 0 and memchr returns null.
            for (const unsigned char* q = p; (q = static_cast<const unsigned char*>(
                                                  std::memchr(q, 0x03, data.size() - static_cast<size_t>(q - p))));
                 ++q)
                ++marks;
            benchmark::DoNotOptimize(marks);
        });
    }
    const double mb = static_cast<double>(state.iterations()) * static_cast<double>(data.size()) / 1e6;
    state.counters["check_MBps"] = mb / check;
    state.counters["scan_MBps"] = mb / scan;
    state.counters["check_over_scan"] = check / scan;
}
BENCHMARK(BM_CheckBufferLenient)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
