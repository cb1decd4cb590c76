#include "Tamro32/dlg/DataExchange.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace tamro {

namespace {

std::string Trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

locale_t CLocale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

} // namespace

void DataExchange::Fail(const std::string& message)
{
    if (failed_)
        return;
    failed_ = true;
    controls_.MessageBox(message, {}, MB_OK | MB_ICONWARNING);
    controls_.SetFocus(current_);
}

void DataExchange::Text(int id, std::string& value)
{
    PrepareCtrl(id);
    if (Skip())
        return;
    if (save_)
        value = controls_.GetText(id);
    else
        controls_.SetText(id, value);
}

void DataExchange::Text(int id, int& value)
{
    PrepareCtrl(id);
    if (Skip())
        return;
    if (!save_) {
        controls_.SetText(id, std::to_string(value));
        return;
    }
    const std::string t = Trimmed(controls_.GetText(id));
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (t.empty() || *end != '\0' || errno != 0 || v < INT_MIN || v > INT_MAX) {
        Fail("Bitte geben Sie eine ganze Zahl ein.");
        return;
    }
    value = static_cast<int>(v);
}

void DataExchange::Text(int id, double& value)
{
    PrepareCtrl(id);
    if (Skip())
        return;
    if (!save_) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
        controls_.SetText(id, std::string(buf, r.ptr));
        return;
    }
    const std::string t = Trimmed(controls_.GetText(id));
    char* end = nullptr;
    const double v = strtod_l(t.c_str(), &end, CLocale());
    if (t.empty() || *end != '\0' || !std::isfinite(v)) {
        Fail("Bitte geben Sie eine Zahl ein.");
        return;
    }
    value = v;
}

void DataExchange::Check(int id, int& value)
{
    PrepareCtrl(id);
    if (Skip())
        return;
    if (save_)
        value = controls_.GetCheck(id);
    else
        controls_.SetCheck(id, value);
}

void DataExchange::Radio(int id, int& value)
{
    PrepareCtrl(id);
    if (Skip())
        return;
    if (save_)
        value = controls_.GetRadio(id);
    else
        controls_.SetRadio(id, value);
}

void DataExchange::LBIndex(int id, int& value)
{
    PrepareCtrl(id);
    if (Skip())
        return;
    if (save_)
        value = controls_.GetCurSel(id);
    else
        controls_.SetCurSel(id, value);
}

void DataExchange::CBIndex(int id, int& value)
{
    LBIndex(id, value);
}

} // namespace tamro
