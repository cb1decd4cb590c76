/*
 * Starts the application, owns its parts and takes them down again. InitInstance reads the
 * profile, sets the language, installs the libraries' user interfaces, then builds the collection,
 * the document and the frame, and finally either serves the bus or opens a document for the
 * window. ExitInstance undoes this in an order that lets each part go before what it depends on.
 * The rest keeps the recent files and the parameterisation mode, whose change acts on the
 * document's device.
 */
#include "KorQPar/KorvalQApp.h"

#include "KorQPar/AboutDlg.h"
#include "KorQPar/Automation.h"
#include "KorQPar/DocCommands.h"
#include "KorQPar/KorvalQDoc.h"
#include "KorQPar/Language.h"
#include "KorQPar/LanguageDialog.h"
#include "KorQPar/MainFrame.h"
#include "KorQPar/Strings.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/config/KorQDevLinkManager.h"
#include "KorQDev/device/KorQDevCollection.h"
#include "KorQDev/ui/KorQDevUi.h"
#include "Tamro32/Tamro32.h"
#include "Tamro32/cfg/XCfgFrameDlg.h"
#include "Tamro32/cfg/XCfgManager.h"
#include "Tamro32/ui/QtMessageSeam.h"
#include "Varnis/VarnisApp.h"
#include "VarnisUi/VarnisUi.h"

#include "Comm/CommLib.h"
#include "Util/Log.h"

#include "platform/res/ResourceChain.h"
#include "platform/sys/Settings.h"
#include "platform/ui/QtLanguage.h"
#include "platform/ui/UiService.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <iostream>
#include <optional>

extern "C" const res::ResourceBlob* KorQPar_Resources();

namespace korqpar {

namespace {

KorvalQApp* g_app = nullptr;
constexpr const char* kMaker = "Valdrin";
constexpr const char* kProfileApp = "KORVAL Q PAR";
constexpr const char* kRecentSection = "Recent File List";
constexpr int kRecentCount = 4;

} // namespace

KorvalQApp::KorvalQApp()
{
    g_app = this;
}

KorvalQApp::~KorvalQApp()
{
    // Does no harm after an earlier explicit call: what is already released is skipped. It also
    // cleans up after an InitInstance that returned false halfway.
    ExitInstance();
    if (g_app == this)
        g_app = nullptr;
}

KorvalQApp* KorvalQApp::Instance()
{
    return g_app;
}

bool KorvalQApp::HasLanguageLibrary() const
{
    // The name must be the one StartLanguage gives to SetApplication.
    return res::ResourceChain::Instance().HasLanguageLibrary("KorQPar");
}

void KorvalQApp::ReadProfile()
{
    // Must come before any use of AppProfile::Current(), here and in the recent file functions.
    sys::AppProfile::SetCurrent(kMaker, kProfileApp);
    const sys::AppProfile profile = sys::AppProfile::Current();
    m_fontDesc = ui::LogFont{};
    m_fontDesc.height = static_cast<int>(profile.GetProfileInt("Settings", "FontHeight", 40));
    m_fontDesc.faceName = profile.GetProfileString("Settings", "FontName", "Arial");
    m_fontDesc.weight = 400;
}

void KorvalQApp::StartLanguage(const std::string& programPath)
{
    // A code other than two ASCII letters never forms a file name: German.
    m_language = UsableLanguageCode(ReadStoredLanguage().value_or(kDefaultLanguage));
    // The resource chain has to be set up before the first LoadText, which the title below and the
    // later messages need.
    res::ResourceChain::Instance().SetApplication("KorQPar", KorQPar_Resources(), programPath, m_language);
    // The archive's dialogs follow: German, else its English texts.
    SetVarnisLanguage(m_language == kDefaultLanguage ? "de" : "en");
    // Qt's and the error texts' language before anything can report.
    ui::SetQtLanguage(m_language);
    // A code without error texts of its own, such as "XX", leaves the error language as it was.
    if (const LanguageID language = ErrorLanguageOf(m_language); language != LANGUAGE_DEFAULT)
        SetDefaultECLanguage(language);
    if (!programPath.empty()) {
        m_helpFile = HelpFilePath(programPath, m_language);
        ui::SetHelpFile(m_helpFile);
    }
    const std::string title = LoadText(kAppTitleId);
    if (!title.empty())
        m_title = title;
    ui::SetAppTitle(m_title);
}

bool KorvalQApp::InitInstance(const StartOptions& options)
{
    m_releaseComm = options.releaseCommAtExit;
    m_programPath = options.programPath;
    ReadProfile();
    StartLanguage(options.programPath);
    InitTamro32DLL(m_language);
    InitKorQDevDLL(m_language);
    tamro_ui::InstallQtUi();
    varnisui::InstallVarnisUi();
    kordev_ui::InstallKorQDevUi();
    m_uiInstalled = true;

    m_collection = std::make_unique<KorQDevCollection>();
    m_linkManager = std::make_unique<CKorQDevLinkManager>();
    CKorQDevConnectionmanager::SetInstance(m_linkManager.get());

    m_document = std::make_unique<KorvalQDoc>(*this);
    // For automation the frame stays hidden; it takes the commands sent on the bus.
    m_frame = std::make_unique<MainFrame>(*this, *m_document);
    if (options.automation) {
        // The frame is tested at each call because ExitInstance destroys it before the server; a
        // command arriving in between is refused.
        m_automation = std::make_unique<AutomationServer>(
            [this](unsigned id) { return m_frame ? m_frame->ReceiveCommand(id) : CommandResult::Refused; },
            [this] { EndAutomation(); });
        std::string error;
        if (!m_automation->Start(&error)) {
            LogMsgLn("KorQPar: no automation: %s", error.c_str());
            std::cerr << LoadText(kAutomationFailedId) << std::endl;
            m_automation.reset();
            return false;
        }
        // The main window stays hidden: the dialogs are the only windows,
        // and the last one's close must not end the program.
        m_quitOnLastWindowClosed = QGuiApplication::quitOnLastWindowClosed();
        QGuiApplication::setQuitOnLastWindowClosed(false);
        m_document->OnNewDocument();
        return true;
    }
    // When this fails the frame has not been shown, and the parts built so far stay until
    // ExitInstance.
    if (!ProcessShellCommand(options))
        return false;
    if (options.showWindow)
        m_frame->show();
    return true;
}

bool KorvalQApp::ProcessShellCommand(const StartOptions& options)
{
    // A file that does not open has said why; the program ends.
    if (!options.file.empty())
        return m_document->OnOpenDocument(options.file);
    return m_document->OnNewDocument();
}

// Runs from inside the server's watch object, so it must not destroy the server here; that is left
// to ExitInstance. Unsaved changes are only logged, as nobody may be there to answer.
void KorvalQApp::EndAutomation()
{
    // The loops of the dialogs still open end with the program's.
    QCoreApplication::exit(0);
    if (XCfgManager* manager = m_collection ? m_collection->GetCfgManager() : nullptr)
        for (XCfgFrameDlg* frame : manager->GetOpenFrames())
            frame->OnCancel();
    if (m_document) {
        if (m_document->IsModified())
            LogMsgLn("KorQPar: the changes to %s are not saved", m_document->GetTitle().c_str());
        // The document is released later, in ExitInstance, and would otherwise ask about a stopped
        // transfer then.
        m_document->AskNothingOnRelease();
    }
}

int KorvalQApp::ExitInstance()
{
    // The server exists here only if Start succeeded, which is also the only case in which the
    // quit setting was saved and changed.
    if (m_automation)
        QGuiApplication::setQuitOnLastWindowClosed(m_quitOnLastWindowClosed);
    if (m_frame) {
        m_frame->hide();
        m_frame.reset();
    }
    // The frame refers to the document and is gone by now. The document in turn releases its
    // device, so it has to go before the collection.
    m_document.reset();
    m_automation.reset();
    m_collection.reset();
    if (m_linkManager) {
        // Takes the manager out of its global place before it is destroyed, so that no pointer to
        // a dead object remains.
        CKorQDevConnectionmanager::SetInstance(nullptr);
        m_linkManager.reset();
    }
    // Comes after the document's release, which may still put a question to the user. The flag
    // makes the removal and the release of the communication library happen once per start.
    if (m_uiInstalled) {
        kordev_ui::RemoveKorQDevUi();
        varnisui::UninstallVarnisUi();
        tamro_ui::RemoveQtUi();
        m_uiInstalled = false;
        if (m_releaseComm)
            ReleaseCommAPI();
    }
    m_fontMade = false;
    return 0;
}

const ui::LogFont& KorvalQApp::GetPrintFont()
{
    m_fontMade = true;
    return m_fontDesc;
}

// Empty slots are skipped, so with only File1 and File3 set the result has two entries without a
// gap.
std::vector<std::string> KorvalQApp::RecentFiles() const
{
    std::vector<std::string> files;
    const sys::AppProfile profile = sys::AppProfile::Current();
    for (int i = 1; i <= kRecentCount; ++i) {
        std::string file = profile.GetProfileString(kRecentSection, "File" + std::to_string(i), "");
        if (!file.empty())
            files.push_back(std::move(file));
    }
    return files;
}

void KorvalQApp::AddRecentFile(const std::string& path)
{
    std::vector<std::string> files = RecentFiles();
    if (!files.empty() && files.front() == path)
        return; // already the newest: nothing to write
    // With A, B, C, D stored, adding C gives C, A, B, D, and adding E gives E, A, B, C: the fifth
    // entry is not written. Paths are compared exactly as spelled.
    std::erase(files, path);
    files.insert(files.begin(), path);
    sys::AppProfile profile = sys::AppProfile::Current();
    // Writes all four slots, the unused ones as empty text, so that no old entry survives behind a
    // shorter list.
    for (int i = 0; i < kRecentCount; ++i)
        profile.WriteProfileString(kRecentSection, "File" + std::to_string(i + 1),
                                   i < static_cast<int>(files.size()) ? files[static_cast<size_t>(i)] : "");
}

void KorvalQApp::OnFullParameterisation()
{
    // The mode changes even when there is no device to follow it.
    m_fullPar = true;
    ChangeConnectionKind(&KorDevice::SetConnectionCfgToPar);
}

void KorvalQApp::OnMeasurementParameterisation()
{
    m_fullPar = false;
    ChangeConnectionKind(&KorDevice::SetConnectionCfgToNormal);
}

void KorvalQApp::ChangeConnectionKind(void (KorDevice::*change)())
{
    KorDevice* device = m_document ? m_document->GetDevice() : nullptr;
    if (!device)
        return;
    // Fetches the configuration anew at each call instead of keeping its pointer across the
    // change. Without a configuration both before and after, the results compare equal and the
    // document stays unmodified.
    auto kind = [device] {
        const CConnectionCfg* cfg = device->GetConnectionCfg();
        return cfg ? std::optional(cfg->GetKind()) : std::nullopt;
    };
    const auto before = kind();
    (device->*change)();
    // The file keeps the connection's kind: a changed one is to be saved.
    if (kind() != before)
        m_document->SetModifiedFlag(true);
}

bool KorvalQApp::OnCommand(unsigned id)
{
    switch (id) {
    case cmd::kAbout: {
        CAboutDlg about(ProgramVersion(), ui::GetMainWindow());
        about.DoModal();
        return true;
    }
    case cmd::kLanguage: {
        CLanguageDialog dialog(ui::GetMainWindow());
        dialog.DoModal();
        return true;
    }
    case cmd::kFullPar: OnFullParameterisation(); return true;
    case cmd::kMeasPar: OnMeasurementParameterisation(); return true;
    // False tells the caller that the command is not one of the application's.
    default: return false;
    }
}

bool KorvalQApp::IsChecked(unsigned id) const
{
    // Exactly one of the two modes is checked at a time; other ids are never checked here.
    return (id == cmd::kFullPar && m_fullPar) || (id == cmd::kMeasPar && !m_fullPar);
}

} // namespace korqpar
