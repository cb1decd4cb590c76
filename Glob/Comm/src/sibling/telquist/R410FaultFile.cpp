// Fault files of an R410 copied to a PC disk: the directory of a folder
// and the reading of one fault. The files are outside input: every
// position, length and record is checked against the file's size in 64-bit
// arithmetic, and nothing is read past the end.
#include "Comm/TelqR410Connection.h"

#include "Comm/CommResults.h"
#include "Comm/TelquistResults.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"
#include "sibling/telquist/R410FaultDecoder.h"
#include "sibling/telquist/R410Requests.h"
#include "sibling/telquist/TelquistFields.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace comm;
using namespace TelquistInternas;

namespace {

constexpr size_t kDirStart = 158;

// A file open for reading; closed when it goes.
class ReadFile {
public:
    explicit ReadFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // The size of a regular file; false for anything else.
    bool Size(uint64_t& size) const
    {
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    // Exactly `n` bytes at `pos`.
    bool ReadAt(uint64_t pos, void* to, size_t n) const
    {
        auto* p = static_cast<unsigned char*>(to);
        while (n > 0) {
            const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(pos));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got;
            pos += static_cast<uint64_t>(got);
            n -= static_cast<size_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

uint32_t LE32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t LE16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

std::string D2Text(int v) { return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// "P2-" + two + two characters + "." + three; '?' stands for any one
// character, the others match exactly (case-sensitive).
bool Matches(const std::string& name, const std::string& pattern)
{
    if (name.size() != pattern.size())
        return false;
    for (size_t k = 0; k < name.size(); ++k)
        if (pattern[k] != '?' && pattern[k] != name[k])
            return false;
    return true;
}

bool DirEntryOf(const std::string& path, int first, bool timeFlag, R410DirEntryTp& e)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < 7)
        return false;
    unsigned char b[kDirStart];
    ReadFile file(path);
    if (!file.IsOpen() || !file.ReadAt(0, b, sizeof b))
        return false;
    std::memset(&e, 0, sizeof e);
    e.address = static_cast<uint8_t>(first);
    e.value1 = b[28];
    e.value2 = b[30];
    e.value5 = b[32];
    const uint32_t date = LE32(b + 16);
    const uint32_t yy = date / 10000 % 100;
    uint32_t time = LE32(b + 20);
    if (!timeFlag)
        time /= 10;
    const int16_t year = static_cast<int16_t>(yy < 80 ? 2000 + yy : 1900 + yy);
    const int16_t ms = static_cast<int16_t>(time % 1000);
    const int32_t q = static_cast<int16_t>(LE16(b + 34));
    std::memcpy(&e.year, &year, sizeof year);
    e.month = static_cast<uint8_t>(date / 100 % 100);
    e.day = static_cast<uint8_t>(date % 100);
    e.hour = static_cast<uint8_t>(time / 10000000);
    e.minute = static_cast<uint8_t>(time / 100000 % 100);
    e.second = static_cast<uint8_t>(time / 1000 % 100);
    std::memcpy(&e.milliseconds, &ms, sizeof ms);
    std::memcpy(&e.valueQ, &q, sizeof q);
    std::memcpy(e.name, path.data() + dot - 7, sizeof e.name);
    return true;
}

} // namespace

uint32_t CTelqR410Connection::ReadDir(const char* folder, CGlbMem* out, int first, int second, bool timeFlag)
{
    if (!folder || !out || first < 0 || second < 0)
        return kErrParam;
    out->SetSize(0);
    // The time flag leaves the pattern as it is.
    const std::string pattern = std::string("P2-") + (first != 0 ? "01" : "??") +
                                (second != 0 ? D2Text(second) : "??") + ".???";
    std::string dir = folder;
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    std::vector<R410DirEntryTp> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A second number beyond two digits matches no name.
        if (second > 99 || !Matches(name, pattern))
            continue;
        R410DirEntryTp e;
        if (DirEntryOf(dir + name, first, timeFlag, e))
            entries.push_back(e);
    }
    SortDir(entries);
    if (!entries.empty() &&
        !out->AddTail(entries.data(), static_cast<unsigned long>(entries.size() * sizeof(R410DirEntryTp))))
        return kErrNoMemory;
    return 0;
}

namespace {

constexpr uint64_t kHeadArea = 128;
constexpr size_t kHeadChars = 39;
constexpr size_t kHeader8 = 532;
constexpr size_t kHeader12 = 512;
constexpr size_t kRecords12 = 32;

// Where a fault lies in its file and what it holds.
struct FaultPlace {
    uint64_t pos = 0;       // its head telegram
    uint64_t dataSize = 0;  // from pos + 128
    bool holds12 = false;
    uint16_t format12 = 0;  // 12-bit layout: the data format word
};

// The layout with a directory of 31 faults: presence, position, length.
uint32_t Locate8(const ReadFile& file, uint64_t size, int dau, FaultPlace& place)
{
    unsigned char h[kHeader8];
    if (size < sizeof h || !file.ReadAt(0, h, sizeof h))
        return kErrTqFileRead;
    const size_t i = static_cast<size_t>(dau - 1);
    const uint64_t pos = LE32(h + 284 + 4 * i), length = LE32(h + 408 + 4 * i);
    if (LE16(h + 94 + 2 * i) == 0 || pos == 0 || length == 0)
        return kErrTqFileNoFault;
    if (length < kHeadArea || pos + length > size)
        return kErrTqFileRead;
    place.pos = pos;
    place.dataSize = length - kHeadArea;
    place.holds12 = LE16(h + 172) != 0;
    return 0;
}

// The layout with 32 records {block, offset, DAU}: a fault ends where the
// next record's position is (its last byte one before).
uint32_t Locate12(const ReadFile& file, uint64_t size, int dau, FaultPlace& place)
{
    unsigned char h[kHeader12];
    if (size < sizeof h || !file.ReadAt(0, h, sizeof h))
        return kErrTqFileRead;
    auto position = [&](size_t i) {
        const unsigned char* r = h + 284 + 5 * i;
        return uint64_t{LE16(r)} * 512 + LE16(r + 2);
    };
    bool seen = false;
    for (size_t i = 0; i + 1 < kRecords12; ++i) {
        if (h[284 + 5 * i + 4] != dau)
            continue;
        seen = true;
        const int64_t end = static_cast<int64_t>(position(i + 1)) - 1;
        if (end == 0)
            continue;
        const uint64_t pos = position(i);
        if (end < 0 || pos + kHeadArea > static_cast<uint64_t>(end) + 1 || static_cast<uint64_t>(end) >= size)
            return kErrTqFileRead;
        unsigned char format[2];
        if (!file.ReadAt(pos + kHeadChars + 15, format, sizeof format))
            return kErrTqFileRead;
        place.pos = pos;
        place.dataSize = static_cast<uint64_t>(end) + 1 - pos - kHeadArea;
        place.holds12 = true;
        place.format12 = LE16(format);
        return 0;
    }
    return seen ? kErrTqFileUnfit : kErrTqFileNoDAU;
}

uint32_t DecodeFault(const ReadFile& file, int kind, int address, int dau, CR4xyDAUData& out, uint32_t preHistoryMs,
                     bool eightBitLayout, const FaultPlace& place)
{
    unsigned char head[kHeadChars];
    if (!file.ReadAt(place.pos, head, sizeof head))
        return kErrTqFileRead;
    std::memcpy(head + 1, WriteH2(static_cast<uint32_t>(address) & 0xFF).data(), 2);
    bool holds12 = place.holds12;
    if (eightBitLayout) {
        // A rate of 3125 Hz: 8-bit data, whatever the marker says.
        if (std::memcmp(head + 13, "0C35", 4) == 0)
            holds12 = false;
    } else {
        const char* code = place.format12 == 0 ? "00" : place.format12 == 2 ? "02"
                           : place.format12 == 256 || place.format12 == 257 ? "10" : nullptr;
        if (!code)
            return kErrTqFileUnfit;
        std::memcpy(head + 17, code, 2);
    }
    if ((kind == 0) != holds12)
        return kErrTqFileUnfit;

    R410FaultStart start;
    start.twelveBit = kind == 0;
    start.record = &out;
    start.preHistoryMs = preHistoryMs;
    start.dau = static_cast<uint8_t>(dau);
    CR410FaultDecoder decoder(start);
    bool end = false;
    uint32_t rc = decoder.Telegram(0, head, sizeof head, false, end);
    if (rc == kErrTqFormat)
        return kErrTqFileUnfit;
    if (rc != 0)
        return rc;
    std::vector<unsigned char> data;
    try {
        data.resize(static_cast<size_t>(place.dataSize));
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    if (!file.ReadAt(place.pos + kHeadArea, data.data(), data.size()))
        return kErrTqFileRead;
    rc = decoder.DataBytes(1, data.data(), data.size(), end);
    // The file has no end telegram: the decoders give what they still hold
    // as the transfer's end telegram makes them do.
    if (rc == 0 && !end)
        rc = decoder.Finish();
    return rc;
}

} // namespace

uint32_t CTelqR410Connection::ReadFault(int kind, const char* path, int address, int dau, CR4xyDAUData* out,
                                        uint32_t preHistoryMs, bool eightBitLayout)
{
    if (dau < 1 || dau > 31 || !path || !out || (kind != 0 && kind != 1))
        return kErrParam;
    out->Recycle();
    ReadFile file(path);
    uint64_t size = 0;
    uint32_t rc = kErrTqFileRead;
    FaultPlace place;
    if (file.Size(size))
        rc = eightBitLayout ? Locate8(file, size, dau, place) : Locate12(file, size, dau, place);
    if (rc == 0)
        rc = DecodeFault(file, kind, address, dau, *out, preHistoryMs, eightBitLayout, place);
    if (rc != 0) {
        out->Recycle();
        LogMsgLn(1, "CTelqR410Connection::ReadFault - DAU %d of %s (0x%X).", dau, path, rc);
    }
    return rc;
}
