// KorQPar: sets up and operates a KORVAL Q recorder.
#include "KorQPar/CommandLine.h"
#include "KorQPar/KorvalQApp.h"
#include "KorQPar/Language.h"
#include "KorQPar/VersionInfo.h"

#include "KorQDev/device/KorDevice.h"
#include "platform/sys/Module.h"
#include "platform/sys/Settings.h"

#include <QApplication>

#include <iostream>
#include <string>
#include <vector>

// Exit status is 2 for unusable arguments, 1 when the start fails, 0 after help or version, and
// otherwise the message loop's result.
int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const korqpar::CommandLine line = korqpar::ParseCommandLine(args);
    // Checked first, so an error wins over --help or --version on the same line.
    if (!line.error.empty()) {
        std::cerr << "KorQPar: " << line.error << "\n\n" << korqpar::UsageText();
        return 2;
    }
    if (line.help) {
        std::cout << korqpar::UsageText();
        return 0;
    }
    if (line.version) {
        std::cout << "KorQPar " << korqpar::VersionText(korqpar::BuiltInVersion()) << "\n";
        return 0;
    }
    kordev::SetProgramArguments(args);
    // The address of main lies in the program itself, so this gives the program's own path,
    // independent of argv[0].
    const std::string programPath = sys::ModulePathOf(reinterpret_cast<const void*>(&main));
    // Installed under a prefix, the machine's settings are the prefix's.
    sys::SetProgramMachineSettingsDir(korqpar::InstalledMachineSettingsDir(programPath));

    // Created only after the help and version exits, which therefore need no display, and before
    // app, so that it is destroyed after it.
    QApplication qapp(argc, argv);
    korqpar::KorvalQApp app;
    korqpar::StartOptions options;
    options.programPath = programPath;
    options.file = line.file;
    options.automation = line.automation;
    if (!app.InitInstance(options)) {
        // A failed start still needs the exit steps.
        app.ExitInstance();
        return 1;
    }
    const int result = qapp.exec();
    app.ExitInstance();
    return result;
}
