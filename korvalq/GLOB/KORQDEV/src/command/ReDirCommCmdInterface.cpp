/*
 * Carries out the device commands over a redirected link: each becomes a job block that goes
 * through the redirector connection, and the answer is boiled down to one result code. RunSWDevJob
 * puts the header before the payload, SendBlock opens the link on demand and strips the reply
 * header, and Judge weighs the job's result against the one inside the answer. Some commands run
 * between Logon and Logoff by way of WithLogon; others, Logon and Logoff among them, send an open
 * job first through PairedJob. Commands that change the device object do so only after a good
 * answer.
 */
#include "KorQDev/command/ReDirCommCmdInterface.h"

#include "command/CommandFrame.h"
#include "command/MemFile.h"
#include "command/TimeText.h"

#include "KorQDev/KorQDev.h"
#include "KorQDev/command/StatusDialogs.h"
#include "KorQDev/operate/RedirSources.h"
#include "KorQDev/config/ReDirConnectionCfg.h"
#include "KorQDev/device/KorDevice.h"

#include "Comm/CommRes.h"
#include "Comm/Port.h"
#include "Comm/RPCPacket.h"
#include "Comm/RedirConnection.h"
#include "Tamro32/Log.h"
#include "Tamro32/cfg/MessageSeam.h"

#include <cstring>

using namespace kordev;

namespace {

constexpr uint32_t kNoAnswer = 0x40006;
constexpr uint32_t kNoStatus = 0xFFFFFFFF;
constexpr unsigned kTakeOverQuestion = 18942;
constexpr uint32_t kJobOpen = 1, kJobClose = 2;

bool In(CommCmdTp command, CommCmdTp first, CommCmdTp last) { return command >= first && command <= last; }

std::string Bytes(const CGlbMem& buffer)
{
    return {reinterpret_cast<const char*>(buffer.GetPtr()), buffer.GetSize()};
}

void SetBytes(CGlbMem& buffer, const std::string& bytes)
{
    // Emptied first, because AddTail adds behind what is already there.
    buffer.Recycle();
    buffer.AddTail(static_cast<unsigned long>(bytes.size()), bytes.data());
}

// The time text `key` at 0 (and `stopKey` behind it) of `data`, its
// numbers read and formatted anew; nullopt when the keys are not there or
// the numbers do not read as a time.
std::optional<std::string> Reformatted(const std::string& data, std::string_view key,
                                       std::string_view stopKey = {})
{
    const auto start = ParseTimeText(data, 0, key);
    if (!start)
        return std::nullopt;
    std::string text = FormatTimeText(key, *start);
    if (stopKey.empty())
        return text;
    // Position 0 belongs to the start key, so the search begins behind it. Whatever stands between
    // the start time and the stop key is dropped, as both parts are formatted anew.
    const size_t at = data.find(stopKey, 1);
    const auto stop = at == std::string::npos ? std::nullopt : ParseTimeText(data, at, stopKey);
    if (!stop)
        return std::nullopt;
    return text + FormatTimeText(stopKey, *stop);
}

// The SYSTEMTIME of 2000-01-01 00:00:00.000 (a Saturday).
void SetNoStatusTime(CGlbMem& buffer)
{
    std::string time;
    // SYSTEMTIME order is year, month, day of week, day, hour, minute, second, millisecond, so the
    // 6 is Saturday and the 1 after it the day. Eight fields of 2 bytes make 16 bytes.
    for (uint16_t field : {2000, 1, 6, 1, 0, 0, 0, 0})
        rpc::AppendU16(time, field);
    SetBytes(buffer, time);
}

} // namespace

CReDirConnectionCfg* CReDirCommCmdInterface::Cfg() const
{
    KorDevice* device = GetDevice();
    // Null also when the device has a configuration of another kind; callers answer that with
    // kNotSupported.
    return device ? dynamic_cast<CReDirConnectionCfg*>(device->GetConnectionCfg()) : nullptr;
}

bool CReDirCommCmdInterface::IsCommandSupported(CommCmdTp command)
{
    return In(command, 1, 10) || command == CmdReadIdentification || In(command, 18, 22) ||
           command == CmdInterruptServerTransfer || command == CmdResumeServerTransfer;
}

uint32_t CReDirCommCmdInterface::ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer)
{
    // The two transfer controls go out as control blocks and not as jobs, so they are handled
    // before Dispatch.
    if (command == CmdInterruptServerTransfer)
        return InterruptServerTransfer(flag);
    if (command == CmdResumeServerTransfer)
        return ResumeServerTransfer(flag);
    return IsCommandSupported(command) ? Dispatch(command, flag, buffer) : kNotSupported;
}

// Blocks and answers.

std::string CReDirCommCmdInterface::JobBlock(int deviceId, uint32_t jobId, const CGlbMem* payload)
{
    const uint32_t length = payload ? static_cast<uint32_t>(payload->GetSize()) : 0;
    std::string block;
    rpc::AppendU16(block, kMsgJob);
    rpc::AppendU16(block, 0);
    // Counts everything behind this field: device id, job id and payload length at 4 bytes each,
    // then the payload. A 5-byte payload gives 17 here and a block of 8 + 17 = 25 bytes.
    rpc::AppendU32(block, 12 + length);
    rpc::AppendU32(block, static_cast<uint32_t>(deviceId));
    rpc::AppendU32(block, jobId);
    rpc::AppendU32(block, length);
    if (payload)
        block += Bytes(*payload);
    return block;
}

std::string CReDirCommCmdInterface::ControlBlock(uint16_t kind)
{
    std::string block;
    rpc::AppendU16(block, kind);
    rpc::AppendU16(block, 0);
    // Resume carries a 2-byte body, so its block has 10 bytes; the other kind ends after its zero
    // length, at 8 bytes.
    if (kind == kMsgResume) {
        rpc::AppendU32(block, 2);
        rpc::AppendU16(block, 1);
    } else {
        rpc::AppendU32(block, 0);
    }
    return block;
}

// With answerFirst the code inside the answer wins and the job's result counts only if that code
// is 0: job 5 and answer 7 give 7, but 5 without answerFirst. An answer too short to hold its
// fields gives kNoAnswer, which under answerFirst also hides a failed job's code. Pass withData
// when the caller goes on to read from kDataAt.
uint32_t CReDirCommCmdInterface::Judge(uint32_t jobResult, const CGlbMem& answer, bool answerFirst, bool withData)
{
    if (!answerFirst && jobResult != 0)
        return jobResult;
    // Nothing is read past what arrived.
    if (answer.GetSize() < (withData ? kDataAt : kLengthAt))
        return kNoAnswer;
    if (const uint32_t result = rpc::GetU32(answer.GetPtr() + kResultAt))
        return result;
    return answerFirst ? jobResult : 0;
}

// The link and the jobs.

uint32_t CReDirCommCmdInterface::Open(bool flag)
{
    CReDirConnectionCfg* cfg = Cfg();
    CRedirConnection* conn = cfg ? cfg->GetRedirConnection() : nullptr;
    if (!conn)
        return kNotSupported;
    CPort* port = nullptr;
    conn->GetInfo(port);
    // An open port is taken as a link whose data transfer already runs, so both steps below are
    // skipped.
    if (port && port->IsOpen())
        return 0;
    if (const uint32_t rc = cfg->Open(flag))
        return rc;
    // The port alone is not enough: a newly opened link also has to start its data transfer before
    // jobs go out.
    return conn->StartDataTransfer();
}

uint32_t CReDirCommCmdInterface::Close(bool flag)
{
    // Sent first, because the job needs the data transfer that is stopped below. Its result is not
    // used, so a device that does not answer cannot keep the link from closing.
    RunSWDevJob(kJobClose, nullptr, nullptr);
    CReDirConnectionCfg* cfg = Cfg();
    CRedirConnection* conn = cfg ? cfg->GetRedirConnection() : nullptr;
    if (!conn)
        return kNotSupported;
    conn->StopDataTransfer();
    return cfg->Close(flag);
}

uint32_t CReDirCommCmdInterface::SendBlock(const std::string& block, CGlbMem* reply)
{
    // Jobs and control blocks both pass here, so no caller has to open the link itself. Open gets
    // true whatever flag the command was given.
    if (const uint32_t rc = Open(true))
        return rc;
    // Cfg and its connection cannot be null here, since Open would have returned kNotSupported.
    CRedirConnection* conn = Cfg()->GetRedirConnection();
    CommResTp record;
    const uint32_t rc = conn->DoSWDevJob(block.data(), static_cast<uint32_t>(block.size()), record, kJobTimeoutMs,
                                         nullptr, CReDirConnectionCfg::kSWDevId, 0, -1);
    // Done even when the job failed, so that Judge can prefer the code inside the answer. A reply
    // no longer than its header adds nothing, and Judge then reports kNoAnswer.
    if (reply && record.m_Data.GetSize() > kReplyHeaderSize)
        reply->AddTail(record.m_Data.GetSize() - kReplyHeaderSize, record.m_Data.GetPtr() + kReplyHeaderSize);
    return rc;
}

uint32_t CReDirCommCmdInterface::RunSWDevJob(uint32_t jobId, const CGlbMem* payload, CGlbMem* answer)
{
    CReDirConnectionCfg* cfg = Cfg();
    if (!cfg)
        return kNotSupported;
    return SendBlock(JobBlock(cfg->GetDeviceID(), jobId, payload), answer);
}

uint32_t CReDirCommCmdInterface::InterruptServerTransfer(bool)
{
    return Cfg() ? SendBlock(ControlBlock(kMsgInterrupt), nullptr) : kNotSupported;
}

uint32_t CReDirCommCmdInterface::ResumeServerTransfer(bool)
{
    return Cfg() ? SendBlock(ControlBlock(kMsgResume), nullptr) : kNotSupported;
}

// Sends the open job and, only if that works, the job itself. The answer must come in empty: after
// a failed open job it stays so, and Judge returns kNoAnswer, or the open job's own code when
// jobFirst is set.
uint32_t CReDirCommCmdInterface::PairedJob(uint32_t jobId, const CGlbMem* payload, CGlbMem& answer, bool jobFirst)
{
    uint32_t rc = RunSWDevJob(kJobOpen, nullptr, nullptr);
    if (rc == 0)
        rc = RunSWDevJob(jobId, payload, &answer);
    return Judge(rc, answer, !jobFirst);
}

// Runs the step only once the link is open and the logon accepted; otherwise the first failure is
// returned, and after a refused logon the link stays open. The step's result is what the caller
// gets, as that of Logoff is not used.
template <class Step>
uint32_t CReDirCommCmdInterface::WithLogon(bool flag, Step step)
{
    if (const uint32_t rc = Open(flag))
        return rc;
    if (const uint32_t rc = Logon(flag))
        return rc;
    const uint32_t result = step();
    Logoff(flag);
    return result;
}

uint32_t CReDirCommCmdInterface::TimeJob(uint32_t jobId, const std::string& text)
{
    CGlbMem payload;
    SetBytes(payload, text);
    CGlbMem answer;
    // Judge takes the answer by reference, so it sees what the job has filled in. The job's own
    // failure is reported before anything in the answer.
    return Judge(RunSWDevJob(jobId, &payload, &answer), answer, false);
}

// The commands.

uint32_t CReDirCommCmdInterface::Logon(bool)
{
    // Needed only for Judge, which reads the result code from it; the caller does not get it.
    CGlbMem answer;
    return PairedJob(CmdLogon, nullptr, answer);
}

uint32_t CReDirCommCmdInterface::Logoff(bool)
{
    CGlbMem answer;
    return PairedJob(CmdLogoff, nullptr, answer);
}

uint32_t CReDirCommCmdInterface::StopRecording(bool)
{
    CGlbMem answer;
    return PairedJob(CmdStopRecording, nullptr, answer);
}

uint32_t CReDirCommCmdInterface::StopRecordingAndClear(bool)
{
    CGlbMem answer;
    return PairedJob(CmdStopRecordingAndClear, nullptr, answer);
}

uint32_t CReDirCommCmdInterface::RestartDevice(bool)
{
    CGlbMem answer;
    return PairedJob(CmdRestartDevice, nullptr, answer);
}

uint32_t CReDirCommCmdInterface::StartRecording(bool flag)
{
    // Needs no open job of its own, since Logon has already sent one through PairedJob.
    return WithLogon(flag, [this] {
        CGlbMem answer;
        return Judge(RunSWDevJob(CmdStartRecording, nullptr, &answer), answer, true);
    });
}

uint32_t CReDirCommCmdInterface::StartRecordingAt(bool flag, CGlbMem* buffer)
{
    // A set flag means the user is not asked, so without a buffer there is no time to send. The
    // call ends with 0 before the link is touched.
    if (flag && !buffer)
        return 0;
    return WithLogon(flag, [this, buffer]() -> uint32_t {
        std::string data;
        if (buffer) {
            data = Bytes(*buffer);
        } else {
            // The user is asked while logged on; a cancelled dialog returns from the step only, so
            // WithLogon still logs off.
            TimeAsk* ask = GetTimeAsk();
            const auto start = ask ? ask->AskStartTime() : std::nullopt;
            if (!start)
                return kDialogCancelled;
            data = FormatTimeText(kTimeToStart, *start);
        }
        // Dialog and buffer texts pass the same check, and the newly formatted text is what gets
        // sent. One that does not parse ends in kBadTimeText without a job.
        const auto text = Reformatted(data, kTimeToStart);
        return text ? TimeJob(CmdStartRecordingAt, *text) : kBadTimeText;
    });
}

uint32_t CReDirCommCmdInterface::RecordInterval(bool flag, CGlbMem* buffer)
{
    if (flag && !buffer)
        return 0;
    return WithLogon(flag, [this, buffer]() -> uint32_t {
        std::string data;
        if (buffer) {
            data = Bytes(*buffer);
        } else {
            TimeAsk* ask = GetTimeAsk();
            // Gives both times or none, so a cancelled dialog cannot leave half an interval.
            const auto times = ask ? ask->AskStartEndTime() : std::nullopt;
            if (!times)
                return kDialogCancelled;
            data = FormatTimeText(kTimeToStartInterval, times->first) +
                   FormatTimeText(kTimeToStopInterval, times->second);
        }
        // Both keys must be there and parse: a buffer with only the start time gives kBadTimeText
        // and no recording is requested.
        const auto text = Reformatted(data, kTimeToStartInterval, kTimeToStopInterval);
        return text ? TimeJob(CmdRecordInterval, *text) : kBadTimeText;
    });
}

uint32_t CReDirCommCmdInterface::SendTime(bool flag, CGlbMem* buffer)
{
    if (flag && !buffer)
        return 0;
    return WithLogon(flag, [this, buffer]() -> uint32_t {
        std::string data;
        if (buffer) {
            data = Bytes(*buffer);
        } else {
            // The device reads the set-time text as UTC.
            const std::optional<std::string> asked = AskedSetTimeText();
            // Having no text to send counts as success here, unlike the kDialogCancelled of the
            // two start commands.
            if (!asked)
                return 0;
            data = *asked;
        }
        // Serves as the check and for the log line; a text that does not parse is stopped before
        // the job.
        const auto text = Reformatted(data, kTimeToSet);
        if (!text)
            return kBadTimeText;
        tamro::LogMsgLn("%s", text->c_str());
        // The caller's text goes as it stands.
        return TimeJob(CmdSendTime, data);
    });
}

uint32_t CReDirCommCmdInterface::SendParameters(bool, CGlbMem* buffer)
{
    KorDevice& device = *GetDevice();
    // A copy of what is sent, kept so that the same bytes can be read into the device object
    // afterwards.
    CGlbMem payload;
    if (buffer) {
        SetBytes(payload, Bytes(*buffer));
    } else {
        PrivateTempFile temp;
        device.MakeASCIIParams(temp.Path());
        const std::optional<std::string> bytes = temp.ReadAll();
        if (!bytes)
            return kTempFileUnreadable;
        SetBytes(payload, *bytes);
    }
    CGlbMem answer;
    // The last argument puts the job's result first, so a failed open job or transfer gives its
    // own code and not kNoAnswer.
    const uint32_t result = PairedJob(CmdSendParameters, &payload, answer, true);
    // Only a caller's text is new to the device object, and it is taken over only once the device
    // has accepted it.
    if (result == 0 && buffer) {
        PrivateTempFile temp;
        temp.WriteAll(Bytes(payload));
        device.ReadASCIIParams(temp.Path());
        device.DeleteChannelList();
    }
    return result;
}

uint32_t CReDirCommCmdInterface::LoadParameters(bool flag, CGlbMem* buffer)
{
    CGlbMem answer;
    uint32_t rc = RunSWDevJob(kJobOpen, nullptr, nullptr);
    if (rc == 0)
        rc = RunSWDevJob(CmdLoadParameters, nullptr, &answer);
    // Asks for the data part too, so the answer holds at least kDataAt bytes. The substr below
    // would throw on a shorter one; at exactly kDataAt bytes the file is empty.
    if (const uint32_t result = Judge(rc, answer, true, true))
        return result;
    const std::string file = Bytes(answer).substr(kDataAt);
    if (!flag) {
        const std::string question = LoadString(kTakeOverQuestion);
        // Declining returns 0 like a success, with the device object and the buffer left as they
        // were.
        if (tamro::MessageBox(question, tamro::MB_YESNO | tamro::MB_ICONQUESTION) != tamro::IDYES)
            return 0;
    }
    KorDevice& device = *GetDevice();
    PrivateTempFile temp;
    temp.WriteAll(file);
    device.ReadASCIIParams(temp.Path());
    if (buffer)
        buffer->AddTail(static_cast<unsigned long>(file.size()), file.data());
    device.DeleteChannelList();
    return 0;
}

uint32_t CReDirCommCmdInterface::ReadIdentificationText(std::string& text)
{
    // Emptied before the job, so after a failure the caller finds no old text.
    text.clear();
    CGlbMem answer;
    if (const uint32_t rc = Judge(RunSWDevJob(CmdReadIdentification, nullptr, &answer), answer, true, true))
        return rc;
    const std::string data = Bytes(answer).substr(kDataAt);
    // Ends at the first zero byte; if there is none, find gives npos and substr takes everything.
    text = data.substr(0, data.find('\0'));
    return 0;
}

uint32_t CReDirCommCmdInterface::ReadDeviceStatusInto(CGlbMem& status)
{
    CGlbMem answer;
    if (const uint32_t rc = Judge(RunSWDevJob(CmdShowDeviceStatus, nullptr, &answer), answer, true, true))
        return rc;
    const uint32_t length = rpc::GetU32(answer.GetPtr() + kLengthAt);
    // The length comes from the device and is held against what arrived: 24 announced with 20 data
    // bytes present gives kNoAnswer. The subtraction cannot wrap, because Judge has already
    // required kDataAt bytes.
    if (length > answer.GetSize() - kDataAt)
        return kNoAnswer;
    status.AddTail(length, answer.GetPtr() + kDataAt);
    return 0;
}

uint32_t kordev::RedirIdentificationSource::ReadIdentification(std::string& text)
{
    // Read into a local string because ReadIdentificationText clears its target at once; this way
    // the caller's text survives a failure.
    std::string read;
    const uint32_t rc = m_Commands.ReadIdentificationText(read);
    if (rc == 0)
        text = std::move(read);
    return rc;
}

uint32_t kordev::RedirDeviceStatusSource::ReadDeviceStatus(std::string& bytes, bool)
{
    CGlbMem status;
    const uint32_t rc = m_Commands.ReadDeviceStatusInto(status);
    // The caller's bytes are replaced only by a complete read and otherwise stay as they were.
    if (rc == 0)
        bytes.assign(reinterpret_cast<const char*>(status.GetPtr()), status.GetSize());
    return rc;
}

uint32_t CReDirCommCmdInterface::ReadIdentification(bool flag, CGlbMem* buffer)
{
    if (!flag) {
        // The dialog runs inside the logon and gets this object to work with. The step returns 0
        // even if no dialogs are registered, so a failure code here can come only from Open or
        // Logon.
        return WithLogon(flag, [this] {
            if (kordev::StatusDialogs* dialogs = kordev::GetStatusDialogs())
                dialogs->ShowIdentificationRedir(*GetDevice(), *this);
            return 0u;
        });
    }
    if (!buffer)
        return 0;
    return WithLogon(flag, [this, buffer]() -> uint32_t {
        std::string text;
        const uint32_t rc = ReadIdentificationText(text);
        // Text is added only after a good read; a failed one leaves the buffer alone and returns
        // its code.
        if (rc == 0)
            buffer->AddTail(static_cast<unsigned long>(text.size()), text.data());
        return rc;
    });
}

uint32_t CReDirCommCmdInterface::ShowDeviceStatus(bool flag, CGlbMem* buffer)
{
    if (!flag) {
        // Same pattern as ReadIdentification: the dialog is shown while logged on, and its outcome
        // does not reach the caller.
        return WithLogon(flag, [this] {
            if (kordev::StatusDialogs* dialogs = kordev::GetStatusDialogs())
                dialogs->ShowDeviceStateRedir(*GetDevice(), *this);
            return 0u;
        });
    }
    if (!buffer)
        return 0;
    // A read that fails gives its code (the buffer stays), as on a direct link.
    return WithLogon(flag, [this, buffer] { return ReadDeviceStatusInto(*buffer); });
}

uint32_t CReDirCommCmdInterface::ReadStatus(CGlbMem* buffer)
{
    if (!buffer)
        return kNoStatus;
    // Filled in before the logon, so the buffer holds this time even when Open or Logon fails.
    SetNoStatusTime(*buffer);
    // A successful logon and logoff still ends in kNoStatus; a failure of Open or Logon gives its
    // own code instead.
    return WithLogon(true, [] { return kNoStatus; });
}

uint32_t CReDirCommCmdInterface::GetStatus(KorQStatus** status)
{
    // Cleared so that a caller who looks at the pointer despite the code does not find an old one.
    if (status)
        *status = nullptr;
    return kNotSupported;
}

uint32_t CReDirCommCmdInterface::SendFirmware(bool, CGlbMem*) { return kNotSupported; }
uint32_t CReDirCommCmdInterface::ExtraCommand30(uint32_t) { return kNotSupported; }
uint32_t CReDirCommCmdInterface::ExtraCommand31(uint32_t) { return kNotSupported; }
