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
    const size_t at = text.find("%1");
    if (at != std::string::npos)
        text.replace(at, 2, arg);
    return text;
}

} // namespace korqpar
