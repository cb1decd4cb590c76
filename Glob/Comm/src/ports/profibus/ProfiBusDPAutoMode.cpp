// The device's optimised automatic mode on the DP port: the port polls the
// measured values of every slave itself, without jobs, and sets the
// device's clock at an interval (method 2).
#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/ProfiBusDPPort.h"
#include "KorQARecords.h"
#include "Util/ErrText.h"
#include "Util/Log.h"
#include "Util/StackCS.h"
#include "platform/sys/Clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

using namespace comm;

namespace {

constexpr size_t kHeaderLen = 3;
constexpr uint8_t kCmdMeasuredValues = 0x20;
constexpr uint8_t kStatusMeasuredValues = 0x04;
constexpr uint8_t kCmdSetClock = 0x01;
constexpr uint8_t kClockConfirmed = 0x03;
constexpr uint32_t kMinuteMs = 60000;
constexpr uint32_t kMaxSampledReplyMs = 1000;
constexpr uint16_t kMaxSamples = 9;
constexpr uint16_t kRounds = 20;
constexpr uint32_t kMeanFloorMs = 20;
constexpr uint32_t kMeanStepMs = 10;
constexpr uint32_t kOutstandingDelayMs = 10;
constexpr int64_t kMaxOutstandingDelayMs = 100;
constexpr uint32_t kNoDataCode = 0x2000C; // the library's "no new data"

// A tick to keep where 0 means "none".
uint32_t Stored(uint32_t tick) { return tick ? tick : 0xFFFFFFFFu; }

// The PC's time in UTC in the device's 7-byte binary time layout.
void PutClock(uint8_t* out)
{
    auto now = sys::GetClock().Now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    // Seconds and milliseconds share one 16-bit value, low byte first: 42.5 s is 42500, sent as
    // 0x04 0xA6.
    unsigned inMinute = static_cast<unsigned>(tm.tm_sec) * 1000 + static_cast<unsigned>(ms % 1000);
    out[0] = static_cast<uint8_t>(inMinute & 0xFF);
    out[1] = static_cast<uint8_t>(inMinute >> 8);
    out[2] = static_cast<uint8_t>((tm.tm_min & 0x3F) | 0x80);
    out[3] = static_cast<uint8_t>(tm.tm_hour & 0x1F);
    out[4] = static_cast<uint8_t>((tm.tm_mday & 0x1F) | (tm.tm_wday & 0x07) << 5);
    out[5] = static_cast<uint8_t>((tm.tm_mon + 1) & 0x0F);
    // tm_year counts from 1900, so 2024 gives 124 and is sent as 24, the same two-digit form
    // ConvertRecords reads back.
    out[6] = static_cast<uint8_t>((tm.tm_year % 100) & 0x7F);
}

} // namespace

// Looks the mode up by its id again on each call and refreshes the raw pointer in the entry.
// Callers keep the returned pin for as long as they use entry.pAutoMode; an empty pin means the
// mode is gone, and its id is forgotten.
comm::CCommObjRegistry::Pin CProfiBusDPPort::PinAutoMode(KorQAMStateTp& entry)
{
    comm::CCommObjRegistry::Pin pin = comm::CCommObjRegistry::Instance().Resolve(entry.AutoModeId, comm::kObjAutoMode);
    entry.pAutoMode = comm::PinnedAs<CAutoMode>(pin);
    if (!pin)
        entry.AutoModeId = 0;
    return pin;
}

// Rebuilds the per-slave entries from the port's connections. Entries of slaves without a
// connection lose their mode, so KorQA_Cycle passes over them, and the port's property is raised
// again only if some mode uses method 1 or 2.
void CProfiBusDPPort::Do_InitOptAutoMode()
{
    const std::vector<CConnection*>& connections = Connections();
    std::array<bool, DPN_NR_SLAVES> used{};
    for (CConnection* connection : connections) {
        int address = 0;
        int slave = 0;
        connection->GetInfo(address, slave);
        if (slave >= 0 && slave <= DPN_MAX_SLAVE)
            used[slave] = true;
    }
    for (unsigned slave = 0; slave <= m_HighestSlave; ++slave)
        if (!used[slave]) {
            m_KorQAM[slave].pAutoMode = nullptr;
            m_KorQAM[slave].AutoModeId = 0;
        }
    SetPropertyFlags(0, kPropOptAutoMode);
    for (CConnection* connection : connections) {
        int address = 0;
        int slave = 0;
        connection->GetInfo(address, slave);
        // CheckPortParam keeps other port parameters off the port.
        if (slave < 0 || slave > DPN_MAX_SLAVE)
            continue;
        KorQAMStateTp& entry = m_KorQAM[slave];
        entry.AutoModeId = connection->GetAutoModeId();
        comm::CCommObjRegistry::Pin pin = PinAutoMode(entry);
        if (!pin)
            continue;
        CAutoMode::OptimizationTp method = entry.pAutoMode->GetOptimizationMethod();
        if (method == CAutoMode::OptMethod2) {
            // The upper 16 bits of the flags are the interval in minutes: 10 gives 600000 ms. Even
            // 65535 minutes still fit in 32 bits.
            entry.ClockPeriodMs = (entry.pAutoMode->GetFlags() >> 16) * kMinuteMs;
            // 0 means the clock was not set yet, so the first request after this carries the time.
            entry.LastClockSet = 0;
        } else if (method == CAutoMode::OptMethod1) {
            entry.ClockPeriodMs = 0;
            entry.LastClockSet = 0;
        }
        if (method == CAutoMode::OptMethod1 || method == CAutoMode::OptMethod2)
            SetPropertyFlags(kPropOptAutoMode, 0);
    }
    // KorQA_Cycle returns at once while this flag is set, so polling resumes only after the
    // entries are rebuilt.
    ClearEventFlags(kEvAutoModeChanged);
}

// Runs one polling cycle and then delivers what it collected. The caller holds portLock on entry
// and holds it again on return, but it is released in between, so port state read before the call
// may have changed.
void CProfiBusDPPort::Do_OptAutoMode(CStackCS& portLock, uint32_t& delayMs)
{
    std::vector<KorQAPostTp> posts;
    KorQA_Cycle(delayMs, posts);
    if (posts.empty())
        return;
    // The modes report to their devices, which take their own locks and may
    // call into this port: neither the port's lock nor a mode's is held.
    portLock.Unlock();
    for (KorQAPostTp& post : posts)
        post.Mode->PostMeasuredValues(post.Records.data(), static_cast<uint32_t>(post.Records.size()));
    // Drops the pins before the port's lock is taken again, so whatever their release sets off
    // runs without that lock.
    posts.clear();
    portLock.Lock();
}

// Gives each active slave one turn: synchronise, send if nothing is outstanding, look for the
// reply, then work out the wait. Records are only collected in posts, because the port's lock and
// the mode's lock are held here. delayMs starts at the maximum and is only ever lowered, so the
// most urgent slave decides.
void CProfiBusDPPort::KorQA_Cycle(uint32_t& delayMs, std::vector<KorQAPostTp>& posts)
{
    delayMs = kKorQAMaxDelayMs;
    for (unsigned slave = 0; slave <= m_HighestSlave; ++slave) {
        if (GetState() != PortState::Open || (GetEventFlags() & (kEvTerminate | kEvAutoModeChanged)))
            return;
        KorQAMStateTp& entry = m_KorQAM[slave];
        if (!entry.pAutoMode)
            continue;
        comm::CCommObjRegistry::Pin pin = PinAutoMode(entry);
        if (!pin)
            continue;
        CAutoMode* mode = entry.pAutoMode;
        mode->Lock();
        uint32_t flags = mode->GetFlags();
        bool start = (flags & CAutoMode::kTransferEnabled) && !entry.Active;
        // A stop is only noted here; KorQA_Finalize carries it out once no reply is outstanding.
        if ((flags & CAutoMode::kBeingDisabled) && entry.Active && !entry.StopPending)
            entry.StopPending = true;
        // A restart that meets a leftover stop uses up this turn to clear it; the transfer starts
        // on the next one.
        if (start && entry.StopPending) {
            entry.StopPending = false;
            mode->Unlock();
            continue;
        }
        if (start)
            entry.Active = true;
        if (!entry.Active) {
            mode->Unlock();
            continue;
        }
        uint8_t address = static_cast<uint8_t>(slave);
        bool answer = false;
        bool offline = false;
        uint32_t rc = KorQA_Init(entry, address);
        if (rc == 0)
            rc = KorQA_SendRequest(entry, address);
        if (rc == 0) {
            rc = KorQA_ReadReply(entry, address, answer);
            // Only a slave found offline while a reply is awaited counts here. One that is offline
            // in KorQA_Init is still unsynchronised, which KorQA_Finalize checks first.
            offline = rc == kErrDPSlaveOffline;
        }
        if (rc == 0 && answer) {
            // The input buffer is shared by all slaves, so the records are taken before the next
            // slave's turn overwrites it.
            std::vector<uint8_t> records = KorQA_TakeRecords(entry);
            if (!records.empty())
                posts.push_back({std::move(pin), mode, std::move(records)});
            // The slave can take its next request now, so the port comes back without waiting.
            delayMs = 0;
        }
        // No new data ends the cycle for the remaining slaves too; delayMs stays as the slaves
        // before this one left it.
        if (rc == kNoDataCode) {
            mode->Unlock();
            return;
        }
        KorQA_Finalize(entry, delayMs, offline);
        mode->Unlock();
    }
}

bool CProfiBusDPPort::OptAutoModeActive()
{
    CStackCS lock(m_CS);
    return std::any_of(m_KorQAM.begin(), m_KorQAM.end(), [](const KorQAMStateTp& e) { return e.Active; });
}

// Reads a slave's inputs into m_KorQAIn and m_KorQAInLen. A return of 0 only means the read
// worked: callers must check online as well before they use the bytes. After an error the buffer
// still holds the previous read.
uint32_t CProfiBusDPPort::KorQA_InSlv(uint8_t slave, bool& online, const char* step)
{
    online = false;
    if (GetState() != PortState::Open)
        return kErrPortNotOpen;
    if (GetEventFlags() & kEvTerminate)
        return kErrPortDestroyed;
    // m_Rec serves both reading and sending, so the lock covers filling it, the library call and
    // copying the result out.
    CStackCS lock(m_RecCS);
    m_Rec.slv_add = slave;
    m_Rec.length = DPN_LEN_ALL;
    if (uint16_t result = m_Lib->dpn_in_slv(&m_Rec)) {
        uint32_t code = CProfiBusDPDLL::DPEC(result);
        if (result != DPN_ERR_NO_DATA)
            LogMsgLn("CProfiBusDPPort::%s - Failed to receive bytes. ErrCode: >>%s<<.", step, GetErrText(code).c_str());
        return code;
    }
    online = (m_Rec.slv_status == DPN_STATUS_DATA || m_Rec.slv_status == DPN_STATUS_DATA_IN) &&
             SlvOnline(m_Rec.slv_state);
    // Never more than the record holds, whatever length the library reports.
    m_KorQAInLen = std::min<size_t>(m_Rec.length, sizeof m_Rec.data);
    std::memcpy(m_KorQAIn.data(), m_Rec.data, m_KorQAInLen);
    return 0;
}

// Takes over the sequence number the slave currently shows, so that the next request's number
// differs from it and an old answer is not mistaken for a new one. Does nothing once the entry is
// synchronised.
uint32_t CProfiBusDPPort::KorQA_Init(KorQAMStateTp& entry, uint8_t slave)
{
    if (entry.Synchronised)
        return 0;
    if (entry.pAutoMode->GetState() == -1) {
        // With transfer enabled, synchronising goes on regardless, and the next KorQA_Cycle marks
        // the entry active again.
        entry.Active = false;
        // A mode stopped before its first answer stays stopped.
        if (!(entry.pAutoMode->GetFlags() & CAutoMode::kTransferEnabled))
            return 0;
    }
    bool online = false;
    if (uint32_t rc = KorQA_InSlv(slave, online, "KorQA_Init"))
        return rc;
    if (!online) {
        LogMsgLn("CProfiBusDPPort::KorQA_Init - Slv not online.");
        return kErrDPSlaveOffline;
    }
    if (m_KorQAInLen < kHeaderLen) {
        LogMsgLn("CProfiBusDPPort::KorQA_Init - Invalid reply. Not enough data delivered by the device!");
        return kErrReplyNotExpected;
    }
    entry.SeqNr = m_KorQAIn[0];
    entry.Synchronised = true;
    // Nothing is outstanding after a new synchronisation, and the mean reply time is learned
    // afresh.
    entry.SendTime = 0;
    entry.NotBefore = 0;
    entry.Samples = 0;
    entry.pAutoMode->SetState(1);
    return 0;
}

// Keeps at most one request outstanding per slave. It returns 0 without sending when the entry is
// unsynchronised, stopping, awaiting a reply or still in its idle pause, so 0 does not mean that a
// request went out.
uint32_t CProfiBusDPPort::KorQA_SendRequest(KorQAMStateTp& entry, uint8_t slave)
{
    if (!entry.Synchronised || entry.StopPending || entry.SendTime != 0)
        return 0;
    uint32_t now = sys::TickCount();
    if (entry.NotBefore != 0) {
        // The signed difference stays right when the tick counter wraps: now 5 against 0xFFFFFFF0
        // gives 21, so the pause is over.
        if (static_cast<int32_t>(now - entry.NotBefore) < 0)
            return 0;
        entry.NotBefore = 0;
    }
    // Sequence numbers run from 1 to 255; 0 is skipped on the wrap.
    if (++entry.SeqNr == 0)
        ++entry.SeqNr;
    uint8_t request[kHeaderLen + 7] = {entry.SeqNr, kStatusMeasuredValues, kCmdMeasuredValues};
    entry.ClockInRequest = false;
    // A due clock setting takes the place of this turn's measured-value request; the values are
    // asked for again after its reply.
    if (entry.ClockPeriodMs != 0 && (entry.LastClockSet == 0 || now - entry.LastClockSet > entry.ClockPeriodMs)) {
        request[1] = 0;
        request[2] = kCmdSetClock;
        PutClock(request + kHeaderLen);
        entry.ClockInRequest = true;
    }
    if (GetState() != PortState::Open)
        return kErrPortNotOpen;
    if (GetEventFlags() & kEvTerminate)
        return kErrPortDestroyed;
    CStackCS lock(m_RecCS);
    uint8_t outLen = m_OutLen[slave];
    m_Rec.slv_add = slave;
    // The whole output area is sent, so bytes beyond the request are zeroed; a slave with a
    // shorter area gets the request cut to its length.
    std::memset(m_Rec.data, 0, outLen);
    std::memcpy(m_Rec.data, request, std::min<size_t>(outLen, sizeof request));
    m_Rec.length = outLen;
    if (uint16_t result = m_Lib->dpn_out_slv(&m_Rec)) {
        uint32_t code = CProfiBusDPDLL::DPEC(result);
        if (result != DPN_ERR_NO_DATA)
            LogMsgLn("CProfiBusDPPort::KorQA_SendRequest - Failed to send bytes. ErrCode: >>%s<<.",
                     GetErrText(code).c_str());
        return code;
    }
    // Set only after a successful send. After a failure it stays 0, and the next turn tries again
    // with a new sequence number.
    entry.SendTime = Stored(sys::TickCount());
    return 0;
}

// Checks once, without waiting, whether the outstanding request was answered. answer turns true
// only for a reply with the request's sequence number; a return of 0 with answer false means there
// is nothing yet.
uint32_t CProfiBusDPPort::KorQA_ReadReply(KorQAMStateTp& entry, uint8_t slave, bool& answer)
{
    answer = false;
    if (!entry.Synchronised || entry.SendTime == 0)
        return 0;
    bool online = false;
    if (uint32_t rc = KorQA_InSlv(slave, online, "KorQA_ReadReply"))
        return rc;
    uint32_t now = sys::TickCount();
    if (!online) {
        // The next turn takes the sequence again.
        if (now - entry.SendTime > kKorQAOfflineMs)
            entry.Synchronised = false;
        return kErrDPSlaveOffline;
    }
    if (m_KorQAInLen < kHeaderLen) {
        LogMsgLn("CProfiBusDPPort::KorQA_ReadReply - Invalid reply. Not enough data delivered by the device!");
        return kErrReplyNotExpected;
    }
    // The inputs still show an earlier answer; SendTime stays set, so the next turn looks again.
    if (m_KorQAIn[0] != entry.SeqNr)
        return 0;
    uint32_t replyMs = now - entry.SendTime;
    entry.SendTime = 0;
    if (entry.ClockInRequest) {
        bool confirmed = (m_KorQAIn[1] & kClockConfirmed) == kClockConfirmed;
        // An unconfirmed setting is dated half a period back, so it is repeated after half the
        // interval: with 600000 ms, after about 300000 ms.
        entry.LastClockSet = Stored(confirmed ? now : now - entry.ClockPeriodMs / 2);
    } else {
        size_t first = korqa::kFirstRecord;
        bool empty = m_KorQAInLen < first + 2 || (m_KorQAIn[first] == 0 && m_KorQAIn[first + 1] == 0);
        // A device without values is left alone for m_IdleDelay before it is asked again.
        if (empty)
            entry.NotBefore = Stored(now + m_IdleDelay);
        // Empty and very slow replies stay out of the mean, which times the polling of replies
        // with values.
        if (entry.NotBefore == 0 && replyMs <= kMaxSampledReplyMs) {
            if (entry.Samples == 0) {
                entry.MeanReplyMs = replyMs;
            } else {
                uint32_t samples = std::min(entry.Samples, kMaxSamples);
                // Running mean in which the old value weighs at most nine samples: mean 40 and a
                // reply of 60 ms give (60 + 9 * 40) / 10 = 42.
                entry.MeanReplyMs = (replyMs + samples * entry.MeanReplyMs) / (samples + 1);
                entry.Samples = static_cast<uint16_t>(samples);
            }
            ++entry.Samples;
            entry.Round = static_cast<uint16_t>((entry.Round + 1) % kRounds);
            // A reply is timed when it is polled, so an early one looks as late as the poll.
            // Lowering the mean every 20 samples makes the port look sooner and lets the estimate
            // follow a faster device.
            if (entry.Round == 0 && entry.MeanReplyMs > kMeanFloorMs)
                entry.MeanReplyMs -= kMeanStepMs;
        }
    }
    answer = true;
    return 0;
}

std::vector<uint8_t> CProfiBusDPPort::KorQA_TakeRecords(const KorQAMStateTp& entry)
{
    std::vector<uint8_t> records;
    // The reply to a clock setting carries no records, so its bytes are not converted.
    if (!entry.ClockInRequest && korqa::ConvertRecords(m_KorQAIn.data(), m_KorQAInLen, records) == 0)
        records.clear();
    return records;
}

// Ends a requested stop if nothing is outstanding, otherwise lowers delayMs to the time this slave
// next needs attention.
uint32_t CProfiBusDPPort::KorQA_Finalize(KorQAMStateTp& entry, uint32_t& delayMs, bool notOnline)
{
    if (!entry.Synchronised) {
        // A slave that lost its synchronisation while offline does not hold
        // up a stop.
        if (entry.StopPending)
            KorQA_EndTransfer(entry);
        return 0;
    }
    // While the slave is offline but still synchronised, a stop waits and no delay is proposed.
    if (notOnline)
        return 0;
    if (entry.StopPending && entry.SendTime == 0) {
        KorQA_EndTransfer(entry);
        return 0;
    }
    uint32_t now = sys::TickCount();
    bool proposed = false;
    uint32_t proposal = 0;
    if (entry.NotBefore != 0) {
        int32_t left = static_cast<int32_t>(entry.NotBefore - now);
        proposal = left > 0 ? static_cast<uint32_t>(left) : 0;
        proposed = true;
    } else if (entry.SendTime != 0) {
        proposal = kOutstandingDelayMs;
        if (entry.Samples > 0) {
            // Time left until the reply is expected, less 5 ms: mean 40 and a request sent 12 ms
            // ago give 23. The clamp turns an overdue reply into 0 and limits a slow device to 100
            // ms.
            int64_t due = int64_t(entry.MeanReplyMs) + static_cast<int32_t>(entry.SendTime - now) - 5;
            proposal = static_cast<uint32_t>(std::clamp<int64_t>(due, 0, kMaxOutstandingDelayMs));
        }
        proposed = true;
    }
    if (proposed && proposal < delayMs)
        delayMs = proposal;
    return 0;
}

// Called with the mode's lock held. Clearing Synchronised makes a later start take the sequence
// number anew.
void CProfiBusDPPort::KorQA_EndTransfer(KorQAMStateTp& entry)
{
    entry.Active = false;
    entry.StopPending = false;
    entry.Synchronised = false;
    CAutoMode* mode = entry.pAutoMode;
    sys::Event* stopped = mode->GetDisableEvent();
    mode->SetState(-1);
    mode->ResetFlags(CAutoMode::kBeingDisabled);
    // Set last, so that whoever waits for the event finds the state and flags already changed.
    if (stopped)
        stopped->Set();
}

// Ends requested stops at once, without waiting for outstanding replies as KorQA_Finalize does.
// Takes the port's lock before each mode's lock, the same order as in the polling cycle.
void CProfiBusDPPort::KorQA_EndPendingStops()
{
    CStackCS lock(m_CS);
    for (KorQAMStateTp& entry : m_KorQAM) {
        if (!entry.pAutoMode || !entry.Active)
            continue;
        comm::CCommObjRegistry::Pin pin = PinAutoMode(entry);
        if (!pin)
            continue;
        entry.pAutoMode->Lock();
        if (entry.StopPending || (entry.pAutoMode->GetFlags() & CAutoMode::kBeingDisabled))
            KorQA_EndTransfer(entry);
        entry.pAutoMode->Unlock();
    }
}
