// KorQPar: sets up and operates a KORVAL Q recorder.
#include "KorQPar/CommandLine.h"
#include "KorQPar/KorvalQApp.h"
#include "KorQPar/VersionInfo.h"

#include "KorQDev/device/KorDevice.h"
#include "platform/sys/Module.h"

#include <QApplication>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const korqpar::CommandLine line = korqpar::ParseCommandLine(args);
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

    QApplication qapp(argc, argv);
    korqpar::KorvalQApp app;
    korqpar::StartOptions options;
    options.programPath = sys::ModulePathOf(reinterpret_cast<const void*>(&main));
    options.file = line.file;
    options.automation = line.automation;
    if (!app.InitInstance(options)) {
        app.ExitInstance();
        return 1;
    }
    const int result = qapp.exec();
    app.ExitInstance();
    return result;
}
