// A second process for the profile and settings tests.
//   profile_peer write <ini> <section> <prefix> <count>  INI keys
//   profile_peer set <key path> <prefix> <count>         machine settings values
//   profile_peer fds                                     the files it was given
// "write" and "set" print "ready", wait for a line on standard input, write
// <prefix><n>=<n> for n below count, then print "done <failed writes>". "fds"
// prints the target of every open descriptor, then "end".
#include "platform/sys/Profile.h"
#include "platform/sys/Settings.h"

#include <dirent.h>
#include <iostream>
#include <limits.h>
#include <string>
#include <unistd.h>

namespace {

template <class Write> int WriteKeys(const std::string& prefix, int count, Write write)
{
    std::cout << "ready" << std::endl;
    std::string go;
    if (!std::getline(std::cin, go))
        return 1;
    int failed = 0;
    for (int n = 0; n < count; ++n)
        failed += write(prefix + std::to_string(n), std::to_string(n)) ? 0 : 1;
    std::cout << "done " << failed << std::endl;
    return 0;
}

int ListDescriptors()
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return 1;
    while (dirent* e = readdir(dir)) {
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[PATH_MAX];
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0)
            std::cout << std::string(target, static_cast<size_t>(n)) << "\n";
    }
    closedir(dir);
    std::cout << "end" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "write" && argc == 6) {
        const std::string ini = argv[2], section = argv[3];
        return WriteKeys(argv[4], std::stoi(argv[5]), [&](const std::string& k, const std::string& v) {
            return sys::WritePrivateProfileString(section.c_str(), k.c_str(), v.c_str(), ini);
        });
    }
    if (cmd == "set" && argc == 5) {
        auto key = sys::SettingsKey::Open(sys::SettingsRoot::LocalMachine, argv[2]);
        if (!key)
            return 2;
        return WriteKeys(argv[3], std::stoi(argv[4]), [&](const std::string& k, const std::string& v) {
            return key->SetString(k, v);
        });
    }
    if (cmd == "fds")
        return ListDescriptors();
    std::cerr << "usage: profile_peer write <ini> <section> <prefix> <count> | set <key path> "
                 "<prefix> <count> | fds\n";
    return 2;
}
