// The allow-list of calling peers.
#include "Comm/PeerAllowList.h"

#include "platform/sys/IpAddress.h"
#include "platform/sys/Settings.h"

#include <charconv>

namespace comm {

namespace {

// Decides whether a peer's IP address is covered by a list of addresses and prefixes separated by
// blanks, tabs, commas or semicolons. PeerAllowed cuts the list into entries and stops at the
// first match; an entry that cannot be parsed matches nobody, and neither does an empty list. The
// list is read from the settings, with a default when the value is missing or empty.
bool Separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

// Whether the first `bits` bits of both addresses agree.
bool SamePrefix(const sys::IpAddress& a, const sys::IpAddress& b, unsigned bits)
{
    for (size_t i = 0; bits > 0; ++i, bits = bits > 8 ? bits - 8 : 0) {
        // For a prefix of 20, the third byte is reached with 4 bits left: 0xFF00 >> 4 is 0x0FF0,
        // masked to 0xF0, so only its upper half is compared.
        unsigned mask = bits >= 8 ? 0xFF : (0xFF00u >> bits) & 0xFF;
        if ((a.bytes[i] & mask) != (b.bytes[i] & mask))
            return false;
    }
    return true;
}

bool EntryMatches(std::string_view entry, const sys::IpAddress& peer)
{
    size_t slash = entry.find('/');
    sys::IpAddress net;
    if (!sys::ParseIpAddress(std::string(entry.substr(0, slash)), net) || net.v6 != peer.v6)
        return false;
    unsigned bits = static_cast<unsigned>(net.Size() * 8);
    if (slash != std::string_view::npos) {
        std::string_view text = entry.substr(slash + 1);
        unsigned prefix = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), prefix);
        // The whole text after the slash must be a number, so "24x" is rejected. A prefix of 0 is
        // valid and matches each address of the same family.
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || prefix > bits)
            return false;
        bits = prefix;
    }
    return SamePrefix(net, peer, bits);
}

} // namespace

bool PeerAllowed(std::string_view allowList, const sys::IpAddress& peer)
{
    size_t pos = 0;
    while (pos < allowList.size()) {
        if (Separator(allowList[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < allowList.size() && !Separator(allowList[end]))
            ++end;
        if (EntryMatches(allowList.substr(pos, end - pos), peer))
            return true;
        pos = end;
    }
    return false;
}

std::optional<std::string> ReadAllowedPeers(const char* key)
{
    auto opened = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, key);
    auto value = opened ? opened->GetString(kAllowedPeersValue) : std::nullopt;
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

std::string AllowedPeersSetting() { return ReadAllowedPeers(kRedirectorKey).value_or(kDefaultAllowedPeers); }

} // namespace comm
