/*
 * Gives a test its own directory, writes and reads files there byte for byte, and collects printed
 * lines as plain strings. The directory exists from construction to destruction, so paths handed
 * out are useless afterwards. The reading helpers are static and take any path.
 */
#include "common/KorTestFiles.h"

#include "Tamro32/comp/TvCfgComp.h"
#include "Tamro32/ini/IniValues.h"

#include "Util/Line.h"
#include "Util/LinePrinter.h"
#include "platform/ui/FakeDrawContext.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace kortest {

TempFiles::TempFiles()
{
    // mkdtemp replaces the six X in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "korqdev-files-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

TempFiles::~TempFiles()
{
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TempFiles::File(const std::string& name, const std::string& bytes) const
{
    const std::string path = Path(name);
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

std::string TempFiles::Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string TempFiles::Value(const std::string& path, const char* section, const char* key)
{
    std::string value;
    tamro::import(path.c_str(), section, key, value, "<none>");
    return value;
}

std::vector<std::string> TempFiles::Keys(const std::string& path)
{
    std::vector<std::string> keys;
    std::istringstream lines(Bytes(path));
    // Cuts at the first equals sign: "a=1=2" gives "a", while a section line without one is
    // skipped.
    for (std::string line; std::getline(lines, line);)
        if (size_t eq = line.find('='); eq != std::string::npos)
            keys.push_back(line.substr(0, eq));
    return keys;
}

std::vector<std::string> PrintedLines(TvCfgComp& comp)
{
    return PrintedLines([&comp](LinePrinter* printer) { comp.GetPrintLines(printer); });
}

std::vector<std::string> PrintedLines(const std::function<void(LinePrinter*)>& print)
{
    ui::FakeDrawContext dc(2000, 3000);
    LinePrinter printer(&dc);
    print(&printer);
    std::vector<std::string> lines;
    for (const auto& l : printer.Lines())
        lines.push_back(l->GetText());
    return lines;
}

} // namespace kortest
