/*
 * Runs one thread that polls a stop eventfd, a wake eventfd and the line, passes what it reads to
 * the peer and writes out the queued bytes. The ways to start differ only in how they obtain the
 * descriptor; Start then launches the thread. Write, SendNow and Serve append to out_, Flush
 * empties it, and writeMutex_ guards it together with ioFd_. A TCP server takes one client after
 * another, while a pty or device ends the thread when its line is gone. Stop joins the thread
 * before it closes the server's descriptors.
 */
#include "lineserve/LineServer.h"

#include "platform/sys/SerialLine.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace lineserve {

namespace {

// Falls back to EIO because 0 would read as success to the callers.
int Errno() { return errno != 0 ? errno : EIO; }

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

} // namespace

int OpenRawPty(int& master, int& slave, std::string& path)
{
    char name[256];
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    // Passing the raw settings here makes the slave raw from the start, so no byte is echoed or
    // translated before a port sets it up.
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0)
        return Errno();
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    // Only the master is switched, since the server polls it; the slave's mode is left to whoever
    // opens it.
    SetNonBlocking(master);
    path = name;
    return 0;
}

LineServer::LineServer(Peer& peer) : peer_(peer) {}

LineServer::~LineServer() { Stop(); }

// Takes over fd: it is closed here on failure and by Stop otherwise.
int LineServer::Start(Kind kind, int fd)
{
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0 || wakeFd_ < 0) {
        int error = Errno();
        ::close(fd);
        return error;
    }
    kind_ = kind;
    fd_ = fd;
    // For TCP, fd is only the listening socket, so ioFd_ stays -1 and Write gives false until a
    // client is accepted.
    if (kind != Kind::Tcp) {
        std::lock_guard lock(writeMutex_);
        ioFd_ = fd;
    }
    // Started last, because Run reads kind_, fd_ and the eventfds without a lock.
    thread_ = std::thread([this] { Run(); });
    return 0;
}

int LineServer::StartPty(std::string& path)
{
    // Still true after Run has ended by itself, so a server whose line went away needs Stop before
    // it can start again.
    if (thread_.joinable())
        return EALREADY;
    int master = -1;
    if (int rc = OpenRawPty(master, keepFd_, path))
        return rc;
    return Start(Kind::Pty, master);
}

int LineServer::StartDevice(const std::string& path, uint32_t baud)
{
    if (thread_.joinable())
        return EALREADY;
    // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps the
    // open from waiting for a carrier.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Errno();
    sys::SerialSettings settings;
    settings.baud = baud;
    int rc = sys::ApplySerialSettings(fd, settings);
    if (rc != 0) {
        ::close(fd);
        return rc;
    }
    return Start(Kind::Device, fd);
}

int LineServer::StartTcp(uint16_t port, uint16_t& bound)
{
    if (thread_.joinable())
        return EALREADY;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Errno();
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // getsockname puts the real port into addr; with port 0 the bound port would otherwise be
    // reported as 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int error = Errno();
        ::close(fd);
        return error;
    }
    bound = ntohs(addr.sin_port);
    return Start(Kind::Tcp, fd);
}

void LineServer::Stop()
{
    if (thread_.joinable()) {
        uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        // The join comes before the closing below, or the thread could poll a number that has been
        // closed or given to another file.
        thread_.join();
    }
    std::lock_guard lock(writeMutex_);
    ioFd_ = -1;
    for (int* fd : {&fd_, &keepFd_, &stopFd_, &wakeFd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

bool LineServer::Write(const std::string& bytes)
{
    {
        std::lock_guard lock(writeMutex_);
        if (ioFd_ < 0)
            return false;
        out_ += bytes;
    }
    // The bytes are queued before the poke, so the woken thread finds them and starts to poll for
    // writing.
    uint64_t one = 1;
    return ::write(wakeFd_, &one, sizeof one) == sizeof one;
}

bool LineServer::SendNow(const std::string& bytes)
{
    int fd = -1;
    {
        std::lock_guard lock(writeMutex_);
        if (ioFd_ < 0)
            return false;
        // The copy stays valid without the lock: a client is closed only by this same thread, and
        // Stop joins it first.
        fd = ioFd_;
        out_ += bytes;
    }
    for (;;) {
        if (!Flush(fd))
            return false;
        if (!Pending())
            return true;
        // Run's loop stands still while this waits, so the stop descriptor has to be watched here
        // as well.
        pollfd p[2] = {{stopFd_, POLLIN, 0}, {fd, POLLOUT, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return false;
        if (p[0].revents)
            return false;
    }
}

void LineServer::Run()
{
    int client = -1;
    for (;;) {
        // While a client is served the listening socket is not polled, so a further connection
        // waits in the backlog.
        int io = kind_ == Kind::Tcp ? (client >= 0 ? client : fd_) : fd_;
        const bool connected = kind_ != Kind::Tcp || client >= 0;
        short ioEvents = POLLIN;
        // Asked for only with bytes queued: an idle line is nearly always writable, and poll would
        // return at once over and over.
        if (connected && Pending())
            ioEvents |= POLLOUT;
        pollfd p[3] = {{stopFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {io, ioEvents, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[0].revents)
            break;
        if (p[1].revents) {
            uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        if (!connected) {
            if (p[2].revents)
                Accept(client);
            continue;
        }
        // Reading goes on while answers wait to be sent, so a peer that
        // acknowledges what it receives never blocks against us.
        bool alive = !(p[2].revents & (POLLIN | POLLHUP | POLLERR)) || Serve(io);
        // Flushes without waiting for POLLOUT, so an answer just queued by Serve leaves in the
        // same round.
        alive = alive && Flush(io);
        if (alive)
            continue;
        peer_.OnHangUp();
        if (kind_ != Kind::Tcp)
            break;
        std::lock_guard lock(writeMutex_);
        ioFd_ = -1;
        // Drops what the old client did not take, so the next one does not receive it.
        out_.clear();
        ::close(client);
        client = -1;
    }
    std::lock_guard lock(writeMutex_);
    out_.clear();
    if (client >= 0) {
        ::close(client);
        ioFd_ = -1;
    }
}

void LineServer::Accept(int& client)
{
    // On failure client and ioFd_ both become -1, and Run goes back to polling the listening
    // socket.
    client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    std::lock_guard lock(writeMutex_);
    ioFd_ = client;
    out_.clear();
}

bool LineServer::Pending()
{
    std::lock_guard lock(writeMutex_);
    return !out_.empty();
}

bool LineServer::Serve(int fd)
{
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    std::string answer;
    // Called without the lock, because the peer may call SendNow, which takes the same mutex.
    peer_.OnBytes(std::string_view(buf, static_cast<size_t>(n)), answer);
    if (!answer.empty()) {
        std::lock_guard lock(writeMutex_);
        out_ += answer;
    }
    return true;
}

bool LineServer::Flush(int fd)
{
    std::lock_guard lock(writeMutex_);
    while (!out_.empty()) {
        ssize_t n = ::write(fd, out_.data(), out_.size());
        if (n > 0) {
            // Keeps the rest after a partial write: with 10 bytes queued and 4 taken, the next
            // round offers the other 6.
            out_.erase(0, static_cast<size_t>(n));
            continue;
        }
        // A full line is no failure; the bytes stay queued until it can be written again.
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
    return true;
}

} // namespace lineserve
