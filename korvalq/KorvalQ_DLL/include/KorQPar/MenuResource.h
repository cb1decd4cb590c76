#pragma once
// Menus and the toolbar as the program's resources hold them (MENU and
// TOOLBAR data of the resource chain).
#include "platform/res/Menu.h"

#include <vector>

namespace korqpar {

using res::MenuItem;
using res::ParseMenu;

// The menu of that id from the resource chain; empty when missing or bad.
std::vector<MenuItem> LoadMenu(unsigned id);
// The toolbar's command ids, 0 for a separator.
std::vector<unsigned> LoadToolbar(unsigned id);

} // namespace korqpar
