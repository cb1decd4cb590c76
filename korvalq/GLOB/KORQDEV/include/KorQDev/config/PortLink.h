#pragma once
// The link a connection configuration holds: the port it got from the
// connection manager (under the name it gave back under) and the device
// connection bound on it; a cancelling thread reaches both under its lock.
#include "KorQDev/comm/ConnectionManager.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CKorQDevConnection;
class CPort;

namespace kordev {

// Result of Open without a port.
inline constexpr uint32_t kErrNoPort = 0x10001;

class CPortLink {
public:
    CPortLink() = default;
    // Gives back what it holds.
    ~CPortLink();
    CPortLink(const CPortLink&) = delete;
    CPortLink& operator=(const CPortLink&) = delete;

    // The port while one is held (not owned).
    CPort* GetPort() const;
    // The bound connection, or null (owned by the port's list once bound).
    CKorQDevConnection* GetConnection() const;

    // Holds the manager's port of `name` unless a port is held already;
    // false when the manager gives none (its box unless `silent`). The
    // manager is asked outside the lock: it may show a box.
    bool HoldPort(const std::string& name, CKorQDevConnectionmanager::PortTypTp type, bool silent);
    // Binds `connection` on the held port (protocol, device address, -1)
    // and attaches it. On failure: the error in a box unless `silent`, the
    // connection destroyed, the port given back; null.
    CKorQDevConnection* Bind(std::unique_ptr<CKorQDevConnection> connection, unsigned long protocolId,
                             int address, bool silent);
    // Destroys the connection and gives the port back; nothing held,
    // nothing done. The pointer is cleared under the lock before the port
    // goes back (the manager may delete it).
    void Release();

    // The automatic transfer's cancel, from any thread, under the lock:
    // signals the bound connection's cancel event / cancels the held port's
    // running job. Nothing when there is none (never one given back).
    void SignalConnectionCancel();
    void CancelPortJob();

private:
    // Forgets the port; gives it back.
    void GiveBackPort();

    // Guards the pointers against a cancelling thread; they change on the
    // owner's thread only.
    mutable std::mutex m_Lock;
    CPort* m_pPort = nullptr;
    std::string m_HeldName;
    CKorQDevConnection* m_pConnection = nullptr;
};

} // namespace kordev
