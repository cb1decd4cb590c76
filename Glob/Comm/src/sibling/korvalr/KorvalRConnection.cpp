/*
 * Offers the recorder's commands as blocking calls. Each call fills a block of kBlockBytes with
 * the command, writer, kind and, from kParamsAt on, the parameters, and DoSyncJob sends it and
 * checks the block that heads the reply. Calls that need nothing beyond that block let DoSyncJob
 * release the job; the others take the reply data or file name first and then release it
 * themselves. All of them share the connection's one synchronous result, so it must be emptied
 * before the next request. DelayJobStart and JobEnded keep a minimum gap between jobs.
 */
#include "Comm/KorvalRConnection.h"

#include "Comm/CommResults.h"
#include "Comm/KorvalRProtocol.h"
#include "Comm/Port.h"
#include "Util/GlbMem.h"
#include "platform/sys/Clock.h"
#include "sibling/korvalr/KorvalRJob.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace comm;
using namespace KorvalRStuff;

namespace {

constexpr uint8_t kCmdSetPassword = 32;
constexpr uint8_t kCmdSetSysFile = 48;
// Same number as kCmdSetSysFile. The two requests differ in that this one names a writer, while
// the other uses kWriterNone and attaches a file.
constexpr uint8_t kCmdGetRoundRobin = 48;
constexpr uint8_t kCmdGetSysFile = 49;
constexpr uint8_t kCmdCheckParams = 50;
constexpr uint8_t kCmdUpdateChecked = 51;
constexpr uint8_t kCmdUpdateOS = 52;
constexpr uint8_t kCmdDelFaultFile = 53;
constexpr uint8_t kCmdGetFile17 = 17;
constexpr uint8_t kCmdDBInfo = 80;
constexpr uint8_t kCmdGetFaultFile = 81;
constexpr uint8_t kCmdDBInfoWriter10 = 83;
constexpr uint8_t kCmdLogon = 96;
constexpr uint8_t kCmdLogoff = 97;
constexpr uint8_t kCmdSetDAUMode = 98;
constexpr uint8_t kCmdTrigger = 99;
constexpr uint8_t kCmdSetTime = 100;
constexpr uint8_t kCmdGetTime = 101;
constexpr uint8_t kCmdGetStatus = 102;
constexpr uint8_t kCmdResetAlarm = 103;
constexpr uint8_t kCmdGetStatusSt2 = 104;
constexpr uint32_t kErrDeviceBase = 0xD0000;
constexpr uint32_t kErrOpenFile = 0x10A;
// This is kErrDeviceBase plus 0x332: the reply to a parameter check comes as an error block, and
// CheckParams treats this code as the regular answer.
constexpr uint32_t kCheckAnswer = 0xD0332;
constexpr uint32_t kPasswordMax = 8;
constexpr uint32_t kFileNameMax = 12;
constexpr uint32_t kParamsAt = 8;
constexpr uint32_t kLongWaitFactor = 10;
constexpr uint32_t kRoundRobinIndexMax = 3;
constexpr uint32_t kTimeWriter = 10;

uint32_t Get32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void Put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The kind sits in bits 1 to 3 of byte 2, so 0x0A gives 5.
uint8_t KindOf(const unsigned char* block) { return static_cast<uint8_t>((block[2] >> 1) & 0x07); }

bool WriterOk(M800RQST_WRITERID writer) { return writer <= kWriterMax || writer == kWriterNone; }

// A password of at most 8 characters at the parameters' start.
void PutPassword(unsigned char* block, const char* password)
{
    // Longer passwords are cut to 8 characters, and one of 8 or more gets no terminator. A shorter
    // one leaves the remaining bytes as MakeBlock set them.
    std::memcpy(block + kParamsAt, password, strnlen(password, kPasswordMax));
}

} // namespace

CKorvalRConnection::CKorvalRConnection() { SetDevTO(kDefaultDevTimeoutMs); }

CKorvalRConnection::~CKorvalRConnection() { PreDestruct(); }

uint32_t CKorvalRConnection::Init(CPort* port, CProtocol* protocol, int address, int portParam)
{
    if (!port) {
        // Init takes over the protocol even when it fails here, so the caller must not delete it
        // again.
        delete protocol;
        return kErrState;
    }
    return CSlWConnection::Init(port, protocol, address, portParam, kWindowSize, kBufSize, kBufSize);
}

CJob* CKorvalRConnection::CreateJob(bool fileIsTemporary) { return new CKorvalRJob(fileIsTemporary); }

void CKorvalRConnection::SetTimeouts(uint32_t deviceMs, uint32_t fileMs)
{
    SetDevTO(deviceMs);
    m_FileTO.store(fileMs);
}

void CKorvalRConnection::DelayJobStart()
{
    const uint32_t ended = m_LastJobEnd.load();
    if (ended == 0)
        return;
    // The unsigned difference stays right when the tick counter wraps: an end at 0xFFFFFFF0 and a
    // present 0x10 give 32 ms. The sleep blocks the calling thread for what is left of the gap.
    const uint32_t since = sys::TickCount() - ended;
    if (since < kJobSpacingMs)
        sys::SleepMs(kJobSpacingMs - since);
}

void CKorvalRConnection::JobEnded()
{
    // 0 stands for "none".
    const uint32_t now = sys::TickCount();
    // A tick count of exactly 0 is stored as 1, or DelayJobStart would take it for no earlier job
    // and skip the gap.
    m_LastJobEnd.store(now == 0 ? 1 : now);
}

uint32_t CKorvalRConnection::BuildFNStruct(const char* path, M800RQST_FILENAME& name)
{
    // Clearing first pads short names with zeros, so no old bytes reach the recorder when callers
    // copy the whole field.
    std::memset(name.name, 0, sizeof name.name);
    if (!path)
        return kErrParam;
    // The recorder's separator, and this system's.
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    const size_t n = std::strlen(base);
    // A path ending in a separator leaves an empty name and is refused, and so is a name over 12
    // characters, which is not cut. "cfg/SYS.DAT" passes as "SYS.DAT" with 7.
    if (n == 0 || n > kFileNameMax)
        return kErrParam;
    std::memcpy(name.name, base, n);
    return 0;
}

uint32_t CKorvalRConnection::DoSyncJob(const unsigned char block[24], unsigned char* reply, uint32_t timeoutMs,
                                       const char* file, bool drop)
{
    // Releases what the previous request left in the shared result; if that fails, nothing is
    // sent.
    if (uint32_t rc = RecycleSyncJob())
        return rc;
    // Opened only to learn whether the file can be read, so that a missing one is reported before
    // anything goes to the recorder.
    if (file) {
        std::FILE* f = std::fopen(file, "rb");
        if (!f)
            return kErrOpenFile;
        std::fclose(f);
    }
    CommResTp& record = GetSyncRes();
    const WndMsgTp wnd = GetCallbackWnd();
    // A timeout of 0 selects the device timeout; the two -1 arguments give no address or port
    // parameter of their own.
    uint32_t rc = DoJob(block, kBlockBytes, file, record, timeoutMs == 0 ? GetDevTO() : timeoutMs,
                        wnd.IsSet() ? &wnd : nullptr, -1, -1);
    CGlbMem& data = record.m_Data;
    // The block is copied out before the error test and before the job is released. CheckParams
    // depends on this, as it reads its answer from a reply that counts as an error.
    if (rc == 0 && reply) {
        if (data.GetSize() < kBlockBytes)
            rc = kErrReplyNotExpected;
        else
            std::memcpy(reply, data.GetPtr(), kBlockBytes);
    }
    // An error block carries its code in bytes 8 and 9, low byte first: 0x32, 0x03 gives 0xD0332.
    if (rc == 0 && data.GetSize() >= kBlockBytes && KindOf(data.GetPtr()) == kKindError)
        rc = kErrDeviceBase + (data.GetPtr()[8] | data.GetPtr()[9] << 8);
    // A failure releases the job whatever `drop` says. A caller that passes false therefore has to
    // release it only when 0 comes back.
    if (drop || rc != 0) {
        // Nobody takes a received file now.
        if (!record.m_Text.empty())
            std::remove(record.m_Text.c_str());
        RecycleSyncJob();
        return rc;
    }
    // What stays in the result is the data behind the block, which TakeSyncData hands out.
    data.DeleteHead(kBlockBytes);
    return rc;
}

std::string CKorvalRConnection::TakeSyncData()
{
    CGlbMem& data = GetSyncRes().m_Data;
    // Copied with its explicit length, since the data may contain zero bytes, and before the
    // release, which gives up the buffer.
    std::string out(reinterpret_cast<const char*>(data.GetPtr()), data.GetSize());
    RecycleSyncJob();
    return out;
}

uint32_t CKorvalRConnection::SimpleRequest(uint8_t command, uint8_t kind, const void* params, uint32_t paramBytes,
                                           uint32_t timeoutMs, const char* file)
{
    unsigned char block[kBlockBytes];
    MakeBlock(block, command, kWriterNone, kind);
    // The block has room for 16 parameter bytes; longer parameters are cut to that.
    if (params)
        std::memcpy(block + kParamsAt, params, std::min<uint32_t>(paramBytes, 16));
    return DoSyncJob(block, nullptr, timeoutMs, file, true);
}

uint32_t CKorvalRConnection::Logon(bool flag, const char* password)
{
    if (flag && !password)
        return kErrParam;
    unsigned char block[kBlockBytes];
    MakeBlock(block, kCmdLogon, kWriterNone, kKindPassword);
    if (flag)
        PutPassword(block, password);
    // The number follows the 8 password bytes directly, at block offset 16. Without the flag a
    // password passed in is ignored, and the wait is the plain device timeout instead of ten times
    // it.
    Put32(block + kParamsAt + 8, flag ? 1 : 0);
    return DoSyncJob(block, nullptr, flag ? kLongWaitFactor * GetDevTO() : GetDevTO(), nullptr, true);
}

uint32_t CKorvalRConnection::Logoff(bool flag)
{
    unsigned char v[4];
    Put32(v, flag ? 1 : 0);
    return SimpleRequest(kCmdLogoff, kKindNumbers, v, 4, 0);
}

uint32_t CKorvalRConnection::TriggerDevice() { return SimpleRequest(kCmdTrigger, kKindNone, nullptr, 0, 0); }

uint32_t CKorvalRConnection::ResetAlarm() { return SimpleRequest(kCmdResetAlarm, kKindNone, nullptr, 0, 0); }

uint32_t CKorvalRConnection::SetPassword(const char* password)
{
    if (!password)
        return kErrParam;
    unsigned char block[kBlockBytes];
    MakeBlock(block, kCmdSetPassword, kWriterNone, kKindPassword);
    PutPassword(block, password);
    return DoSyncJob(block, nullptr, 0, nullptr, true);
}

uint32_t CKorvalRConnection::SetDAUMode(M800DAUModeTp mode)
{
    unsigned char v[4];
    Put32(v, mode);
    return SimpleRequest(kCmdSetDAUMode, kKindNumbers, v, 4, 0);
}

uint32_t CKorvalRConnection::DelFaultWriterFile(M800RQST_WRITERID writer, const char* name)
{
    M800RQST_FILENAME fn;
    if (uint32_t rc = BuildFNStruct(name, fn))
        return rc;
    unsigned char block[kBlockBytes];
    MakeBlock(block, kCmdDelFaultFile, static_cast<uint8_t>(writer), kKindFileName);
    std::memcpy(block + kParamsAt, fn.name, sizeof fn.name);
    return DoSyncJob(block, nullptr, 0, nullptr, true);
}

uint32_t CKorvalRConnection::SetSysFile(const char* path)
{
    M800RQST_FILENAME fn;
    if (uint32_t rc = BuildFNStruct(path, fn))
        return rc;
    // The block carries only the bare file name, while the full path goes along as the attachment
    // to be sent.
    return SimpleRequest(kCmdSetSysFile, kKindFileName, fn.name, sizeof fn.name, GetFileTimeout(), path);
}

uint32_t CKorvalRConnection::GetFile(uint8_t command, M800RQST_WRITERID writer, const char* name, std::string& path)
{
    path.clear();
    // Serves just these three commands. `path` has been cleared before this test, so it stays
    // empty on each failure.
    if ((command != kCmdGetFile17 && command != kCmdGetSysFile && command != kCmdGetFaultFile) || !WriterOk(writer))
        return kErrParam;
    M800RQST_FILENAME fn;
    if (uint32_t rc = BuildFNStruct(name, fn))
        return rc;
    unsigned char block[kBlockBytes];
    MakeBlock(block, command, static_cast<uint8_t>(writer), kKindFileName);
    std::memcpy(block + kParamsAt, fn.name, sizeof fn.name);
    uint32_t rc = DoSyncJob(block, nullptr, GetFileTimeout(), nullptr, false);
    if (rc == 0) {
        // The name has to be copied before the release. The file itself is left in place, as
        // DoSyncJob removes it only when told to drop it or on an error.
        path = GetSyncRes().m_Text;
        RecycleSyncJob();
    }
    return rc;
}

uint32_t CKorvalRConnection::GetSysFile(const char* name, std::string& path)
{
    return GetFile(kCmdGetSysFile, kWriterNone, name, path);
}

uint32_t CKorvalRConnection::GetFaultWriterFile(M800RQST_WRITERID writer, const char* name, std::string& path)
{
    return GetFile(kCmdGetFaultFile, writer, name, path);
}

uint32_t CKorvalRConnection::GetRoundRobinWriterFile(M800RQST_WRITERID writer, uint32_t index, M800TimeTp from,
                                                     M800TimeTp to, std::string& path)
{
    path.clear();
    // Unlike GetFile this has no case for kWriterNone: a round-robin file belongs to a definite
    // writer.
    if (writer > kWriterMax || index > kRoundRobinIndexMax)
        return kErrParam;
    from.milliseconds = 0;
    to.milliseconds = 0;
    unsigned char block[kBlockBytes];
    MakeBlock(block, kCmdGetRoundRobin, static_cast<uint8_t>(writer), kKindFileName);
    // Parameter layout: start seconds at block offset 8, end seconds at 12, index at 16 and the
    // letter at 20, which is T for writer 10 and R for the others.
    Put32(block + kParamsAt, from.seconds);
    Put32(block + kParamsAt + 4, to.seconds);
    Put32(block + kParamsAt + 8, index);
    block[kParamsAt + 12] = writer == kTimeWriter ? 'T' : 'R';
    uint32_t rc = DoSyncJob(block, nullptr, GetFileTimeout(), nullptr, false);
    if (rc == 0) {
        path = GetSyncRes().m_Text;
        RecycleSyncJob();
    }
    return rc;
}

uint32_t CKorvalRConnection::CheckParams(const char* path, M800CheckResultTp& result)
{
    M800RQST_FILENAME fn;
    if (uint32_t rc = BuildFNStruct(path, fn))
        return rc;
    unsigned char block[kBlockBytes];
    MakeBlock(block, kCmdCheckParams, kWriterNone, kKindFileName);
    std::memcpy(block + kParamsAt, fn.name, sizeof fn.name);
    unsigned char reply[kBlockBytes];
    const uint32_t rc = DoSyncJob(block, reply, 0, nullptr, true);
    // Any other code is passed back and leaves `result` as it was.
    if (rc != kCheckAnswer)
        return rc;
    const int32_t answered = static_cast<int32_t>(Get32(reply + 12));
    result.result = answered;
    // With 1 in reply byte 11 the number at offset 16 does not count as a detail. A result of 0
    // with a detail left over is turned into -32767: answer 0, byte 11 at 0 and 7 at offset 16
    // give result -32767, detail 7 and detail4 0.
    result.detail = reply[11] == 1 ? 0 : static_cast<int32_t>(Get32(reply + 16));
    if (result.result == 0 && result.detail != 0)
        result.result = -32767;
    // For answer 4 the number at offset 16 is kept here regardless of byte 11.
    result.detail4 = answered == 4 ? static_cast<int32_t>(Get32(reply + 16)) : 0;
    return 0;
}

uint32_t CKorvalRConnection::UpdateRequest(uint8_t command, uint32_t timeoutMs, uint32_t& value)
{
    unsigned char block[kBlockBytes];
    MakeBlock(block, command, kWriterNone, kKindNone);
    unsigned char reply[kBlockBytes];
    uint32_t rc = DoSyncJob(block, reply, timeoutMs, nullptr, true);
    if (rc == 0) {
        // A reply without an error can still belong to another command, so its first byte must
        // match before `value` is written.
        if (reply[0] != kReplyUpdate)
            return kErrReplyNotExpected;
        value = Get32(reply + kParamsAt);
    }
    return rc;
}

uint32_t CKorvalRConnection::UpdateCheckedParams(uint32_t& value)
{
    return UpdateRequest(kCmdUpdateChecked, GetFileTimeout(), value);
}

uint32_t CKorvalRConnection::UpdateOperatingSystem(uint32_t& value)
{
    return UpdateRequest(kCmdUpdateOS, kLongWaitFactor * GetFileTimeout(), value);
}

uint32_t CKorvalRConnection::GetTime(M800TimeTp& time)
{
    unsigned char block[kBlockBytes];
    MakeBlock(block, kCmdGetTime, kWriterNone, kKindNone);
    unsigned char reply[kBlockBytes];
    uint32_t rc = DoSyncJob(block, reply, 0, nullptr, true);
    if (rc == 0) {
        if (reply[0] != kReplyTime)
            return kErrReplyNotExpected;
        // The reply supplies seconds only; the reset keeps the caller's old values out of the
        // other fields.
        time = M800TimeTp{};
        time.seconds = Get32(reply + kParamsAt);
    }
    return rc;
}

uint32_t CKorvalRConnection::SetTime(const M800TimeTp& time)
{
    unsigned char v[8];
    Put32(v, time.seconds);
    // Only a daylight value of exactly 1 is sent as 1; any other value goes out as 0.
    Put32(v + 4, time.daylight == 1 ? 1 : 0);
    return SimpleRequest(kCmdSetTime, kKindNumbers, v, 8, 0);
}

uint32_t CKorvalRConnection::StatusRequest(uint8_t command, M800StatusTypeTp type, int form, std::string& out)
{
    out.clear();
    unsigned char block[kBlockBytes];
    MakeBlock(block, command, kWriterNone, kKindNumbers);
    Put32(block + kParamsAt, type);
    unsigned char reply[kBlockBytes];
    uint32_t rc = DoSyncJob(block, reply, GetDevTO(), nullptr, false);
    if (rc != 0)
        return rc;
    // Taken before the reply type is checked, so the job is released on the mismatch path too.
    // `reply` is a separate copy and stays valid.
    const std::string data = TakeSyncData();
    if (reply[0] != kReplyStatus)
        return kErrReplyNotExpected;
    return ConvertStatus(reply, data, form, out);
}

uint32_t CKorvalRConnection::GetStatus(M800StatusTypeTp type, std::string& out)
{
    return StatusRequest(kCmdGetStatus, type, 0, out);
}

uint32_t CKorvalRConnection::GetStatusSt2(M800StatusTypeTp type, std::string& out, bool shortForm)
{
    // The short form uses the same command as GetStatus and differs only in the form number given
    // to ConvertStatus: 1 here, 0 there, and 2 for the St2 command.
    return StatusRequest(shortForm ? kCmdGetStatus : kCmdGetStatusSt2, type, shortForm ? 1 : 2, out);
}

uint32_t CKorvalRConnection::GetDBInfo(M800RQST_WRITERID writer, uint32_t index, std::string& out)
{
    out.clear();
    if (writer > kWriterMax || index > kRoundRobinIndexMax)
        return kErrParam;
    const bool timeWriter = writer == kTimeWriter;
    // Writer 10 is asked for by its own command, and its block carries kWriterNone in place of the
    // number.
    const uint8_t writerByte = timeWriter ? kWriterNone : static_cast<uint8_t>(writer);
    unsigned char block[kBlockBytes];
    MakeBlock(block, timeWriter ? kCmdDBInfoWriter10 : kCmdDBInfo, writerByte, kKindNumbers);
    Put32(block + kParamsAt, index);
    Put32(block + kParamsAt + 4, 1);
    // Writers 7 to 9 get ten times the file timeout.
    const bool listWriter = writer >= 7 && writer <= 9;
    unsigned char reply[kBlockBytes];
    uint32_t rc = DoSyncJob(block, reply, listWriter ? kLongWaitFactor * GetFileTimeout() : GetFileTimeout(),
                            nullptr, false);
    if (rc != 0)
        return rc;
    const std::string data = TakeSyncData();
    // The low five bits of reply byte 1 must repeat the writer byte that was sent, which for
    // writer 10 is kWriterNone. ConvertDBInfo still receives the caller's number.
    if (reply[0] != kReplyDBInfo || (reply[1] & 0x1F) != writerByte)
        return kErrReplyNotExpected;
    return ConvertDBInfo(reply, data, writer, out);
}
