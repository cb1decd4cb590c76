/*
 * Turns the argument list into an Options value in one pass, then checks the collected values
 * together. Options may stand before, between or after the positional arguments, because how many
 * of those are allowed depends on --all and is decided only after the pass. The first error found
 * ends the parsing.
 */
#include "dlgview/Options.h"

#include "platform/res/ResourceChain.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace dlgview {

namespace {

// Decimal or 0x-hex, the whole text.
std::optional<unsigned> ParseId(const std::string& text)
{
    // strtoul itself would accept leading blanks and a sign, and would wrap "-1" to a huge number,
    // so the first character must be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    // unsigned long can be wider than unsigned: 4294967296 converts without an error but would
    // become 0 in the cast.
    if (*end != '\0' || errno != 0 || v > UINT_MAX)
        return std::nullopt;
    return static_cast<unsigned>(v);
}

} // namespace

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error)
{
    Options o;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Help ends the parsing at once, so nothing after it is checked and no library is needed.
        if (a == "-h" || a == "--help") {
            o.help = true;
            return o;
        }
        if (a == "--all") {
            o.all = true;
        } else if (a == "--lang" || a == "-o") {
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with a dash.
            if (i + 1 == args.size()) {
                error = a + " needs a value";
                return std::nullopt;
            }
            (a == "-o" ? o.output : o.language) = args[++i];
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return std::nullopt;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) {
        error = "no library given";
        return std::nullopt;
    }
    o.library = positional[0];
    if (positional.size() > (o.all ? 1u : 2u)) {
        error = "too many arguments";
        return std::nullopt;
    }
    if (!o.all) {
        if (positional.size() < 2) {
            error = "no dialog id given (or --all)";
            return std::nullopt;
        }
        auto id = ParseId(positional[1]);
        if (!id) {
            error = "bad dialog id \"" + positional[1] + "\"";
            return std::nullopt;
        }
        o.dialogId = *id;
    }
    if (!o.language.empty() && !res::IsValidLanguageCode(o.language)) {
        error = "bad language code \"" + o.language + "\" (two letters, e.g. UK)";
        return std::nullopt;
    }
    if (o.output.empty() && o.all)
        o.output = ".";
    return o;
}

} // namespace dlgview
