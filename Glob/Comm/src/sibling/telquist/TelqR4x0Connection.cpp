/*
 * Carries out request and reply exchanges with one device and the longer fault transfer made of
 * many telegrams. The public calls check their arguments, clear the output and hand a request
 * letter, its data and a parser to Single, which holds the connection lock around DoSyncJob.
 * GetHeadData and GetFault go to GetFaultIntern instead, which keeps that lock over the whole
 * chain of telegrams and feeds each reply to a decoder. The busy, transfer and cancel flags are
 * guarded by m_CS, which is released while a telegram of the transfer is under way.
 */
#include "Comm/TelqR4x0Connection.h"

#include "Comm/CommResults.h"
#include "Comm/TelquistProtocol.h"
#include "Comm/TelquistResults.h"
#include "Util/GlbMem.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"
#include "sibling/telquist/R4x0FaultDecoder.h"
#include "sibling/telquist/R4x0Requests.h"
#include "sibling/telquist/TelqJob.h"

#include <cstring>
#include <vector>

using namespace comm;
using namespace TelquistInternas;

namespace {

bool InRange(int v, int last) { return v >= 0 && v <= last; }

} // namespace

CTelqR4x0Connection::CTelqR4x0Connection() = default;

CTelqR4x0Connection::~CTelqR4x0Connection() { PreDestruct(); }

// DoSyncJob comes through here before each telegram, so without the m_Transfer test the second
// telegram of a transfer would wipe a cancel request before GetFaultIntern looks at it.
uint32_t CTelqR4x0Connection::RecycleSyncJob()
{
    const uint32_t rc = CConnection::RecycleSyncJob();
    if (rc != 0)
        return rc;
    CStackCS lock(m_CS);
    // A cancel noted between two telegrams of a transfer stays for the loop.
    if (!m_Transfer) {
        m_Busy = false;
        m_CancelRequested = false;
    }
    return 0;
}

CJob* CTelqR4x0Connection::CreateJob(bool fileIsTemporary) { return new CTelqJob(fileIsTemporary); }

void CTelqR4x0Connection::SetOsciType(int kind)
{
    // A value other than OsciType_AnalogFirst is stored as OsciType_BinaryFirst, so the decoder is
    // only ever given one of the two.
    m_OsciType.store(kind == OsciType_AnalogFirst ? OsciType_AnalogFirst : OsciType_BinaryFirst);
}

int CTelqR4x0Connection::Address()
{
    int address = 0, portParam = 0;
    GetInfo(address, portParam);
    return address;
}

uint32_t CTelqR4x0Connection::DoSyncJob(char letter, std::string_view data, bool checkField, bool noProgress,
                                        bool wakeUp, const Parser& parse)
{
    const int address = Address();
    CGlbMem request;
    // The request is built before the wake-up goes out, so a failure here sends nothing to the
    // device.
    if (BuildR410Request(address, {}, letter, data, request) != 0 || request.GetSize() == 0)
        return kErrNoMemory;
    if (wakeUp) {
        // The inner call passes wakeUp as false, which ends the recursion after one level.
        if (uint32_t rc = DoSyncJob(kR4x0WakeUp, {}, false, true, false, nullptr))
            return rc;
    }
    // Must follow the wake-up, which runs through the same sync result record; its reply would
    // otherwise still be there.
    if (uint32_t rc = RecycleSyncJob())
        return rc;
    // ACK moves the device on to the next telegram: neither it nor NAK is
    // sent again by the job.
    const bool singleTry = letter == kR4x0Next || letter == kR4x0Repeat;
    CommResTp& record = GetSyncRes();
    // Only the low 32 bits are replaced by the options of this request; the upper half of the word
    // is kept.
    record.m_UserValue = (record.m_UserValue & ~uint64_t{0xFFFFFFFF}) | (checkField ? kOptCheckField : 0) |
                         (singleTry ? kOptSingleTry : 0);
    WndMsgTp wnd;
    if (!noProgress) {
        CStackCS lock(m_CS);
        wnd = GetCallbackWnd();
    }
    uint32_t rc = DoJob(request.GetPtr(), request.GetSize(), nullptr, record, GetDevTO(),
                        wnd.IsSet() ? &wnd : nullptr);
    // A reply of at most one byte never reaches the parser: its status decides, together with
    // whether a parser expected data. A longer reply without a parser is accepted as it is.
    if (rc == 0 && record.m_Data.GetSize() <= 1)
        rc = JudgeShortReply(StatusOf(record.m_UserValue), static_cast<bool>(parse));
    else if (rc == 0 && parse)
        rc = parse(R410Reply(record.m_Data.GetPtr(), record.m_Data.GetSize()));
    if (rc != 0)
        LogMsgLn(1, "CTelqR4x0Connection - request 0x%02X to address %d failed (0x%X).",
                 static_cast<unsigned char>(letter), address, rc);
    return rc;
}

// Holds the connection lock for one exchange, with wake-up, check field and progress window. m_CS
// is taken only around the flag, as DoSyncJob enters it itself.
uint32_t CTelqR4x0Connection::Single(char letter, std::string_view data, const Parser& parse)
{
    if (uint32_t rc = Lock())
        return rc;
    {
        CStackCS lock(m_CS);
        m_Busy = true;
    }
    const uint32_t rc = DoSyncJob(letter, data, true, false, true, parse);
    {
        CStackCS lock(m_CS);
        m_Busy = false;
    }
    Unlock();
    return rc;
}

uint32_t CTelqR4x0Connection::GetStartSelTypes(R400StartSelInfoTp* out)
{
    if (!out)
        return kErrParam;
    // Cleared before the exchange, so a call that fails before parsing leaves zeros and not old
    // values.
    std::memset(out, 0, sizeof *out);
    const int address = Address();
    return Single('?', DataStartSelTypes(), [&](const R410Reply& r) { return ParseStartSelTypes(r, address, *out); });
}

uint32_t CTelqR4x0Connection::GetStartSelStatus(R400StartSelTriggerStatusTp* out, bool flag)
{
    if (!out)
        return kErrParam;
    std::memset(out, 0, sizeof *out);
    const int address = Address();
    return Single('G', DataStartSelStatus(flag),
                  [&](const R410Reply& r) { return ParseStartSelStatus(r, address, *out); });
}

uint32_t CTelqR4x0Connection::GetStartSelParams(int number, R400StartSelParamTp* out)
{
    if (!out || !InRange(number, 0xFF))
        return kErrParam;
    std::memset(out, 0, sizeof *out);
    const int address = Address();
    return Single('S', DataStartSelParams(number),
                  [&](const R410Reply& r) { return ParseStartSelParams(r, address, *out); });
}

uint32_t CTelqR4x0Connection::SetStartSelParams(int number, int kind, const R400StartSelParamTp* params)
{
    // The null test has to stand first, because the last test reads through params.
    if (!params || !InRange(number, 0xFF) || !InRange(kind, 9) || !InRange(params->valueW, 3))
        return kErrParam;
    return Single('P', DataSetStartSelParams(number, kind, *params), nullptr);
}

uint32_t CTelqR4x0Connection::DeleteFault(int first, int second)
{
    if (!InRange(first, 0xFFFF) || !InRange(second, 0xFF))
        return kErrParam;
    return Single('L', DataDeleteFault(first, second), nullptr);
}

// On success out holds the entries as a plain array of R4x0DirEntryTp, so its size divided by the
// entry size is their number. A directory without entries returns 0 and an empty out.
uint32_t CTelqR4x0Connection::GetDir(int number, CGlbMem* out, std::string* name)
{
    if (!out || !name || !InRange(number, 0xFFFF))
        return kErrParam;
    out->SetSize(0);
    name->clear();
    const int address = Address();
    std::vector<R4x0DirEntryTp> entries;
    uint32_t rc =
        Single('D', DataDir(number), [&](const R410Reply& r) { return ParseDir(r, address, number, entries, *name); });
    if (rc == 0 && !entries.empty() &&
        !out->AddTail(entries.data(), static_cast<unsigned long>(entries.size() * sizeof(R4x0DirEntryTp))))
        rc = kErrNoMemory;
    // The parser may have set the name before a later step failed; both outputs are emptied so
    // that no half result is left.
    if (rc != 0) {
        out->SetSize(0);
        name->clear();
    }
    return rc;
}

uint32_t CTelqR4x0Connection::GetHeadData(int first, int second, R400HeadDataTp* out)
{
    if (!out)
        return kErrParam;
    return GetFaultIntern(first, second, 0, true, out, nullptr);
}

uint32_t CTelqR4x0Connection::GetFault(int first, int second, int lastTelegram, CR4xyDAUData* out)
{
    if (!out || !InRange(lastTelegram, 0xFFFF))
        return kErrParam;
    return GetFaultIntern(first, second, lastTelegram, false, nullptr, out);
}

// Serves both callers: head is set for the head alone, out for the whole record. The ranges are
// checked before either is cleared, so a kErrParam from here leaves them untouched.
uint32_t CTelqR4x0Connection::GetFaultIntern(int first, int second, int lastTelegram, bool headOnly,
                                             R400HeadDataTp* head, CR4xyDAUData* out)
{
    if (!InRange(first, 0xFFFF) || !InRange(second, 0xFF))
        return kErrParam;
    if (head)
        std::memset(head, 0, sizeof *head);
    if (out)
        out->Recycle();
    R4x0FaultStart start;
    start.kind = m_OsciType.load();
    start.record = out;
    start.address = static_cast<uint8_t>(Address());
    start.lastTelegram = static_cast<uint16_t>(lastTelegram);
    CR4x0FaultDecoder decoder(start);

    if (uint32_t rc = Lock())
        return rc;
    CStackCS lock(m_CS);
    m_Busy = true;
    // From here RecycleSyncJob leaves the busy and cancel flags alone until the transfer is over.
    m_Transfer = true;
    const WndMsgTp wnd = GetCallbackWnd();
    uint32_t rc = 0;
    bool done = false;
    // i counts the telegrams taken so far and is the index given to the decoder, which sets done
    // at the last one. It does not move on before a repeat, so a repeated telegram is decoded
    // under the same index.
    for (uint32_t i = 0; rc == 0 && !done;) {
        const auto parse = [&](const R410Reply& r) { return decoder.Telegram(i, r.At(0), r.Size(), done); };
        // DoSyncJob takes m_CS on its way, and a cancel can only be noted under m_CS while it is
        // free.
        lock.Unlock();
        if (i == 0) {
            rc = DoSyncJob('M', DataFaultStart(first, second), true, true, true, parse);
        } else {
            rc = DoSyncJob(kR4x0Next, {}, false, true, false, parse);
            // One repeat is tried for a failed follow-up telegram, but not after a cancel. The
            // first telegram has no such second try here.
            if (rc != 0 && rc != kErrCancelled) {
                sys::SleepMs(kRepeatDelayMs);
                rc = DoSyncJob(kR4x0Repeat, {}, false, true, false, parse);
            }
        }
        if (rc == 0 && headOnly) {
            // Only the first telegram is needed for the head; the wake-up goes out in place of the
            // next ACK, and its failure fails the call.
            rc = DoSyncJob(kR4x0WakeUp, {}, false, true, false, nullptr);
            done = true;
        }
        lock.Lock();
        // Leaves with m_CS held, as the flags behind the loop need it.
        if (rc != 0 || headOnly)
            break;
        ++i;
        Post(wnd, 0x8000u | i, 1000);
        // A cancel that arrives with the last telegram is ignored, since the record is already
        // complete.
        if (!done && m_CancelRequested)
            rc = kErrCancelled;
    }
    // Posted after success and failure alike.
    Post(wnd, 1000, 1000);
    if (rc == 0 && head)
        *head = decoder.Head();
    m_Busy = false;
    m_CancelRequested = false;
    m_Transfer = false;
    // m_CS is given up before the connection lock, in the reverse order of taking them.
    lock.Unlock();
    Unlock();
    if (rc != 0) {
        // Telegrams decoded before the failure are thrown away, so the caller never gets part of a
        // record.
        if (out)
            out->Recycle();
        LogMsgLn(1, "CTelqR4x0Connection - fault transfer of %d/%d failed (0x%X).", first, second, rc);
    }
    return rc;
}
