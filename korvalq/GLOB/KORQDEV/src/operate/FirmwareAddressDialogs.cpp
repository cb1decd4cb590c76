/*
 * Sends a firmware file or a new bus address to a device on behalf of two dialogs. The firmware
 * path reads the chosen file, strips it piece by piece in memory and hands the result to the
 * connection's file transfer. The address path checks the typed number, then runs open, logon,
 * send and logoff on the device and stores the address in the connection settings once the device
 * has taken it. A replaceable hook, guarded by a mutex, lets other code supply the address dialog
 * that RunAddressDialog starts.
 */
#include "KorQDev/operate/FirmwareAddressDialogs.h"

#include "command/MemFile.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/config/ConnectionFrameDlg.h"
#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/connection/KorvalFile.h"
#include "KorQDev/device/KorDevice.h"

#include "Tamro32/dlg/DataExchange.h"
#include "Util/Log.h"
#include "platform/sys/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kordev {

namespace {

constexpr size_t kReadPiece = 4096;

void Help(tamro::PageControls& controls, int templateId)
{
    controls.Help(HelpFileName(), tamro::HELP_CONTEXT, kHelpContextBase + static_cast<unsigned long>(templateId));
}

void Inform(tamro::PageControls& controls, unsigned textId)
{
    controls.MessageBox(LoadString(textId), "", tamro::MB_OK | tamro::MB_ICONINFORMATION);
}

// Logs the reason and returns the nullopt that ReadFirmwareFile passes on, so its exits stay one
// line each.
std::optional<std::string> Refused(const std::string& path, const char* why)
{
    LogMsgLn("CSendFirmwareDlg - firmware file %s not sent: %s", path.c_str(), why);
    return std::nullopt;
}

// Guards g_addressDialog, which may be set and run from different threads.
std::mutex g_hookLock;
AddressDialogHook g_addressDialog;

} // namespace

// Returns the stripped contents, or nullopt for a file that cannot be opened or read, is not a
// regular file, is too long or leaves nothing after stripping. The reason goes to the log; the
// dialog shows one common failure text.
std::optional<std::string> ReadFirmwareFile(const std::string& path)
{
    // Non-blocking, so that a FIFO in place of the file cannot hold the open.
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0)
        return Refused(path, "cannot be opened");
    struct stat st{};
    // The test is made on the open descriptor and not on the path, so it applies to the very file
    // that is read below. Directories, FIFOs and devices are refused.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Refused(path, "no regular file");
    std::string prepared;
    char piece[kReadPiece];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), piece, sizeof piece);
        // A signal may interrupt the read before any byte arrived; that is no error, so the same
        // read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Refused(path, "read failed");
        if (n == 0)
            break;
        StripFirmware(std::string_view(piece, static_cast<size_t>(n)), prepared);
        // The limit applies to the stripped length, not to the size on disk. Testing after each
        // piece ends the reading of an oversized file early.
        if (prepared.size() > kMaxFileLength)
            return Refused(path, "longer than 9999999 bytes");
    }
    if (prepared.empty())
        return Refused(path, "nothing to send");
    return prepared;
}

// Pads the address to three digits: 7 gives "P00003007" and 126 gives "P00003126". The callers'
// range check keeps it at that width.
std::string AddressObject(int address)
{
    char text[16];
    std::snprintf(text, sizeof text, "P00003%03d", address);
    return text;
}

// Returns 0 when the device took the address, otherwise the result of the first step that failed.
// A device without the open or logon command counts as not supported.
uint32_t SendDeviceAddress(KorDevice& device, int address)
{
    CCommCmdInterface* cmd = device.GetCommCmdInterface();
    if (!cmd || !cmd->IsCommandSupported(CmdOpen))
        return kNotSupported;
    if (uint32_t result = cmd->ExecuteCommand(CmdOpen, false, nullptr))
        return result;
    if (!cmd->IsCommandSupported(CmdLogon))
        return kNotSupported;
    if (uint32_t result = cmd->ExecuteCommand(CmdLogon, false, nullptr))
        return result;
    // This stands if the device has no connection even after the logon.
    uint32_t result = kNotSupported;
    if (CKorQDevConnection* conn = device.GetConnection(false)) {
        const std::string object = AddressObject(address);
        CGlbMem data;
        CommResTp record;
        // 0x101 reports that the buffer could not take the object; nothing is sent then.
        result = data.AddTail(static_cast<unsigned long>(object.size()), object.data())
                     ? conn->SendCommand(data, record, kAddressTimeoutMs)
                     : 0x101;
    }
    // From a successful logon on, every path comes through here, whatever the send gave. The
    // result of the logoff is dropped so that the caller gets that of the send.
    cmd->ExecuteCommand(CmdLogoff, false, nullptr);
    return result;
}

// ---- SendFirmwareDlgModel

SendFirmwareDlgModel::SendFirmwareDlgModel(tamro::PageControls& controls, KorDevice* device)
    : m_Controls(controls), m_pDevice(device)
{
    EnsureStarted(); // the messages are ours
}

// The button follows m_FileName and not the edit control, so m_FileName must be set before this is
// called.
void SendFirmwareDlgModel::EnableSend()
{
    m_Controls.Enable(kSendFirmwareButton, !m_FileName.empty());
}

void SendFirmwareDlgModel::OnInitDialog()
{
    m_Controls.Enable(kSendFirmwareButton, false);
}

void SendFirmwareDlgModel::OnFileChosen(const std::string& path)
{
    m_FileName = path;
    EnableSend();
    m_Controls.SetText(kFirmwareNameEdit, m_FileName);
}

void SendFirmwareDlgModel::OnKillFocusName()
{
    // Picks up a name typed by hand; OnFileChosen covers the one from the file selection.
    m_FileName = m_Controls.GetText(kFirmwareNameEdit);
    EnableSend();
}

// nullopt means that no name was set and nothing happened. Otherwise the user gets a message, and
// a file that was refused or a missing connection ends as kNotSupported.
std::optional<uint32_t> SendFirmwareDlgModel::OnSendFirmware()
{
    if (m_FileName.empty())
        return std::nullopt;
    uint32_t result = kNotSupported;
    const std::optional<std::string> image = ReadFirmwareFile(m_FileName);
    CKorQDevConnection* conn = m_pDevice && image ? m_pDevice->GetConnection(false) : nullptr;
    if (conn) {
        CMemFile source(*image);
        source.SeekToEnd();
        // The progress factory is optional; without it SendFile gets a null pointer.
        std::unique_ptr<TransferProgress> progress = m_Progress ? m_Progress() : nullptr;
        result = conn->SendFile(KorQFileFirmware, source, 0, 0, progress.get());
    }
    Inform(m_Controls, result == 0 ? kFirmwareSentText : kFirmwareFailedText);
    return result;
}

void SendFirmwareDlgModel::OnHelp()
{
    Help(m_Controls, kFirmwareTemplate);
}

// ---- ProfiBusAdrDlgModel

ProfiBusAdrDlgModel::ProfiBusAdrDlgModel(tamro::PageControls& controls, KorDevice* device)
    : m_Controls(controls), m_pDevice(device)
{
    EnsureStarted();
}

void ProfiBusAdrDlgModel::OnInitDialog()
{
    // Without a device or its settings the dialog shows the value that m_nAddress already has.
    if (CConnectionCfg* cfg = m_pDevice ? m_pDevice->GetConnectionCfg() : nullptr)
        m_nAddress = cfg->GetAddress();
    m_Controls.SetText(kAddressEdit, std::to_string(m_nAddress));
}

// Reads into a local copy, so a text that is no number or is out of range leaves m_nAddress
// unchanged. Both limits are allowed values.
bool ProfiBusAdrDlgModel::TakeAddress()
{
    tamro::DataExchange dx(m_Controls, true);
    int address = m_nAddress;
    dx.Text(kAddressEdit, address);
    if (dx.Failed())
        return false;
    if (address < kMinDeviceAddress || address > kMaxDeviceAddress) {
        dx.Fail("Bitte geben Sie eine ganze Zahl zwischen " + std::to_string(kMinDeviceAddress) + " und " +
                std::to_string(kMaxDeviceAddress) + " ein.");
        return false;
    }
    m_nAddress = address;
    return true;
}

std::optional<uint32_t> ProfiBusAdrDlgModel::OnSendAddress()
{
    if (!TakeAddress())
        return std::nullopt;
    const uint32_t result = m_pDevice ? SendDeviceAddress(*m_pDevice, m_nAddress) : kNotSupported;
    if (result != 0) {
        Inform(m_Controls, kAddressFailedText);
        return result;
    }
    Inform(m_Controls, kAddressSentText);
    // The pointer needs no test here: without a device the result was kNotSupported and the method
    // has already returned. The settings change only after success, so they keep matching the
    // device.
    if (CConnectionCfg* cfg = m_pDevice->GetConnectionCfg())
        cfg->SetAddress(m_nAddress);
    return result;
}

// Checks and keeps the number but sends nothing; sending is up to OnSendAddress.
bool ProfiBusAdrDlgModel::OnOK()
{
    return TakeAddress();
}

void ProfiBusAdrDlgModel::OnHelp()
{
    Help(m_Controls, kAddressTemplate);
}

// ---- the dialog of command 13

void SetAddressDialogHook(AddressDialogHook hook)
{
    std::lock_guard lock(g_hookLock);
    g_addressDialog = std::move(hook);
}

void RunAddressDialog(KorDevice& device)
{
    // The hook is copied under the lock and called after its release. A dialog can stay open for
    // long, and a hook that called SetAddressDialogHook would otherwise block on the mutex its own
    // thread holds.
    AddressDialogHook hook;
    {
        std::lock_guard lock(g_hookLock);
        hook = g_addressDialog;
    }
    // Without a hook the call does nothing.
    if (hook)
        hook(device);
}

} // namespace kordev
