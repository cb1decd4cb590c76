#pragma once
// Which help an F1 request of the main frame opens.
#include <optional>

namespace korqpar {

struct HelpRequest {
    unsigned long context = 0; // given with the request; 0: none
    bool menuTracked = false;  // a menu item is highlighted now
    unsigned trackedId = 0;    // the last highlighted menu item
    unsigned frameHelpId = 129;
};

// The context to show; nullopt when the request is handled without help.
std::optional<unsigned long> HelpContextFor(const HelpRequest& request);

} // namespace korqpar
