/*
 * Holds the open device document, with its path, its modified flag and the id of its device in the
 * application's collection, and runs the user's commands on that device. New and open release the
 * old device and create a fresh one, into which open then imports the file; saving exports the
 * device to the file. Device commands go from OnCommand to RunDeviceCommand, which executes them,
 * updates the flags and shows the result. The device is looked up by id instead of being kept as a
 * pointer between calls.
 */
#include "KorQPar/KorvalQDoc.h"

#include "KorQPar/CommandBusy.h"
#include "KorQPar/DocCommands.h"
#include "KorQPar/KorvalQApp.h"
#include "KorQPar/Strings.h"

#include "KorQDev/device/KorQDevCollection.h"

#include "platform/ui/UiService.h"

#include "Util/ErrText.h"
#include "Util/Log.h"

#include "platform/sys/LockFile.h"
#include "platform/sys/Profile.h"

#include <filesystem>

namespace korqpar {

namespace {

// Every device file names the kind of its PC connection; a file without it
// (random bytes, another program's file) is not imported.
bool IsForeignFile(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false; // the missing file has a message of its own
    return !sys::ReadProfileValue("KorPCConnection", "Connection", path);
}

// Marks the document's device as in use by a command for its lifetime.
class CommandRunning {
public:
    // Clearing the flag in the destructor frees the device even when the command throws. Two of
    // these must not nest on one flag, as the end of the inner one would clear it for both.
    explicit CommandRunning(bool& flag) : m_flag(flag) { m_flag = true; }
    ~CommandRunning() { m_flag = false; }
    CommandRunning(const CommandRunning&) = delete;
    CommandRunning& operator=(const CommandRunning&) = delete;

private:
    bool& m_flag;
};

} // namespace

KorvalQDoc::KorvalQDoc(KorvalQApp& app) : m_app(app)
{
    // The configuration frame is modeless: its OK marks the document.
    if (XCfgManager* manager = CfgManager())
        manager->SetFrameClosedHandler([this](XCfgData* root, bool accepted) {
            // The handler hears of frames by their data, so root is compared with this document's
            // device first. A cancelled frame or another device's data marks nothing.
            KorDevice* device = GetDevice();
            if (accepted && device && root == device->GetCfgData())
                SetModifiedFlag(true);
        });
}

KorvalQDoc::~KorvalQDoc()
{
    // The handler has captured this document, so it goes first; no frame that closes later can
    // then call into a destroyed object.
    if (XCfgManager* manager = CfgManager())
        manager->SetFrameClosedHandler(nullptr);
    ReleaseDevice();
    // The empty path makes SetPath remove the lock file beside the last document.
    SetPath({});
}

XCfgManager* KorvalQDoc::CfgManager() const
{
    KorQDevCollection* collection = m_app.Collection();
    return collection ? collection->GetCfgManager() : nullptr;
}

void KorvalQDoc::SetPath(const std::string& path)
{
    // Saving leaves the settings writers' lock file beside the document:
    // it goes when the document leaves the file.
    if (!m_path.empty() && m_path != path)
        sys::LockFile::RemoveUnheld(m_path);
    // Assigned last, because the old path is needed to find its lock file. Saving to the same path
    // leaves the lock file alone.
    m_path = path;
}

// Null when no device was created (id 0), when the collection is gone or when the device is of
// another class, so callers must test the result.
KorDevice* KorvalQDoc::GetDevice() const
{
    KorQDevCollection* collection = m_app.Collection();
    if (!collection || m_deviceId == 0)
        return nullptr;
    return dynamic_cast<KorDevice*>(collection->GetDevice(m_deviceId));
}

void KorvalQDoc::SetModifiedFlag(bool modified)
{
    m_modified = modified;
    Changed();
}

std::string KorvalQDoc::GetTitle() const
{
    if (m_path.empty())
        return LoadText(kUntitledId);
    return std::filesystem::path(m_path).filename().string();
}

void KorvalQDoc::Changed() const
{
    if (m_changed)
        m_changed();
}

// The order is fixed: a stopped transfer can be resumed only while the device exists, the device
// must drop its link to this document before it is destroyed, and the id is cleared at the end. A
// second call finds the id 0 and does nothing.
void KorvalQDoc::ReleaseDevice()
{
    if (m_deviceId == 0)
        return;
    if (m_transferStopped && m_askOnRelease &&
        ui::MessageBox(LoadText(33014), ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES)
        RunDeviceCommand(cmd::kResumeTransfer, 1001);
    if (KorDevice* device = GetDevice())
        device->SetDocument(nullptr);
    if (KorQDevCollection* collection = m_app.Collection())
        collection->DestroyDevice(m_deviceId);
    m_deviceId = 0;
}

bool KorvalQDoc::IsConfiguring() const
{
    XCfgManager* manager = CfgManager();
    return manager && !manager->GetOpenFrames().empty();
}

bool KorvalQDoc::OnNewDocument()
{
    if (IsDeviceHeld()) {
        LogMsgLn("KorQPar: no new document while the device is in use");
        return false;
    }
    ReleaseDevice();
    KorQDevCollection* collection = m_app.Collection();
    if (!collection)
        return false;
    // A document can exist without a device: GetDevice then returns null, and IsCommandEnabled
    // refuses its commands.
    m_deviceId = collection->CreateDevice("", 0);
    if (KorDevice* device = GetDevice())
        device->SetDocument(this);
    SetPath({});
    // Set directly, not through SetModifiedFlag, so that the handler runs once, when the path and
    // the flag both have their new values.
    m_modified = false;
    Changed();
    return true;
}

bool KorvalQDoc::OnOpenDocument(const std::string& path)
{
    // Must come before the call of OnNewDocument, which would refuse for the same reason and leave
    // the held device in place for the import.
    if (IsDeviceHeld()) {
        LogMsgLn("KorQPar: %s not opened while the device is in use", path.c_str());
        return false;
    }
    // Tested before the old document is released, so a foreign file leaves it untouched. A missing
    // file gets past this test, and after its message a new untitled document remains.
    if (IsForeignFile(path)) {
        ui::MessageBox(FormatText(kNotDeviceFileId, path), ui::MB_OK | ui::MB_ICONWARNING);
        return false;
    }
    OnNewDocument();
    KorDevice* device = GetDevice();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        ui::MessageBox(FormatText(61729, path), ui::MB_OK | ui::MB_ICONINFORMATION);
        return false;
    }
    if (device) {
        try {
            device->Import(path);
        } catch (const std::exception& e) {
            LogMsgLn("KorQPar: import of %s failed: %s", path.c_str(), e.what());
        }
        // The mode follows the imported connection: a fixed one or none switches to full
        // parameterisation, others switch it off.
        m_app.SetFullParameterisation(device->IsFixedConnection() || device->IsNoConnection());
    }
    SetPath(path);
    sys::LockFile::RemoveUnheld(path); // one left by a process that died
    m_modified = false;
    m_app.AddRecentFile(path);
    Changed();
    return true;
}

bool KorvalQDoc::OnSaveDocument(const std::string& path)
{
    KorDevice* device = GetDevice();
    // 0 means failure, so the starting value also covers the case without a device.
    int result = 0;
    if (device) {
        try {
            result = device->Export(path);
        } catch (const std::exception& e) {
            LogMsgLn("KorQPar: export to %s failed: %s", path.c_str(), e.what());
            result = 0;
        }
    }
    if (!result) {
        ui::MessageBox(FormatText(kSaveFailedId, path), ui::MB_OK | ui::MB_ICONERROR);
        return false;
    }
    // Path and flag change only after a successful export; a failed one leaves the document
    // modified under its old path.
    SetPath(path);
    m_modified = false;
    m_app.AddRecentFile(path);
    Changed();
    return true;
}

// The three configure commands are not in the table, because they call functions of their own
// instead of ExecuteCommand.
bool KorvalQDoc::IsDocCommand(unsigned id)
{
    return FindDocCommand(id) || id == cmd::kConfigure || id == cmd::kConfigureDevConnection ||
           id == cmd::kConfigureConnection;
}

bool KorvalQDoc::IsCommandEnabled(unsigned id) const
{
    KorDevice* device = GetDevice();
    if (!device)
        return false;
    const DocCommand* c = FindDocCommand(id);
    // Of the ids outside the table, the configure commands need nothing but a device; others are
    // refused.
    if (!c)
        return IsDocCommand(id);
    const bool full = m_app.IsFullParameterisation();
    // Need::Measurement is the opposite of Need::Full: 32802 is available only while full
    // parameterisation is off.
    switch (c->need) {
    case Need::Any: break;
    case Need::Full:
        if (!full)
            return false;
        break;
    case Need::Measurement:
        if (full)
            return false;
        break;
    case Need::ModemMeasurement:
        if (full || !device->IsModemConnection())
            return false;
        break;
    case Need::Redirector:
        if (!device->IsRedirConnection())
            return false;
        break;
    }
    // The conditions above can only refuse; the device has the last word.
    return device->CanExecuteCommand(c->command);
}

void KorvalQDoc::OnCommand(unsigned id)
{
    KorDevice* device = GetDevice();
    // A command that arrives while the device is held is dropped, not queued.
    if (!device || IsDeviceHeld())
        return;
    switch (id) {
    case cmd::kConfigure:
        // Marked when the frame closes by OK (see the constructor).
        device->Configure(LoadText(32976), 1);
        return;
    case cmd::kConfigureDevConnection:
        if (device->ConfigureDeviceConnection() == ui::IDOK)
            SetModifiedFlag(true);
        return;
    case cmd::kConfigureConnection:
        if (device->ConfigureConnection(m_app.IsFullParameterisation() ? 1 : 0, 0))
            SetModifiedFlag(true);
        Changed();
        return;
    default: break;
    }
    if (const DocCommand* c = FindDocCommand(id))
        RunDeviceCommand(id, c->command);
}

void KorvalQDoc::RunDeviceCommand(unsigned id, int command)
{
    KorDevice* device = GetDevice();
    if (!device)
        return;
    uint32_t code;
    {
        // This block ends before the message box opens, so the main window's cursor and input are
        // back by then. Being destroyed in reverse order, busy ends before the running flag is
        // cleared.
        CommandRunning running(m_commandRunning);
        CommandBusy busy(ui::GetMainWindow());
        code = device->ExecuteCommand(command, false, nullptr);
    }
    // The flag for a stopped transfer is kept for ReleaseDevice, which offers to resume it before
    // the device goes.
    if (id == cmd::kReceiveSettings)
        SetModifiedFlag(true);
    else if (id == cmd::kStopTransfer)
        m_transferStopped = true;
    else if (id == cmd::kResumeTransfer)
        m_transferStopped = false;
    // Takes the device's command number, not the menu id that the tests above use.
    const ResultMessage message = ResultMessageFor(command, code);
    switch (message.kind) {
    case ResultMessage::Kind::None: break;
    case ResultMessage::Kind::String:
        ui::MessageBox(LoadText(message.stringId), message.information ? ui::MB_ICONINFORMATION : ui::MB_OK);
        break;
    case ResultMessage::Kind::ErrorText:
        ui::MessageBox(GetErrText(code, LANGUAGE_DEFAULT), ui::MB_OK);
        break;
    }
}

} // namespace korqpar
