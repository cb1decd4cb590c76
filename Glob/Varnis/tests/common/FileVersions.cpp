/*
 * Builds file contents from a version number and recognises them again by reading the number in
 * the header and rebuilding the whole text for comparison.
 */
#include "common/FileVersions.h"

#include <cstdlib>

namespace varnistest {

std::string FileVersion(unsigned long version)
{
    std::string s = "version " + std::to_string(version) + "\n";
    // 4 KiB to 68 KiB: several pages, so a torn write would show
    const size_t length = 4096 + (version * 7919) % 65536;
    for (size_t i = 0; s.size() < length; ++i)
        s += static_cast<char>('a' + (version + i) % 26);
    return s;
}

std::optional<unsigned long> WhichVersion(const std::string& content)
{
    if (content.rfind("version ", 0) != 0)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(content.c_str() + 8, &end, 10);
    if (end == content.c_str() + 8)
        return std::nullopt;
    // The rebuild rejects what strtoul lets through, such as "version 07", a signed number or a
    // cut body.
    if (content != FileVersion(v))
        return std::nullopt;
    return v;
}

} // namespace varnistest
