// Writes the machine's settings that the installation makes: the list of
// the languages whose resources are installed beside the program.
//   korqpar_machine_defaults PROGRAM SETTINGS_DIR
#include "KorQPar/Language.h"

#include "platform/sys/Settings.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: korqpar_machine_defaults PROGRAM SETTINGS_DIR\n");
        return 2;
    }
    setenv(sys::kMachineSettingsEnv, argv[2], 1);
    const auto languages = korqpar::InstalledLanguages(argv[1]);
    if (!korqpar::WriteMachineLanguageList(languages)) {
        std::fprintf(stderr, "korqpar_machine_defaults: cannot write the settings in %s\n", argv[2]);
        return 1;
    }
    std::printf("-- Languages:");
    for (const auto& language : languages)
        std::printf(" %s", language.code.c_str());
    std::printf("\n");
    return 0;
}
