#pragma once
// The communication server's device list: the request the redirector page
// sends and the reply it reads (little-endian). Reply: a 12-byte header
// (kind 0x0262 at 0, the entries' byte count at 4), then entries of 54
// bytes: the device id (32 bits) and its name (Windows-1252) ended by a zero
// byte within 50 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kordev {

inline constexpr uint16_t kDeviceListRequest = 0x01FF;
inline constexpr uint16_t kDeviceListReply = 0x0262;
inline constexpr size_t kDeviceListHeaderSize = 12;
inline constexpr size_t kDeviceListEntrySize = 54;
inline constexpr size_t kDeviceListNameSize = 50;
// The list request's time-out.
inline constexpr uint32_t kDeviceListTimeoutMs = 20000;

struct RedirDeviceEntry {
    int id = -1;
    std::string name; // UTF-8
    bool operator==(const RedirDeviceEntry&) const = default;
};

// The 8-byte request.
std::string DeviceListRequest();
// The entries of a reply; empty for another kind, a header whose count is
// not the bytes after it, or a reply shorter than the header. An incomplete
// last entry is left out.
std::vector<RedirDeviceEntry> ParseDeviceList(const unsigned char* data, size_t size);
// The reply the server makes of `entries` (names cut to 49 bytes).
std::string DeviceListReply(const std::vector<RedirDeviceEntry>& entries);

} // namespace kordev
