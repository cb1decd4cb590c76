// Loading a zone from a file: the library's link files are followed (a
// bounded number of times, never out of the directory the load started in),
// TZif files are read whole and parsed from memory.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "zone/ZoneData.h"

namespace {

// Larger than any zone file of sound counts.
constexpr off_t kMaxZoneFile = 4 * 1024 * 1024;
constexpr size_t kMaxLinkText = 255;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Reads exactly n bytes; false on a short read or an error.
bool ReadAll(int fd, void* buf, size_t n)
{
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Length of the directory part of path that a link may not leave: the path
// less the asked-for name when it ends with it, else up to the last "/".
size_t BaseLength(const std::string& path, const char* name)
{
    size_t nl = name ? std::strlen(name) : 0;
    if (nl > 0 && nl < path.size() && path.compare(path.size() - nl, nl, name) == 0 &&
        path[path.size() - nl - 1] == '/')
        return path.size() - nl;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The path a link file leads to, or "" when its text is malformed or would
// leave the zone directory. Text: N, a separator, M, a separator, M chars.
std::string FollowLink(const std::string& path, size_t baseLen, const char* text, size_t len)
{
    std::string buf(text, len); // zero-terminated for strtol
    char* end = nullptr;
    errno = 0;
    long cut = std::strtol(buf.c_str(), &end, 10);
    if (end == buf.c_str() || errno != 0 || cut < 0 || *end == '\0')
        return {};
    const char* p = end + 1;
    long count = std::strtol(p, &end, 10);
    if (end == p || errno != 0 || count <= 0 || *end == '\0')
        return {};
    size_t at = static_cast<size_t>(end + 1 - buf.c_str());
    if (static_cast<size_t>(count) > len - at || static_cast<size_t>(cut) > path.size() - baseLen)
        return {};
    std::string rel = path.substr(baseLen, path.size() - baseLen - static_cast<size_t>(cut)) +
                      buf.substr(at, static_cast<size_t>(count));
    std::string next = path.substr(0, baseLen) + rel;
    if (!zonaril::IsSafeZoneName(rel) || next.size() >= PATH_MAX)
        return {};
    return next;
}

} // namespace

extern "C" {

tzd_zonedata* _tzd_loadfile(const char* path, const char* name, struct stat* info)
{
    if (!path || !name)
        return nullptr;
    struct stat local;
    struct stat* st = info ? info : &local;
    std::string cur = path;
    const size_t baseLen = BaseLength(cur, name);
    for (int links = 0; links <= zonaril::kMaxLinks; ++links) {
        Fd fd(::open(cur.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.Get() < 0 || ::fstat(fd.Get(), st) != 0 || !S_ISREG(st->st_mode))
            return nullptr;
        if (st->st_size < 4 || st->st_size > kMaxZoneFile)
            return nullptr;
        std::vector<unsigned char> bytes(static_cast<size_t>(st->st_size));
        if (!ReadAll(fd.Get(), bytes.data(), 4))
            return nullptr;
        if (std::memcmp(bytes.data(), "TZl@", 4) == 0) {
            size_t len = std::min(bytes.size() - 4, kMaxLinkText);
            if (!ReadAll(fd.Get(), bytes.data() + 4, len))
                return nullptr;
            cur = FollowLink(cur, baseLen, reinterpret_cast<const char*>(bytes.data() + 4), len);
            if (cur.empty())
                return nullptr;
            continue;
        }
        if (std::memcmp(bytes.data(), "TZif", 4) != 0 || !ReadAll(fd.Get(), bytes.data() + 4, bytes.size() - 4))
            return nullptr;
        return zonaril::ParseZone(bytes.data(), bytes.size(), name);
    }
    return nullptr;
}

tzd_zonedata* _tzd_dummyutc(void)
{
    struct Utc {
        tzd_zonedata zone;
        tzd_typedata type;
        char text[4];
    };
    auto* u = static_cast<Utc*>(std::calloc(1, sizeof(Utc)));
    if (!u)
        return nullptr;
    u->type.flags = TZD_TYPE_UT_IND;
    std::memcpy(u->text, "UTC", 4);
    u->zone.typecnt = 1;
    u->zone.types = &u->type;
    u->zone.chars = u->text;
    u->zone.name = u->text;
    return &u->zone;
}

} // extern "C"
