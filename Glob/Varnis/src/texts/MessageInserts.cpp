/*
 * Fills numbered inserts into a message pattern in one pass from left to right. FormatInserts
 * finds each insert and its optional conversion, Render turns the value into text, and
 * NumberFormat checks the conversion before it reaches snprintf. Inserted text is not scanned
 * again, so a percent sign in it stays plain.
 */
#include "texts/MessageInserts.h"

#include <cctype>
#include <cstdio>

namespace varnis {

namespace {

// "%<flags and width>ll<conversion>" for a conversion such as "03d"; empty when it is none.
std::string NumberFormat(const std::string& conv)
{
    // Allowing only digits and signs before the letter keeps out "*" and a second "%", which would
    // make snprintf read arguments that are not there. "03d" becomes "%03lld", matching the long
    // long number.
    if (conv.empty() || conv.size() > 8 || std::string("diuxX").find(conv.back()) == std::string::npos)
        return {};
    for (size_t i = 0; i + 1 < conv.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(conv[i])) && conv[i] != '-' && conv[i] != '+')
            return {};
    return "%" + conv.substr(0, conv.size() - 1) + "ll" + conv.back();
}

std::string Render(const MessageInsert& insert, const std::string& conv, bool& ok)
{
    ok = true;
    // A text takes no conversion or "s"; with another one, such as "d", ok turns false and the
    // insert stays unformatted.
    if (!insert.numeric)
        return conv.empty() || conv == "s" ? insert.text : (ok = false, std::string());
    const std::string format = NumberFormat(conv.empty() ? "d" : conv);
    if (format.empty()) {
        ok = false;
        return {};
    }
    char buf[64];
    // A large width is cut to the 63 characters that fit.
    std::snprintf(buf, sizeof buf, format.c_str(), insert.number);
    return buf;
}

} // namespace

std::string FormatInserts(const std::string& pattern, const std::vector<MessageInsert>& inserts)
{
    std::string out;
    size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] != '%' || i + 1 >= pattern.size()) {
            out += pattern[i++];
            continue;
        }
        if (pattern[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        size_t j = i + 1;
        unsigned index = 0;
        // At most two digits count, so "%123" is insert 12 followed by a "3".
        while (j < pattern.size() && j < i + 3 && std::isdigit(static_cast<unsigned char>(pattern[j])))
            index = index * 10 + unsigned(pattern[j++] - '0');
        std::string conv;
        // Without a closing "!" the mark is ordinary text: "%1!" gives the insert and then "!".
        // With 7 as second insert, "%2!03d!" gives "007".
        if (j < pattern.size() && pattern[j] == '!') {
            const size_t close = pattern.find('!', j + 1);
            if (close != std::string::npos) {
                conv = pattern.substr(j + 1, close - j - 1);
                j = close + 1;
            }
        }
        bool ok = false;
        std::string rendered;
        if (index >= 1 && index <= inserts.size())
            rendered = Render(inserts[index - 1], conv, ok);
        if (ok) {
            out += rendered;
            i = j;
        } else {
            // Only the percent sign is copied and scanning goes on right behind it, so the rest
            // comes out as it stands.
            out += pattern[i++];
        }
    }
    return out;
}

} // namespace varnis
