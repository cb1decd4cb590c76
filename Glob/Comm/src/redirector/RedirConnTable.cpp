/*
 * Keeps two mutex-guarded tables: which connection serves an id and key, and which link a request
 * number belongs to. CRedirConnTable stores object ids rather than pointers, so Find resolves them
 * through the registry and drops entries whose connection is gone. CRPCLinkInfoMap also counts the
 * entries without a link and gives numbers back to m_pNumbers; its removals go through Erase to
 * keep both right.
 */
#include "Comm/RedirConnTable.h"

#include "Comm/Connection.h"
#include "Comm/RPCRequest.h"
#include "Comm/RedirResults.h"

#include <algorithm>
#include <atomic>

using namespace comm;

namespace {

constexpr int32_t kServerId = -17;

uint16_t NextSerial()
{
    static std::atomic<uint16_t> counter{0};
    for (;;) {
        // The counter wraps from 65535 to 0; that value is skipped, so the next serial is 1.
        uint16_t serial = static_cast<uint16_t>(counter.fetch_add(1) + 1);
        if (serial != 0)
            return serial;
    }
}

bool Serves(const RedirEntryTp& entry, int32_t id, int32_t key)
{
    // A searched key of 0 matches an entry with any key; an entry's own key of 0 has no such
    // effect.
    return entry.m_Id == id && (key == 0 || entry.m_Key == key);
}

} // namespace

// ---- CRedirConnTable --------------------------------------------------------

uint32_t CRedirConnTable::AddEntry(int32_t id, int32_t key, const CConnection* connection)
{
    if (id == kServerId || !connection)
        return 0;
    std::lock_guard lock(m_Lock);
    // A second entry for the same id and key is stored all the same; the return value merely
    // reports it. Find goes on to the later one when the first connection is gone.
    const bool there = std::any_of(m_Entries.begin(), m_Entries.end(),
                                   [&](const RedirEntryTp& e) { return e.m_Id == id && e.m_Key == key; });
    m_Entries.push_back(RedirEntryTp{NextSerial(), id, key, connection->GetObjId()});
    return there ? kErrRedirAlreadyShared : 0;
}

bool CRedirConnTable::RemoveEntry(int32_t id, int32_t key, const CConnection* connection)
{
    std::lock_guard lock(m_Lock);
    auto it = std::find_if(m_Entries.begin(), m_Entries.end(), [&](const RedirEntryTp& e) {
        return e.m_Id == id && e.m_Key == key && (!connection || e.m_ConnId == connection->GetObjId());
    });
    if (it == m_Entries.end())
        return false;
    m_Entries.erase(it);
    return true;
}

void CRedirConnTable::RemoveConnection(uint32_t connId)
{
    std::lock_guard lock(m_Lock);
    std::erase_if(m_Entries, [connId](const RedirEntryTp& e) { return e.m_ConnId == connId; });
}

CCommObjRegistry::Pin CRedirConnTable::Find(int32_t id, int32_t key)
{
    std::lock_guard lock(m_Lock);
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        if (!Serves(*it, id, key)) {
            ++it;
            continue;
        }
        auto pin = CCommObjRegistry::Instance().Resolve(it->m_ConnId, kObjConnection);
        if (pin)
            return pin;
        it = m_Entries.erase(it);
    }
    return {};
}

std::vector<RedirEntryTp> CRedirConnTable::Entries() const
{
    std::lock_guard lock(m_Lock);
    return m_Entries;
}

size_t CRedirConnTable::GetSize() const
{
    std::lock_guard lock(m_Lock);
    return m_Entries.size();
}

// ---- CRPCLinkInfoMap ----------------------------------------------------------

CRPCLinkInfoMap::~CRPCLinkInfoMap() { TakeAll(); }

// The caller holds m_Lock. The count is adjusted before the entry goes, since it depends on the
// entry's m_LinkId.
CRPCLinkInfoMap::MapTp::iterator CRPCLinkInfoMap::Erase(MapTp::iterator it)
{
    if (it->second.m_LinkId == 0)
        --m_Unlinked;
    if (m_pNumbers)
        m_pNumbers->Release(it->first);
    return m_Map.erase(it);
}

void CRPCLinkInfoMap::Set(const RPCLinkInfoTp& info)
{
    std::lock_guard lock(m_Lock);
    auto [it, added] = m_Map.try_emplace(info.m_Nr, info);
    // An overwritten entry leaves the count before the new one enters it: replacing m_LinkId 0 by
    // 5 takes m_Unlinked from 1 to 0.
    if (!added && it->second.m_LinkId == 0)
        --m_Unlinked;
    it->second = info;
    if (info.m_LinkId == 0)
        ++m_Unlinked;
}

bool CRPCLinkInfoMap::UpdateOther(uint16_t nr, uint16_t other)
{
    std::lock_guard lock(m_Lock);
    auto it = m_Map.find(nr);
    if (it == m_Map.end())
        return false;
    it->second.m_OtherNr = other;
    return true;
}

bool CRPCLinkInfoMap::Lookup(uint16_t nr, RPCLinkInfoTp& info, bool remove)
{
    std::lock_guard lock(m_Lock);
    auto it = m_Map.find(nr);
    if (it == m_Map.end())
        return false;
    info = it->second;
    if (remove)
        Erase(it);
    return true;
}

bool CRPCLinkInfoMap::Remove(uint16_t nr)
{
    RPCLinkInfoTp info;
    return Lookup(nr, info, true);
}

bool CRPCLinkInfoMap::Take(uint16_t nr, RPCLinkInfoTp& info, bool linked)
{
    std::lock_guard lock(m_Lock);
    auto it = m_Map.find(nr);
    // Test and removal happen under one lock, so two callers cannot both take the same number.
    if (it == m_Map.end() || (it->second.m_LinkId != 0) != linked)
        return false;
    info = it->second;
    Erase(it);
    return true;
}

bool CRPCLinkInfoMap::FindByBack(uint16_t back, uint16_t& nr) const
{
    std::lock_guard lock(m_Lock);
    for (const auto& [key, info] : m_Map) {
        // Entries with a link are passed over: their m_OtherNr is a number on that other link and
        // could equal back by chance.
        if (info.m_LinkId == 0 && info.m_OtherNr == back) {
            nr = key;
            return true;
        }
    }
    return false;
}

std::vector<RPCLinkInfoTp> CRPCLinkInfoMap::TakeAll()
{
    std::vector<RPCLinkInfoTp> out;
    std::lock_guard lock(m_Lock);
    out.reserve(m_Map.size());
    for (auto it = m_Map.begin(); it != m_Map.end();) {
        out.push_back(it->second);
        it = Erase(it);
    }
    return out;
}

void CRPCLinkInfoMap::DropOlderThan(uint32_t now, uint32_t age)
{
    std::lock_guard lock(m_Lock);
    for (auto it = m_Map.begin(); it != m_Map.end();) {
        // Unsigned subtraction stays right when the tick count wraps: an entry from 0xFFFFFFF0
        // seen at 0x10 is 32 old.
        if (now - it->second.m_Time >= age)
            it = Erase(it);
        else
            ++it;
    }
}

bool CRPCLinkInfoMap::IsEmpty() const
{
    std::lock_guard lock(m_Lock);
    return m_Map.empty();
}

size_t CRPCLinkInfoMap::CountUnlinked() const
{
    std::lock_guard lock(m_Lock);
    return m_Unlinked;
}
