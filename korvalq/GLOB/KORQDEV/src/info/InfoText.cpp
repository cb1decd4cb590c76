/*
 * Locates the info text file and extracts one section of it as UTF-8. InfoHeaderLine builds the
 * header line that ReadInfoText then looks for, and the path is the override if one is set, else
 * the module base with ".txt".
 */
#include "KorQDev/info/InfoText.h"

#include "KorQDev/KorQDev.h"

#include "platform/sys/Encoding.h"

#include <fstream>

namespace kordev {

namespace {

std::string& InfoFileOverride()
{
    static std::string path;
    return path;
}

} // namespace

std::string InfoFilePath()
{
    // Setting an empty override brings back the default path.
    if (!InfoFileOverride().empty())
        return InfoFileOverride();
    const std::string base = ModuleBase();
    return base.empty() ? std::string() : base + ".txt";
}

void SetInfoFilePath(const std::string& path)
{
    InfoFileOverride() = path;
}

std::string InfoHeaderLine(const std::string& pattern, const std::string& code)
{
    std::string line = pattern;
    // Replaces the first "%s" by search, so other percent signs in the pattern stay as they are.
    const auto at = line.find("%s");
    if (at != std::string::npos)
        line.replace(at, 2, code);
    return line;
}

std::string ReadInfoText(const std::string& file, const std::string& headerLine)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::string text, line;
    bool collecting = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line starting with "[" ends the section before the header is compared, so a repeated
        // header starts collecting again and its lines are appended.
        if (!line.empty() && line.front() == '[')
            collecting = false;
        if (line == headerLine)
            collecting = true;
        else if (collecting)
            text += line + "\r\n";
    }
    return sys::ToUtf8(text, sys::Codepage::Windows1252);
}

} // namespace kordev
