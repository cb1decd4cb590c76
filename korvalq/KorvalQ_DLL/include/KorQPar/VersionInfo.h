#pragma once
// The program's version resource: the file version and the descriptive
// strings the about box and the printed footer show.
#include <optional>
#include <string>
#include <string_view>

namespace korqpar {

struct VersionInfo {
    unsigned major = 0, minor = 0, build = 0, revision = 0;
    std::string company, description, copyright, product;
};

// "Key=Value" lines (FileVersion=2.10.3.0, CompanyName, FileDescription,
// LegalCopyright, ProductName); nullopt without a valid FileVersion.
std::optional<VersionInfo> ParseVersionResource(std::string_view text);
// The version resource (VERSION 1) of the resource chain; nullopt without one.
std::optional<VersionInfo> ProgramVersion();
// The version of the program's built-in resources (no language library).
std::optional<VersionInfo> BuiltInVersion();
// "V 2.10.03"; empty without a version.
std::string VersionText(const std::optional<VersionInfo>& v);
// The version text cut before its last ".": "V 2.10".
std::string ShortVersionText(const std::optional<VersionInfo>& v);

} // namespace korqpar
