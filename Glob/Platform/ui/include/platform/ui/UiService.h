#pragma once
// Message boxes and help calls go through a service that tests replace;
// the application's main window; the wait cursor.
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace ui {

// Message box styles and answers, with their Windows values.
inline constexpr unsigned MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
                          MB_RETRYCANCEL = 0x5, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20,
                          MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1, IDCANCEL = 2, IDRETRY = 4, IDYES = 6, IDNO = 7;

// Help commands.
inline constexpr unsigned HELP_CONTEXT = 0x1, HELP_QUIT = 0x2, HELP_FINDER = 0xB;

class UiService {
public:
    virtual ~UiService() = default;
    // Shows a box; gives the button chosen (IDOK ...).
    virtual int MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                           unsigned style) = 0;
    // Opens help: file, command and context (the Qt service: ShowHelpPage).
    virtual void Help(const std::string& file, unsigned command, unsigned long data) = 0;
};

// The process's service: the Qt one until another is set.
UiService& GetUiService();
// Sets a service (null: back to the Qt one); gives the previous one.
UiService* SetUiService(UiService* service);

// Replaces the service for its lifetime.
class ScopedUiService {
public:
    explicit ScopedUiService(UiService& s) : previous_(SetUiService(&s)) {}
    ~ScopedUiService() { SetUiService(previous_); }
    ScopedUiService(const ScopedUiService&) = delete;
    ScopedUiService& operator=(const ScopedUiService&) = delete;

private:
    UiService* previous_;
};

// A box with the application's title as caption, over the main window.
// Where no one sees boxes (Qt's offscreen and minimal platforms) the Qt
// service writes "caption: text" on stderr and answers as closing the box
// would: IDCANCEL where there is Cancel, IDNO for Yes/No, else IDOK.
int MessageBox(const std::string& text, unsigned style = MB_OK, const std::string& caption = {});
// Help with the application's help file.
void WinHelp(unsigned long data, unsigned command = HELP_CONTEXT);
void SetHelpFile(const std::string& path);
const std::string& GetHelpFile();

// Help is HTML: a help file "<dir>/KorQDevGR.hlp" stands for the folder
// "KorQDevGR" (its help base) in the help folder, which is "<dir>/help" or
// "share/korvalq/help" beside a folder above <dir>, the first that is there
// ("<dir>/help" when none is). A topic is "<help base>/<topic>.html" (the
// context as a decimal number), the contents "<help base>/index.html".
std::string HelpBase(const std::string& helpFile);
// Sets the help folder to use instead (empty: the search above again).
void SetHelpFolder(const std::string& folder);
// The page of a help call; "" for HELP_QUIT and for no help file.
std::string HelpPage(const std::string& helpFile, unsigned command, unsigned long data);
// Opens a page with the desktop's browser; false when it cannot.
using HelpOpener = std::function<bool(const std::string& page)>;
// Sets the opener (null: the desktop's); gives the previous one.
HelpOpener SetHelpOpener(HelpOpener opener);
// Opens the page of a help call; where none is installed (or it cannot be
// opened), a box over the main window says so and names the topic.
void ShowHelpPage(const std::string& helpFile, unsigned command, unsigned long data);
void SetAppTitle(const std::string& title);
const std::string& GetAppTitle();

void SetMainWindow(QWidget* w);
QWidget* GetMainWindow();

// Shows the wait cursor for its lifetime.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace ui
