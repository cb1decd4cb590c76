#include "Comm/OwedAnswers.h"

#include "Util/Log.h"

#include <algorithm>
#include <map>

namespace {

// Bytes kept for the next job at most: the tail, where a telegram begins.
constexpr uint32_t kPendingLimit = 65536;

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

void COwedAnswers::Owe(uint32_t kinds, uint32_t count)
{
    std::lock_guard lock(m_Mutex);
    m_Kinds.insert(m_Kinds.end(), count, kinds);
}

void COwedAnswers::OweResync(int kind)
{
    std::lock_guard lock(m_Mutex);
    m_Kinds.push_back(KindBit(kind));
}

void COwedAnswers::Answered(int kind)
{
    std::lock_guard lock(m_Mutex);
    if (m_Kinds.empty())
        return;
    if (kind < 0) {
        m_Kinds.pop_front();
        return;
    }
    const uint32_t bit = KindBit(kind);
    auto it = std::find_if(m_Kinds.begin(), m_Kinds.end(), [bit](uint32_t kinds) { return (kinds & bit) != 0; });
    if (it == m_Kinds.end()) {
        LogMsgLn("COwedAnswers - an answer of kind %d that nothing owed can have passed over", kind);
        return;
    }
    // The peer answers in turn: whatever was owed before it will not come.
    m_Kinds.erase(m_Kinds.begin(), it + 1);
}

bool COwedAnswers::InStep() const
{
    std::lock_guard lock(m_Mutex);
    return m_Kinds.empty();
}

size_t COwedAnswers::Outstanding() const
{
    std::lock_guard lock(m_Mutex);
    return m_Kinds.size();
}

int COwedAnswers::ResyncKind(int kinds) const
{
    std::lock_guard lock(m_Mutex);
    int best = 0;
    size_t bestAt = 0;
    for (int kind = 0; kind < kinds && kind < 32; ++kind) {
        const uint32_t bit = KindBit(kind);
        size_t at = 0;
        while (at < m_Kinds.size() && !(m_Kinds[at] & bit))
            ++at;
        // An answer of this kind ends everything owed up to `at`: the later,
        // the more it ends.
        if (kind == 0 || at > bestAt) {
            best = kind;
            bestAt = at;
        }
        if (at == m_Kinds.size())
            break;
    }
    return best;
}

void COwedAnswers::AddPending(const CGlbMem& bytes)
{
    if (bytes.GetSize() == 0)
        return;
    std::lock_guard lock(m_Mutex);
    m_Pending.AddTail(bytes.GetPtr(), bytes.GetSize());
    if (m_Pending.GetSize() > kPendingLimit)
        m_Pending.DeleteHead(m_Pending.GetSize() - kPendingLimit);
}

void COwedAnswers::TakePending(CGlbMem& bytes)
{
    std::lock_guard lock(m_Mutex);
    if (m_Pending.GetSize() > 0)
        bytes.AddTail(m_Pending.GetPtr(), m_Pending.GetSize());
    m_Pending.SetSize(0);
}

std::shared_ptr<COwedAnswers> COwedAnswers::OfLine(const std::string& name)
{
    LineTable& table = Lines();
    std::lock_guard lock(table.mutex);
    auto& line = table.lines[name];
    if (!line)
        line = std::make_shared<COwedAnswers>();
    return line;
}
