#pragma once
// Texts of the archive library's string table, for its dialogs.
#include <string>
#include <vector>

namespace varnisui {

// The entry in the language the library was switched to; empty when the
// id has none. Starts the library first.
std::string VarnisText(unsigned id);

// Fills "%1", "%2" ... of `pattern` with `inserts`.
std::string FormatText(unsigned id, const std::vector<std::string>& inserts);

// The text ids the dialogs use.
inline constexpr unsigned kTextTimeStamp = 67, kTextMessage = 68, kTextStatistic = 77,
                          kTextDateTime = 81, kTextStatusMessages = 90, kTextNoDataBefore = 103,
                          kTextNoDataAfter = 104, kTextRangeInvalid = 110,
                          kTextAppTitle = 57344;

} // namespace varnisui
