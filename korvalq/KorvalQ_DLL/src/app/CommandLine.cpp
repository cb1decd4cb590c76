/*
 * Sorts the program's arguments into flags, one file and an error text, and holds the usage text.
 * The parser neither prints nor stops: it goes through the whole list and leaves the reaction to
 * the caller.
 */
#include "KorQPar/CommandLine.h"

#include <QString>

namespace korqpar {

namespace {

bool Is(const std::string& arg, const char* name)
{
    return QString::fromStdString(arg).compare(QString::fromLatin1(name), Qt::CaseInsensitive) == 0;
}

} // namespace

// The list must not contain the program's own name, which would be taken for the file. The order
// of the tests matters: the known options come before the general tests for "-" and "/".
CommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CommandLine line;
    bool filesOnly = false;
    for (const std::string& arg : args) {
        if (!filesOnly && arg == "--") {
            filesOnly = true;
        } else if (!filesOnly && (arg == "--help" || arg == "-h")) {
            line.help = true;
        } else if (!filesOnly && arg == "--version") {
            line.version = true;
        } else if (!filesOnly && (arg == "--automation" || arg == "--embedding" || Is(arg, "/Automation") ||
                                  Is(arg, "-Automation") || Is(arg, "/Embedding") || Is(arg, "-Embedding"))) {
            line.automation = true;
        } else if (!filesOnly && arg.size() > 1 && arg[0] == '-') {
            // Parsing goes on after an error, and a later error replaces this text. A lone "-" is
            // too short for this test and counts as a file.
            line.error = "unknown option " + arg;
        } else if (!filesOnly && arg.size() > 1 && arg[0] == '/' && arg.find('/', 1) == std::string::npos &&
                   arg.find('.') == std::string::npos) {
            // a switch of the device library ("/ZeigMir..."), not a file
        } else if (line.file.empty()) {
            // "/ZeigMir" was passed over above, but "/tmp/a.kqd" has a second slash and "/a.kqd" a
            // dot, so both arrive here as files.
            line.file = arg;
        } else {
            line.error = "only one file can be opened";
        }
    }
    return line;
}

std::string UsageText()
{
    return "Usage: KorQPar [FILE.kqd]\n"
           "       KorQPar --automation | --embedding\n"
           "       KorQPar --help | --version\n"
           "\n"
           "Sets up and operates a KORVAL Q power-quality recorder; FILE is a device file.\n"
           "  --automation, --embedding  serve \"/Document\" (interface KORVALQ.Device) on the\n"
           "                             session bus without a window (also /Automation, /Embedding)\n"
           "  --help                     this text\n"
           "  --version                  the program's version\n";
}

} // namespace korqpar
