#pragma once
// The command line of dlgview.
#include <optional>
#include <string>
#include <vector>

namespace dlgview {

inline constexpr const char* kUsage =
    "usage: dlgview LIBRARY.so DIALOG_ID [--lang CODE] [-o FILE.png]\n"
    "       dlgview LIBRARY.so --all [--lang CODE] [-o DIR]\n";

// Exit codes.
inline constexpr int kExitOk = 0, kExitWrite = 1, kExitUsage = 2, kExitLibrary = 3,
                     kExitDialog = 4;

struct Options {
    std::string library;
    unsigned dialogId = 0;
    bool all = false;
    std::string language; // empty: the built-in resources
    std::string output;   // a PNG file, or with `all` a directory; empty: show
    bool help = false;
};

// Nullopt, with the reason in `error`, for a bad command line.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

} // namespace dlgview
