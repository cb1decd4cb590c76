/*
 * Reads one line option per call into a LinkOptions, while the caller loops over argv and handles
 * the words reported as Other. The syntax decides between strict and lenient numbers, and a
 * rejected value leaves the options unchanged.
 */
#include "lineserve/LinkOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace lineserve {

bool WholeNumber(const char* text, unsigned long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 10);
    // strtoul alone would take " 7", "+7" and "-7", so the first character must be a digit. value
    // is written even when the result is false.
    return *text >= '0' && *text <= '9' && end && *end == '\0' && errno == 0;
}

namespace {

LinkArg ReadBaud(const char* text, LinkOptions& o, LinkSyntax syntax)
{
    unsigned long baud = 0;
    // Lenient reading turns "96x" into 96 and "x" into 0.
    if (syntax.lenient)
        o.baud = std::strtoul(text, nullptr, 10);
    else if (WholeNumber(text, baud))
        o.baud = baud;
    else
        return LinkArg::BadBaud;
    return LinkArg::Taken;
}

LinkArg ReadPort(const char* text, LinkOptions& o, LinkSyntax syntax)
{
    unsigned long port = 0;
    if (syntax.lenient)
        o.tcp = std::strtol(text, nullptr, 10);  // the caller checks the range once all are read
    else if (WholeNumber(text, port) && port <= 65535)
        o.tcp = static_cast<long>(port);
    else
        return LinkArg::BadPort;
    return LinkArg::Taken;
}

} // namespace

LinkArg ReadLinkOption(int argc, char** argv, int& i, LinkOptions& o, LinkSyntax syntax)
{
    const char* arg = argv[i];
    if (std::strcmp(arg, "--pty") == 0) {
        o.device.clear();
        o.tcp = -1;
        return LinkArg::Taken;
    }
    const bool valued = std::strcmp(arg, "--device") == 0 || std::strcmp(arg, "--baud") == 0 ||
                        std::strcmp(arg, "--tcp") == 0 || (syntax.ptyLink && std::strcmp(arg, "--link") == 0);
    if (!valued)
        return LinkArg::Other;
    // i has not moved yet, so it still points at the option that lacks its value.
    if (i + 1 >= argc)
        return LinkArg::NoValue;
    const char* value = argv[++i];
    if (std::strcmp(arg, "--baud") == 0)
        return ReadBaud(value, o, syntax);
    if (std::strcmp(arg, "--tcp") == 0)
        return ReadPort(value, o, syntax);
    (std::strcmp(arg, "--device") == 0 ? o.device : o.link) = value;
    return LinkArg::Taken;
}

bool LinkWithoutPty(const LinkOptions& o)
{
    // Port 0 counts as a TCP port here; only a negative one means none.
    return !o.link.empty() && (!o.device.empty() || o.tcp >= 0);
}

} // namespace lineserve
