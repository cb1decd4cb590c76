#pragma once
// The application: start-up in the user's language, the device collection
// and connection manager, the document with its frame (for automation the
// frame stays hidden and the document is on the session bus), the
// parameterisation mode, the print font and the recent files; exit.
#include "platform/ui/DrawContext.h"

#include "Util/ErrText.h"

#include <memory>
#include <string>
#include <vector>

class KorDevice;
class KorQDevCollection;
class CKorQDevConnectionmanager;

namespace korqpar {

class AutomationServer;
class KorvalQDoc;
class MainFrame;

struct StartOptions {
    std::string programPath; // the language library and help file sit beside it
    std::string file;        // a device file to open; empty: a new document
    bool automation = false; // serve "/Document" on the session bus, no window
    bool showWindow = true;
    // The process ends after the exit: the communication library is released.
    bool releaseCommAtExit = true;
};

class KorvalQApp {
public:
    KorvalQApp();
    ~KorvalQApp();
    KorvalQApp(const KorvalQApp&) = delete;
    KorvalQApp& operator=(const KorvalQApp&) = delete;

    // The one running application; null outside its lifetime.
    static KorvalQApp* Instance();

    // False ends the program (ExitInstance still runs).
    bool InitInstance(const StartOptions& options);
    int ExitInstance();

    const std::string& LanguageCode() const { return m_language; }
    // The program's file, as the start was given it.
    const std::string& ProgramPath() const { return m_programPath; }
    bool HasLanguageLibrary() const;
    const std::string& HelpFile() const { return m_helpFile; }
    const std::string& Title() const { return m_title; }

    bool IsFullParameterisation() const { return m_fullPar; }
    void SetFullParameterisation(bool full) { m_fullPar = full; }
    // 32809 and 32808: the flag, and the active document's device follows.
    void OnFullParameterisation();
    void OnMeasurementParameterisation();

    KorQDevCollection* Collection() const { return m_collection.get(); }
    KorvalQDoc* Document() const { return m_document.get(); }
    MainFrame* Frame() const { return m_frame.get(); }
    AutomationServer* Automation() const { return m_automation.get(); }
    // Started for automation: the program lives as long as its client
    // needs it, not as long as a window is open.
    bool IsAutomation() const { return m_automation != nullptr; }
    // Automation's end: the client's Exit, or the bus gone. Asks nothing:
    // a settings window still open closes as by Abbruch, a modified
    // document is not saved, a stopped transfer stays stopped; the message
    // loop ends with status 0.
    void EndAutomation();

    // Height and face from the profile (40, "Arial"), weight 400.
    const ui::LogFont& GetPrintFont();

    // The recent files, newest first (at most 4).
    std::vector<std::string> RecentFiles() const;
    void AddRecentFile(const std::string& path);

    // The application's commands: about, language, the two modes; false
    // for others.
    bool OnCommand(unsigned id);
    // Check marks of 32809 and 32808.
    bool IsChecked(unsigned id) const;

private:
    void ReadProfile();
    void StartLanguage(const std::string& programPath);
    // The file of the options, else a new document; false when the file
    // does not open (its message has been shown).
    bool ProcessShellCommand(const StartOptions& options);
    // The document's device changes its connection's kind; a change marks
    // the document.
    void ChangeConnectionKind(void (KorDevice::*change)());

    std::string m_language = "GR";
    std::string m_programPath;
    std::string m_helpFile;
    std::string m_title = "KORVAL Q PAR";
    bool m_fullPar = true;
    ui::LogFont m_fontDesc;
    bool m_fontMade = false;
    std::unique_ptr<CKorQDevConnectionmanager> m_linkManager;
    std::unique_ptr<KorQDevCollection> m_collection;
    std::unique_ptr<KorvalQDoc> m_document;
    std::unique_ptr<MainFrame> m_frame;
    std::unique_ptr<AutomationServer> m_automation;
    bool m_uiInstalled = false;
    bool m_releaseComm = true;
    bool m_quitOnLastWindowClosed = true; // Qt's, given back at exit
};

} // namespace korqpar
