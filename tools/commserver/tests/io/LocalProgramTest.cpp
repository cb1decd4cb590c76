// The program behind a loopback link, found through /proc: this process, a
// child holding the other end, over IPv4 and IPv6; nothing for a socket
// that is no TCP link or when the budget is spent.
#include "commserver/LocalProgram.h"

#include "common/TcpHelpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>

using commserver::LocalProgramOf;

namespace {

// A listener on the loopback address of `family` at a free port.
struct Listener {
    int fd = -1;
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;

    explicit Listener(int family)
    {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (family == AF_INET) {
            auto& in = reinterpret_cast<sockaddr_in&>(addr);
            in.sin_family = AF_INET;
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof in;
        } else {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            length = sizeof in6;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Listener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A socket connected to it; -1 on failure.
    int Connect() const
    {
        const int c = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
            ::close(c);
            return -1;
        }
        return c;
    }
};

struct Fd {
    int fd;
    ~Fd() { Close(); }
    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

struct Case {
    const char* name;
    int family;
    bool child;    // a child holds the other end
    size_t budget; // open files that may be looked at
    bool found;
};

class LocalProgram : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(LocalProgram, IsTheProcessHoldingTheOtherEnd)
{
    const Case& c = GetParam();
    if (c.family == AF_INET6 && !commtest::HasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    Listener listener(c.family);
    ASSERT_GE(listener.fd, 0);
    pid_t holder = ::getpid();
    Fd mine{-1};
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    Fd readyIn{ready[0]}, readyOut{ready[1]};
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    // Closed on any way out: the child ends then.
    Fd releaseIn{release[0]}, releaseOut{release[1]};
    if (c.child) {
        holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            // Connects, says so and holds the link until the test closes
            // its end of `release`.
            ::close(release[1]);
            const int fd = listener.Connect();
            char byte = fd >= 0 ? 1 : 0;
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ASSERT_EQ(byte, 1);
    } else {
        mine.fd = listener.Connect();
        ASSERT_GE(mine.fd, 0);
    }
    Fd accepted{::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC)};
    ASSERT_GE(accepted.fd, 0);

    const std::optional<pid_t> found = LocalProgramOf(accepted.fd, {}, c.budget);
    if (c.found)
        EXPECT_EQ(found, std::optional<pid_t>(holder));
    else
        EXPECT_EQ(found, std::nullopt);
    // A program named as likely is looked at first, within a small budget.
    if (c.found)
        EXPECT_EQ(LocalProgramOf(accepted.fd, {holder}, 4096), std::optional<pid_t>(holder));

    releaseOut.Close();
    if (c.child) {
        int status = 0;
        EXPECT_EQ(::waitpid(holder, &status, 0), holder);
    }
}

INSTANTIATE_TEST_SUITE_P(Loopback, LocalProgram,
                         ::testing::Values(Case{"ThisProcessV4", AF_INET, false, 1 << 20, true},
                                           Case{"ThisProcessV6", AF_INET6, false, 1 << 20, true},
                                           Case{"ChildV4", AF_INET, true, 1 << 20, true},
                                           Case{"ChildV6", AF_INET6, true, 1 << 20, true},
                                           Case{"NoBudget", AF_INET, true, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalProgramOf, ASocketThatIsNoTcpLinkHasNone)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Fd a{pair[0]}, b{pair[1]};
    EXPECT_EQ(LocalProgramOf(a.fd, {}, 1 << 20), std::nullopt);
    EXPECT_EQ(LocalProgramOf(-1, {}, 1 << 20), std::nullopt);
}
