#pragma once
// Print lines of the device components and the formatted texts of their
// string table entries.
#include "Util/CNumbers.h"

#include <algorithm>
#include <cstdio>
#include <string>

class LinePrinter;

namespace kordev {

// One plain line (attribute 0) to the printer.
void PrintLine(LinePrinter* printer, const std::string& text);

// The string's format filled in as printf does, at most `limit` characters.
template <class... Args>
std::string FormatText(const std::string& format, size_t limit, Args... args)
{
    std::string text(limit + 1, '\0');
    cnum::CLocaleScope c;
    const int n = std::snprintf(text.data(), text.size(), format.c_str(), args...);
    if (n < 0)
        return format;
    text.resize(std::min(static_cast<size_t>(n), limit));
    return text;
}

} // namespace kordev
