#include "platform/sys/IpAddress.h"

#include <arpa/inet.h>
#include <cstring>

namespace sys {

IpAddress IpAddress::FromV4(uint32_t hostOrder)
{
    IpAddress a;
    // The highest byte goes first: 0x7F000001 becomes 127, 0, 0, 1.
    for (int i = 0; i < 4; ++i)
        a.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(hostOrder >> (24 - 8 * i));
    return a;
}

IpAddress IpAddress::FromV6(const uint8_t* bytes)
{
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    IpAddress a;
    if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0) {
        std::memcpy(a.bytes.data(), bytes + 12, 4);
        return a;
    }
    a.v6 = true;
    std::memcpy(a.bytes.data(), bytes, 16);
    return a;
}

uint32_t IpAddress::V4() const
{
    if (v6)
        return 0;
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

std::string IpText(const IpAddress& address)
{
    char text[INET6_ADDRSTRLEN] = "?";
    ::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
    return text;
}

bool ParseIpAddress(const std::string& text, IpAddress& address)
{
    address = IpAddress{};
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memcpy(address.bytes.data(), &v4, 4);
        return true;
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return false;
    address = IpAddress::FromV6(v6.s6_addr);
    return true;
}

} // namespace sys
