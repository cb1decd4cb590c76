#pragma once
// Serves a Device on a line: the master side of a new pseudo-terminal, a
// given serial device, or a TCP port on the loopback interface. A thread of
// its own reads the requests and writes the answers until Stop.
#include "devsim/Device.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace devsim {

// A new raw pty at 9600 bit/s: its master (non-blocking), its slave (both
// close-on-exec) and the slave's path. 0 or an errno value.
int OpenRawPty(int& master, int& slave, std::string& path);

class Simulator {
public:
    explicit Simulator(Device& device);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Each gives 0 or an errno value; one line per simulator.
    // A new pty; its path (the side a port opens) in `path`.
    int StartPty(std::string& path);
    // A serial device, raw at `baud`, 8 data bits, no parity, 1 stop bit.
    int StartDevice(const std::string& path, uint32_t baud = 9600);
    // TCP on 127.0.0.1 (`port` 0: any free port); the port in `bound`.
    int StartTcp(uint16_t port, uint16_t& bound);
    void Stop();

    // Bytes that came without forming a telegram for the device's checks.
    uint64_t Rejected() const { return rejected_.load(); }

private:
    enum class Kind { Pty, Device, Tcp };
    int Start(Kind kind, int fd);
    void Run();
    // Reads what is there and answers; false when the peer went away.
    bool Serve(int fd);
    static bool WriteAll(int fd, const std::string& bytes, int stopFd);

    Device& device_;
    Kind kind_ = Kind::Pty;
    int fd_ = -1;      // pty master, device or listening socket
    int keepFd_ = -1;  // pty slave held open, so the master never sees a hang-up
    int stopFd_ = -1;
    // Used by the thread only; a TCP client that goes away takes its bytes along.
    TelegramParser parser_;
    std::atomic<uint64_t> rejected_{0};
    std::thread thread_;
};

} // namespace devsim
