#include "texts/MessageInserts.h"

#include <cctype>
#include <cstdio>

namespace varnis {

namespace {

// "%<flags and width>ll<conversion>" for a spec such as "03d"; empty when it is none.
std::string NumberFormat(const std::string& spec)
{
    if (spec.empty() || spec.size() > 8 || std::string("diuxX").find(spec.back()) == std::string::npos)
        return {};
    for (size_t i = 0; i + 1 < spec.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(spec[i])) && spec[i] != '-' && spec[i] != '+')
            return {};
    return "%" + spec.substr(0, spec.size() - 1) + "ll" + spec.back();
}

std::string Render(const MessageInsert& insert, const std::string& spec, bool& ok)
{
    ok = true;
    if (!insert.numeric)
        return spec.empty() || spec == "s" ? insert.text : (ok = false, std::string());
    const std::string format = NumberFormat(spec.empty() ? "d" : spec);
    if (format.empty()) {
        ok = false;
        return {};
    }
    char buf[64];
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
        while (j < pattern.size() && j < i + 3 && std::isdigit(static_cast<unsigned char>(pattern[j])))
            index = index * 10 + unsigned(pattern[j++] - '0');
        std::string spec;
        if (j < pattern.size() && pattern[j] == '!') {
            const size_t close = pattern.find('!', j + 1);
            if (close != std::string::npos) {
                spec = pattern.substr(j + 1, close - j - 1);
                j = close + 1;
            }
        }
        bool ok = false;
        std::string rendered;
        if (index >= 1 && index <= inserts.size())
            rendered = Render(inserts[index - 1], spec, ok);
        if (ok) {
            out += rendered;
            i = j;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

} // namespace varnis
