#pragma once
// The program's texts from the resource chain.
#include <string>

namespace korqpar {

inline constexpr unsigned kAutomationFailedId = 100, kDocStringsId = 129, kUntitledId = 130,
                          kOpenTitleId = 131, kSaveAsTitleId = 133, kSaveFailedId = 135,
                          kNotDeviceFileId = 137, kBusyId = 138,
                          kPageId = 32970, kFullParId = 33008, kMeasParId = 33009,
                          kModePaneId = 33010, kAppTitleId = 57344, kOpenFailedId = 61729;

// The text of `id`; empty when there is none.
std::string LoadText(unsigned id);
// The text of `id` with "%1" replaced by `arg`.
std::string FormatText(unsigned id, const std::string& arg);
// `s` without leading and trailing blanks, tabs and carriage returns.
std::string Trim(const std::string& s);

} // namespace korqpar
