/*
 * Turns line-based menu text into a tree of MenuItem. FindMenu fetches the bytes stored under the
 * type "MENU" from the ResourceChain and passes them to ParseMenu, which reads them line by line
 * and keeps a stack of the open popups. Lines that carry an id go through ParseCommand. A line
 * that does not parse discards the whole tree, and the caller gets that line back as the error.
 */
#include "platform/res/Menu.h"

#include "platform/res/ResourceChain.h"

#include <sstream>

namespace res {

namespace {

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// "57600 &Neu\tStrg+N" -> id, text and shortcut.
bool ParseCommand(const std::string& rest, MenuItem& item)
{
    size_t used = 0;
    try {
        const unsigned long id = std::stoul(rest, &used);
        // stoul turns "-1" into a huge value instead of throwing, so it is the upper bound that
        // refuses it.
        if (id == 0 || id > 0xFFFF)
            return false;
        item.id = static_cast<unsigned>(id);
    } catch (const std::exception&) {
        return false;
    }
    std::string text = Trim(rest.substr(used));
    // The separator is a backslash followed by the letter t, two characters, hence the + 2 below.
    // In "&Neu\tStrg+N" it is found at 4, so the shortcut starts at 6 and the text is cut to
    // "&Neu".
    const size_t tab = text.find("\\t");
    if (tab != std::string::npos) {
        item.shortcut = text.substr(tab + 2);
        text.resize(tab);
    }
    item.text = text;
    return !item.text.empty();
}

} // namespace

std::optional<std::vector<MenuItem>> ParseMenu(std::string_view text, std::string* error)
{
    std::vector<MenuItem> top;
    // The pointers stay valid because a vector does not grow while one of its popups is open: new
    // items go into the children of the innermost popup.
    std::vector<MenuItem*> open; // the popups being filled
    std::istringstream in{std::string(text)};
    std::string raw;
    auto fail = [&](const std::string& line) -> std::optional<std::vector<MenuItem>> {
        if (error)
            *error = line;
        return std::nullopt;
    };
    while (std::getline(in, raw)) {
        const std::string line = Trim(raw);
        if (line.empty())
            continue;
        const size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? std::string() : Trim(line.substr(blank + 1));
        if (word == "END") {
            if (open.empty())
                return fail(line);
            open.pop_back();
            continue;
        }
        MenuItem item;
        if (word == "POPUP") {
            item.kind = MenuItem::Kind::Popup;
            item.text = rest;
            if (rest.empty())
                return fail(line);
        } else if (word == "SEPARATOR") {
            item.kind = MenuItem::Kind::Separator;
        } else if (word == "ITEM" || word == "MRU") {
            item.kind = word == "ITEM" ? MenuItem::Kind::Command : MenuItem::Kind::RecentFiles;
            if (!ParseCommand(rest, item))
                return fail(line);
        } else {
            return fail(line);
        }
        if (open.empty() && item.kind != MenuItem::Kind::Popup)
            return fail(line);
        std::vector<MenuItem>& into = open.empty() ? top : open.back()->children;
        into.push_back(std::move(item));
        if (into.back().kind == MenuItem::Kind::Popup)
            open.push_back(&into.back());
    }
    if (!open.empty())
        return fail("END missing");
    return top;
}

std::optional<std::vector<MenuItem>> FindMenu(unsigned id, std::string* error)
{
    // Cleared first, so that no result with an empty error means the menu was not found, while a
    // filled error means its text did not parse.
    if (error)
        error->clear();
    auto data = ResourceChain::Instance().FindData("MENU", id);
    if (!data)
        return std::nullopt;
    return ParseMenu(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()), error);
}

} // namespace res
