// The allow-list of calling peers.
#include "Comm/PeerAllowList.h"
#include "platform/sys/IpAddress.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of allow-list texts against peer addresses. Each row holds the raw list text, the
// peer in text form and the expected verdict; the test parses the peer first and hands the list
// over unparsed, so the reading of the list is tested together with the matching. A second test
// builds its peers from IPv4 numbers instead of text.
struct Case {
    const char* list;
    const char* peer;
    bool allowed;
};

} // namespace

TEST(PeerAllowList, MatchesAddressesAndRanges)
{
    const Case cases[] = {
        // The default: loopback only.
        {comm::kDefaultAllowedPeers, "127.0.0.1", true},
        {comm::kDefaultAllowedPeers, "127.255.255.254", true},
        {comm::kDefaultAllowedPeers, "::1", true},
        {comm::kDefaultAllowedPeers, "::ffff:127.0.0.2", true},
        {comm::kDefaultAllowedPeers, "128.0.0.1", false},
        {comm::kDefaultAllowedPeers, "10.1.2.3", false},
        {comm::kDefaultAllowedPeers, "::2", false},
        {comm::kDefaultAllowedPeers, "0.0.0.0", false},
        // Single addresses, ranges, separators.
        {"192.168.1.7", "192.168.1.7", true},
        {"192.168.1.7", "192.168.1.8", false},
        {"10.0.0.0/8,192.168.0.0/16;172.16.0.0/12", "172.31.255.255", true},
        {"10.0.0.0/8,192.168.0.0/16;172.16.0.0/12", "172.32.0.0", false},
        {"192.168.1.96/27", "192.168.1.127", true},
        {"192.168.1.96/27", "192.168.1.128", false},
        {"192.168.1.96/27", "192.168.1.95", false},
        {"0.0.0.0/0", "8.8.8.8", true},
        {"fe80::/10", "fe80::1", true},
        {"fe80::/10", "fec0::1", false},
        {"fe80::/10", "127.0.0.1", false},
        {"::ffff:10.0.0.0/104", "10.9.9.9", false},
        // Entries that cannot be read allow nothing, the others still count.
        {"", "127.0.0.1", false},
        {"localhost", "127.0.0.1", false},
        {"127.0.0.1/33", "127.0.0.1", false},
        {"127.0.0.1/", "127.0.0.1", false},
        {"127.0.0.1/x", "127.0.0.1", false},
        {"127.0.0.1/-1", "127.0.0.1", false},
        {"127.0.0.1/8/8", "127.0.0.1", false},
        {"::1/129", "::1", false},
        {"bogus 10.0.0.1", "10.0.0.1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " <- " + c.peer);
        sys::IpAddress peer;
        // A peer that does not parse would make the verdict below meaningless, so it ends the
        // test.
        ASSERT_TRUE(sys::ParseIpAddress(c.peer, peer));
        EXPECT_EQ(comm::PeerAllowed(c.list, peer), c.allowed);
    }
}

TEST(PeerAllowList, PeerFromASocketAddressIsIPv4)
{
    sys::IpAddress loop = sys::IpAddress::FromV4(0x7F000001);
    EXPECT_TRUE(comm::PeerAllowed(comm::kDefaultAllowedPeers, loop));
    EXPECT_FALSE(comm::PeerAllowed(comm::kDefaultAllowedPeers, sys::IpAddress::FromV4(0x0A000001)));
    EXPECT_TRUE(comm::PeerAllowed("10.0.0.1", sys::IpAddress::FromV4(0x0A000001)));
}
