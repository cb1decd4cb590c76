/*
 * Turns menu and toolbar resources, looked up by number, into plain vectors; a resource that
 * cannot be had gives an empty vector, so callers need no error path.
 */
#include "KorQPar/MenuResource.h"

#include "platform/res/ResourceChain.h"

#include "Util/Log.h"

#include <sstream>

namespace korqpar {

std::vector<MenuItem> LoadMenu(unsigned id)
{
    std::string error;
    auto menu = res::FindMenu(id, &error);
    if (!menu) {
        if (!error.empty())
            LogMsgLn("KorQPar: menu %u is bad at: %s", id, error.c_str());
        return {};
    }
    return *menu;
}

std::vector<unsigned> LoadToolbar(unsigned id)
{
    std::vector<unsigned> ids;
    auto data = res::ResourceChain::Instance().FindData("TOOLBAR", id);
    if (!data)
        return ids;
    std::istringstream in(std::string(data->begin(), data->end()));
    unsigned n;
    // Stops at the first token that is not a number: "10 20 x 30" gives 10 and 20.
    while (in >> n)
        ids.push_back(n);
    return ids;
}

} // namespace korqpar
