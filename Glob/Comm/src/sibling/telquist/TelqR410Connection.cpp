/*
 * Carries out the requests to an R410 device. A request method checks its arguments, builds the
 * data text and calls Run, which makes the telegram, waits for one synchronous job and gives the
 * reply to a parser. Transfers of several telegrams go through MultiTelegram, which calls Run with
 * rising numbers until the parser reports the last one. An empty m_Password marks a device that is
 * not 12-bit and decides both the request header and which requests are offered. m_CS guards the
 * password, the callback and the busy and cancel flags.
 */
#include "Comm/TelqR410Connection.h"

#include "Comm/CommResults.h"
#include "Comm/Port.h"
#include "Comm/TelquistProtocol.h"
#include "Comm/TelquistResults.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "Util/StackCS.h"
#include "platform/sys/CriticalSection.h"
#include "platform/sys/SystemTime.h"
#include "sibling/telquist/OemText.h"
#include "sibling/telquist/R410FaultDecoder.h"
#include "sibling/telquist/R410Requests.h"
#include "sibling/telquist/TelquistFields.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

using namespace comm;
using namespace TelquistInternas;

namespace {

constexpr uint32_t kLastSecondMs = 980;

bool DiskValid(int disk) { return disk >= 1 && disk <= 3; }

// The first `n` UTF-8 characters of `s`.
std::string FirstChars(std::string_view s, size_t n)
{
    size_t chars = 0, k = 0;
    for (; k < s.size(); ++k) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops at
        // the first byte of character n + 1, so a character of several bytes is not cut in half.
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80 && chars++ == n)
            break;
    }
    return std::string(s.substr(0, k));
}

size_t CharCount(std::string_view s)
{
    size_t chars = 0;
    for (char c : s)
        chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return chars;
}

bool FilterTimeValid(const R410TimeTp& t)
{
    return t.year >= 1980 && t.year <= 2107 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
           t.hour <= 23 && t.minute <= 59 && t.second <= 59;
}

// 'M': D2 fault number (0 for a file), H4 telegram number, H2 DAU, '1' for
// hex transfer, D2 disk - 1 (0 for the DAU memory), 11 name characters
// (0 bytes and the DAU memory's name blank).
std::string DataFault(int fault, int telegram, int dau, bool hex, int disk, const char* name)
{
    // A non-null name means a file on disk, and then `fault` is ignored. Disk 3 is written as 2; a
    // file on disk 1 and the DAU memory both give 0 here and differ in fault number and name.
    std::string data = WriteD2(static_cast<uint32_t>(name ? 0 : fault)) + WriteH4(static_cast<uint32_t>(telegram)) +
                       WriteH2(static_cast<uint32_t>(dau)) + (hex ? '1' : '0') +
                       WriteD2(static_cast<uint32_t>(name ? disk - 1 : 0));
    // All 11 characters are read even behind a 0 byte, so name must point to 11 readable bytes.
    for (size_t k = 0; k < 11; ++k)
        data += name && name[k] != '\0' ? name[k] : ' ';
    return data;
}

void PutEntries(std::vector<R410DirEntryTp>& entries, CGlbMem& out)
{
    // An empty list adds nothing to out, which the callers have already set to size 0.
    SortDir(entries);
    if (!entries.empty())
        out.AddTail(entries.data(), static_cast<unsigned long>(entries.size() * sizeof(R410DirEntryTp)));
}

} // namespace

// Takes exactly 11 characters, 0 bytes included, so the name needs no terminator.
std::string String(const char name[11]) { return std::string(name, 11); }

CTelqR410Connection::CTelqR410Connection() = default;

CTelqR410Connection::~CTelqR410Connection() { PreDestruct(); }

void CTelqR410Connection::SetTypeAndPassword(bool twelveBit, std::string_view password)
{
    CStackCS lock(m_CS);
    if (!twelveBit) {
        m_Password.clear();
        return;
    }
    m_Password = FirstChars(password, 8);
    // Padded by characters, not bytes, to get 8 characters for the header. An empty password
    // becomes 8 blanks, which keeps the string non-empty and so still marks the device as 12-bit.
    m_Password.append(8 - CharCount(m_Password), ' ');
}

bool CTelqR410Connection::Is12BitDevice() const
{
    CStackCS lock(const_cast<sys::CriticalSection&>(m_CS));
    return !m_Password.empty();
}

std::string CTelqR410Connection::GetPassword() const
{
    CStackCS lock(const_cast<sys::CriticalSection&>(m_CS));
    return m_Password;
}

// Performs one request and returns the first error of the checks, the job or the parser. The
// parser runs before Run returns, so the callers' lambdas may hold references to their locals and
// output arguments. `headerPassword`, when given, replaces the stored password in the header.
uint32_t CTelqR410Connection::Run(char letter, std::string_view data, bool twelveOnly, uint32_t timeoutMs,
                                  const Parser& parse, const std::string* headerPassword, uint32_t options)
{
    int address = 0, portParam = 0;
    GetInfo(address, portParam);
    // Refused here, before anything goes out to the device.
    if (twelveOnly && GetPassword().empty())
        return kErrTqNotOffered;
    CGlbMem request;
    if (uint32_t rc = MakeRequest(letter, data, headerPassword, request))
        return rc;
    if (uint32_t rc = RecycleSyncJob())
        return rc;
    CommResTp& record = GetSyncRes();
    // The low 32 bits are the option word and are set anew for each request, so no option of the
    // previous one remains; the high 32 bits are kept.
    record.m_UserValue = (record.m_UserValue & ~uint64_t{0xFFFFFFFF}) | kOptCheckField | options;
    WndMsgTp wnd;
    {
        // Copied under the lock because MultiTelegram exchanges the callback. During such a
        // transfer the copy is unset and the job gets no window.
        CStackCS lock(m_CS);
        wnd = GetCallbackWnd();
    }
    uint32_t rc = DoJob(request.GetPtr(), request.GetSize(), nullptr, record, timeoutMs,
                        wnd.IsSet() ? &wnd : nullptr);
    if (rc == 0 && parse)
        rc = parse(R410Reply(record.m_Data.GetPtr(), record.m_Data.GetSize()));
    if (rc != 0)
        LogMsgLn(1, "CTelqR410Connection - request '%c' to address %d failed (0x%X).", letter, address, rc);
    return rc;
}

uint32_t CTelqR410Connection::MakeRequest(char letter, std::string_view data, const std::string* headerPassword,
                                          CGlbMem& request)
{
    int address = 0, portParam = 0;
    GetInfo(address, portParam);
    const std::string password = GetPassword();
    std::string header;
    if (headerPassword)
        header = *headerPassword;
    else if (!password.empty() && (!Utf8ToOem(password, header) || header.size() != 8))
        return kErrParam;
    return BuildR410Request(address, header, letter, data, request);
}

namespace {

// The letters of the resynchronising requests, by kind.
constexpr char kResyncLetters[] = {'z', 'H'};
// The array is a list of characters without a closing 0, so its size is the number of letters.
constexpr int kNrResyncs = static_cast<int>(sizeof kResyncLetters);
// "00" and the address in front of a request's letter.
constexpr uint32_t kLetterAt = 4;

} // namespace

int CTelqR410Connection::ResyncKinds() { return kNrResyncs; }

bool CTelqR410Connection::ResyncRequest(int kind, CGlbMem& request)
{
    // Emptied first, so an unknown kind leaves no old request behind.
    request.SetSize(0);
    return kind >= 0 && kind < kNrResyncs && MakeRequest(kResyncLetters[kind], {}, nullptr, request) == 0 &&
           request.GetSize() > 0;
}

uint32_t CTelqR410Connection::AnswerKindsOf(const unsigned char* request, uint32_t length)
{
    // Bit k stands for kind k: a request with 'H' at offset 4 gives 1 << 1 = 2. A null or too
    // short request, or one with another letter, gives 0.
    uint32_t kinds = 0;
    for (int kind = 0; request && length > kLetterAt && kind < kNrResyncs; ++kind) {
        if (request[kLetterAt] == static_cast<unsigned char>(kResyncLetters[kind]))
            kinds |= 1u << kind;
    }
    return kinds;
}

int CTelqR410Connection::AnswerKind(const unsigned char* payload, uint32_t length)
{
    // A short reply (ACK, NAK, busy) names no request.
    for (int kind = 0; payload && length > 1 && kind < kNrResyncs; ++kind) {
        if (payload[0] == static_cast<unsigned char>(kResyncLetters[kind]))
            return kind;
    }
    return -1;
}

uint32_t CTelqR410Connection::GetTime(R410TimeTp* time)
{
    if (!time)
        return kErrParam;
    // Cleared before the request, so a transfer that fails leaves zeros and not the caller's old
    // values.
    std::memset(time, 0, sizeof *time);
    return Run('z', {}, false, GetDevTO(), [&](const R410Reply& r) { return ParseTime(r, *time); });
}

uint32_t CTelqR410Connection::SetTime(bool now, const R410TimeTp* time)
{
    if (!now && !time)
        return kErrParam;
    R410TimeTp t{};
    // The device is sent the coming full second, shortly before it begins. At 12:00:10.300 the
    // time becomes 12:00:11, and the request waits 680 ms, until about 10.980.
    if (now) {
        sys::CalendarTime c = sys::ToLocalCalendar(sys::GetClock().Now());
        // Adding 1 to 59 would need a carry into minute, hour and date. Waiting a second moves the
        // clock into the next minute instead.
        if (c.second == 59) {
            sys::SleepMs(1000);
            c = sys::ToLocalCalendar(sys::GetClock().Now());
        }
        // If the clock still shows 59 after the wait, that second is sent unchanged and without a
        // further delay.
        if (c.second != 59) {
            c.second += 1;
            if (c.millisecond < static_cast<int>(kLastSecondMs))
                sys::SleepMs(kLastSecondMs - static_cast<uint32_t>(c.millisecond));
        }
        c.millisecond = 0;
        CopyTime(c, t);
    } else {
        t = *time;
    }
    return Run('Z', DataTime(t), false, GetDevTO(), ParseAny);
}

uint32_t CTelqR410Connection::GetStatus(R410StatusTp* status)
{
    if (!status)
        return kErrParam;
    std::memset(status, 0, sizeof *status);
    return Run('H', {}, false, GetDevTO(), [&](const R410Reply& r) { return ParseStatus(r, *status); });
}

uint32_t CTelqR410Connection::KillPrintJob()
{
    return Run('d', "9900" + std::string(11, ' '), true, GetDevTO(), ParsePrintAnswer);
}

uint32_t CTelqR410Connection::PrintFaultDAU(int fault)
{
    return Run('d', DataPrintFaultDAU(Is12BitDevice(), fault), false, GetDevTO(), ParsePrintAnswer);
}

uint32_t CTelqR410Connection::PrintFaultDisk(const char name[11], int disk)
{
    if (!name || !DiskValid(disk))
        return kErrParam;
    // Requests for a file on disk wait for the long time-out instead of the ordinary one.
    return Run('d', DataFaultDisk(name, disk), true, m_LongTimeoutMs, ParsePrintAnswer);
}

uint32_t CTelqR410Connection::FormatHardDisk()
{
    return Run('f', "FORM", true, GetDevTO(), [](const R410Reply& r) { return ParseDiskAnswer(r, 'f'); });
}

uint32_t CTelqR410Connection::ParkHardDisk()
{
    return Run('F', "PARK", true, GetDevTO(), [](const R410Reply& r) { return ParseDiskAnswer(r, 'F'); });
}

uint32_t CTelqR410Connection::TriggerGroup(int group)
{
    if (group < 1 || group > 15)
        return kErrParam;
    return Run('n', WriteH2(static_cast<uint32_t>(group)), false, GetDevTO(), ParseAny);
}

uint32_t CTelqR410Connection::SetPassword(const char* password)
{
    if (!password || CharCount(password) > 8)
        return kErrParam;
    if (Is8BitDevice())
        return kErrTqNotOffered;
    std::string oem;
    if (!Utf8ToOem(password, oem))
        return kErrParam;
    // Here bytes are counted, as the text is already in OEM form. The minimum keeps the unsigned
    // subtraction from wrapping when the text is longer than 8.
    oem.append(8 - std::min<size_t>(oem.size(), 8), ' ');
    std::optional<std::string> code = CommandCode();
    if (!code) {
        LogMsgLn("CTelqR410Connection::SetPassword - no command code set (0x%X).", kErrNotSupported);
        return kErrNotSupported;
    }
    // The command code takes the place of the password in the header of this request; the new
    // password travels as data.
    uint32_t rc = Run('C', oem, true, GetDevTO(), ParseAny, &*code);
    // Stored after the device has accepted it. Changing it earlier would put a wrong password into
    // later requests if this one failed.
    if (rc == 0)
        SetTypeAndPassword(true, password);
    return rc;
}

uint32_t CTelqR410Connection::GetGroupTrigMatrix(R410TrigMatrix* matrix)
{
    if (!matrix)
        return kErrParam;
    std::memset(matrix, 0, sizeof *matrix);
    return Run('t', {}, true, GetDevTO(), [&](const R410Reply& r) { return ParseTrigMatrix(r, *matrix); });
}

uint32_t CTelqR410Connection::SetGroupTrigMatrix(const R410TrigMatrix* matrix)
{
    if (!matrix)
        return kErrParam;
    return Run('g', DataTrigMatrix(*matrix), true, GetDevTO(), ParseAny);
}

uint32_t CTelqR410Connection::DeleteFaultDAU(int fault)
{
    return Run('L', DataDeleteFaultDAU(fault), false, GetDevTO(), ParseDeleteAnswer);
}

uint32_t CTelqR410Connection::DeleteFaultDisk(const char name[11], int disk)
{
    if (!name || !DiskValid(disk))
        return kErrParam;
    return Run('L', DataFaultDisk(name, disk), false, m_LongTimeoutMs, ParseDeleteAnswer);
}

uint32_t CTelqR410Connection::GetDAUParams(int dau, R410DAUParamsTp* params)
{
    if (!params)
        return kErrParam;
    // Cleared before the range check, so a refused DAU number also leaves zeros.
    std::memset(params, 0, sizeof *params);
    if (dau < 1 || dau > 31)
        return kErrParam;
    const bool twelve = Is12BitDevice();
    return Run('p', WriteH2(static_cast<uint32_t>(dau)), false, GetDevTO(),
               [&](const R410Reply& r) { return ParseDAUParams(twelve, dau, r, *params); });
}

uint32_t CTelqR410Connection::SetDAUParams(int dau, const R410DAUParamsTp* params)
{
    if (!params || dau < 1 || dau > 31)
        return kErrParam;
    std::string data;
    if (uint32_t rc = DataDAUParams(Is12BitDevice(), dau, *params, data))
        return rc;
    return Run('T', data, false, GetDevTO(), ParseSetAnswer);
}

uint32_t CTelqR410Connection::GetCPUParams(R410CPUParamsTp* params)
{
    if (!params)
        return kErrParam;
    std::memset(params, 0, sizeof *params);
    const bool twelve = Is12BitDevice();
    return Run('O', twelve ? "00" : "  ", false, GetDevTO(),
               [&](const R410Reply& r) { return ParseCPUParams(twelve, r, *params); });
}

uint32_t CTelqR410Connection::SetCPUParams(const R410CPUParamsTp* params)
{
    if (!params || params->mode > 3)
        return kErrParam;
    const bool twelve = Is12BitDevice();
    const int16_t size = params->blockSize;
    // The four block sizes are required of a 12-bit device only; for the other type the value goes
    // on to DataCPUParams without this test.
    if (twelve && size != 128 && size != 256 && size != 512 && size != 1024)
        return kErrParam;
    std::string data;
    if (uint32_t rc = DataCPUParams(twelve, *params, data))
        return rc;
    return Run('o', data, false, GetDevTO(), [twelve](const R410Reply& r) { return ParseSetCPUAnswer(twelve, r); });
}

uint32_t CTelqR410Connection::GetAddr(uint32_t* address)
{
    if (!address)
        return kErrParam;
    *address = 0;
    return Run('i', {}, true, GetDevTO(), [&](const R410Reply& r) { return ParseAddr(r, *address); });
}

uint32_t CTelqR410Connection::GetDirDAU(CGlbMem* out)
{
    if (!out)
        return kErrParam;
    out->SetSize(0);
    const bool twelve = Is12BitDevice();
    std::vector<R410DirEntryTp> entries;
    uint32_t rc = Run('D', {}, false, GetDevTO(), [&](const R410Reply& r) { return ParseDirDAU(twelve, r, entries); });
    // The entries reach out only after a reply that parsed, so out is empty after a failure.
    if (rc == 0)
        PutEntries(entries, *out);
    return rc;
}

uint32_t CTelqR410Connection::GetDirDisk(int disk, int first, int second, const R410TimeTp* from, CGlbMem* out)
{
    if (!out)
        return kErrParam;
    out->SetSize(0);
    if (!DiskValid(disk) || first < 0 || first > 99 || second < 0 || second > 15)
        return kErrParam;
    R410TimeTp filter{};
    // Disk 3 ignores `from`, which may then be null, and uses a fixed start of 1980-01-01
    // 01:01:01. Disks 1 and 2 need a valid time.
    if (disk == 3) {
        filter.year = 1980;
        filter.month = filter.day = filter.hour = filter.minute = filter.second = 1;
    } else if (!from || !FilterTimeValid(*from)) {
        return kErrParam;
    } else {
        filter = *from;
    }
    return DoDirDisk(disk, first, second, filter, *out);
}

uint32_t CTelqR410Connection::DoDirDisk(int disk, int first, int second, const R410TimeTp& from, CGlbMem& out)
{
    const bool twelve = Is12BitDevice();
    std::vector<R410DirEntryTp> entries;
    // The same vector goes to the parser of each telegram. It is sorted and stored once at the
    // end, so a transfer that breaks off gives no partial directory.
    uint32_t rc = MultiTelegram([&](int n, bool& last) {
        return Run('I', DataDirDisk(n, disk, first, second, from), false, m_LongTimeoutMs,
                   [&](const R410Reply& r) { return ParseDirDisk(twelve, n, r, entries, last); });
    });
    if (rc == 0)
        PutEntries(entries, out);
    return rc;
}

// Runs `telegram` with n = 0, 1, 2 and so on until it sets last or fails, or until a cancel
// request is seen. The connection stays locked and busy for the whole transfer, and the callback
// window gets one message for each good telegram and one at the end.
uint32_t CTelqR410Connection::MultiTelegram(const std::function<uint32_t(int n, bool& last)>& telegram)
{
    CStackCS lock(m_CS);
    if (uint32_t rc = Lock())
        return rc;
    m_Busy = true;
    const WndMsgTp saved = GetCallbackWnd();
    // The window is taken away so that the single jobs do not report to it. The base method is
    // called directly because the override refuses while m_Busy is set.
    CConnection::SetCallbackInfo(nullptr, m_pStatusWord);
    uint32_t rc = 0;
    bool last = false;
    for (int n = 0; rc == 0 && !last;) {
        // Released during the job, so that CancelSyncJob can set its flag and Run can take the
        // lock for its own reads.
        lock.Unlock();
        rc = telegram(n, last);
        lock.Lock();
        if (rc == 0) {
            ++n;
            // n is already the number of telegrams done: the first reports 0x8001, the third
            // 0x8003.
            Post(saved, 0x8000u | static_cast<uint32_t>(n), 1000);
        }
        // Tested after the last telegram too, so a late request still turns the result into
        // kErrCancelled.
        if (rc == 0 && m_CancelRequested)
            rc = kErrCancelled;
        // A recorder that never ends: the telegram number runs out.
        if (rc == 0 && !last && n > 0xFFFF)
            rc = kErrTqFormat;
    }
    // Sent after a failure or a cancel as well, so the window learns of the end in either case.
    Post(saved, 1000, 1000);
    CConnection::SetCallbackInfo(&saved, m_pStatusWord);
    // Reset together with m_Busy, so a cancel meant for this transfer cannot stop the next one.
    m_CancelRequested = false;
    m_Busy = false;
    Unlock();
    return rc;
}

uint32_t CTelqR410Connection::GetFaultDAU(int fault, int dau, CR4xyDAUData* out, bool hex, uint32_t preHistoryMs)
{
    return GetFaultDiskOrDAU(fault, nullptr, 0, dau, out, hex, preHistoryMs);
}

uint32_t CTelqR410Connection::GetFaultDisk(const char name[11], int disk, int dau, CR4xyDAUData* out, bool hex,
                                           uint32_t preHistoryMs)
{
    return GetFaultDiskOrDAU(0, name, disk, dau, out, hex, preHistoryMs);
}

uint32_t CTelqR410Connection::GetFaultDiskOrDAU(int fault, const char* name, int disk, int dau, CR4xyDAUData* out,
                                                bool hex, uint32_t preHistoryMs)
{
    // A null name selects the DAU memory and needs a fault from 1 to 32; otherwise the disk must
    // be valid and the fault number is not looked at. Arguments refused here leave out untouched.
    if (!out || dau < 1 || dau > 31 || (!name && (fault < 1 || fault > 32)) || (name && !DiskValid(disk)))
        return kErrParam;
    out->Recycle();
    CPort* port = nullptr;
    GetInfo(port);
    // A port that converts characters would alter binary data, so hex transfer is used whatever
    // the caller asked for.
    if (port && (port->GetPropertyFlags() & CPort::kPropAsciiConversion))
        hex = true;
    const bool twelve = Is12BitDevice();
    R410FaultStart start;
    start.twelveBit = twelve;
    start.record = out;
    start.preHistoryMs = preHistoryMs;
    start.dau = static_cast<uint8_t>(dau);
    // Lives outside the loop because one decoder takes all telegrams of the transfer in order and
    // builds up the record in out.
    CR410FaultDecoder decoder(start);
    uint32_t rc = MultiTelegram([&](int n, bool& last) {
        // Binary data may hold STX and ETX, even one behind a byte that
        // reads as the check field: a data frame ends where its count says.
        const uint32_t options = (hex ? 0 : kOptLenient) | (n >= 1 ? (twelve ? kOptCounted : kOptPrefixed) : 0);
        return Run('M', DataFault(fault, n, dau, hex, disk, name), false, m_LongTimeoutMs,
                   [&](const R410Reply& r) {
                       return decoder.Telegram(static_cast<uint32_t>(n), r.At(0), r.Size(), hex, last);
                   },
                   nullptr, options);
    });
    if (rc != 0) {
        // Drops what earlier telegrams have stored, so the caller gets a complete record or an
        // empty one.
        out->Recycle();
        LogMsgLn(1, "CTelqR410Connection - fault transfer of DAU %d failed (0x%X).", dau, rc);
    }
    return rc;
}
