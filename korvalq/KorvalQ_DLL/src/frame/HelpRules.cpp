/*
 * Works out which help topic answers a request, or that none is shown. A context given by the
 * caller wins, then a tracked menu item, then the frame's own help id.
 */
#include "KorQPar/HelpRules.h"

#include <algorithm>
#include <iterator>

namespace korqpar {

namespace {
// Commands without a help topic of their own.
constexpr unsigned kNoHelp[] = {32771, 32772, 32803, 32804, 32810, 32811, 32812, 32813};
} // namespace

std::optional<unsigned long> HelpContextFor(const HelpRequest& request)
{
    unsigned long context = request.context;
    if (context == 0) {
        // Item 32775 (0x8007) gives the context 0x18007.
        if (request.menuTracked)
            context = 0x10000 + request.trackedId;
        else if (request.frameHelpId == 128 || request.frameHelpId == 129)
            context = 0x20064;
        else
            context = 0x20000 + request.frameHelpId;
    }
    if (std::find(std::begin(kNoHelp), std::end(kNoHelp), request.trackedId) != std::end(kNoHelp))
        return std::nullopt;
    // For menu items this range means the ids 0xE000 to 0xFFFF, which get no help.
    if (context >= 0x1E000 && context <= 0x1FFFF)
        return std::nullopt;
    return context;
}

} // namespace korqpar
