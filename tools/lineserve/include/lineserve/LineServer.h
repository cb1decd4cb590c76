#pragma once
// Serves a simulated peer on a line: the master side of a new
// pseudo-terminal, a given serial device, or a TCP port on the loopback
// interface. A thread of its own reads what arrives and hands it to the
// peer, whose answers it writes back, until Stop.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace lineserve {

// A new raw pty at 9600 bit/s: its master (non-blocking), its slave (both
// close-on-exec) and the slave's path. 0 or an errno value.
int OpenRawPty(int& master, int& slave, std::string& path);

// The simulated peer. Called on the server's thread only.
class Peer {
public:
    virtual ~Peer() = default;
    // Bytes that arrived; what to send back goes into `answer`.
    virtual void OnBytes(std::string_view bytes, std::string& answer) = 0;
    // The far end went away (a TCP client closed, the line hung up).
    virtual void OnHangUp() {}
};

class LineServer {
public:
    explicit LineServer(Peer& peer);
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    // Each gives 0 or an errno value; one line per server.
    // A new pty; its path (the side a port opens) in `path`.
    int StartPty(std::string& path);
    // A serial device, raw at `baud`, 8 data bits, no parity, 1 stop bit.
    int StartDevice(const std::string& path, uint32_t baud = 9600);
    // TCP on 127.0.0.1 (`port` 0: any free port); the port in `bound`.
    int StartTcp(uint16_t port, uint16_t& bound);
    void Stop();

    // Queues `bytes` for the far end from any thread; the server's thread
    // sends them. False when there is no far end.
    bool Write(const std::string& bytes);
    // From the peer's OnBytes only: sends what is queued and then `bytes`
    // before it returns, so that a peer can stop inside an answer. False when
    // there is no far end, the line failed or the server stops.
    bool SendNow(const std::string& bytes);

private:
    enum class Kind { Pty, Device, Tcp };
    int Start(Kind kind, int fd);
    void Run();
    void Accept(int& client);
    // Reads what is there and queues the answer; false when the peer went away.
    bool Serve(int fd);
    bool Pending();
    // Sends what the line takes now; false when the line failed.
    bool Flush(int fd);

    Peer& peer_;
    Kind kind_ = Kind::Pty;
    int fd_ = -1;      // pty master, device or listening socket
    int keepFd_ = -1;  // pty slave held open, so the master never sees a hang-up
    int stopFd_ = -1;
    int wakeFd_ = -1;  // poked when another thread queued bytes
    // The descriptor answers go to and the bytes not yet sent.
    std::mutex writeMutex_;
    int ioFd_ = -1;
    std::string out_;
    std::thread thread_;
};

} // namespace lineserve
