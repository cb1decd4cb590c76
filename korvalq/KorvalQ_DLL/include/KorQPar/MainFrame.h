#pragma once
// The main frame: menus (resource 129), toolbar (128), the status bar with
// the mode pane (33010) and the lock keys' panes (objects "pane59137",
// "pane59138", "pane59139"), F1 help; it routes every command to the
// document, the view or the application.
#include "KorQPar/DocCommands.h"
#include "KorQPar/MenuResource.h"

#include <QMainWindow>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QMenu;
class QPrinter;
class QToolBar;

namespace korqpar {

class KorvalQApp;
class KorvalQDoc;
class KorvalQView;

class MainFrame : public QMainWindow {
public:
    MainFrame(KorvalQApp& app, KorvalQDoc& doc);
    ~MainFrame() override;

    // Runs a command as its menu item, toolbar button or accelerator does
    // (also 32813 and 32814, which have none); refused while the input is
    // held.
    void OnCommand(unsigned id);
    // Runs a command the window receives from outside (automation), under
    // the rules its menu item follows: refused while it is disabled, the
    // input is held or a modal window is up.
    CommandResult ReceiveCommand(unsigned id);
    // A device command runs, or a window of the program's own holds the
    // device or the input (the settings' frame, a progress window): the
    // window takes no command and does not close.
    bool IsInputHeld() const;
    // Whether OnCommand carries `id` out (the document's, the application's
    // and the frame's own commands).
    static bool HandlesCommand(unsigned id);
    // The menu item or button of a command; null when there is none.
    QAction* Action(unsigned id) const;
    // Enables and checks every command as the document and mode say.
    void UpdateCommandUi();
    QLabel* ModePane() const { return m_modePane; }
    KorvalQView* View() const { return m_view; }
    QToolBar* ToolBar() const { return m_toolBar; }

    // F1: the help for the highlighted menu item or the frame; returns the
    // context shown, nullopt when the request was handled without help.
    std::optional<unsigned long> OnHelpRequest(unsigned long context = 0);
    // The menu item highlighted last (0: none), and whether one is now.
    void SetTrackedMenuItem(unsigned id, bool tracking);

    // The file dialogs' filters: the device collection's, in the program's
    // language.
    QStringList DocumentFilters() const;

    // Asks to save a modified document; false when the user cancelled.
    bool SaveModified();
    bool DoSave(bool askForPath);

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildMenus(const std::vector<MenuItem>& items, QMenu* into);
    QAction* MakeAction(const MenuItem& item);
    void BuildToolBar();
    void BuildStatusBar();
    void FillRecentFiles(QMenu* menu);
    void DocumentChanged();
    void OpenFile();
    void OpenPath(const std::string& path);
    void PrintDocument(bool withDialog);
    void PrintPreview();

    KorvalQApp& m_app;
    KorvalQDoc& m_doc;
    KorvalQView* m_view = nullptr;
    QToolBar* m_toolBar = nullptr;
    QLabel* m_modePane = nullptr;
    std::map<unsigned, QAction*> m_actions;
    std::vector<QMenu*> m_recentMenus;
    std::unique_ptr<QPrinter> m_printer;
    unsigned m_trackedId = 0;
    bool m_menuTracking = false;
};

} // namespace korqpar
