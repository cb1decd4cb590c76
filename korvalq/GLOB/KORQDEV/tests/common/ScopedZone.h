#pragma once
// The process's time zone (TZ) and date formats (LC_TIME) for a test's
// lifetime; both come back afterwards. The zone library reads the local
// zone again after each change.
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "zonaril/Zone.h"

namespace kortest {

class ScopedZoneAndLocale {
public:
    ScopedZoneAndLocale(const char* zone, const char* locale)
    {
        if (const char* tz = std::getenv("TZ"))
            savedZone_ = tz;
        setenv("TZ", zone, 1);
        tzset();
        tzd_forgetlocalzone();
        savedLocale_ = std::setlocale(LC_TIME, nullptr);
        haveLocale_ = std::setlocale(LC_TIME, locale) != nullptr;
    }
    ~ScopedZoneAndLocale()
    {
        std::setlocale(LC_TIME, savedLocale_.c_str());
        if (savedZone_)
            setenv("TZ", savedZone_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        tzd_forgetlocalzone();
    }
    ScopedZoneAndLocale(const ScopedZoneAndLocale&) = delete;
    ScopedZoneAndLocale& operator=(const ScopedZoneAndLocale&) = delete;
    bool HaveLocale() const { return haveLocale_; }

private:
    std::optional<std::string> savedZone_;
    std::string savedLocale_;
    bool haveLocale_ = false;
};

} // namespace kortest
