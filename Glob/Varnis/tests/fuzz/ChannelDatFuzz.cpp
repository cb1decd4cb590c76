// Data files of any content: the first bytes of the input describe up to
// four blocks of a samples file (format, position, count; the channel's
// value type from the first byte), the rest is the data file. Reading
// never fails badly and allocates no more than the files hold.
#include "ChannelFuzz.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string base = channelfuzz::Folder() + "/channel";
    constexpr size_t kBlock = 9 + 4; // format, position, count, time bytes
    if (size < 1)
        return 0;
    const bool events = data[0] & 1;
    std::vector<uint8_t> sam(80, 0);
    sam[16] = 1;                     // characteristic type 1
    sam[19] = events ? 6 : 3;        // value type: events or mean values
    sam[20] = 1;                     // version
    size_t at = 1;
    for (int b = 0; b < 4 && size >= at + kBlock; ++b, at += kBlock) {
        sam.insert(sam.end(), data + at, data + at + 9);
        uint32_t start = 1767225600u + data[at + 9];
        uint32_t end = start + data[at + 10];
        uint8_t body[16] = {};
        if (events) {
            std::memcpy(body, &start, 4);
            body[4] = data[at + 11] & 3; // milliseconds
            std::memcpy(body + 6, &end, 4);
            sam.insert(sam.end(), body, body + 12);
        } else {
            std::memcpy(body, &start, 4);
            std::memcpy(body + 4, &end, 4);
            const float factor = data[at + 12] / 16.0f;
            std::memcpy(body + 12, &factor, 4);
            sam.insert(sam.end(), body, body + 16);
        }
    }
    channelfuzz::WriteFile(base + ".Sam", sam.data(), sam.size());
    channelfuzz::WriteFile(base + ".Dat", data + at, size - at);
    channelfuzz::ReadChannel(base, sam.size() + size);
    return 0;
}
