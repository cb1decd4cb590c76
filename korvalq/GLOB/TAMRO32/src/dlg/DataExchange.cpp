/*
 * Moves values between dialog controls and variables, in the direction that save_ gives. An
 * exchange prepares its control first and ends there if Skip() says so. Numbers are parsed
 * strictly, and bad input goes to Fail and leaves the variable as it was.
 */
#include "Tamro32/dlg/DataExchange.h"

#include "Tamro32/value/NumString.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace tamro {

namespace {

std::string Trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

} // namespace

template <class T, class Get, class Set>
void DataExchange::Exchange(int id, T& value, Get get, Set set)
{
    PrepareCtrl(id);
    if (Skip())
        return;
    if (save_)
        value = (controls_.*get)(id);
    else
        (controls_.*set)(id, value);
}

void DataExchange::Fail(const std::string& message)
{
    // One failure is reported per exchange object; later ones neither show a message nor move the
    // focus.
    if (failed_)
        return;
    failed_ = true;
    controls_.MessageBox(message, {}, MB_OK | MB_ICONWARNING);
    controls_.SetFocus(current_);
}

void DataExchange::Text(int id, std::string& value)
{
    Exchange(id, value, &PageControls::GetText, &PageControls::SetText);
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
    // strtol stops at the first character it cannot use, so "12a" is caught by *end and an empty
    // field by t.empty(). Overflow of long shows in errno, which is why it is cleared first; the
    // INT limits matter where long is wider than int.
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
        // Fifteen significant digits show 0.1 as "0.1". to_chars ignores the locale and writes no
        // ending zero, so the length comes from r.ptr.
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
        controls_.SetText(id, std::string(buf, r.ptr));
        return;
    }
    // As every number field of the framework reads it: "." or ",".
    double v = 0;
    if (!CNumString(Trimmed(controls_.GetText(id))).CvtToDouble(v) || !std::isfinite(v)) {
        Fail("Bitte geben Sie eine Zahl ein.");
        return;
    }
    value = v;
}

void DataExchange::Check(int id, int& value)
{
    Exchange(id, value, &PageControls::GetCheck, &PageControls::SetCheck);
}

void DataExchange::Radio(int id, int& value)
{
    Exchange(id, value, &PageControls::GetRadio, &PageControls::SetRadio);
}

void DataExchange::LBIndex(int id, int& value)
{
    Exchange(id, value, &PageControls::GetCurSel, &PageControls::SetCurSel);
}

void DataExchange::CBIndex(int id, int& value)
{
    LBIndex(id, value);
}

} // namespace tamro
