#pragma once
// Files of a test in a temporary directory of its own, their INI values and
// bytes, and the print lines of a component.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class LinePrinter;
class TvCfgComp;

namespace kortest {

class TempFiles {
public:
    TempFiles();
    ~TempFiles();
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;

    // A file of the directory holding `bytes`; its path.
    std::string File(const std::string& name, const std::string& bytes = {}) const;
    // A path in the directory (nothing is made).
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string Bytes(const std::string& path);
    // The value of a key, "<none>" when it is missing.
    static std::string Value(const std::string& path, const char* section, const char* key);
    // The keys of the file's lines, in the order of the file.
    static std::vector<std::string> Keys(const std::string& path);

private:
    std::filesystem::path dir_;
};

// The texts of the lines the component prints.
std::vector<std::string> PrintedLines(TvCfgComp& comp);
// The lines `print` gives a printer.
std::vector<std::string> PrintedLines(const std::function<void(LinePrinter*)>& print);

} // namespace kortest
