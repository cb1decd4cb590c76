/*
 * Shows message boxes, help pages and the wait cursor through Qt. The free functions MessageBox
 * and WinHelp go to the service that GetUiService returns: the one installed with SetUiService, or
 * else the built-in Qt one. The built-in service hands help calls back to ShowHelpPage, which
 * turns help file, command and data into the path of an HTML page, opens it, and reports a failure
 * as a message box of the current service. Help file, title, main window, help folder and opener
 * are process-wide variables without a lock, so set them before the calls that read them.
 */
#include "platform/ui/UiService.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace ui {

namespace {

// The low four bits of a style choose the buttons; MB_OK and values without a case give a lone OK.
QMessageBox::StandardButtons ButtonsOf(unsigned style)
{
    switch (style & 0xF) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNOCANCEL: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    case MB_RETRYCANCEL: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

int AnswerOf(int button)
{
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Retry: return IDRETRY;
    // Cancel has no case of its own and lands here, along with any other result of the box.
    default: return IDCANCEL;
    }
}

// What closing a box without choosing gives.
int CloseAnswer(unsigned style)
{
    switch (style & 0xF) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    default: return IDOK;
    }
}

// Platforms that show no one anything, where a box would wait for ever.
bool NoOneSees()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

class QtUiService : public UiService {
public:
    int MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                   unsigned style) override
    {
        // Nobody could press a button here, so the text goes to stderr and the caller gets the
        // answer of a closed box: MB_YESNO gives IDNO, for example. The flush gets the line out
        // even if the process stops soon after.
        if (NoOneSees()) {
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
            std::fflush(stderr);
            return CloseAnswer(style);
        }
        QMessageBox box(parent);
        box.setText(QString::fromStdString(text));
        box.setWindowTitle(QString::fromStdString(caption));
        box.setStandardButtons(ButtonsOf(style));
        // The icon sits in the next four bits, apart from the buttons, so MB_OK |
        // MB_ICONINFORMATION sets both. Without a known icon the box has none.
        switch (style & 0xF0) {
        case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: break;
        }
        return AnswerOf(box.exec());
    }
    void Help(const std::string& file, unsigned command, unsigned long data) override
    {
        ShowHelpPage(file, command, data);
    }
};

namespace fs = std::filesystem;

bool IsDirectory(const fs::path& p)
{
    // With an error code the query doesn't throw; a path that can't be examined counts as no
    // directory.
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool IsFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The help folder for help files in `dir`.
fs::path HelpFolder(const fs::path& dir)
{
    // A "help" folder right beside the file wins. Otherwise up to three parents are tried: for
    // /opt/app/bin these are /opt/app, /opt and /, each with share/korvalq/help below it. The
    // climb ends early at the root or at an empty path. If nothing is found the result is still
    // dir/help, which gives the message about a missing page a path to name.
    if (IsDirectory(dir / "help"))
        return dir / "help";
    fs::path up = dir;
    for (int level = 0; level < 3 && up.has_relative_path(); ++level) {
        up = up.parent_path();
        if (IsDirectory(up / "share/korvalq/help"))
            return up / "share/korvalq/help";
    }
    return dir / "help";
}

// German for the German help files ("...GR.hlp", "..._de.hlp").
bool IsGermanHelp(const std::string& base)
{
    // Takes a base from HelpBase, whose extension is already gone: "ToolGR" becomes "toolgr" and
    // matches "gr". The lambda takes unsigned char because tolower is undefined for negative
    // values, which umlauts can have as plain char.
    std::string stem = fs::path(base).filename().string();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return stem.ends_with("gr") || stem.ends_with("_de");
}

std::string MissingPageText(bool german, unsigned command, unsigned long data, const std::string& page)
{
    std::string what;
    if (command == HELP_CONTEXT)
        what = (german ? "Zum Hilfethema " : "For the help topic ") + std::to_string(data);
    else
        what = german ? "Für das Inhaltsverzeichnis der Hilfe" : "For the help contents";
    what += german ? " ist keine Hilfeseite installiert." : " no help page is installed.";
    return what + (german ? "\n\nGesucht: " : "\n\nLooked for: ") + page;
}

bool OpenWithDesktop(const std::string& page)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page)));
}

QtUiService g_qtService;
// Null means the built-in g_qtService. The pointer isn't owned, so an installed service must
// outlive its use here.
UiService* g_service = nullptr;
std::string g_helpFile;
std::string g_appTitle;
// A QPointer turns null when the window is destroyed, so later boxes get no parent instead of a
// dangling one.
QPointer<QWidget> g_mainWindow;
HelpOpener g_helpOpener;
// Empty means that HelpFolder searches from the help file's own directory.
std::string g_helpFolder;

} // namespace

UiService& GetUiService()
{
    return g_service ? *g_service : g_qtService;
}

// Returns the former pointer, so a caller can put it back later; null brings back the Qt service.
UiService* SetUiService(UiService* service)
{
    UiService* previous = g_service;
    g_service = service;
    return previous;
}

int MessageBox(const std::string& text, unsigned style, const std::string& caption)
{
    return GetUiService().MessageBox(GetMainWindow(), text, caption.empty() ? g_appTitle : caption,
                                     style);
}

void WinHelp(unsigned long data, unsigned command)
{
    GetUiService().Help(g_helpFile, command, data);
}

// Replaces the help file's extension and directory: /opt/app/bin/ToolGR.hlp with the folder
// /opt/app/bin/help gives /opt/app/bin/help/ToolGR, the directory that holds its pages.
std::string HelpBase(const std::string& helpFile)
{
    const fs::path file(helpFile);
    const fs::path folder = g_helpFolder.empty() ? HelpFolder(file.parent_path()) : fs::path(g_helpFolder);
    return (folder / file.stem()).string();
}

void SetHelpFolder(const std::string& folder)
{
    g_helpFolder = folder;
}

std::string HelpPage(const std::string& helpFile, unsigned command, unsigned long data)
{
    // An empty result means there is nothing to show, and ShowHelpPage then returns silently.
    if (command == HELP_QUIT || helpFile.empty())
        return {};
    const std::string base = HelpBase(helpFile);
    // Topic 42 gives base/42.html; every command other than HELP_CONTEXT and HELP_QUIT ends at the
    // index page.
    if (command == HELP_CONTEXT)
        return base + "/" + std::to_string(data) + ".html";
    return base + "/index.html";
}

HelpOpener SetHelpOpener(HelpOpener opener)
{
    HelpOpener previous = std::move(g_helpOpener);
    g_helpOpener = std::move(opener);
    return previous;
}

void ShowHelpPage(const std::string& helpFile, unsigned command, unsigned long data)
{
    const std::string page = HelpPage(helpFile, command, data);
    if (page.empty())
        return;
    const bool german = IsGermanHelp(HelpBase(helpFile));
    std::string text;
    // The opener is asked only for a page that exists, and its false return counts as failure. The
    // two failures exclude each other, so at most one box follows.
    if (!IsFile(page))
        text = MissingPageText(german, command, data, page);
    else if (!(g_helpOpener ? g_helpOpener(page) : OpenWithDesktop(page)))
        text = (german ? "Kein Browser öffnet die Hilfeseite " : "No browser opens the help page ") + page;
    if (!text.empty())
        GetUiService().MessageBox(GetMainWindow(), text, g_appTitle, MB_OK | MB_ICONINFORMATION);
}

void SetHelpFile(const std::string& path) { g_helpFile = path; }
const std::string& GetHelpFile() { return g_helpFile; }
void SetAppTitle(const std::string& title) { g_appTitle = title; }
const std::string& GetAppTitle() { return g_appTitle; }

void SetMainWindow(QWidget* w) { g_mainWindow = w; }
QWidget* GetMainWindow() { return g_mainWindow.data(); }

WaitCursor::WaitCursor()
{
    // Qt keeps override cursors on a stack, and the destructor pops one. Nested objects therefore
    // keep the wait cursor until the outermost is gone.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}

} // namespace ui
