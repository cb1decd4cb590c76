#pragma once
// The archive library's texts for its dialogs: a string of its table, with
// numbered inserts ("%1", "%2!d!") or a printf number ("%02d").
#include "texts/MessageInserts.h"

#include <string>
#include <vector>

namespace varnisui {

std::string Text(unsigned id);
std::string Text(unsigned id, const std::vector<varnis::MessageInsert>& inserts);
// A text whose one conversion is a printf one, such as "Teilarchiv Nr.%02d".
std::string TextPrintf(unsigned id, int number);

} // namespace varnisui
