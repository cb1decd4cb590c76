/*
 * Works out which zone the machine uses and where to load it from, without loading it. TZ, when
 * set, decides alone; otherwise the name is cut from the target of the local time link, and if
 * that yields none the link itself becomes the file to load. Names taken from the search path or a
 * link must pass IsSafeZoneName. The library lock is recursive, so callers may already hold it.
 */
#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "lib/LibState.h"
#include "zone/ZoneData.h"

namespace {

constexpr const char* kDefaultLink = "/etc/localtime";
std::string g_linkPath; // guarded by the library lock; empty: the default

// A zone name from an absolute file name under one of the search directories.
std::string RelativeToSearchPath(const std::string& file)
{
    // Each directory ends in "/", so a prefix matches whole path components only, and the size
    // test demands a name after it.
    for (const std::string& dir : zonaril::SearchPath())
        if (file.size() > dir.size() && file.compare(0, dir.size(), dir) == 0)
            return file.substr(dir.size());
    return {};
}

zonaril::LocalZoneSource FromTZ(const char* tz)
{
    zonaril::LocalZoneSource src;
    // A leading colon rules out reading the text as a rule.
    if (tz[0] != ':')
        src.rule = tz;
    std::string name = tz[0] == ':' ? tz + 1 : tz;
    if (!name.empty() && name[0] == '/') {
        std::string relative = RelativeToSearchPath(name);
        if (relative.empty()) {
            // Outside the search path the absolute file name also serves as the zone's name.
            src.name = src.file = name;
            return src;
        }
        name = relative;
    }
    src.name = zonaril::IsSafeZoneName(name) ? name : std::string("UTC");
    return src;
}

std::string FromLink(const std::string& link)
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    // Fails when the path is missing or is a plain file rather than a link; the caller then uses
    // the path as a file.
    if (n <= 0)
        return {};
    // readlink adds no terminating zero, so the length comes from n.
    std::string target(buf, static_cast<size_t>(n));
    const std::string marker = "zoneinfo/";
    // The last marker counts, and relative targets work too: "../usr/share/zoneinfo/Europe/Paris"
    // gives "Europe/Paris".
    size_t at = target.rfind(marker);
    if (at == std::string::npos)
        return {};
    std::string name = target.substr(at + marker.size());
    return zonaril::IsSafeZoneName(name) ? name : std::string();
}

} // namespace

namespace zonaril {

void SetLocalTimeLinkPath(const char* path)
{
    std::lock_guard<std::recursive_mutex> lock(LibLock());
    g_linkPath = path ? path : "";
}

LocalZoneSource ReadLocalZoneSource()
{
    if (const char* tz = std::getenv("TZ"))
        return FromTZ(tz);
    std::lock_guard<std::recursive_mutex> lock(LibLock());
    const std::string link = g_linkPath.empty() ? kDefaultLink : g_linkPath;
    LocalZoneSource src;
    src.name = FromLink(link);
    if (src.name.empty()) { // a copy of a zone file, or a link outside any zoneinfo
        src.name = "localtime";
        src.file = link;
    }
    return src;
}

std::string LocalZoneName()
{
    return ReadLocalZoneSource().name;
}

} // namespace zonaril
