/*
 * Converts parameter values to text that carries its type as a tag, and back. Strings and times
 * are cut out by Between, while numbers are read by sscanf with the opening tag in its format. A
 * text with another type's tag therefore gives nullopt rather than a converted value.
 */
#include "params/TaggedValue.h"

#include "Util/CNumbers.h"

#include <cstdio>

namespace varnis {

namespace {

std::string Tagged(const char* tag, const std::string& value)
{
    return std::string("<") + tag + ">" + value + "</" + tag + ">";
}

// What stands behind the first ">" up to the first "</tag>" behind it, when
// the text begins with "<tag>".
std::optional<std::string> Between(const std::string& text, const std::string& tag)
{
    std::string open = "<" + tag + ">";
    if (text.compare(0, open.size(), open) != 0)
        return std::nullopt;
    // The text begins with the opening tag, so the first ">" is that tag's end. For
    // "<STRING>ab</STRING>" start is 8 and end is 10, which leaves "ab".
    size_t start = text.find('>') + 1;
    size_t end = text.find("</" + tag + ">", start);
    if (end == std::string::npos)
        return std::nullopt;
    return text.substr(start, end - start);
}

} // namespace

std::string FormatTagged(uint32_t value)
{
    // Written as signed: 4294967295 becomes -1, and the cast in ParseTaggedDword turns -1 back
    // into 4294967295.
    return Tagged("DWORD", std::to_string(int32_t(value)));
}

std::string FormatTagged(double value)
{
    return cnum::Format("<DOUBLE>%lf</DOUBLE>", value);
}

std::string FormatTagged(const std::string& value)
{
    return Tagged("STRING", value);
}

std::string FormatTagged(const CPQUTCTimeStamp& value)
{
    return Tagged("TIMESTAMP", value.Format());
}

std::string FormatTagged(const CPQMSecTimeSpan& value)
{
    return Tagged("TIMESPAN", value.Format());
}

std::optional<uint32_t> ParseTaggedDword(const std::string& text)
{
    cnum::CLocaleScope c;
    long long v = 0;
    if (std::sscanf(text.c_str(), "<DWORD>%lld", &v) != 1)
        return std::nullopt;
    return uint32_t(v);
}

std::optional<double> ParseTaggedDouble(const std::string& text)
{
    // Must be in place before sscanf: under a locale with a decimal comma, "1.5" would be read as
    // 1.
    cnum::CLocaleScope c;
    double v = 0;
    if (std::sscanf(text.c_str(), "<DOUBLE>%lf", &v) != 1)
        return std::nullopt;
    return v;
}

std::optional<std::string> ParseTaggedString(const std::string& text)
{
    auto v = Between(text, "STRING");
    // An empty string counts as no value, although FormatTagged can write one.
    if (!v || v->empty())
        return std::nullopt;
    return v;
}

std::optional<CPQUTCTimeStamp> ParseTaggedTimeStamp(const std::string& text)
{
    auto v = Between(text, "TIMESTAMP");
    if (!v)
        return std::nullopt;
    CPQUTCTimeStamp t = CPQUTCTimeStamp::Parse(*v);
    if (t.IsInvalidTS())
        return std::nullopt;
    return t;
}

std::optional<CPQMSecTimeSpan> ParseTaggedTimeSpan(const std::string& text)
{
    auto v = Between(text, "TIMESPAN");
    if (!v)
        return std::nullopt;
    CPQMSecTimeSpan s = CPQMSecTimeSpan::Parse(*v);
    if (s.IsInvalidTS())
        return std::nullopt;
    return s;
}

} // namespace varnis
