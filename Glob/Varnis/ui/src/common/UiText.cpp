#include "common/UiText.h"

#include "texts/VarnisResources.h"

#include "Varnis/VarnisApp.h"

#include <cstdio>

namespace varnisui {

std::string Text(unsigned id)
{
    StartVarnis();
    return varnis::LoadVarnisString(id);
}

std::string Text(unsigned id, const std::vector<varnis::MessageInsert>& inserts)
{
    return varnis::FormatInserts(Text(id), inserts);
}

std::string TextPrintf(unsigned id, int number)
{
    const std::string pattern = Text(id);
    // One whole-number conversion ("%d", "%02d") is given the number; a
    // text with any other or with more conversions stays as it is.
    const size_t at = pattern.find('%');
    if (at == std::string::npos)
        return pattern;
    size_t end = pattern.find_first_not_of("-+ 0#123456789", at + 1);
    if (end == std::string::npos || (pattern[end] != 'd' && pattern[end] != 'i') ||
        pattern.find('%', end) != std::string::npos)
        return pattern;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, pattern.substr(at, end + 1 - at).c_str(), number);
    return pattern.substr(0, at) + buffer + pattern.substr(end + 1);
}

} // namespace varnisui
