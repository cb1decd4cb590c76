#pragma once
// A command line from a setting, split into the program and its arguments
// for the process runner (Process.h), without a shell: nothing is expanded
// or substituted, and ";", "|", "$(...)" or "*" are plain characters.
//
// Words are separated by blanks and tabs. Within a word, text in single
// quotes is taken as it stands; text in double quotes too, except that
// \" and \\ there stand for " and \; outside quotes a backslash takes the
// character after it as it is. Quotes group, so '' or "" is an empty word.
#include <string>
#include <string_view>
#include <vector>

namespace sys {

// 0 and the words, or EINVAL (no word, an unclosed quote, a backslash at the
// end, a control character other than a tab) with no words.
int SplitCommandLine(std::string_view line, std::vector<std::string>& words);

} // namespace sys
