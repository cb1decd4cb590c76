#pragma once
// Qt's own texts (standard buttons, the calendar's month and day names) and
// the platform layer's messages in the program's language.
#include <string>
#include <string_view>

namespace ui {

// Takes a program language code ("GR", "UK", "FR", "ES", "IT", "NL", "SF",
// "HU"): loads Qt's translation of that language from Qt's translations
// folder and makes it the default locale. Another code, or "", goes back to
// Qt's English and the system's locale. False when a known language has no
// translation installed (Qt then stays English, the locale is still set).
bool SetQtLanguage(std::string_view code);
// The code last set ("" before).
const std::string& QtLanguage();

// A message of the platform layer: German in a German program (and before
// any language is set, as the built-in resources are), else English.
const char* PlatformText(const char* german, const char* english);

} // namespace ui
