/*
 * Splits a line into words by shell-like quoting, in one pass that expands nothing. Quoted and
 * unquoted pieces that touch form one word. SplitCommandLine turns bad input into EINVAL and then
 * leaves the list empty, so that a caller gets no partial result.
 */
#include "platform/sys/CommandLine.h"

#include <cerrno>

namespace sys {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Control(char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }

// Splits into `words`; false on bad input.
bool Split(std::string_view line, std::vector<std::string>& words)
{
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (Control(c))
            return false;
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                word += c;
            continue;
        }
        if (quote == '"') {
            if (c == '"')
                quote = 0;
            else if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
                word += line[++i];
            else
                word += c;
            continue;
        }
        if (Blank(c)) {
            if (inWord)
                words.push_back(std::move(word));
            // A moved-from string has no defined content, so it is cleared before the next word.
            word.clear();
            inWord = false;
            continue;
        }
        // Set before the quote is looked at, so that a pair of quotes with nothing inside still
        // gives a word.
        inWord = true;
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\') {
            // Stepping past the backslash skips the check at the top of the loop, so it is made
            // here.
            if (++i == line.size() || Control(line[i]))
                return false;
            word += line[i];
        } else {
            word += c;
        }
    }
    if (quote)
        return false;
    if (inWord)
        words.push_back(std::move(word));
    // A blank line counts as bad input.
    return !words.empty();
}

} // namespace

int SplitCommandLine(std::string_view line, std::vector<std::string>& words)
{
    words.clear();
    if (Split(line, words))
        return 0;
    words.clear();
    return EINVAL;
}

} // namespace sys
