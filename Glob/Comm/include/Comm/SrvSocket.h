#pragma once
// Listening sockets shared by the ports that wait for calls on one local
// port number: a socket with a use count and an accept event, kept per
// port number for the whole process.
//
// Lock order: a port's lock before the map's lock; the map's lock is never
// held across a call into a port.
#include "Comm/DLSocket.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace sys {
class Event;
}

class CSrvSocket : public CDLSocket {
public:
    explicit CSrvSocket(bool closeOnLastRelease);
    virtual ~CSrvSocket() = default;

    int UseCount() const { return m_UseCount; }
    bool CloseOnLastRelease() const { return m_CloseOnLastRelease; }
    // Auto-reset; set when the socket is closed by its last user. Shared, so
    // that a port thread still waiting on it never waits on a freed event.
    sys::Event& AcceptEvent() { return *m_AcceptEvent; }

private:
    friend class CSrvSocketMap;
    int m_UseCount = 0;
    bool m_CloseOnLastRelease;
    std::shared_ptr<sys::Event> m_AcceptEvent;
};

class CSrvSocketMap {
public:
    // Backlogs of sockets closed with their last user and of those kept: a
    // kept socket serves a server's callers, which may come in a burst.
    static constexpr int kBacklogClosing = 1;
    static constexpr int kBacklogKept = 128;
    // The destructor's pause before it closes a socket still in use.
    static constexpr uint32_t kInUseCloseDelayMs = 500;

    CSrvSocketMap() = default;
    ~CSrvSocketMap();
    CSrvSocketMap(const CSrvSocketMap&) = delete;
    CSrvSocketMap& operator=(const CSrvSocketMap&) = delete;

    // The process's map, made on first use; Release destroys it (closing
    // every listening socket).
    static CSrvSocketMap& Get();
    static void Release();

    // The use count of the port's socket, -1 when there is none.
    int UseCount(unsigned short port);
    // The listening socket of `port` (made when there is none), one more use
    // of it, the socket to wait on and its accept event; `address` in host
    // byte order, 0 = any.
    uint32_t CreateSS(unsigned short port, uint32_t address, bool closeOnLastRelease,
                      std::shared_ptr<sys::Socket>& listener, std::shared_ptr<sys::Event>& acceptEvent);
    // On a local address of either kind (IPv4 0: any).
    uint32_t CreateSS(unsigned short port, const sys::IpAddress& address, bool closeOnLastRelease,
                      std::shared_ptr<sys::Socket>& listener, std::shared_ptr<sys::Event>& acceptEvent);
    void ReleaseSS(unsigned short port);
    // Accepts a waiting call on the port's socket into `target` (and its
    // address into `peer`): 0 or the WinSock number (10035 when none
    // waits); -1 without a socket.
    int Accept(unsigned short port, CDLSocket& target, sys::SocketAddress* peer = nullptr);

private:
    uint32_t MakeSocket(unsigned short port, const sys::IpAddress& address, CSrvSocket& socket);

    std::mutex m_Mutex;
    std::map<unsigned short, std::unique_ptr<CSrvSocket>> m_Sockets;
};
