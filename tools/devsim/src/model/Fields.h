#pragma once
// Decimal fields of the device's objects and the calendar texts of its clock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devsim::fields {

// `value` as exactly `n` digits, zero-padded; digits above the n-th dropped.
std::string Digits(uint64_t value, int n);
// The `n` characters at `at` of `text` as a number; nullopt unless all are digits.
std::optional<uint64_t> ReadDigits(std::string_view text, size_t at, int n);

// "ddmmyyyyHHMMSS" (14 characters, UTC) at `at`; nullopt for a date or time that does not exist.
std::optional<std::chrono::system_clock::time_point> ReadDeviceTime(std::string_view text, size_t at);
// "YYYY-MM-DD HH:MM:SS" in UTC.
std::string FormatUtc(std::chrono::system_clock::time_point when);

} // namespace devsim::fields
