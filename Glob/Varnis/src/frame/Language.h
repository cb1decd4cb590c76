#pragma once
#include <string>

class CVarnisApp;

namespace varnis {

// "_en", "_de" or "_en" for a text beginning with "en", "de" or anything else.
std::string LanguageSuffix(const std::string& language);

// Registers the library's resources with the language that `language`
// chooses and sets the application's help file. False when the library's
// own resources do not parse.
bool SelectLanguage(CVarnisApp& app, const std::string& language);

} // namespace varnis
