// The R4x0 fault: decoding a fault of 40 channels (32 analog, 8 binary) at
// 12 bits beside a plain pass over its hexadecimal digits; a fault transfer
// over a pty to the simulated recorder beside plain write/read of the same
// telegrams on a pty.
#include "Comm/Port.h"
#include "Comm/R4xyDAUData.h"
#include "Comm/SysSerialPort.h"
#include "Comm/TelqR4x0Connection.h"
#include "Comm/TelquistProtocol.h"
#include "lineserve/LineServer.h"
#include "sibling/telquist/R4x0FaultDecoder.h"
#include "sibsim/R4x0Peer.h"

#include "BenchKit.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using benchkit::Seconds;

// Both benchmarks use this shape and differ only in the number of frames: 4000 for decoding, 400
// for the transfer over the line.
sibsim::R4x0Fault Fault40(int frames)
{
    sibsim::R4x0Fault f = sibsim::DemoR4x0Fault(3, 12, 32, 8, frames);
    f.framesPerTelegram = 40;
    return f;
}

void BM_DecodeFault40Channels12Bits(benchmark::State& state)
{
    const sibsim::R4x0Fault f = Fault40(4000);
    // The telegrams are built before the loop, so neither side is charged for producing them.
    const std::vector<std::string> telegrams = f.Telegrams();
    size_t chars = 0;
    for (const std::string& t : telegrams)
        chars += t.size();
    double decode = 0, scan = 0;
    bool ok = true;
    for (auto _ : state) {
        decode += Seconds([&] {
            // The decoder keeps its state from telegram to telegram, so every iteration begins
            // with a new record and decoder and feeds the telegrams in index order from 0.
            CR4xyDAUData record;
            TelquistInternas::R4x0FaultStart start;
            start.kind = 3;
            start.record = &record;
            // The index of the last telegram, not the count: 101 telegrams give 100. The cast
            // limits a fault to 65536 telegrams.
            start.lastTelegram = static_cast<uint16_t>(telegrams.size() - 1);
            TelquistInternas::CR4x0FaultDecoder decoder(start);
            for (uint32_t i = 0; i < telegrams.size(); ++i) {
                bool done = false;
                // After the first error the && skips all further decoding; the failure is reported
                // behind the loop.
                ok = ok && decoder.Telegram(i, reinterpret_cast<const unsigned char*>(telegrams[i].data()),
                                            telegrams[i].size(), done) == 0;
            }
        });
        scan += Seconds([&] {
            uint64_t sum = 0;
            for (const std::string& t : telegrams)
                for (unsigned char c : t)
                    sum += c <= '9' ? c - '0' : c - 'A' + 10;
            benchmark::DoNotOptimize(sum);
        });
    }
    if (!ok)
        state.SkipWithError("decoding failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["frames_per_s"] = n * static_cast<double>(f.Frames()) / decode;
    state.counters["decode_MBps"] = n * static_cast<double>(chars) / 1e6 / decode;
    state.counters["scan_MBps"] = n * static_cast<double>(chars) / 1e6 / scan;
    state.counters["decode_over_scan"] = decode / scan;
}
BENCHMARK(BM_DecodeFault40Channels12Bits)->Unit(benchmark::kMillisecond)->UseRealTime();

// Open stores the fault's last telegram number in `last`, and Run needs it for GetFault, so Open
// has to succeed first.
struct ConnSide {
    sibsim::R4x0Peer peer{3, 1};
    std::unique_ptr<CPort> port;
    CTelqR4x0Connection* conn = nullptr;
    int last = 0;

    bool Open(const sibsim::R4x0Fault& f)
    {
        // The fault is registered before the line exists, under the same 1, 1 that Run asks for.
        peer.AddFault(1, 1, f);
        last = f.LastTelegram();
        std::string path;
        CSysSerialPort::RegisterClass();
        CPort* made = nullptr;
        if (peer.Server().StartPty(path) != 0 ||
            CPort::CreateAndInitPort("Serial", ("PortID=\"" + path + "\", Baudrate=115200, Framing=81n").c_str(),
                                     made) != 0)
            return false;
        port.reset(made);
        CConnection* c = nullptr;
        if (port->Open("") != 0 || port->CreateConn(18, 1, 0, c) != 0)
            return false;
        conn = dynamic_cast<CTelqR4x0Connection*>(c);
        // The type has to agree with the peer and the fault, which are both made with 3.
        if (conn)
            conn->SetOsciType(3);
        return conn != nullptr;
    }
    ~ConnSide()
    {
        // Released by hand so that the port is gone before the server stops; the member
        // destructors would run only after Stop.
        port.reset();
        peer.Server().Stop();
    }
    bool Run()
    {
        // A new record per transfer, so that the segments of earlier iterations do not pile up.
        CR4xyDAUData record;
        return conn->GetFault(1, 1, last, &record) == 0;
    }
};

// The same requests and telegrams written and read plainly on a pty.
struct PlainSide : lineserve::Peer {
    // The two lists run in step: requests[k] is answered by replies[k], and `next` is the index of
    // the coming reply.
    std::vector<std::string> requests, replies;
    size_t next = 0;
    lineserve::LineServer server{*this};
    int fd = -1;

    static std::string Framed(const std::string& payload, bool check)
    {
        // The check character covers the payload alone, without STX, and stands before ETX. A
        // 15-character payload thus becomes 18 bytes, or 17 without the check.
        std::string s = "\x02" + payload;
        if (check)
            s += static_cast<char>(TelquistInternas::SumChar(reinterpret_cast<const unsigned char*>(payload.data()),
                                                             static_cast<uint32_t>(payload.size())));
        return s + "\x03";
    }
    explicit PlainSide(const sibsim::R4x0Fault& f)
    {
        // The dialogue is one opening request answered by ACK, then the fault request answered by
        // the first telegram, then one ACK for each further telegram.
        requests.push_back(Framed("0001B", false));
        replies.push_back(Framed("\x06", false));
        requests.push_back(Framed("0001M0001010000", true));
        for (const std::string& t : f.Telegrams()) {
            replies.push_back(Framed(t, true));
            requests.push_back(Framed("0001\x06", false));
        }
        // The loop adds an ACK after the last telegram too, which nothing answers. For 3 telegrams
        // there are 5 requests and 4 replies before this line, and 4 of each after it.
        requests.pop_back();
    }
    // Every call sends the next reply in the list whatever the request says, so the order of the
    // calls alone decides what is sent. The modulo brings the index back to the start after a full
    // transfer.
    void OnBytes(std::string_view, std::string& answer) override { answer += replies[next++ % replies.size()]; }
    bool Open()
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
        // Reset before the first write, so that the opening request draws replies[0].
        next = 0;
        std::string buf(65536, '\0');
        for (size_t k = 0; k < requests.size(); ++k) {
            if (::write(fd, requests[k].data(), requests[k].size()) != static_cast<ssize_t>(requests[k].size()))
                return false;
            // The next request goes out only when the whole reply has arrived. Only lengths are
            // compared, so bytes of a later reply would otherwise be counted for this one.
            for (size_t got = 0; got < replies[k].size();) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 5000) != 1)
                    return false;
                const ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n <= 0)
                    return false;
                got += static_cast<size_t>(n);
            }
        }
        return true;
    }
};

void BM_FaultTransferOverPty(benchmark::State& state)
{
    const sibsim::R4x0Fault f = Fault40(400);
    ConnSide jobs;
    PlainSide plain(f);
    if (!jobs.Open(f) || !plain.Open()) {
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
    // LastTelegram counts from 0, hence the + 1. Both rates use this number, although each
    // transfer on the plain side also includes the opening exchange.
    const double telegrams = static_cast<double>(state.iterations()) * (f.LastTelegram() + 1);
    state.counters["job_telegrams_per_s"] = telegrams / job;
    state.counters["plain_telegrams_per_s"] = telegrams / raw;
    state.counters["job_over_plain"] = job / raw;
}
// Wall time is reported because much of a transfer is spent waiting for the other end, which CPU
// time would leave out.
BENCHMARK(BM_FaultTransferOverPty)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
