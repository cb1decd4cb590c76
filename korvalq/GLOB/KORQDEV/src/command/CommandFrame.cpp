/*
 * Sends the logon and logoff requests and frames other commands with them. RunFramed opens, logs
 * on, runs the given steps on the device's connection and logs off, while Dispatch leads a command
 * number to its method. A result of 0 means success; a failed open or logon ends the sequence
 * before the steps run.
 */
#include "command/CommandFrame.h"

#include "KorQDev/connection/KorQDevConnection.h"
#include "KorQDev/device/KorDevice.h"

#include "Comm/CommRes.h"
#include "Util/Log.h"

#include <memory>

namespace kordev {

namespace {
constexpr uint32_t kLogonTimeoutMs = 2000;
constexpr size_t kPasswordLength = 8;

// Sends `request`; the answer into `record`.
uint32_t Send(CKorQDevConnection& conn, const std::string& request, CommResTp& record)
{
    CGlbMem data;
    if (!data.AddTail(static_cast<unsigned long>(request.size()), request.data()))
        return 0x101;
    return conn.SendCommand(data, record, kLogonTimeoutMs);
}
} // namespace

std::string LogonRequest(const std::string& password)
{
    // Shorter passwords are filled with blanks and longer ones cut, so the part after L00008 has
    // eight characters: "abc" gives L00008abc and five blanks.
    std::string padded = password;
    padded.resize(std::max(padded.size(), kPasswordLength), ' ');
    return "L00008" + padded.substr(0, kPasswordLength);
}

// For log lines: as long as the real request, with eight stars in place of the password.
std::string MaskedLogonRequest() { return "L00008" + std::string(kPasswordLength, '*'); }

uint32_t OpenAndLogon(CCommCmdInterface& cmd, bool flag)
{
    if (uint32_t result = cmd.Open(flag))
        return result;
    return cmd.Logon(flag);
}

uint32_t RunFramed(CCommCmdInterface& cmd, bool flag, const std::function<uint32_t(CKorQDevConnection&)>& steps)
{
    if (uint32_t result = OpenAndLogon(cmd, flag))
        return result;
    CKorQDevConnection* conn = cmd.GetDevice()->GetConnection(flag);
    // A missing connection counts as a failed step, and the logoff still runs. The logoff's own
    // result is dropped, so the caller sees that of the steps.
    const uint32_t result = conn ? steps(*conn) : kNotSupported;
    cmd.Logoff(flag);
    return result;
}

} // namespace kordev

using namespace kordev;

uint32_t CCommCmdInterface::Logon(bool flag)
{
    CKorQDevConnection* conn = m_pDevice->GetConnection(flag);
    if (!conn)
        return kNotSupported;
    CommResTp record;
    if (uint32_t result = Send(*conn, LogonRequest(m_pDevice->GetPassword()), record)) {
        LogMsgLn("CCommCmdInterface::Logon - %s failed (0x%X).", MaskedLogonRequest().c_str(), result);
        return result;
    }
    const CGlbMem& answer = record.m_Data;
    // Only this exact answer counts; a longer, shorter or empty one is a refusal. The size is
    // passed because the data need not end with a zero.
    if (std::string(reinterpret_cast<const char*>(answer.GetPtr()), answer.GetSize()) != "a00000") {
        LogMsgLn("CCommCmdInterface::Logon - %s refused (0x%X).", MaskedLogonRequest().c_str(), kLogonRefused);
        return kLogonRefused;
    }
    return 0;
}

uint32_t CCommCmdInterface::Logoff(bool flag)
{
    CKorQDevConnection* conn = m_pDevice->GetConnection(flag);
    if (!conn)
        return kNotSupported;
    CommResTp record;
    return Send(*conn, "L10000", record);
}

uint32_t CCommCmdInterface::GetStatus(KorQStatus** status)
{
    std::unique_ptr<KorQStatus> read;
    const uint32_t result =
        RunFramed(*this, true, [&read](CKorQDevConnection& conn) { return conn.ReadStatus(read); });
    // Ownership passes to the caller, who gets null when the frame failed before ReadStatus ran.
    // Without a status pointer, read frees the object at the end.
    if (status)
        *status = read.release();
    return result;
}

// With this Open, OpenAndLogon ends in kNotSupported before a logon is sent.
uint32_t CCommCmdInterface::Open(bool) { return kNotSupported; }
uint32_t CCommCmdInterface::Close(bool) { return kNotSupported; }

uint32_t CCommCmdInterface::Dispatch(CommCmdTp command, bool flag, CGlbMem* buffer)
{
    switch (command) {
    case CmdOpen: return Open(flag);
    case CmdClose: return Close(flag);
    case CmdSendParameters: return SendParameters(flag, buffer);
    case CmdLoadParameters: return LoadParameters(flag, buffer);
    case CmdSendTime: return SendTime(flag, buffer);
    case CmdStartRecording: return StartRecording(flag);
    case CmdStartRecordingAt: return StartRecordingAt(flag, buffer);
    case CmdRecordInterval: return RecordInterval(flag, buffer);
    case CmdStopRecording: return StopRecording(flag);
    case CmdStopRecordingAndClear: return StopRecordingAndClear(flag);
    case CmdShowMeasuredValues: return ShowMeasuredValues(flag);
    case CmdCalibrate: return Calibrate(flag);
    case CmdSetProfibusAddress: return SetProfibusAddress(flag);
    case CmdReadIdentification: return ReadIdentification(flag, buffer);
    // SendFirmware gets no buffer, even when the caller passed one.
    case CmdSendFirmware: return SendFirmware(flag, nullptr);
    case CmdSendConnectionSettings: return SendConnectionSettings(flag);
    case CmdLoadConnectionSettings: return LoadConnectionSettings(flag);
    case CmdLogon: return Logon(flag);
    case CmdLogoff: return Logoff(flag);
    case CmdShowDeviceStatus: return ShowDeviceStatus(flag, buffer);
    case CmdRestartDevice: return RestartDevice(flag);
    case CmdReadStatus: return ReadStatus(buffer);
    default: return kNotSupported;
    }
}
