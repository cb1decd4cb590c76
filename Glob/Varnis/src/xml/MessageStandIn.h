#pragma once
// STAND-IN until the library's message boxes land: shows a text to the user.
// At the merge ShowVarnisMessage becomes CPQMessageBox::Show and
// CollectVarnisMessages its RerouteMessageBoxToLogArray.
#include <string>
#include <vector>

namespace varnis {

// 1 (the OK answer). The text goes to the log, or into the collecting array.
int ShowVarnisMessage(const std::string& text);
// Texts go into `into` instead (nullptr: the log again).
void CollectVarnisMessages(std::vector<std::string>* into);

} // namespace varnis
