#pragma once
// The locale conventions behind CTimeEx's locale-dependent texts.
#include "Util/TimeEx.h"

#include <array>
#include <locale.h>
#include <memory>
#include <string>

namespace timeex {

// An owned locale_t.
class LocaleHandle {
public:
    explicit LocaleHandle(locale_t h) : h_(h) {}
    ~LocaleHandle() { if (h_) freelocale(h_); }
    LocaleHandle(const LocaleHandle&) = delete;
    LocaleHandle& operator=(const LocaleHandle&) = delete;
    locale_t Get() const { return h_; }

private:
    locale_t h_;
};

struct TimeLocale {
    CTimeExLocale conv;
    std::string am, pm;
    std::array<std::string, 12> months, abMonths;
    std::shared_ptr<LocaleHandle> time;  // LC_TIME for strftime_l
};

// The conventions in use; read from the environment on first use.
std::shared_ptr<const TimeLocale> CurrentLocale();

} // namespace timeex
