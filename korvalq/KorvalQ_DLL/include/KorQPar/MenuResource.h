#pragma once
// Menus and the toolbar as the program's resources hold them (MENU and
// TOOLBAR data of the resource chain).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korqpar {

struct MenuItem {
    enum class Kind { Command, Separator, Popup, RecentFiles };
    Kind kind = Kind::Command;
    unsigned id = 0;
    std::string text;     // without the shortcut
    std::string shortcut; // the text after "\t", e.g. "Strg+N"
    std::vector<MenuItem> children;
};

// Lines "POPUP text" ... "END", "ITEM id text", "MRU id text", "SEPARATOR";
// nullopt (with the line in `error`) for a malformed menu.
std::optional<std::vector<MenuItem>> ParseMenu(std::string_view text, std::string* error = nullptr);
// The menu of that id from the resource chain; empty when missing or bad.
std::vector<MenuItem> LoadMenu(unsigned id);
// The toolbar's command ids, 0 for a separator.
std::vector<unsigned> LoadToolbar(unsigned id);

} // namespace korqpar
