#pragma once
// Start of the device library: its resources enter the process's resource
// chain (the language resource library of the user's language in front of
// the built-in German ones), and its help file follows the language.
#include <functional>
#include <string>

class TvCfgComp;
class XCfgDlg;

// Registers the library's resources with the language library
// "<library path without extension><code>.so" when that loads, else with
// the built-in German resources alone, silently; the help file becomes
// "<library path without extension><code>.hlp". A later call does all of it
// again with the new code.
void InitKorQDevDLL(const std::string& code);

namespace kordev {

inline constexpr const char* kModuleName = "KorQDev";
inline constexpr unsigned long kHelpContextBase = 0x20000;

// The lazy start: registers the built-in resources unless the library was
// started already.
void EnsureStarted();

// A string of this library (its language library, then its built-in
// table); empty when it has none of that id.
std::string LoadString(unsigned id);

// "GR" until InitKorQDevDLL sets it.
const std::string& LanguageCode();
// "KorQDevGR.hlp" until InitKorQDevDLL sets the full path.
const std::string& HelpFileName();
// The library's path up to its last "." (empty when it cannot be told).
std::string ModuleBase();

// A help request on a page: for a window of the page (not a menu) the
// library's help opens on the page's topic through the page's message seam
// (the library's help file, HELP_CONTEXT, 0x20000 + template id). Handled
// either way: true.
bool PageHelpRequest(XCfgDlg& page, bool forWindow);

// Called with each page of the library once it has its controls: the Qt
// side connects the controls' events to the page there. Null: none.
using PageStartedHook = std::function<void(XCfgDlg&)>;
void SetPageStartedHook(PageStartedHook hook);
void PageStarted(XCfgDlg& page);

// The component named by the string `nameId` from the root of `comp`'s
// tree; null when the string or the component is missing.
TvCfgComp* FindComp(TvCfgComp* comp, unsigned nameId);

} // namespace kordev
