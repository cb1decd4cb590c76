#pragma once
// Menus as the resources hold them (MENU data): lines "POPUP text" ...
// "END", "ITEM id text", "MRU id text" (the recent-file list) and
// "SEPARATOR"; "\t" in an item's text separates its shortcut.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace res {

struct MenuItem {
    enum class Kind { Command, Separator, Popup, RecentFiles };
    Kind kind = Kind::Command;
    unsigned id = 0;
    std::string text;     // without the shortcut
    std::string shortcut; // the text after "\t", e.g. "Strg+N"
    std::vector<MenuItem> children;
};

// Nullopt (with the line in `error`) for a malformed menu.
std::optional<std::vector<MenuItem>> ParseMenu(std::string_view text, std::string* error = nullptr);
// The menu of that id from the process's resource chain; nullopt when it is
// missing or malformed (`error` then says which line, or is empty when the
// menu is missing).
std::optional<std::vector<MenuItem>> FindMenu(unsigned id, std::string* error = nullptr);

} // namespace res
