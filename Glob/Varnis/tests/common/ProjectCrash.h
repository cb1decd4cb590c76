#pragma once
// The crash test of writing an archive's project file, with the number of
// kills as a parameter (a few in the io tests, many under the label "long").
#include <cctype>
#include <optional>
#include <string>

namespace varnistest {

// The archive name that marks version `v`; its length varies with v.
inline std::string ProjectNameVersion(unsigned long v)
{
    return "v" + std::to_string(v) + std::string(v % 23, 'x');
}

// The version a name marks; none for any other text.
inline std::optional<unsigned long> ProjectVersionOfName(const std::string& name)
{
    if (name.size() < 2 || name[0] != 'v' || !std::isdigit(static_cast<unsigned char>(name[1])))
        return std::nullopt;
    const unsigned long v = std::stoul(name.substr(1));
    if (name != ProjectNameVersion(v))
        return std::nullopt;
    return v;
}

// Kills a writer that saves one project over and over `kills` times at
// random moments; after each kill the project must parse, keep its
// sub-archives and carry the version before the writer's last confirmed
// one, that one, or the next.
void RunProjectCrashTest(int kills);

} // namespace varnistest
