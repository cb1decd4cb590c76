// ReadFault on an arbitrary file; the first byte picks the decoding kind
// (bit 0), the layout (bit 1) and the DAU (bits 2..6). The file lives in
// memory (memfd). A failure must leave the record empty.
#include "Comm/TelqR410Connection.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const int fd = memfd_create("r410fault", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size > 1 && pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)))
        std::abort();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int kind = data[0] & 1;
    const bool eightBitLayout = data[0] & 2;
    const int dau = ((data[0] >> 2) & 31) % 31 + 1;
    CR4xyDAUData rec;
    const uint32_t rc = CTelqR410Connection::ReadFault(kind, path.c_str(), 1, dau, &rec, 0xFFFFFFFF, eightBitLayout);
    if (rc != 0 && (rec.GetHeadData() != nullptr || rec.GetNrSegments() != 0))
        std::abort();
    return 0;
}
