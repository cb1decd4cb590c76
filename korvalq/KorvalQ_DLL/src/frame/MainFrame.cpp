/*
 * Builds the main window from menu and toolbar resources and routes commands to the document, the
 * application or the frame itself. Menus and toolbar share one QAction per command id, kept in
 * m_actions; the toolbar only looks actions up, so the menus must be built first. OnCommand drops
 * a command while input is held, offers it to the document, then to the application, then handles
 * it here, and refreshes title and command states at the end. New, open and the recent files ask
 * SaveModified first, so the user can still keep the present document.
 */
#include "KorQPar/MainFrame.h"

#include "KorQPar/DocCommands.h"
#include "KorQPar/HelpRules.h"
#include "KorQPar/KorvalQApp.h"
#include "KorQPar/KorvalQDoc.h"
#include "KorQPar/KorvalQView.h"
#include "KorQPar/Strings.h"

#include "KorQDev/device/KorQDevCollection.h"

#include "platform/res/ResourceChain.h"
#include "platform/ui/FileFilter.h"
#include "platform/ui/KeyboardLocks.h"
#include "platform/ui/UiService.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QWhatsThis>

#include <algorithm>
#include <iterator>

namespace korqpar {

namespace {

constexpr unsigned kMenuId = 129, kToolBarId = 128, kAskToSaveId = 136, kProgramPictureId = 128;
constexpr unsigned kCapsPaneId = 59137, kNumPaneId = 59138, kScrollPaneId = 59139;
constexpr int kRecentCount = 4;

// The commands the frame carries out itself or hands to the application.
constexpr unsigned kFrameCommands[] = {
    cmd::kNew, cmd::kOpen, cmd::kSave, cmd::kSaveAs, cmd::kPrintSetup, cmd::kPrint, cmd::kPrintDirect,
    cmd::kPrintPreview, cmd::kExit, cmd::kToolbar, cmd::kStatusBar, cmd::kHelpTopics, cmd::kDefaultHelp,
    cmd::kHelp, cmd::kContextHelp, cmd::kAbout, cmd::kLanguage, cmd::kFullPar, cmd::kMeasPar};

// The toolbar's pictures: names of the freedesktop icon theme, the first
// one the theme has.
struct ToolIcon {
    unsigned id;
    // A row with a single name leaves the second pointer null, which ThemeIcon skips.
    const char* names[2];
};
const ToolIcon kToolIcons[] = {
    {cmd::kNew, {"document-new"}},
    {cmd::kOpen, {"document-open"}},
    {cmd::kSave, {"document-save"}},
    {cmd::kPrint, {"document-print"}},
    {32772, {"go-down"}},             // receive the measurement settings
    {32773, {"document-properties"}}, // edit them
    {32771, {"go-up"}},               // send them
    {32776, {"preferences-system"}},  // calibrate
    {32778, {"utilities-system-monitor", "applications-science"}}, // measured values
};
// Without a desktop's theme Qt knows no theme or only "hicolor", which has
// no pictures for commands; this theme is the desktops' common one.
constexpr const char* kFallbackIconTheme = "Adwaita";

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The menu texts may carry German key names, which QKeySequence doesn't understand: "Strg+S" has
// to become "Ctrl+S".
QKeySequence Shortcut(const std::string& text)
{
    QString keys = Q(text);
    keys.replace(QLatin1String("Strg"), QLatin1String("Ctrl"));
    keys.replace(QLatin1String("Umschalt"), QLatin1String("Shift"));
    return QKeySequence(keys);
}

// The freedesktop icon folders ($XDG_DATA_HOME and $XDG_DATA_DIRS) and the
// common theme behind the desktop's, unless the desktop's has pictures.
void UseIconTheme()
{
    // One common icon stands for the whole theme: if it is found, the desktop's theme is left as
    // it is.
    const QString probe = QStringLiteral("document-open");
    if (QIcon::hasThemeIcon(probe))
        return;
    QStringList dataDirs;
    // With both variables unset this gives ~/.local/share, /usr/local/share and /usr/share, in
    // that order.
    const QString home = qEnvironmentVariable("XDG_DATA_HOME", QDir::homePath() + "/.local/share");
    dataDirs << home << qEnvironmentVariable("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(':', Qt::SkipEmptyParts);
    // Qt's own search paths stay in front; only folders that are not among them are added.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& dir : dataDirs)
        if (!paths.contains(dir + "/icons"))
            paths << dir + "/icons";
    QIcon::setThemeSearchPaths(paths);
    QIcon::setFallbackThemeName(QLatin1String(kFallbackIconTheme));
    // Setting the theme again makes Qt read it with its fallback.
    const QString theme = QIcon::themeName();
    QIcon::setThemeName(theme.isEmpty() ? QStringLiteral("hicolor") : theme);
}

// A null icon tells BuildToolBar to show the command's text instead.
QIcon ThemeIcon(const ToolIcon& icon)
{
    for (const char* name : icon.names)
        if (name && QIcon::hasThemeIcon(QLatin1String(name)))
            return QIcon::fromTheme(QLatin1String(name));
    return {};
}

// A pane as wide as the text of `id`.
QLabel* TextPane(QWidget* parent, unsigned id)
{
    auto* pane = new QLabel(parent);
    pane->setObjectName(QStringLiteral("pane%1").arg(id));
    // The width is fixed by the text even while the pane is empty, so the neighbouring panes don't
    // move when a lock is switched.
    pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(Q(LoadText(id))));
    return pane;
}

// The caps, num and scroll lock panes: each shows its text while its lock
// is on, as far as the display tells; read whenever the program has nothing
// else to do and on every key, in any of its windows.
class LockPanes : public QObject {
public:
    // The status bar is the parent and deletes this object, so nobody has to keep a pointer to it.
    explicit LockPanes(QStatusBar* bar) : QObject(bar)
    {
        for (unsigned id : {kCapsPaneId, kNumPaneId, kScrollPaneId}) {
            m_panes.push_back(TextPane(bar, id));
            m_texts.push_back(Q(LoadText(id)));
            bar->addPermanentWidget(m_panes.back());
        }
        // The filter sits on the application because a key may go to a dialog. The idle signal
        // connected below also catches a lock that was switched while another program had the
        // keyboard.
        qApp->installEventFilter(this);
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &LockPanes::Update);
        Update();
    }
    void Update()
    {
        // Where the display does not tell the states, the panes stay empty.
        const ui::KeyboardLocks locks = ui::ReadKeyboardLocks().value_or(ui::KeyboardLocks{});
        // The order must match the ids in the constructor, as the index joins a state to its pane
        // and text.
        const bool lit[] = {locks.caps, locks.num, locks.scroll};
        for (size_t i = 0; i < m_panes.size(); ++i) {
            const QString text = lit[i] ? m_texts[i] : QString();
            // This runs each time the event loop is about to wait, so a pane whose text is right
            // already is left alone.
            if (m_panes[i]->text() != text)
                m_panes[i]->setText(text);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)
            Update();
        // Keys are only observed here and go on to their window.
        return QObject::eventFilter(watched, e);
    }

private:
    std::vector<QLabel*> m_panes;
    std::vector<QString> m_texts; // shown while the lock is on
};

} // namespace

MainFrame::MainFrame(KorvalQApp& app, KorvalQDoc& doc)
    : m_app(app), m_doc(doc), m_printer(std::make_unique<QPrinter>())
{
    m_view = new KorvalQView(app, doc, this);
    setCentralWidget(m_view);
    BuildMenus(LoadMenu(kMenuId), nullptr);
    BuildToolBar();
    BuildStatusBar();
    if (auto picture = res::ResourceChain::Instance().FindBitmap(kProgramPictureId)) {
        QPixmap pixmap;
        // A picture that can't be read leaves the window with its default icon.
        if (pixmap.loadFromData(picture->bytes.data(), static_cast<uint>(picture->bytes.size())))
            setWindowIcon(QIcon(pixmap));
    }
    move(0, 0);
    resize(640, 452);
    ui::SetMainWindow(this);
    // Connected only after menus, toolbar and status bar exist, because DocumentChanged uses them.
    // The call at the end of the constructor sets title and states for the first time.
    m_doc.SetChangedHandler([this] { DocumentChanged(); });
    // F1 and Shift+F1 (the framework's help and context help).
    auto* help = new QAction(this);
    help->setShortcut(QKeySequence(Qt::Key_F1));
    connect(help, &QAction::triggered, this, [this] { OnCommand(cmd::kHelp); });
    addAction(help);
    auto* contextHelp = new QAction(this);
    contextHelp->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
    connect(contextHelp, &QAction::triggered, this, [this] { OnCommand(cmd::kContextHelp); });
    addAction(contextHelp);
    DocumentChanged();
}

MainFrame::~MainFrame()
{
    // The document is only referenced here and can live longer than the window, so the handler
    // that captured this window must be taken away.
    m_doc.SetChangedHandler(nullptr);
    // Another window may have been registered since; that entry is left alone.
    if (ui::GetMainWindow() == this)
        ui::SetMainWindow(nullptr);
}

QAction* MainFrame::MakeAction(const MenuItem& item)
{
    // A command that appears in several places gets the same action, so enabling or checking it
    // acts on them all. Text and shortcut come from the item met first.
    auto found = m_actions.find(item.id);
    if (found != m_actions.end())
        return found->second;
    auto* action = new QAction(Q(item.text), this);
    if (!item.shortcut.empty())
        action->setShortcut(Shortcut(item.shortcut));
    // Copied because the lambdas live as long as the action, while the item belongs to a list that
    // is gone after the constructor's call of BuildMenus.
    const unsigned id = item.id;
    // A click flips the check mark by itself; the refresh at the end of OnCommand then sets it
    // from the real state.
    if (id == cmd::kFullPar || id == cmd::kMeasPar || id == cmd::kToolbar || id == cmd::kStatusBar)
        action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    connect(action, &QAction::hovered, this, [this, id] {
        // Remembers the item under the pointer so that F1 in the open menu can give help on it.
        SetTrackedMenuItem(id, true);
        statusBar()->showMessage(Q(LoadText(id)));
    });
    m_actions[id] = action;
    return action;
}

// Calls itself for submenus. On the top level into is null, and there only popups have an effect;
// separators, commands and the recent files need a menu around them.
void MainFrame::BuildMenus(const std::vector<MenuItem>& items, QMenu* into)
{
    for (const MenuItem& item : items) {
        switch (item.kind) {
        case MenuItem::Kind::Popup: {
            QMenu* popup = into ? into->addMenu(Q(item.text)) : menuBar()->addMenu(Q(item.text));
            // F1 pressed in an open menu goes to that menu and not to the window's shortcut, so
            // eventFilter has to catch it there.
            popup->installEventFilter(this);
            connect(popup, &QMenu::aboutToShow, this, [this] { UpdateCommandUi(); });
            connect(popup, &QMenu::aboutToHide, this, [this] { m_menuTracking = false; });
            BuildMenus(item.children, popup);
            break;
        }
        case MenuItem::Kind::Separator:
            if (into)
                into->addSeparator();
            break;
        case MenuItem::Kind::Command:
            if (into)
                into->addAction(MakeAction(item));
            break;
        case MenuItem::Kind::RecentFiles:
            if (into) {
                m_recentMenus.push_back(into);
                MenuItem placeholder = item;
                // This disabled entry marks where the file names go, and it is what the user sees
                // while there are none.
                QAction* action = MakeAction(placeholder);
                action->setEnabled(false);
                into->addAction(action);
                // Filled each time the menu opens, so files opened or saved since then are
                // included.
                connect(into, &QMenu::aboutToShow, this, [this, into] { FillRecentFiles(into); });
            }
            break;
        }
    }
}

void MainFrame::FillRecentFiles(QMenu* menu)
{
    // Relies on BuildMenus having made this action, since FillRecentFiles runs only for a menu
    // with such an entry. It keeps its place while hidden, and the new entries are inserted before
    // it.
    QAction* placeholder = m_actions[cmd::kRecentFile];
    // actions() returns a list of its own, so entries can be deleted during the loop; a deleted
    // action also leaves the menu. The property spares the menu's fixed commands.
    for (QAction* a : menu->actions())
        if (a->property("recent").toBool())
            delete a;
    const std::vector<std::string> files = m_app.RecentFiles();
    placeholder->setVisible(files.empty());
    int n = 0;
    for (const std::string& file : files) {
        if (n == kRecentCount)
            break;
        // The first file becomes "&1 " and its path, which makes the digit its access key.
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(++n).arg(Q(file)), menu);
        a->setProperty("recent", true);
        // These entries don't go through OnCommand, so they test for held input themselves. The
        // path is captured by value, since the list is gone when the user clicks.
        connect(a, &QAction::triggered, this, [this, file] {
            if (!IsInputHeld() && SaveModified())
                OpenPath(file);
        });
        menu->insertAction(placeholder, a);
    }
}

void MainFrame::BuildToolBar()
{
    m_toolBar = addToolBar(Q(LoadText(kAppTitleId)));
    m_toolBar->setObjectName("toolbar128");
    m_toolBar->setIconSize(QSize(16, 16));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Must come before the loop, which looks up the icons.
    UseIconTheme();
    for (unsigned id : LoadToolbar(kToolBarId)) {
        // In the toolbar's list, 0 stands for a separator.
        if (id == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        QAction* action = Action(id);
        // A toolbar command that no menu contains has no action and is left out.
        if (!action)
            continue;
        // The icon belongs to the shared action, so the command's menu entry has it too.
        for (const ToolIcon& icon : kToolIcons)
            if (icon.id == id)
                action->setIcon(ThemeIcon(icon));
        // The tool tip is the command's text (Qt's default: without "&" and "...").
        m_toolBar->addAction(action);
        // A command the theme has no picture for shows its text.
        if (action->icon().isNull())
            if (auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(action)))
                button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
}

void MainFrame::BuildStatusBar()
{
    // After the message pane: the mode, then caps, num and scroll lock.
    m_modePane = TextPane(this, kModePaneId);
    statusBar()->addPermanentWidget(m_modePane);
    new LockPanes(statusBar());
}

// Uses find because operator[] would put a null action for an unknown id into the map, and
// UpdateCommandUi walks that map.
QAction* MainFrame::Action(unsigned id) const
{
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void MainFrame::UpdateCommandUi()
{
    for (auto& [id, action] : m_actions) {
        // FillRecentFiles looks after this entry, which stays disabled.
        if (id == cmd::kRecentFile)
            continue;
        // Only the document's commands are switched on and off here; others keep the state they
        // have.
        if (KorvalQDoc::IsDocCommand(id))
            action->setEnabled(m_doc.IsCommandEnabled(id));
        if (id == cmd::kFullPar || id == cmd::kMeasPar)
            action->setChecked(m_app.IsChecked(id));
    }
    // isVisibleTo tells whether the bar would show together with the window. isVisible would be
    // false as long as the window itself is hidden, and the check mark would be wrong.
    if (QAction* a = Action(cmd::kToolbar))
        a->setChecked(m_toolBar->isVisibleTo(this));
    if (QAction* a = Action(cmd::kStatusBar))
        a->setChecked(statusBar()->isVisibleTo(this));
    m_modePane->setText(Q(LoadText(m_app.IsFullParameterisation() ? kFullParId : kMeasParId)));
}

void MainFrame::DocumentChanged()
{
    setWindowTitle(Q(m_doc.GetTitle() + " - " + m_app.Title()));
    UpdateCommandUi();
}

void MainFrame::SetTrackedMenuItem(unsigned id, bool tracking)
{
    m_trackedId = id;
    m_menuTracking = tracking;
}

std::optional<unsigned long> MainFrame::OnHelpRequest(unsigned long context)
{
    // Without a context and a tracked item, kMenuId (129) leads to the topic 0x20064.
    const auto shown = HelpContextFor({context, m_menuTracking, m_trackedId, kMenuId});
    if (shown)
        ui::WinHelp(*shown);
    return shown;
}

bool MainFrame::eventFilter(QObject* watched, QEvent* e)
{
    // The cast limits this to menus; F1 elsewhere arrives through the help action's shortcut.
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1 &&
        qobject_cast<QMenu*>(watched)) {
        OnHelpRequest();
        return true;
    }
    return QMainWindow::eventFilter(watched, e);
}

// True means that the caller may go on: nothing was modified, the save succeeded, or the user gave
// up the changes. After a cancel or a failed save the caller must leave the document alone.
bool MainFrame::SaveModified()
{
    if (!m_doc.IsModified())
        return true;
    switch (ui::MessageBox(FormatText(kAskToSaveId, m_doc.GetTitle()), ui::MB_YESNOCANCEL | ui::MB_ICONQUESTION)) {
    case ui::IDYES: return DoSave(false);
    case ui::IDNO: return true;
    default: return false;
    }
}

bool MainFrame::DoSave(bool askForPath)
{
    std::string path = m_doc.GetPathName();
    // A document that was never saved has no path, so plain saving asks for one as well.
    if (askForPath || path.empty()) {
        const QString chosen =
            QFileDialog::getSaveFileName(this, Q(LoadText(kSaveAsTitleId)), Q(path), DocumentFilters().join(";;"));
        if (chosen.isEmpty())
            return false;
        path = chosen.toStdString();
        // "plant" becomes "plant.kqd" and "plant.txt" becomes "plant.txt.kqd". The path of a
        // document saved earlier is used as it is.
        if (!path.ends_with(".kqd"))
            path += ".kqd";
    }
    return m_doc.OnSaveDocument(path);
}

void MainFrame::OpenFile()
{
    // Asked before the file dialog, so a cancel here ends the command at once.
    if (!SaveModified())
        return;
    const QString chosen =
        QFileDialog::getOpenFileName(this, Q(LoadText(kOpenTitleId)), QString(), DocumentFilters().join(";;"));
    if (!chosen.isEmpty())
        OpenPath(chosen.toStdString());
}

QStringList MainFrame::DocumentFilters() const
{
    KorQDevCollection* devices = m_app.Collection();
    // Without a collection the filters are made from an empty string.
    return ui::NameFilters(devices ? devices->GetFileFilter() : std::string());
}

void MainFrame::OpenPath(const std::string& path)
{
    m_doc.OnOpenDocument(path);
    DocumentChanged();
}

void MainFrame::PrintDocument(bool withDialog)
{
    if (withDialog) {
        // The dialogs work on the printer the frame keeps, so what is chosen in one print or page
        // setup also holds for later direct printing and for the preview.
        QPrintDialog dialog(m_printer.get(), this);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    // Created only after the dialog has closed; it lasts until this function ends.
    ui::WaitCursor wait;
    m_view->Print(*m_printer);
}

void MainFrame::PrintPreview()
{
    QPrintPreviewDialog preview(m_printer.get(), this);
    if (auto* widget = preview.findChild<QPrintPreviewWidget*>())
        widget->setViewMode(QPrintPreviewWidget::SinglePageView);
    // The preview asks for its pages through this signal, so screen and paper are drawn by the
    // same function.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* printer) { m_view->Print(*printer); });
    preview.exec();
}

bool MainFrame::IsInputHeld() const
{
    // Disabled: a window of its own (the settings' frame, a progress
    // window) takes the user's input.
    return m_doc.IsDeviceHeld() || !isEnabled();
}

// The three groups are tried in a fixed order, so an id that the document knows never reaches the
// application or the switch.
void MainFrame::OnCommand(unsigned id)
{
    if (IsInputHeld())
        return; // the windows that hold the device take the user's input meanwhile
    if (KorvalQDoc::IsDocCommand(id)) {
        // The document tests again whether its device is held, because it can also be called
        // without the frame.
        m_doc.OnCommand(id);
    } else if (m_app.OnCommand(id)) {
        // the application's own
    } else {
        switch (id) {
        case cmd::kNew:
            // A cancelled question leaves the document as it is; the refresh at the end still runs
            // and does no harm.
            if (SaveModified())
                m_doc.OnNewDocument();
            break;
        case cmd::kOpen: OpenFile(); break;
        case cmd::kSave: DoSave(false); break;
        case cmd::kSaveAs: DoSave(true); break;
        case cmd::kPrintSetup: {
            QPageSetupDialog setup(m_printer.get(), this);
            setup.exec();
            break;
        }
        case cmd::kPrint: PrintDocument(true); break;
        case cmd::kPrintDirect: PrintDocument(false); break;
        case cmd::kPrintPreview: PrintPreview(); break;
        case cmd::kExit:
            // The hidden window's close would end nothing, and nobody may
            // see a question.
            if (m_app.IsAutomation())
                m_app.EndAutomation();
            else
                close();
            break;
        // As in UpdateCommandUi, isVisibleTo gives the bar's own state, so switching works while
        // the window is hidden.
        case cmd::kToolbar: m_toolBar->setVisible(!m_toolBar->isVisibleTo(this)); break;
        case cmd::kStatusBar: statusBar()->setVisible(!statusBar()->isVisibleTo(this)); break;
        case cmd::kHelpTopics:
        case cmd::kDefaultHelp: ui::WinHelp(0, ui::HELP_FINDER); break;
        case cmd::kHelp: OnHelpRequest(); break;
        case cmd::kContextHelp: QWhatsThis::enterWhatsThisMode(); break;
        default: break;
        }
    }
    DocumentChanged();
}

// kFrameCommands must keep step with the switch in OnCommand and the application's commands: an id
// missing there still works from the menu, but ReceiveCommand answers Unknown.
bool MainFrame::HandlesCommand(unsigned id)
{
    return KorvalQDoc::IsDocCommand(id) || std::ranges::find(kFrameCommands, id) != std::end(kFrameCommands);
}

CommandResult MainFrame::ReceiveCommand(unsigned id)
{
    if (!HandlesCommand(id))
        return CommandResult::Unknown;
    // Tested here because OnCommand would drop a held command without telling the caller. An open
    // modal dialog refuses too, so that no command starts behind it.
    if (IsInputHeld() || QApplication::activeModalWidget() ||
        (KorvalQDoc::IsDocCommand(id) && !m_doc.IsCommandEnabled(id)))
        return CommandResult::Refused;
    OnCommand(id);
    // Says that the command was handed on and came back, not that it succeeded; a dialog the user
    // cancelled also ends here.
    return CommandResult::Done;
}

void MainFrame::closeEvent(QCloseEvent* e)
{
    // The window manager closes a disabled window too. The settings' frame
    // keeps the user's edits and the device until its own OK or Abbruch.
    if (IsInputHeld()) {
        e->ignore();
        QApplication::beep();
        return;
    }
    // Ignoring the event keeps the window open after a cancel or a failed save.
    if (SaveModified())
        e->accept();
    else
        e->ignore();
}

} // namespace korqpar
