#pragma once
// The standard output of a shell command that a test runs as a reference
// (pdftotext, tshark ...); empty when it cannot be started.
#include <cstdio>
#include <string>

namespace testsupport {

inline std::string CommandOutput(const std::string& cmd)
{
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    ::pclose(f);
    return out;
}

} // namespace testsupport
