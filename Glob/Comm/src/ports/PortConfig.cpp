// Port and configuration in one text: "port(configuration)"; the normal
// form of a port kind and its configuration.
#include "Comm/Port.h"
#include "Comm/SerialPort.h"
#include "Comm/TAPIPort.h"
#include "Comm/TCPPort.h"
#include "Util/PropertyMap.h"

#include <algorithm>
#include <cctype>

void CPort::NormalizeCfg(std::string& kind, std::string& configuration)
{
    std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::toupper(c); });
    auto holds = [&kind](const char* part) { return kind.find(part) != std::string::npos; };
    if (holds("SERIAL")) {
        CSerialPort::NormalizeCfg(configuration);
        kind = "Serial";
    }
    if (holds("TCP")) {
        CTCPPort::NormalizeCfg(configuration);
        kind = "TCP";
    }
    if (holds("TAPI")) {
        CTAPIPort::NormalizeCfg(configuration);
        kind = "TAPI";
    }
    if (holds("REDIR")) {
        configuration.clear();
        kind = "RedirTCP";
    }
}

void CPort::MergePortAndConfig(const char* port, const char* configuration, std::string& out)
{
    out.clear();
    if (!port || !*port)
        return;
    out = std::string(port) + "(" + QuoteString(configuration ? configuration : "", ")") + ")";
}

void CPort::ParsePortAndConfig(const char* text, std::string& port, std::string& configuration)
{
    port.clear();
    configuration.clear();
    if (!text)
        return;
    std::string s = text;
    size_t open = s.find('(');
    if (open == std::string::npos)
        return;
    port = s.substr(0, open);
    // The configuration ends at the first closing parenthesis that is not
    // escaped; a backslash escapes the character after it, so an escaped
    // backslash right before the end does not hide the parenthesis.
    std::string rest = s.substr(open + 1);
    size_t end = 0;
    while (end < rest.size() && rest[end] != ')')
        end += (rest[end] == '\\' && end + 1 < rest.size()) ? 2 : 1;
    configuration = DequoteString(rest.substr(0, std::min(end, rest.size())), ")");
}
