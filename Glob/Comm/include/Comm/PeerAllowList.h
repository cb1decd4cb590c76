#pragma once
// Which callers a port that has accepted a call may serve: an allow-list of
// addresses and address ranges in a machine setting. A call from anywhere
// else is closed before anything is read from it.
#include <optional>
#include <string>
#include <string_view>

namespace sys {
struct IpAddress;
}

namespace comm {

// "SOFTWARE\Valdrin\Zel\Redirector", value "AllowedPeers".
inline constexpr const char* kRedirectorKey = "SOFTWARE\\Valdrin\\Zel\\Redirector";
inline constexpr const char* kAllowedPeersValue = "AllowedPeers";
// Loopback only.
inline constexpr const char* kDefaultAllowedPeers = "127.0.0.0/8 ::1";
// "SOFTWARE\Valdrin\Zel\TCPPort", value "AllowedPeers": the callers a plain
// TCP port that waits for a call serves; any caller while it is not set.
inline constexpr const char* kTcpPortKey = "SOFTWARE\\Valdrin\\Zel\\TCPPort";

// Whether `peer` falls under an entry of `allowList`: entries separated by
// blanks, commas or semicolons, each an IPv4 or IPv6 address with an
// optional "/prefix length". An entry that cannot be read allows nothing.
bool PeerAllowed(std::string_view allowList, const sys::IpAddress& peer);

// The "AllowedPeers" value of the machine key `key`; none when it is
// missing or empty.
std::optional<std::string> ReadAllowedPeers(const char* key);

// The redirector's allow-list setting; the default when it is missing or
// empty.
std::string AllowedPeersSetting();

} // namespace comm
