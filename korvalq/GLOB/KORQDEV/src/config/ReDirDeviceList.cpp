/*
 * Builds and reads the binary blocks that ask for and carry a list of devices, where an entry is
 * an id and a name. DeviceListReply packs entries and ParseDeviceList unpacks them. Names are
 * UTF-8 in memory but Windows-1252 in fixed-width fields inside the block, so both directions
 * convert.
 */
#include "KorQDev/config/ReDirDeviceList.h"

#include "Comm/RPCPacket.h"
#include "platform/sys/Encoding.h"

#include <cstring>

namespace kordev {

std::string DeviceListRequest()
{
    std::string block;
    rpc::AppendU16(block, kDeviceListRequest);
    rpc::AppendU16(block, 0);
    rpc::AppendU32(block, 0);
    return block;
}

std::vector<RedirDeviceEntry> ParseDeviceList(const unsigned char* data, size_t size)
{
    std::vector<RedirDeviceEntry> entries;
    if (!data || size < kDeviceListHeaderSize || rpc::GetU16(data) != kDeviceListReply)
        return entries;
    const size_t count = rpc::GetU32(data + 4);
    // The field at offset 4 holds the byte length of the entries, not their number: two entries
    // give 2 * kDeviceListEntrySize. A block that is cut short or too long yields an empty list.
    if (count != size - kDeviceListHeaderSize)
        return entries;
    for (const unsigned char* p = data + kDeviceListHeaderSize; p + kDeviceListEntrySize <= data + size;
         p += kDeviceListEntrySize) {
        const auto* name = reinterpret_cast<const char*>(p + 4);
        // A name that fills its field has no zero byte, so the search stops at the field's end and
        // the full width becomes the length.
        const void* zero = std::memchr(name, '\0', kDeviceListNameSize);
        const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - name) : kDeviceListNameSize;
        entries.push_back({static_cast<int>(rpc::GetU32(p)),
                           sys::ToUtf8(std::string_view(name, length), sys::Codepage::Windows1252)});
    }
    return entries;
}

std::string DeviceListReply(const std::vector<RedirDeviceEntry>& entries)
{
    std::string block;
    rpc::AppendU16(block, kDeviceListReply);
    rpc::AppendU16(block, 0);
    rpc::AppendU32(block, static_cast<uint32_t>(entries.size() * kDeviceListEntrySize));
    rpc::AppendU32(block, 0);
    for (const RedirDeviceEntry& entry : entries) {
        rpc::AppendU32(block, static_cast<uint32_t>(entry.id));
        std::string name = sys::FromUtf8(entry.name, sys::Codepage::Windows1252);
        // Cuts a long name or pads a short one with zero bytes, so the field keeps its fixed width
        // once the final zero is added.
        name.resize(kDeviceListNameSize - 1);
        block += name;
        block += '\0';
    }
    return block;
}

} // namespace kordev
