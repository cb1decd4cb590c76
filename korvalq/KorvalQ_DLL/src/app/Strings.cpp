/*
 * Loads texts by id from the resources, fills in an argument and trims blanks.
 */
#include "KorQPar/Strings.h"

#include "platform/res/ResourceChain.h"

namespace korqpar {

std::string LoadText(unsigned id)
{
    return res::LoadResString(id);
}

std::string FormatText(unsigned id, const std::string& arg)
{
    std::string text = LoadText(id);
    // Only the first "%1" is replaced; a text without one comes back unchanged.
    const size_t at = text.find("%1");
    if (at != std::string::npos)
        text.replace(at, 2, arg);
    return text;
}

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    // A character to keep exists here, so the search from the end finds one too.
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

} // namespace korqpar
