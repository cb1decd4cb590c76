// The redirector link beside the plain I/O a user would compare it with.
// Every iteration runs both variants in turns, so a noisy machine slows
// them alike:
//  - BM_SWDevRoundTrip: software-device jobs (100-byte request and reply)
//    over a TCP port on loopback to a peer made of the packet classes,
//    beside 100 bytes to and fro over a plain loopback socket pair.
//    "vs_plain" is the jobs' rate over the plain round trips'.
//  - BM_FramedThroughput/0 (binary) and /1 (ASCII): 32 KiB requests over a
//    serial port on a pty in frames with the sliding window (the peer
//    acknowledges each frame and answers each request with 16 bytes),
//    beside the same bytes written to the pty slave and read on the master.
//    "vs_raw" is the link's byte rate over the raw pty's.
#include "Comm/CommResults.h"
#include "Comm/RedirConnection.h"
#include "Comm/SysSerialPort.h"
#include "Comm/TCPPort.h"
#include "common/RedirPeer.h"
#include "common/TcpHelpers.h"

#include <benchmark/benchmark.h>

#include <netinet/tcp.h>
#include <pty.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace commtest;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void NoDelay(int fd)
{
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A redirector link over TCP to a peer thread that answers every request
// with `replySize` bytes.
struct TcpLink {
    RawListener listener;
    CTCPPort port;
    CRedirConnection* conn = new CRedirConnection;
    std::atomic<bool> stop{false};
    std::thread peerThread;

    explicit TcpLink(size_t replySize)
    {
        port.InitTCP(listener.Port(), 0, true);
        conn->InitRedir(&port, 0, 0, 0);
        port.AddConn(conn);
        port.Open("127.0.0.1");
        int fd = listener.Accept();
        NoDelay(fd);
        conn->StartDataTransfer(0);
        peerThread = std::thread([this, fd, replySize] {
            PacketPeer peer(fd);
            const std::string data(replySize, 'r');
            uint8_t packetNr = 0;
            while (!stop.load()) {
                auto request = peer.Next(100);
                if (!request || TypeOf(*request) != RPC_Request)
                    continue;
                auto reply = MakeReply(rpc::GetU16(request->GetPtr() + rpc::kReqNumber), 0, data);
                packetNr = rpc::NextPacketNr(packetNr);
                peer.SendPacket(*reply, packetNr);
            }
        });
    }
    ~TcpLink()
    {
        stop = true;
        peerThread.join();
        conn->StopDataTransfer();
    }
};

// Two loopback sockets, the far one echoing what it gets.
struct PlainPair {
    RawListener listener;
    int near = ConnectTo(listener.Port());
    int far = listener.Accept();
    std::thread echo;

    PlainPair()
    {
        NoDelay(near);
        NoDelay(far);
        echo = std::thread([this] {
            char buf[4096];
            for (;;) {
                ssize_t n = ::read(far, buf, sizeof buf);
                if (n <= 0 || !WriteAll(far, buf, static_cast<size_t>(n)))
                    return;
            }
        });
    }
    ~PlainPair()
    {
        ::shutdown(near, SHUT_RDWR);
        ::close(near);
        echo.join();
        ::close(far);
    }
    bool RoundTrip(const std::string& block)
    {
        if (!WriteAll(near, block.data(), block.size()))
            return false;
        CGlbMem got;
        while (got.GetSize() < block.size())
            if (!ReadSome(near, got, 1000))
                return false;
        return true;
    }
};

void BM_SWDevRoundTrip(benchmark::State& state)
{
    constexpr int kTurn = 500;
    TcpLink link(100);
    PlainPair plain;
    const std::string block(100, 'q');
    double linkSec = 0;
    double plainSec = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < kTurn; ++i) {
            CommResTp rec;
            if (link.conn->DoSWDevJob(block.data(), 100, rec, 5000, nullptr, 0, 0, -1) != 0 ||
                rec.m_Data.GetSize() != 100) {
                state.SkipWithError("job failed");
                return;
            }
        }
        linkSec += Seconds(start);
        start = Clock::now();
        for (int i = 0; i < kTurn; ++i)
            if (!plain.RoundTrip(block)) {
                state.SkipWithError("plain round trip failed");
                return;
            }
        plainSec += Seconds(start);
    }
    const double turns = static_cast<double>(state.iterations()) * kTurn;
    state.counters["jobs_per_s"] = turns / linkSec;
    state.counters["plain_per_s"] = turns / plainSec;
    state.counters["vs_plain"] = plainSec / linkSec;
}
BENCHMARK(BM_SWDevRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(4);

// A framed link on a pty; the peer thread on the master acknowledges every
// data frame and answers every complete request with 16 bytes.
struct FramedLink {
    int master = -1;
    int slave = -1;
    CSysSerialPort port;
    CRedirConnection* conn = new CRedirConnection;
    std::atomic<bool> stop{false};
    std::thread peerThread;

    explicit FramedLink(bool ascii)
    {
        char name[256];
        ::openpty(&master, &slave, name, nullptr, nullptr);
        termios t{};
        ::tcgetattr(master, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master, TCSANOW, &t);
        std::string cfg = std::string("PortID=") + name + ", Baudrate=115200";
        port.Init(cfg.c_str());
        if (ascii)
            port.SetASCIIConversionNeededFlag();
        port.Open("");
        conn->InitRedir(&port, 0, 0, 0);
        port.AddConn(conn);
        conn->StartDataTransfer(0);
        peerThread = std::thread([this, ascii] { Serve(ascii); });
    }
    ~FramedLink()
    {
        stop = true;
        peerThread.join();
        conn->StopDataTransfer();
        ::close(master);
        ::close(slave);
    }
    void Serve(bool ascii)
    {
        FramePeer peer(master, ascii);
        CGlbMem stream;
        CRPCPacket assembly;
        int seq = -1;
        int rcvSeq = -1;
        uint8_t packetNr = 0;
        Frame f;
        while (!stop.load()) {
            if (!peer.Next(f, 100) || f.data.empty())
                continue;
            rcvSeq = f.Seq();
            peer.Ack(rcvSeq);
            stream.AddTail(f.data.data(), static_cast<unsigned long>(f.data.size()));
            bool taken = false;
            bool complete = false;
            CRPCPacket::TakeFragment(stream, assembly, taken, complete);
            if (!complete || TypeOf(assembly) != RPC_Request)
                continue;
            auto reply = MakeReply(rpc::GetU16(assembly.GetPtr() + rpc::kReqNumber), 0, std::string(16, 'r'));
            assembly.SetSize(0);
            seq = (seq + 1) % 6;
            packetNr = rpc::NextPacketNr(packetNr);
            peer.SendPacket(*reply, packetNr, seq, rcvSeq);
        }
    }
};

// The same bytes through the bare pty: written to the slave, read on the master.
double RawPtySeconds(int bytes)
{
    int master = -1;
    int slave = -1;
    ::openpty(&master, &slave, nullptr, nullptr, nullptr);
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    const std::string chunk(4096, 'x');
    auto start = Clock::now();
    std::thread writer([&] {
        for (int sent = 0; sent < bytes; sent += 4096)
            WriteAll(slave, chunk.data(), chunk.size());
    });
    for (int received = 0; received < bytes;) {
        CGlbMem got;
        if (!ReadSome(master, got, 1000))
            break;
        received += static_cast<int>(got.GetSize());
    }
    writer.join();
    double sec = Seconds(start);
    ::close(master);
    ::close(slave);
    return sec;
}

void BM_FramedThroughput(benchmark::State& state)
{
    constexpr int kRequests = 16;
    constexpr uint32_t kRequestSize = 32768;
    FramedLink link(state.range(0) != 0);
    const std::string block(kRequestSize, 'q');
    double linkSec = 0;
    double rawSec = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < kRequests; ++i) {
            CommResTp rec;
            uint32_t rc = link.conn->DoSWDevJob(block.data(), kRequestSize, rec, 30000, nullptr, 0, 0, -1);
            if (rc != 0) {
                state.SkipWithError(("job failed: " + std::to_string(rc)).c_str());
                return;
            }
        }
        linkSec += Seconds(start);
        rawSec += RawPtySeconds(kRequests * static_cast<int>(kRequestSize));
    }
    const double bytes = static_cast<double>(state.iterations()) * kRequests * kRequestSize;
    state.counters["link_MiB_per_s"] = bytes / linkSec / (1 << 20);
    state.counters["raw_MiB_per_s"] = bytes / rawSec / (1 << 20);
    state.counters["vs_raw"] = rawSec / linkSec;
}
BENCHMARK(BM_FramedThroughput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
