#include "platform/ui/UiService.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>

namespace ui {

namespace {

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
    default: return IDCANCEL;
    }
}

class QtUiService : public UiService {
public:
    int MessageBox(QWidget* parent, const std::string& text, const std::string& caption,
                   unsigned style) override
    {
        QMessageBox box(parent);
        box.setText(QString::fromStdString(text));
        box.setWindowTitle(QString::fromStdString(caption));
        box.setStandardButtons(ButtonsOf(style));
        switch (style & 0xF0) {
        case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: break;
        }
        return AnswerOf(box.exec());
    }
    // Help files are opened by the desktop's viewer; a context cannot be
    // passed on, so every command opens the file.
    void Help(const std::string& file, unsigned command, unsigned long) override
    {
        if (command == HELP_QUIT || file.empty())
            return;
        QProcess::startDetached("xdg-open", {QString::fromStdString(file)});
    }
};

QtUiService g_qtService;
UiService* g_service = nullptr;
std::string g_helpFile;
std::string g_appTitle;
QPointer<QWidget> g_mainWindow;

} // namespace

UiService& GetUiService()
{
    return g_service ? *g_service : g_qtService;
}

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

void SetHelpFile(const std::string& path) { g_helpFile = path; }
const std::string& GetHelpFile() { return g_helpFile; }
void SetAppTitle(const std::string& title) { g_appTitle = title; }
const std::string& GetAppTitle() { return g_appTitle; }

void SetMainWindow(QWidget* w) { g_mainWindow = w; }
QWidget* GetMainWindow() { return g_mainWindow.data(); }

WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}

} // namespace ui
