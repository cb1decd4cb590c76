// Host and service look-ups: the system's, the test stand-in, and look-ups
// on a thread of their own that a caller may give up.
#include "platform/sys/FakeResolver.h"
#include "platform/sys/Resolver.h"

#include "testsupport/Timing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

struct HostCase {
    const char* host;
    int error;
    uint32_t address;
};

struct ServiceCase {
    const char* name;
    const char* protocol;
    int error;
    uint16_t port;
};

void CheckHosts(sys::Resolver& resolver, std::initializer_list<HostCase> cases)
{
    for (const HostCase& c : cases) {
        // Starts at 1, a value no row expects, so a failed look-up passes only if it writes 0
        // itself. For flaky.test the row wants kLookupTryAgain and 0; an untouched 1 would fail.
        uint32_t address = 1;
        EXPECT_EQ(resolver.HostAddress(c.host, address), c.error) << c.host;
        EXPECT_EQ(address, c.address) << c.host;
    }
}

void CheckServices(sys::Resolver& resolver, std::initializer_list<ServiceCase> cases)
{
    for (const ServiceCase& c : cases) {
        // Starts at 1 for the same reason as the address above: pirrel over udp wants port 0 along
        // with the error, not a value left alone.
        uint16_t port = 1;
        EXPECT_EQ(resolver.ServicePort(c.name, c.protocol, port), c.error) << c.name << "/" << c.protocol;
        EXPECT_EQ(port, c.port) << c.name << "/" << c.protocol;
    }
}

} // namespace

TEST(Resolver, SystemLookUpsOfHostsAndServices)
{
    sys::SystemResolver resolver;
    // The .invalid domain is reserved and never exists, so that row does not depend on real host
    // names. The empty name is an ordinary miss, not this machine.
    CheckHosts(resolver, {
                             {"localhost", 0, kLoopback},
                             {"127.0.0.2", 0, 0x7F000002},
                             {"", sys::kLookupNotFound, 0},
                             {"no-such-host.invalid", sys::kLookupNotFound, 0},
                         });
    // netbase's /etc/services.
    CheckServices(resolver, {
                                {"http", "tcp", 0, 80},
                                {"http", "", 0, 80},
                                {"NoSuchService", "tcp", sys::kLookupNotFound, 0},
                                {"", "", sys::kLookupNotFound, 0},
                            });
    EXPECT_EQ(sys::DefaultResolver(), sys::DefaultResolver()) << "one for the process";
}

// Either kind of address: literal texts as they are, names IPv4 first.
TEST(Resolver, HostAddressesOfEitherKind)
{
    auto fake = std::make_shared<sys::FakeResolver>();
    sys::IpAddress six;
    ASSERT_TRUE(sys::ParseIpAddress("fd00::7", six));
    fake->AddHost6("six.test", six);
    fake->AddHost("four.test", kLoopback);
    sys::SystemResolver system;
    struct Case {
        sys::Resolver* resolver;
        const char* host;
        int error;
        const char* text;
    };
    for (const Case& c : {
             Case{&system, "::1", 0, "::1"},
             Case{&system, "127.0.0.2", 0, "127.0.0.2"},
             Case{&system, "::ffff:127.0.0.3", 0, "127.0.0.3"},
             Case{&system, "localhost", 0, "127.0.0.1"},
             Case{&system, "no-such-host.invalid", sys::kLookupNotFound, "0.0.0.0"},
             Case{&system, "", sys::kLookupNotFound, "0.0.0.0"},
             Case{fake.get(), "six.test", 0, "fd00::7"},
             Case{fake.get(), "four.test", 0, "127.0.0.1"},
             Case{fake.get(), "none.test", sys::kLookupNotFound, "0.0.0.0"},
         }) {
        sys::IpAddress address;
        EXPECT_EQ(c.resolver->HostIp(c.host, address), c.error) << c.host;
        EXPECT_EQ(sys::IpText(address), c.text) << c.host;
    }
}

TEST(Resolver, StandInAnswersFromItsTables)
{
    sys::FakeResolver resolver;
    resolver.AddHost("peer.test", kLoopback);
    // An entry may carry an error: this name is known but answers kLookupTryAgain, which callers
    // can tell from the kLookupNotFound of a name not entered.
    resolver.AddHost("flaky.test", 0, sys::kLookupTryAgain);
    resolver.AddService("pirrel", "tcp", 2100);
    // An empty protocol in the table fits the udp asked for below, while pirrel, entered for tcp,
    // is not found under udp.
    resolver.AddService("redir", "", 5100);
    CheckHosts(resolver, {
                             {"peer.test", 0, kLoopback},
                             {"flaky.test", sys::kLookupTryAgain, 0},
                             {"other.test", sys::kLookupNotFound, 0},
                         });
    CheckServices(resolver, {
                                {"pirrel", "tcp", 0, 2100},
                                {"pirrel", "udp", sys::kLookupNotFound, 0},
                                {"redir", "udp", 0, 5100},
                            });
    // Three hosts and three services make six; the failed look-ups count too.
    EXPECT_EQ(resolver.Calls(), 6);
}

TEST(Resolver, LookupOnItsOwnThread)
{
    auto resolver = std::make_shared<sys::FakeResolver>();
    resolver->AddHost("peer.test", kLoopback);
    // Hold comes before Start, otherwise the look-up could finish before the checks below that
    // expect it to be running.
    resolver->Hold();
    auto lookup = sys::HostLookup::Start(resolver, "peer.test");
    ASSERT_TRUE(resolver->WaitForHeld(1, 5000));
    int error = -1;
    sys::IpAddress address;
    // Result does not wait: it returns false until there is an answer. That is why Done is waited
    // for before the second call.
    EXPECT_FALSE(lookup->Result(error, address)) << "still running";
    EXPECT_FALSE(lookup->Done().IsSet());
    resolver->Release();
    ASSERT_TRUE(lookup->Done().Wait(5000));
    ASSERT_TRUE(lookup->Result(error, address));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(address.V4(), kLoopback);
    EXPECT_FALSE(address.v6);
    EXPECT_EQ(lookup->Host(), "peer.test");
}

TEST(Resolver, GivenUpLookupOwnsWhatItUses)
{
    auto resolver = std::make_shared<sys::FakeResolver>();
    resolver->Hold();
    {
        auto lookup = sys::HostLookup::Start(resolver, "gone.test");
        // The look-up must be inside the resolver before the handle goes; otherwise the test might
        // let go of one that had not begun.
        ASSERT_TRUE(resolver->WaitForHeld(1, 5000));
    }
    // The caller has let go; the look-up ends later on its own.
    resolver->Release();
    // A count of 1 means that only this test's pointer is left. The thread drops its own at no
    // fixed time, so the count is polled, not checked once.
    EXPECT_TRUE(testsupport::Eventually([&] { return resolver.use_count() == 1; }))
        << "the look-up's thread still holds the resolver";
}
