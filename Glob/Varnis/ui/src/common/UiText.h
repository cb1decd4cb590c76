#pragma once
// The archive library's texts for its dialogs: a string of its table, with
// numbered inserts ("%1", "%2!d!") or a printf number ("%02d").
#include "texts/MessageInserts.h"

#include <string>
#include <vector>

namespace varnisui {

// The entry in the language the library was switched to; empty when the
// id has none. Starts the library first.
std::string Text(unsigned id);
std::string Text(unsigned id, const std::vector<varnis::MessageInsert>& inserts);
// A text whose one conversion is a printf one, such as "Teilarchiv Nr.%02d".
std::string TextPrintf(unsigned id, int number);

// Text ids that several dialogs use.
inline constexpr unsigned kTextTimeStamp = 67, kTextMessage = 68, kTextStatistic = 77, kTextDateTime = 81,
                          kTextStatusMessages = 90, kTextPickerFormat = 91, kTextNoDataBefore = 103,
                          kTextNoDataAfter = 104, kTextRangeInvalid = 110, kTextAppTitle = 57344;

} // namespace varnisui
