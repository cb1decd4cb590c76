/*
 * Reads version data from "key=value" lines in a VERSION resource and formats the numbers for
 * display. ProgramVersion searches the resource chain while BuiltInVersion parses the blob from
 * KorQPar_Resources, and both pass the bytes to ParseVersionResource. A missing resource or an
 * unusable FileVersion gives nullopt, which the formatting functions turn into an empty string.
 */
#include "KorQPar/VersionInfo.h"

#include "KorQPar/Strings.h"

#include "platform/res/ResourceChain.h"

#include <cstdio>
#include <sstream>
#include <vector>

extern "C" const res::ResourceBlob* KorQPar_Resources();

namespace korqpar {

namespace {

bool ParseNumbers(const std::string& text, VersionInfo& v)
{
    unsigned parts[4] = {0, 0, 0, 0};
    int used = 0;
    const int n = std::sscanf(text.c_str(), "%u.%u.%u.%u%n", &parts[0], &parts[1], &parts[2], &parts[3], &used);
    if (n < 3 || static_cast<size_t>(used) != text.size() || parts[0] > 0xFFFF || parts[1] > 0xFFFF ||
        parts[2] > 0xFFFF || parts[3] > 0xFFFF)
        return false;
    v.major = parts[0];
    v.minor = parts[1];
    v.build = parts[2];
    v.revision = parts[3];
    return true;
}

} // namespace

std::optional<VersionInfo> ParseVersionResource(std::string_view text)
{
    VersionInfo v;
    bool haveVersion = false;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first '=', so a value may contain more of them. Trim also takes off
        // the '\r' of a CRLF line end.
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        // The last FileVersion line decides: a bad one after a good one makes the whole text fail.
        if (key == "FileVersion")
            haveVersion = ParseNumbers(value, v);
        else if (key == "CompanyName")
            v.company = value;
        else if (key == "FileDescription")
            v.description = value;
        else if (key == "LegalCopyright")
            v.copyright = value;
        else if (key == "ProductName")
            v.product = value;
    }
    if (!haveVersion)
        return std::nullopt;
    return v;
}

std::optional<VersionInfo> ProgramVersion()
{
    auto data = res::ResourceChain::Instance().FindData("VERSION", 1);
    if (!data)
        return std::nullopt;
    return ParseVersionResource(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

std::optional<VersionInfo> BuiltInVersion()
{
    auto module = res::ResourceModule::Parse(*KorQPar_Resources(), nullptr);
    const std::vector<uint8_t>* data = module ? module->FindData("VERSION", 1) : nullptr;
    if (!data)
        return std::nullopt;
    return ParseVersionResource(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

std::string VersionText(const std::optional<VersionInfo>& v)
{
    if (!v)
        return {};
    char buf[48];
    // 3.5.12 becomes "V 3.05.12"; the revision is not shown.
    std::snprintf(buf, sizeof buf, "V %u.%02u.%02u", v->major, v->minor, v->build);
    return buf;
}

std::string ShortVersionText(const std::optional<VersionInfo>& v)
{
    std::string text = VersionText(v);
    // "V 3.05.12" is cut at its last dot to "V 3.05", and an empty text stays empty.
    const size_t dot = text.rfind('.');
    return dot == std::string::npos ? text : text.substr(0, dot);
}

} // namespace korqpar
