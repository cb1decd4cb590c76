// Sockets on the loopback interface: a connection end to end, errno results,
// and a shut-down socket that wakes and ends the I/O of another holder.
#include "platform/sys/Socket.h"

#include "testsupport/Timing.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A listener on 127.0.0.1 at a free port number.
struct Listener {
    sys::Socket socket;
    sys::SocketAddress address;
    // Port 0 lets the kernel pick a free port, so tests running side by side do not collide. The
    // number is known only after Bind, which is why LocalAddress comes last and fills the address
    // that clients connect to.
    Listener()
    {
        EXPECT_EQ(socket.Open(sys::SocketType::Stream), 0);
        EXPECT_EQ(socket.Bind(sys::SocketAddress{kLoopback, 0}), 0);
        EXPECT_EQ(socket.Listen(4), 0);
        EXPECT_EQ(socket.LocalAddress(address), 0);
    }
};

// A connected pair: a client and the call the listener accepted.
struct Connection {
    Listener listener;
    sys::Socket client;
    // Shared, so that a test can give a second holder the same socket object.
    std::shared_ptr<sys::Socket> served = std::make_shared<sys::Socket>();
    sys::SocketAddress peer;
    // One thread can do both ends: the kernel completes the handshake for a listening socket and
    // queues the connection, so Connect returns before Accept is called.
    Connection()
    {
        EXPECT_EQ(client.Open(sys::SocketType::Stream), 0);
        EXPECT_EQ(client.Connect(listener.address), 0);
        EXPECT_EQ(listener.socket.Accept(*served, &peer), 0);
    }
};

bool CloseOnExec(const sys::Socket& s) { return (::fcntl(s.Fd(), F_GETFD) & FD_CLOEXEC) != 0; }

} // namespace

TEST(Socket, ConnectionCarriesBytesAndEndsWithTheStream)
{
    Connection c;
    EXPECT_EQ(c.listener.address.address, kLoopback);
    EXPECT_NE(c.listener.address.port, 0);
    EXPECT_EQ(c.peer.address, kLoopback);
    EXPECT_TRUE(CloseOnExec(c.listener.socket));
    EXPECT_TRUE(CloseOnExec(c.client));
    EXPECT_TRUE(CloseOnExec(*c.served));

    size_t sent = 0;
    ASSERT_EQ(c.client.Send("hello", 5, sent), 0);
    EXPECT_EQ(sent, 5u);
    short ready = 0;
    // Waiting for readability first makes the byte count below dependable, as BytesToRead only
    // reports what has already arrived.
    ASSERT_EQ(c.served->Poll(sys::kSockReadable, ready, 5000), 0);
    EXPECT_TRUE(ready & sys::kSockReadable);
    int waiting = 0;
    EXPECT_EQ(c.served->BytesToRead(waiting), 0);
    EXPECT_EQ(waiting, 5);
    char buf[16] = {};
    size_t got = 0;
    ASSERT_EQ(c.served->Recv(buf, sizeof buf, got), 0);
    EXPECT_EQ(std::string(buf, got), "hello");

    EXPECT_EQ(c.client.Close(), 0);
    EXPECT_FALSE(c.client.IsOpen());
    EXPECT_EQ(c.client.Close(), 0) << "a second close does nothing";
    ASSERT_EQ(c.served->Poll(sys::kSockPeerClosed, ready, 5000), 0);
    EXPECT_TRUE(ready & sys::kSockPeerClosed);
    // The end of the stream is a success with zero bytes, not an error, so callers have to look at
    // the count as well as the result.
    ASSERT_EQ(c.served->Recv(buf, sizeof buf, got), 0);
    EXPECT_EQ(got, 0u) << "the end of the stream";
    // Writing on to the gone peer fails and raises no SIGPIPE (which would
    // end this test program).
    int error = 0;
    // The first Send may still succeed, because it only hands the byte to the kernel; the error
    // shows once the peer's reset has come back. Hence the loop, which stops at the first error.
    for (int i = 0; i < 100 && error == 0; ++i)
        error = c.served->Send("x", 1, sent);
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

TEST(Socket, FailuresAreErrnoValues)
{
    Listener free;
    // Copied before the close: a port that was just in use and now has no listener is what makes
    // the connect below be refused.
    sys::SocketAddress closed = free.address;
    ASSERT_EQ(free.socket.Close(), 0);

    sys::Socket refused;
    ASSERT_EQ(refused.Open(sys::SocketType::Stream), 0);
    EXPECT_EQ(refused.Connect(closed), ECONNREFUSED);

    Listener busy;
    sys::Socket second;
    ASSERT_EQ(second.Open(sys::SocketType::Stream), 0);
    EXPECT_EQ(second.Bind(busy.address), EADDRINUSE);

    sys::Socket pending;
    ASSERT_EQ(pending.Open(sys::SocketType::Stream), 0);
    ASSERT_EQ(pending.SetNonBlocking(), 0);
    // A non-blocking connect may finish at once or still be under way, and both are fine here.
    int rc = pending.Connect(busy.address);
    EXPECT_TRUE(rc == 0 || rc == EINPROGRESS) << rc;
    short ready = 0;
    ASSERT_EQ(pending.Poll(sys::kSockWritable, ready, 5000), 0);
    // A socket turns writable when its connect ends, whether it worked or failed, so only the
    // pending error tells which. Starting at -1 proves that the call stored the 0.
    int error = -1;
    EXPECT_EQ(pending.PendingError(error), 0);
    EXPECT_EQ(error, 0) << "the connect went through";

    // Never opened, so each call has to report a bad descriptor.
    sys::Socket none;
    size_t n = 0;
    EXPECT_EQ(none.Listen(1), EBADF);
    EXPECT_EQ(none.Send("x", 1, n), EBADF);
    EXPECT_EQ(none.Recv(&error, 1, n), EBADF);

    sys::Socket datagram;
    ASSERT_EQ(datagram.Open(sys::SocketType::Datagram), 0);
    size_t got = 0;
    char c = 0;
    ASSERT_EQ(datagram.SetNonBlocking(), 0);
    // Nothing was sent to this socket. Without the non-blocking mode set above, the call would
    // wait for a datagram instead of returning EAGAIN.
    EXPECT_EQ(datagram.Recv(&c, 1, got), EAGAIN);
}

TEST(Socket, OptionsAndAbortiveClose)
{
    Connection c;
    int size = 0;
    int len = sizeof size;
    ASSERT_EQ(c.client.GetOption(sys::kSolSocket, sys::kSoSndBuf, &size, len), 0);
    int wanted = size * 2;
    ASSERT_EQ(c.client.SetOption(sys::kSolSocket, sys::kSoSndBuf, &wanted, sizeof wanted), 0);
    int now = 0;
    len = sizeof now;
    ASSERT_EQ(c.client.GetOption(sys::kSolSocket, sys::kSoSndBuf, &now, len), 0);
    // At least, not equal: the kernel may reserve more than was asked for, and Linux reports the
    // doubled size.
    EXPECT_GE(now, wanted);
    // Linger 0: the peer reads a reset, not the end of the stream.
    ASSERT_EQ(c.client.SetAbortiveClose(), 0);
    ASSERT_EQ(c.client.Close(), 0);
    short ready = 0;
    // A reset also makes a socket readable, so the poll succeeds and the error comes out of Recv.
    ASSERT_EQ(c.served->Poll(sys::kSockReadable, ready, 5000), 0);
    char buf[4];
    size_t got = 0;
    EXPECT_EQ(c.served->Recv(buf, sizeof buf, got), ECONNRESET);
}

TEST(Socket, ShutdownWakesAnotherHolderAndEndsItsSends)
{
    // Modes of the holder: waiting to read, and sending into a full buffer.
    for (bool sending : {false, true}) {
        // A new connection for each mode, since a shut-down one cannot be used again.
        Connection c;
        std::shared_ptr<sys::Socket> held = c.served;
        int holderRc = -1;
        short holderReady = 0;
        std::thread holder([&] {
            if (!sending) {
                // The time-out is twice the 5000 ms allowed below, so a holder that merely timed
                // out cannot pass for one that was woken.
                holderRc = held->Poll(sys::kSockReadable, holderReady, 10000);
                return;
            }
            std::string block(1 << 20, 'x');
            size_t sent = 0;
            int rc = 0;
            // Blocking sends: the peer reads nothing, so one of them waits.
            while (rc == 0)
                rc = held->Send(block.data(), block.size(), sent);
            holderRc = rc;
        });
        // The holder is waiting once nothing it did has ended it.
        if (sending) {
            // Bytes waiting at the client show that the holder has begun to send. It need not be
            // blocked yet: a Send that starts after the shutdown fails as well, so the result is
            // the same. The reading mode needs no such wait, because a poll begun after the
            // shutdown returns at once.
            ASSERT_TRUE(testsupport::Eventually([&] {
                int waiting = 0;
                return c.client.BytesToRead(waiting) == 0 && waiting > 0;
            }));
        }
        auto start = testsupport::SteadyClock::now();
        EXPECT_EQ(c.served->Shutdown(), 0);
        // The join comes before the checks because the thread writes holderRc and holderReady
        // without a lock.
        holder.join();
        EXPECT_LT(testsupport::MsSince(start), 5000);
        if (sending) {
            EXPECT_EQ(holderRc, EPIPE);
        } else {
            EXPECT_EQ(holderRc, 0);
            EXPECT_NE(holderReady, 0) << "woken by the shutdown, not by the time-out";
        }
        // Shutdown ends the traffic but keeps the descriptor number taken. If it closed the
        // descriptor, the number could go to another file while a holder was still using it.
        EXPECT_TRUE(held->IsOpen()) << "the descriptor stays until its holders let go";
    }
}

TEST(Socket, DottedAddresses)
{
    struct Case {
        const char* text;
        bool ok;
        // Compared only when ok is true.
        uint32_t hostOrder;
    };
    const Case cases[] = {
        {"127.0.0.1", true, kLoopback}, {"0.0.0.0", true, 0},     {"255.255.255.255", true, 0xFFFFFFFF},
        {"10.1.2.3", true, 0x0A010203}, {"localhost", false, 0}, {"1.2.3", false, 0},
        {"256.1.1.1", false, 0},        {"", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t network = 0;
        EXPECT_EQ(sys::ParseDottedAddress(c.text, network), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(sys::NetworkToHost32(network), c.hostOrder) << c.text;
            EXPECT_EQ(sys::HostToNetwork32(c.hostOrder), network) << c.text;
        }
    }
    uint32_t unused = 0;
    EXPECT_FALSE(sys::ParseDottedAddress(nullptr, unused));
}
