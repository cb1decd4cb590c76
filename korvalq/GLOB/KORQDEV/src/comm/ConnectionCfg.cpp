/*
 * Holds the base of the connection settings, the settings for no connection, and the automatic
 * transfer that reads a device and sets its clock. TransferData picks the course by kind; over a
 * link it opens, logs on, fetches, sets the clock, logs off and closes, in that order, and leaves
 * messages about it in the archive. CancelDataTransfer can come in meanwhile: m_bCancel stops
 * steps not yet begun, and m_bTransferRunning tells whether the connection or the port job has to
 * be stopped.
 */
#include "KorQDev/comm/ConnectionCfg.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/comm/CommCmdInterface.h"
#include "KorQDev/comm/KorQDevConnection.h"
#include "KorQDev/config/ConnectionPage.h"
#include "KorQDev/device/KorDevice.h"
#include "KorQDev/operate/PcTime.h"
#include "common/KorPrint.h"

#include "Comm/CommResults.h"
#include "Tamro32/ini/IniValues.h"
#include "Tamro32/status/StatusWnd.h"
#include "Util/ErrText.h"
#include "Util/GlbMem.h"
#include "Varnis/VarnisC.h"
#include "platform/sys/Encoding.h"

namespace kordev {

const char* ConnectionClassName(ConnectionKind kind)
{
    // These names are also values of the ini key Connection, written by Export and matched by the
    // connection manager, so after a change here a file with the old name reads as no connection.
    switch (kind) {
    case ConnectionKind::Serial: return "CSerialConnectionCfg";
    case ConnectionKind::FixedSerial: return "CFixedSerialConnectionCfg";
    case ConnectionKind::Modem: return "CModemConnectionCfg";
    case ConnectionKind::Profibus: return "CPBConnectionCfg";
    case ConnectionKind::Redirector: return "CReDirConnectionCfg";
    case ConnectionKind::None: break;
    }
    return "CNoConnectionCfg";
}

} // namespace kordev

CConnectionCfg::CConnectionCfg() = default;

CConnectionCfg::~CConnectionCfg() = default;

std::string CConnectionCfg::GetKindName()
{
    return kordev::ConnectionClassName(GetKind());
}

kordev::ConnectionPage* CConnectionCfg::CreateCfgDialog(tamro::PageControls&)
{
    return m_pCfgDlg.get();
}

void CConnectionCfg::DeleteCfgDialog()
{
    m_pCfgDlg.reset();
}

kordev::ConnectionPage* CConnectionCfg::KeepCfgDialog(std::unique_ptr<kordev::ConnectionPage> page,
                                                     tamro::PageControls& frame)
{
    // Kept only once Create has succeeded; on failure the page is destroyed with the parameter and
    // the earlier m_pCfgDlg stays. The returned pointer is borrowed and ends with DeleteCfgDialog.
    if (!page->Create(frame))
        return nullptr;
    m_pCfgDlg = std::move(page);
    return m_pCfgDlg.get();
}

kordev::ConnectionPage* CNoConnectionCfg::CreateCfgDialog(tamro::PageControls& frame)
{
    if (auto* page = GetCfgDialog())
        return page;
    return KeepCfgDialog(std::make_unique<kordev::CNoConnectionDlg>(), frame);
}

int CNoConnectionCfg::Export(const std::string& path)
{
    return tamro::ExportValue(path.c_str(), "KorPCConnection", "Connection", kordev::ConnectionClassName(GetKind()));
}

namespace {
constexpr unsigned kNoConnectionKindId = 18951, kPrintTitleId = 18980, kPrintKindId = 18985, kNoneId = 19006;
constexpr size_t kLineLimit = 512;
} // namespace

std::string CNoConnectionCfg::GetKindName()
{
    return kordev::LoadString(kNoConnectionKindId);
}

CNoConnectionCfg::CNoConnectionCfg() = default;

CNoConnectionCfg::~CNoConnectionCfg() = default;

// Lets the smart pointer end the connection through Destroy instead of delete.
void CNoConnectionCfg::Destroyer::operator()(CKorQDevConnection* connection) const { connection->Destroy(); }

CKorQDevConnection* CNoConnectionCfg::GetConnection(bool)
{
    // Made on first use; later calls return the same object until RemoveConnection, after which a
    // new one is made.
    if (!m_pConnection)
        m_pConnection.reset(new CKorQDevConnection);
    return m_pConnection.get();
}

void CNoConnectionCfg::RemoveConnection() { m_pConnection.reset(); }

std::string CNoConnectionCfg::GetDescription()
{
    return kordev::FormatText("%s / %d", kLineLimit, kordev::LoadString(kNoConnectionKindId).c_str(), GetAddress());
}

void CNoConnectionCfg::GetPrintLines(LinePrinter* printer)
{
    kordev::PrintLine(printer, kordev::LoadString(kPrintTitleId));
    kordev::PrintLine(printer, kordev::FormatText(kordev::LoadString(kPrintKindId), kLineLimit,
                                                  kordev::LoadString(kNoneId).c_str()));
}

// ---- the automatic data transfer

namespace {

constexpr unsigned kTransferStartId = 18996;
constexpr CommCmdTp kCmdSendTime = 5, kCmdLogon = 18, kCmdLogoff = 19;
// Channel types of the transfer's messages: texts, setting the clock,
// reading out the device data.
constexpr uint16_t kMessagesChannel = 0x8000, kClockChannel = 0x8001, kFetchChannel = 0x8002;

SChannelID MessageChannel(uint16_t type)
{
    SChannelID id;
    id.m_wType = type;
    id.m_bPhase = 0;
    id.m_bValueType = 1;
    return id;
}

void WriteByteMessage(void* archive, const GUID& measuringPoint, uint16_t channel, uint8_t value,
                      const CPQUTCTimeStamp& time)
{
    SBinary_BYTE message;
    message.SetTimeStamp(time);
    message.SetValue(value);
    const SChannelID id = MessageChannel(channel);
    // Queued for the archive's working thread; its result is not looked at.
    IVRDBWAddMessageBinaryByte(static_cast<VRDBInstance>(archive), &measuringPoint, &id, &message);
}

void WriteError(void* archive, const GUID& measuringPoint, uint32_t code)
{
    CConnectionCfg::WriteTextMessage(archive, measuringPoint, GetErrText(code).c_str());
}

// Commands 18 and 19 through the device's command interface.
uint32_t RunInterfaceCommand(KorDevice* device, CommCmdTp command)
{
    CCommCmdInterface* commands = device ? device->GetCommCmdInterface() : nullptr;
    return commands ? commands->ExecuteCommand(command, true, nullptr) : kordev::kNotSupported;
}

} // namespace

void CConnectionCfg::WriteTextMessage(void* archive, const GUID& measuringPoint, const char* text)
{
    if (!text || !*text)
        return;
    // Archive texts are 8-bit.
    const SBinary_Text message(CPQUTCTimeStamp::GetCurrentUTCTime(), sys::FromUtf8(text, sys::Codepage::Windows1252));
    const SChannelID id = MessageChannel(kMessagesChannel);
    IVRDBWAddMessageBinaryText(static_cast<VRDBInstance>(archive), &measuringPoint, &id, &message);
}

uint32_t CConnectionCfg::TransferData(void* archive, const GUID& measuringPoint, bool transfer, bool sync)
{
    // None and Redirector return 0 without doing anything. Profibus reads the values at once,
    // without a logon, archive messages or a look at transfer and sync; the other kinds go through
    // TransferOverLink.
    switch (GetKind()) {
    case kordev::ConnectionKind::None:
    case kordev::ConnectionKind::Redirector:
        return 0;
    case kordev::ConnectionKind::Profibus: {
        StatusWnd::Instance()->Append(
            kordev::FormatText(kordev::LoadString(kTransferStartId), kLineLimit, GetDescription().c_str()));
        CKorQDevConnection* connection = GetConnection(true);
        return connection ? connection->ReadMeasuredValues() : kordev::kErrNoConnection;
    }
    default:
        return TransferOverLink(archive, measuringPoint, transfer, sync);
    }
}

// m_bCancel is looked at before the fetch and before the clock, so a cancel between the steps
// skips what is left but still logs off, closes and returns 0. A failing logoff or close at the
// end is recorded and does not change the result.
uint32_t CConnectionCfg::TransferOverLink(void* archive, const GUID& measuringPoint, bool transfer, bool sync)
{
    StatusWnd::Instance()->Append(
        kordev::FormatText(kordev::LoadString(kTransferStartId), kLineLimit, GetDescription().c_str()));
    if (const uint32_t rc = Open(true)) {
        WriteError(archive, measuringPoint, rc);
        return rc;
    }
    if (const uint32_t rc = RunInterfaceCommand(m_pDevice, kCmdLogon)) {
        WriteError(archive, measuringPoint, rc);
        // Without a logon there is nothing to log off, so only the link is closed; the logon error
        // stays the result even if closing fails too.
        if (const uint32_t closed = Close(true))
            WriteError(archive, measuringPoint, closed);
        return rc;
    }
    // FetchValues and SetClock log off and close by themselves when they fail, so a plain return
    // is enough; going on to the end would run command 19 on a closed link.
    if (transfer && !m_bCancel)
        if (const uint32_t rc = FetchValues(archive, measuringPoint))
            return rc;
    if (sync && !m_bCancel)
        if (const uint32_t rc = SetClock(archive, measuringPoint))
            return rc;
    if (const uint32_t rc = RunInterfaceCommand(m_pDevice, kCmdLogoff))
        WriteError(archive, measuringPoint, rc);
    if (const uint32_t rc = Close(true))
        WriteError(archive, measuringPoint, rc);
    return 0;
}

uint32_t CConnectionCfg::Fetch(CKorQDevConnection& connection)
{
    // The fetch starts: an older signal is forgotten. A cancel since the
    // transfer began is in the flag (read after the reset); one from now on
    // finds the fetch running and reaches the event, which the receive
    // keeps.
    connection.GetCancelEvent().Reset();
    if (m_bCancel)
        return comm::kErrCancelled;
    // The two calls have to stay paired, with no return between them, or the cancel would still be
    // kept after the read.
    connection.KeepCancel(true);
    const uint32_t rc = connection.ReadMeasuredValues();
    connection.KeepCancel(false);
    return rc;
}

uint32_t CConnectionCfg::FetchValues(void* archive, const GUID& measuringPoint)
{
    WriteByteMessage(archive, measuringPoint, kFetchChannel, 1, CPQUTCTimeStamp::GetCurrentUTCTime());
    // Set before Fetch resets the event and reads m_bCancel. CancelDataTransfer goes the other way
    // round, m_bCancel first and then m_bTransferRunning, so a cancel is noticed in at least one
    // of the two places.
    m_bTransferRunning = true;
    CKorQDevConnection* connection = GetConnection(true);
    const uint32_t rc = connection ? Fetch(*connection) : kordev::kErrNoConnection;
    m_bTransferRunning = false;
    if (rc != 0) {
        WriteError(archive, measuringPoint, rc);
        LogoffAndClose(archive, measuringPoint, true);
    }
    // Written after a failure too, so the 1 from the start of the fetch is followed by its 0.
    WriteByteMessage(archive, measuringPoint, kFetchChannel, 0, CPQUTCTimeStamp::GetCurrentUTCTime());
    return rc;
}

uint32_t CConnectionCfg::SetClock(void* archive, const GUID& measuringPoint)
{
    m_bTransferRunning = true;
    // One stamp serves both the text sent and the archive message, so the archive holds the time
    // the clock was set to and not the moment of writing.
    const CPQUTCTimeStamp time = kordev::FirstStampOfNextSecond();
    const std::string text = kordev::SetTimeText(time);
    CGlbMem buffer;
    buffer.AddTail(text.data(), text.size()); // without a terminating zero
    const uint32_t rc = m_pDevice ? m_pDevice->ExecuteCommand(kCmdSendTime, true, &buffer) : kordev::kNotSupported;
    m_bTransferRunning = false;
    if (rc != 0) {
        LogoffAndClose(archive, measuringPoint, false);
        return rc;
    }
    WriteByteMessage(archive, measuringPoint, kClockChannel, 0, time);
    return 0;
}

void CConnectionCfg::LogoffAndClose(void* archive, const GUID& measuringPoint, bool record)
{
    // The logoff needs the open link, so Close comes second; it runs even if the logoff failed,
    // and neither error reaches the caller.
    const uint32_t loggedOff = RunInterfaceCommand(m_pDevice, kCmdLogoff);
    if (record && loggedOff)
        WriteError(archive, measuringPoint, loggedOff);
    const uint32_t closed = Close(true);
    if (record && closed)
        WriteError(archive, measuringPoint, closed);
}

void CConnectionCfg::CancelDataTransfer()
{
    m_bCancel = true;
    // Outside the fetch and the clock command, such as while opening or logging on, it is the port
    // job that is cancelled.
    if (m_bTransferRunning)
        SignalConnectionCancel();
    else
        CancelPortJob();
}
