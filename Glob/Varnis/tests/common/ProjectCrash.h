#pragma once
// The crash test of writing an archive's project file, with the number of
// kills as a parameter (a few in the io tests, many under the label "long").
#include <cctype>
#include <cstddef>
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

// The measuring point the activation writer fills, and the bytes it writes
// per step (more than the 1 MB its sub-archives may hold).
inline constexpr const char* kActivationPoint = "0A1B2C3D-0000-4000-8000-00000000000A";
inline constexpr size_t kActivationFillBytes = 1100000;

// Kills a writer that fills the active sub-archive of a ring archive and
// lets the activation rule switch on (clearing the oldest) `kills` times;
// after each kill the project parses with exactly one active sub-archive.
void RunActivationCrashTest(int kills);

// Writes the project of a ring archive of three sub-archives of 1 MB each
// ("PQArch01" to "PQArch03" beside it), the first active.
void WriteSmallRingProject(const std::string& project);

// The project of a ring archive of three sub-archives parses, and exactly
// one of them is active.
void ExpectOneActiveOfThree(const std::string& project);

} // namespace varnistest
