#include "platform/sys/IpAddress.h"

#include <arpa/inet.h>
#include <cstring>

namespace sys {

IpAddress IpAddress::FromV4(uint32_t hostOrder)
{
    IpAddress a;
    for (int i = 0; i < 4; ++i)
        a.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(hostOrder >> (24 - 8 * i));
    return a;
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
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
        std::memcpy(address.bytes.data(), v6.s6_addr + 12, 4);
        return true;
    }
    address.v6 = true;
    std::memcpy(address.bytes.data(), v6.s6_addr, 16);
    return true;
}

} // namespace sys
