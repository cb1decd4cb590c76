#pragma once
// The tables of the redirector's server side: shared devices and next hops
// by (destination id, key), and the link maps that route replies and cancels
// of forwarded requests. Each has its own lock, a leaf: no call into
// another object is made under it except the object registry's look-up.
//
// Connections and links are named by their registry ids (Comm/ObjRegistry.h),
// so an entry whose connection has gone is recognised and never called.
#include "Comm/ObjRegistry.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CConnection;
class CRPCNumbers;

// One entry of a shared-device table.
struct RedirEntryTp {
    uint16_t m_Serial = 0;
    int32_t m_Id = 0;
    int32_t m_Key = 0;
    uint32_t m_ConnId = 0; // registry id of the serving connection
};

class CRedirConnTable {
public:
    // Adds (id, key, connection), also when the pair is there already:
    // 0xE0065 then, 0 otherwise. The communication server's id (-17) is
    // never entered.
    uint32_t AddEntry(int32_t id, int32_t key, const CConnection* connection);
    // Removes the first entry of the pair (of `connection` too, when given).
    bool RemoveEntry(int32_t id, int32_t key, const CConnection* connection = nullptr);
    // Removes every entry of the connection (by its registry id).
    void RemoveConnection(uint32_t connId);
    // The connection of the first entry that serves (id, key) - key 0
    // matches any - pinned; entries of connections that have gone are
    // removed on the way.
    comm::CCommObjRegistry::Pin Find(int32_t id, int32_t key);
    std::vector<RedirEntryTp> Entries() const;
    size_t GetSize() const;

private:
    mutable std::mutex m_Lock;
    std::vector<RedirEntryTp> m_Entries;
};

// Where a request number of a link leads.
struct RPCLinkInfoTp {
    uint16_t m_Nr = 0;
    uint16_t m_OtherNr = 0; // number on the way back, or on the next link
    uint32_t m_LinkId = 0;  // registry id of the other link, 0: none
    uint32_t m_Time = 0;    // tick count when made
};

// Number -> link info. A map that owns its numbers (the reply route map)
// gives them back to their registry when their entries go.
class CRPCLinkInfoMap {
public:
    // The numbers of `numbers` are owned; null: none.
    explicit CRPCLinkInfoMap(std::shared_ptr<CRPCNumbers> numbers) : m_pNumbers(std::move(numbers)) {}
    ~CRPCLinkInfoMap();
    CRPCLinkInfoMap(const CRPCLinkInfoMap&) = delete;
    CRPCLinkInfoMap& operator=(const CRPCLinkInfoMap&) = delete;

    void Set(const RPCLinkInfoTp& info);
    // Sets the other number of an entry that is still there.
    bool UpdateOther(uint16_t nr, uint16_t other);
    bool Lookup(uint16_t nr, RPCLinkInfoTp& info, bool remove);
    bool Remove(uint16_t nr);
    // Removes the entry and gives it, but only when it names another link
    // (`linked`) or names none (not `linked`).
    bool Take(uint16_t nr, RPCLinkInfoTp& info, bool linked);
    // The number of the first entry without a link whose number on the
    // way back is `back`.
    bool FindByBack(uint16_t back, uint16_t& nr) const;
    // Empties the map and gives what it held; the numbers are given back.
    std::vector<RPCLinkInfoTp> TakeAll();
    // Removes entries made `age` ms or longer before `now`.
    void DropOlderThan(uint32_t now, uint32_t age);
    bool IsEmpty() const;
    // Entries that name no other link (requests taken in over this link).
    size_t CountUnlinked() const;

private:
    using MapTp = std::map<uint16_t, RPCLinkInfoTp>;
    // Under the lock: removes the entry and gives its number back.
    MapTp::iterator Erase(MapTp::iterator it);

    const std::shared_ptr<CRPCNumbers> m_pNumbers;
    mutable std::mutex m_Lock;
    MapTp m_Map;
    size_t m_Unlinked = 0;
};
