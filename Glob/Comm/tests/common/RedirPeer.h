#pragma once
// The far end of a redirector link for tests, made of the packet and frame
// classes on a plain descriptor: a TCP socket carries fragments as they
// are, a pty master carries frames.
#include "Comm/RPCPacket.h"
#include "Comm/RPCRequest.h"
#include "Comm/RedirProtocol.h"
#include "common/Bytes.h"
#include "platform/sys/Clock.h"

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

namespace commtest {

// A fake clock installed on request for the rest of a fixture's life; a
// fixture declares it before its port, whose thread reads the clock.
class InjectedClock {
public:
    sys::FakeClock& Use()
    {
        clock_.emplace(1000);
        scoped_.emplace(*clock_);
        return *clock_;
    }

private:
    std::optional<sys::FakeClock> clock_;
    std::optional<sys::ScopedClock> scoped_;
};

// Reads what `fd` has within `ms` into `into`; false on time-out, end of
// file or error.
inline bool ReadSome(int fd, CGlbMem& into, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return false;
    unsigned char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0)
        return false;
    return into.AddTail(buf, static_cast<unsigned long>(n));
}

inline bool WriteAll(int fd, const void* data, size_t length)
{
    auto* p = static_cast<const unsigned char*>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

inline uint8_t TypeOf(const CGlbMem& packet) { return packet.GetPtr()[0] & 0x3F; }

// Peer on a stream of bare fragments (TCP).
class PacketPeer {
public:
    explicit PacketPeer(int fd) : fd_(fd) {}
    ~PacketPeer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PacketPeer(const PacketPeer&) = delete;
    PacketPeer& operator=(const PacketPeer&) = delete;
    int Fd() const { return fd_; }

    // The next complete packet within `ms`, or null.
    std::unique_ptr<CRPCPacket> Next(int ms = 5000)
    {
        for (;;) {
            bool taken = false;
            bool complete = false;
            while (CRPCPacket::TakeFragment(stream_, assembly_, taken, complete), taken) {
                if (complete) {
                    auto packet = std::make_unique<CRPCPacket>();
                    packet->Move(assembly_);
                    return packet;
                }
            }
            if (!ReadSome(fd_, stream_, ms))
                return nullptr;
        }
    }

    // Sends fragment `index` of `request`'s packet cut at `fragmentSize`;
    // false after the last one.
    bool SendFragment(const CRPCRequest& request, uint32_t index, uint32_t fragmentSize)
    {
        std::unique_ptr<CGlbMem> fragment;
        bool last = false;
        if (request.MakeFragment(index, fragmentSize, fragment, last) != 0)
            return false;
        WriteAll(fd_, fragment->GetPtr(), fragment->GetSize());
        return !last;
    }
    void SendPacket(CRPCRequest& request, uint8_t packetNr, uint32_t fragmentSize = 32762)
    {
        request.GetPacket()->GetPtr()[1] = static_cast<unsigned char>((request.GetPacket()->GetPtr()[1] & 0x80) | packetNr);
        for (uint32_t i = 0; SendFragment(request, i, fragmentSize); ++i) {
        }
    }
    void SendBytes(const Bytes& bytes) { WriteAll(fd_, bytes.data(), bytes.size()); }

private:
    int fd_;
    CGlbMem stream_;
    CRPCPacket assembly_;
};

// A reply of `result` with `data` to request `reqNr`.
inline std::unique_ptr<CRPCRequest> MakeReply(uint16_t reqNr, uint32_t result, const std::string& data)
{
    auto reply = std::make_unique<CRPCRequest>();
    std::unique_ptr<CGlbMem> payload;
    if (!data.empty()) {
        payload = std::make_unique<CGlbMem>();
        payload->AddTail(data.data(), static_cast<unsigned long>(data.size()));
    }
    reply->CreateReply(RPC_Reply, result, reqNr, std::move(payload));
    return reply;
}

// A request of the far end to `destination`.
inline std::unique_ptr<CRPCRequest> MakePeerRequest(int32_t destination, const std::string& data)
{
    auto request = std::make_unique<CRPCRequest>();
    request->CreateRequest(RPC_Request, data.data(), static_cast<uint32_t>(data.size()), nullptr, 1000, nullptr,
                           destination, 0, 0);
    return request;
}

// One received frame.
struct Frame {
    uint64_t header = 0;
    std::string data;
    int Seq() const { return redir::SendSeq(header); }
    int Ack() const { return redir::AckSeq(header); }
};

// Peer on a line of frames (pty master).
class FramePeer {
public:
    // ASCII frames when `ascii`, as on a port that needs the conversion.
    explicit FramePeer(int fd, bool ascii = false) : fd_(fd)
    {
        if (ascii)
            protocol_.CreateASCIIConvObject();
    }

    bool Next(Frame& frame, int ms = 5000)
    {
        for (;;) {
            bool got = false;
            std::unique_ptr<CGlbMem> data;
            uint32_t before = rx_.GetSize();
            protocol_.ExtractTelegram(rx_, got, frame.header, data);
            if (got) {
                frame.data = data ? std::string(reinterpret_cast<const char*>(data->GetPtr()), data->GetSize()) : "";
                return true;
            }
            if (rx_.GetSize() < before)
                continue;
            if (!ReadSome(fd_, rx_, ms))
                return false;
        }
    }
    // The next frame that carries data.
    bool NextData(Frame& frame, int ms = 5000)
    {
        while (Next(frame, ms))
            if (!frame.data.empty())
                return true;
        return false;
    }
    void Send(uint64_t header, const std::string& data) { SendRaw(Build(header, data)); }
    void Ack(int seq) { Send(redir::MakeLinkHeader(false, -1, seq), ""); }
    // The frame's bytes without sending them.
    std::string Build(uint64_t header, const std::string& data)
    {
        unsigned char out[2048];
        uint32_t length = 0;
        protocol_.CreateTg(0, reinterpret_cast<const unsigned char*>(data.data()), static_cast<uint32_t>(data.size()),
                           out, sizeof out, length, &header);
        return std::string(reinterpret_cast<const char*>(out), length);
    }
    void SendRaw(const std::string& bytes) { WriteAll(fd_, bytes.data(), bytes.size()); }
    // A whole small packet as one data frame.
    void SendPacket(CRPCRequest& request, uint8_t packetNr, int seq, int ack)
    {
        CRPCPacket* p = request.GetPacket();
        p->GetPtr()[1] = static_cast<unsigned char>(0x80 | packetNr);
        Send(redir::MakeLinkHeader(true, seq, ack),
             std::string(reinterpret_cast<const char*>(p->GetPtr()), p->GetSize()));
    }

private:
    int fd_;
    CRedirProtocol protocol_{nullptr};
    CGlbMem rx_;
};

} // namespace commtest
