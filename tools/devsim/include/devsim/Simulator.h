#pragma once
// Serves a Device on a line (lineserve::LineServer): the master side of a
// new pseudo-terminal, a given serial device, or a TCP port on the loopback
// interface, until Stop.
#include "devsim/Device.h"
#include "lineserve/LineServer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace devsim {

using lineserve::OpenRawPty;

// A Device as the peer of a line: telegrams in, the device's answers out.
class DevicePeer : public lineserve::Peer {
public:
    explicit DevicePeer(Device& device) : device_(device) {}
    void OnBytes(std::string_view bytes, std::string& answer) override;
    // A far end that goes away takes its bytes along.
    void OnHangUp() override { parser_ = TelegramParser(); }
    // Ends a late answer's wait at once (the simulator stops); Resume lets
    // answers wait again.
    void Interrupt();
    void Resume();
    // Bytes that came without forming a telegram for the device's checks.
    uint64_t Rejected() const { return rejected_.load(); }

private:
    Device& device_;
    // Used by the serving thread only.
    TelegramParser parser_;
    std::atomic<uint64_t> rejected_{0};
    std::mutex waitMutex_;
    std::condition_variable waitChanged_;
    bool interrupted_ = false;
};

class Simulator {
public:
    explicit Simulator(Device& device);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Each gives 0 or an errno value; one line per simulator.
    // A new pty; its path (the side a port opens) in `path`.
    int StartPty(std::string& path)
    {
        peer_.Resume();
        return server_.StartPty(path);
    }
    // A serial device, raw at `baud`, 8 data bits, no parity, 1 stop bit.
    int StartDevice(const std::string& path, uint32_t baud = 9600)
    {
        peer_.Resume();
        return server_.StartDevice(path, baud);
    }
    // TCP on 127.0.0.1 (`port` 0: any free port); the port in `bound`.
    int StartTcp(uint16_t port, uint16_t& bound)
    {
        peer_.Resume();
        return server_.StartTcp(port, bound);
    }
    void Stop()
    {
        peer_.Interrupt();
        server_.Stop();
    }

    // Bytes that came without forming a telegram for the device's checks.
    uint64_t Rejected() const { return peer_.Rejected(); }

    // Sends the answer the device holds back (Device::WaitHeld); false when
    // none waits or there is no far end.
    bool ReleaseHeld();

private:
    Device& device_;
    DevicePeer peer_;
    lineserve::LineServer server_{peer_};
};

} // namespace devsim
