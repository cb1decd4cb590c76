#pragma once
// Switching the process locale (setlocale) for a test's lifetime.
#include <clocale>
#include <string>

namespace testsupport {

// Sets every category to `name`; the locale before comes back on destruction.
// Installed() is false, and nothing changes, when `name` is not installed.
class ScopedProcessLocale {
public:
    explicit ScopedProcessLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr))
    {
        installed_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedProcessLocale() { std::setlocale(LC_ALL, old_.c_str()); }
    ScopedProcessLocale(const ScopedProcessLocale&) = delete;
    ScopedProcessLocale& operator=(const ScopedProcessLocale&) = delete;

    bool Installed() const { return installed_; }

private:
    std::string old_;
    bool installed_ = false;
};

// The locales a desktop may give the program, besides "C".
inline constexpr const char* kDesktopLocales[] = {"de_DE.UTF-8", "en_US.UTF-8"};

} // namespace testsupport
