#pragma once
// An IPv4 or IPv6 address as bytes in network order, read from its text.
#include <array>
#include <cstdint>
#include <string>

namespace sys {

struct IpAddress {
    bool v6 = false;
    // IPv4 in the first 4 bytes.
    std::array<uint8_t, 16> bytes{};

    size_t Size() const { return v6 ? 16 : 4; }
    // An address in host byte order, as SocketAddress holds it.
    static IpAddress FromV4(uint32_t hostOrder);
    // 16 bytes in network order; an IPv4-mapped address gives the IPv4 one.
    static IpAddress FromV6(const uint8_t* bytes);
    // The IPv4 address in host byte order (0 for an IPv6 one).
    uint32_t V4() const;

    bool operator==(const IpAddress&) const = default;
};

// "127.0.0.1", "::1".
std::string IpText(const IpAddress& address);

// A dotted IPv4 address or an IPv6 address in its text forms; an
// IPv4-mapped IPv6 address ("::ffff:127.0.0.1") is taken as the IPv4 one.
// False for anything else (names, blanks, a prefix length).
bool ParseIpAddress(const std::string& text, IpAddress& address);

} // namespace sys
