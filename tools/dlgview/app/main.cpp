// dlgview: renders the dialog templates of a resource library to PNG files,
// or shows one in a window.
#include "dlgview/Options.h"
#include "dlgview/Viewer.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = dlgview::ParseOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "dlgview: %s\n%s", error.c_str(), dlgview::kUsage);
        return dlgview::kExitUsage;
    }
    if (options->help) {
        std::fputs(dlgview::kUsage, stdout);
        return dlgview::kExitOk;
    }
    // Files need no screen; a platform chosen by the caller still wins.
    if ((options->all || !options->output.empty()) && !std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return dlgview::Run(*options);
}
