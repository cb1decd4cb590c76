/*
 * Keeps, for each device address on a line, a queue of the answers still owed, oldest first, so
 * that late answers can be told from current ones. Owe and OweResync append entries, and Answered
 * removes the matching one together with everything older, relying on devices answering in turn.
 * GiveUpAfterSilence empties a queue when the device has been quiet long enough, measured from the
 * last Sent or Answered. Leftover received bytes are also carried from one job to the next. OfLine
 * shares one such object among all users of the same line name, and each object guards its state
 * with its own mutex.
 */
#include "Comm/OwedAnswers.h"

#include "Util/Log.h"
#include "platform/sys/Clock.h"

#include <algorithm>

namespace {

// Bytes kept for the next job at most: the tail, where a telegram begins.
constexpr uint32_t kPendingLimit = 65536;

// Kinds outside 0 to 31 give an empty mask that matches nothing, which also avoids an undefined
// shift.
uint32_t KindBit(int kind) { return kind >= 0 && kind < 32 ? 1u << kind : 0; }

struct LineTable {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<COwedAnswers>> lines;
};

LineTable& Lines()
{
    static LineTable* table = new LineTable;
    return *table;
}

} // namespace

const COwedAnswers::Device* COwedAnswers::FindDevice(int address) const
{
    auto it = m_Devices.find(address);
    return it == m_Devices.end() ? nullptr : &it->second;
}

void COwedAnswers::Owe(int address, uint32_t kinds, uint64_t context, uint32_t count, uint32_t silenceMs)
{
    std::lock_guard lock(m_Mutex);
    // One entry is added per expected answer, so a count of 3 takes three answers to clear. Each
    // entry can be met by any kind in its mask.
    DeviceAt(address).owed.insert(DeviceAt(address).owed.end(), count, Owed{kinds, context, silenceMs, false});
}

void COwedAnswers::OweResync(int address, int kind, uint64_t context, uint32_t silenceMs)
{
    std::lock_guard lock(m_Mutex);
    DeviceAt(address).owed.push_back(Owed{KindBit(kind), context, silenceMs, false});
}

bool COwedAnswers::FirstUse(int address)
{
    std::lock_guard lock(m_Mutex);
    Device& device = DeviceAt(address);
    const bool first = !device.used;
    device.used = true;
    return first;
}

void COwedAnswers::OweUnknown(int address)
{
    std::lock_guard lock(m_Mutex);
    Owed unknown;
    unknown.unknown = true;
    // It goes to the front because it stands for requests older than anything this queue has
    // recorded.
    DeviceAt(address).owed.push_front(unknown);
}

int COwedAnswers::Owner(int from, int asker) const
{
    if (from < 0 || from == asker)
        return asker;
    std::lock_guard lock(m_Mutex);
    const Device* device = FindDevice(from);
    // An answer is credited to its sender only if that address was marked by FirstUse; otherwise
    // it counts for the address that was asked.
    return device && device->used ? from : asker;
}

bool COwedAnswers::Answered(int address, int kind)
{
    std::lock_guard lock(m_Mutex);
    Device& device = DeviceAt(address);
    // Even an answer that matches nothing shows the device is alive, so it restarts the silence
    // measured by GiveUpAfterSilence.
    device.lastActive = sys::TickCount();
    std::deque<Owed>& owed = device.owed;
    if (owed.empty())
        return false;
    if (kind < 0) {
        // An earlier program's answer or the oldest request's: only the
        // oldest known one can be ended by it.
        if (owed.front().unknown)
            return false;
        owed.pop_front();
        return true;
    }
    const uint32_t bit = KindBit(kind);
    auto it = std::find_if(owed.begin(), owed.end(), [bit](const Owed& o) { return (o.kinds & bit) != 0; });
    if (it == owed.end()) {
        LogMsgLn("COwedAnswers - an answer of kind %d that nothing owed can have passed over", kind);
        return false;
    }
    // The device answers in turn: whatever was owed before it will not come.
    const bool endsUnknown = std::any_of(owed.begin(), it, [](const Owed& o) { return o.unknown; });
    // With owed masks 1, 2 and 4, an answer of kind 1 has bit 2: it matches the second entry,
    // removes the first two and leaves 4.
    owed.erase(owed.begin(), it + 1);
    // Its own answer may still come, after more of the earlier program's.
    if (endsUnknown)
        device.mayStillAnswer |= bit;
    return true;
}

bool COwedAnswers::InStep(int address) const
{
    std::lock_guard lock(m_Mutex);
    const Device* device = FindDevice(address);
    // An address with no record owes nothing and so counts as in step.
    return !device || device->owed.empty();
}

uint32_t COwedAnswers::MayStillAnswer(int address) const
{
    std::lock_guard lock(m_Mutex);
    const Device* device = FindDevice(address);
    return device ? device->mayStillAnswer : 0;
}

void COwedAnswers::NoMoreToCome(int address)
{
    std::lock_guard lock(m_Mutex);
    auto it = m_Devices.find(address);
    if (it != m_Devices.end())
        it->second.mayStillAnswer = 0;
}

bool COwedAnswers::LineInStep() const
{
    std::lock_guard lock(m_Mutex);
    return std::all_of(m_Devices.begin(), m_Devices.end(), [](const auto& d) { return d.second.owed.empty(); });
}

size_t COwedAnswers::Outstanding(int address) const
{
    std::lock_guard lock(m_Mutex);
    const Device* device = FindDevice(address);
    return device ? device->owed.size() : 0;
}

// Picks the kind whose answer would clear the most of the queue. Here kinds is a count, not a
// mask, while avoid is a mask. With owed masks 1 and 2, kinds 4 and avoid 0, kind 2 matches no
// entry and is chosen; with avoid 4, kind 3 clears as much and wins instead.
int COwedAnswers::ResyncKind(int address, int kinds, uint32_t avoid) const
{
    std::lock_guard lock(m_Mutex);
    static const std::deque<Owed> none;
    const Device* device = FindDevice(address);
    const std::deque<Owed>& owed = device ? device->owed : none;
    int best = 0;
    size_t bestAt = 0;
    bool bestAvoided = true;
    for (int kind = 0; kind < kinds && kind < 32; ++kind) {
        const uint32_t bit = KindBit(kind);
        size_t at = 0;
        // If nothing matches, `at` ends at the queue's size: an answer of that kind can only
        // belong to the resync request itself, and so ends everything before it.
        while (at < owed.size() && !(owed[at].kinds & bit))
            ++at;
        // An answer of this kind ends everything owed up to `at`: the later,
        // the more it ends. Of those that end as much, one the asking job's
        // own answer cannot be.
        const bool avoided = (avoid & bit) != 0;
        if (kind == 0 || at > bestAt || (at == bestAt && bestAvoided && !avoided)) {
            best = kind;
            bestAt = at;
            bestAvoided = avoided;
        }
        // No later kind can do better than clearing everything without being one to avoid.
        if (at == owed.size() && !avoided)
            break;
    }
    return best;
}

uint64_t COwedAnswers::OldestContext(int address) const
{
    std::lock_guard lock(m_Mutex);
    const Device* device = FindDevice(address);
    if (!device)
        return 0;
    // Entries for unknown requests carry no usable context and are passed over; 0 means none was
    // found.
    for (const Owed& o : device->owed) {
        if (!o.unknown)
            return o.context;
    }
    return 0;
}

void COwedAnswers::Sent(int address)
{
    std::lock_guard lock(m_Mutex);
    DeviceAt(address).lastActive = sys::TickCount();
}

// Returns the milliseconds still to wait, or 0 when nothing is owed any more. The longest silence
// among the entries decides: with 500 and 2000, a device silent for 1500 ms gives 500, and at 2000
// the queue is cleared.
uint32_t COwedAnswers::GiveUpAfterSilence(int address)
{
    std::lock_guard lock(m_Mutex);
    auto it = m_Devices.find(address);
    if (it == m_Devices.end() || it->second.owed.empty())
        return 0;
    Device& device = it->second;
    uint32_t window = 0;
    for (const Owed& o : device.owed)
        window = std::max(window, o.silenceMs);
    // The unsigned difference stays right when the tick count wraps past its 32-bit range.
    const uint32_t silent = sys::TickCount() - device.lastActive;
    if (silent < window)
        return window - silent;
    LogMsgLn("COwedAnswers - address %d stayed silent for %u ms: the %zu answers it owed are given up", address,
             silent, device.owed.size());
    device.owed.clear();
    return 0;
}

void COwedAnswers::AddPending(const CGlbMem& bytes)
{
    if (bytes.GetSize() == 0)
        return;
    std::lock_guard lock(m_Mutex);
    m_Pending.AddTail(bytes.GetPtr(), bytes.GetSize());
    // The oldest bytes go first: 65000 kept plus 1000 new make 66000, so 464 are dropped from the
    // head.
    if (m_Pending.GetSize() > kPendingLimit)
        m_Pending.DeleteHead(m_Pending.GetSize() - kPendingLimit);
}

void COwedAnswers::TakePending(CGlbMem& bytes)
{
    std::lock_guard lock(m_Mutex);
    // The kept bytes are appended after whatever the caller's buffer already holds, then forgotten
    // here, so they are handed out once.
    if (m_Pending.GetSize() > 0)
        bytes.AddTail(m_Pending.GetPtr(), m_Pending.GetSize());
    m_Pending.SetSize(0);
}

std::shared_ptr<COwedAnswers> COwedAnswers::OfLine(const std::string& name)
{
    LineTable& table = Lines();
    std::lock_guard lock(table.mutex);
    // Lookup and creation share one lock, so two callers asking for a new name get the same
    // object. The table keeps its own reference, so what is owed outlives the job that caused it.
    auto& line = table.lines[name];
    if (!line)
        line = std::make_shared<COwedAnswers>();
    return line;
}
