#pragma once
// The program's command line: --help, --version, --automation/--embedding
// (also "/Automation", "/Embedding"), one device file.
#include <string>
#include <vector>

namespace korqpar {

struct CommandLine {
    bool help = false;
    bool version = false;
    bool automation = false;
    std::string file;  // empty: a new document
    std::string error; // not empty: the arguments cannot be used
};

// The arguments without the program's name. The hidden switches of the
// device library (they start with "/") are passed over.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
// The text of --help.
std::string UsageText();

} // namespace korqpar
