// The process's listening sockets, one per local port number.
#include "Comm/SrvSocket.h"

#include "Util/Log.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Event.h"

using namespace comm;

namespace {

// Keeps one listening socket per local port number and shares it among its users by counting them.
// CreateSS joins an existing listener or binds a new one, Accept takes a waiting call from it, and
// ReleaseSS gives a use back. The last release closes the socket only if that was asked for;
// otherwise it goes on listening with a count of 0. g_MapMutex covers just the creation and
// removal of the map, while the map's own mutex guards the sockets.
std::mutex g_MapMutex;
CSrvSocketMap* g_Map = nullptr;

// Network-down and out-of-resource errors get codes of their own without a log line; others are
// logged under the function's name and share one code.
uint32_t ListenError(int error, const char* function)
{
    switch (error) {
    case wsa::kENETDOWN: return kErrTcpNetDown;
    case wsa::kENOBUFS:
    case wsa::kEMFILE: return kErrTcpNoBuffers;
    default: LogSocketError(function, error); return kErrTcpFailed;
    }
}

} // namespace

CSrvSocket::CSrvSocket(bool closeOnLastRelease)
    : m_CloseOnLastRelease(closeOnLastRelease), m_AcceptEvent(std::make_shared<sys::Event>(false, false))
{
}

CSrvSocketMap& CSrvSocketMap::Get()
{
    std::lock_guard lock(g_MapMutex);
    if (!g_Map)
        g_Map = new CSrvSocketMap;
    return *g_Map;
}

void CSrvSocketMap::Release()
{
    CSrvSocketMap* map = nullptr;
    {
        std::lock_guard lock(g_MapMutex);
        map = g_Map;
        g_Map = nullptr;
    }
    // Deleted outside g_MapMutex, because the destructor can sleep. References obtained from Get
    // end here.
    delete map;
}

CSrvSocketMap::~CSrvSocketMap()
{
    std::map<unsigned short, std::unique_ptr<CSrvSocket>> sockets;
    {
        std::lock_guard lock(m_Mutex);
        sockets.swap(m_Sockets);
    }
    // The pauses run without the lock.
    for (auto& [port, socket] : sockets) {
        // Gives users still holding the port time to finish. The pauses add up: three sockets in
        // use mean three delays.
        if (socket->m_UseCount != 0)
            sys::SleepMs(kInUseCloseDelayMs);
        socket->close(true);
        // Set after the close, so that a thread waiting for calls wakes up and finds the listener
        // closed.
        socket->m_AcceptEvent->Set();
    }
}

int CSrvSocketMap::UseCount(unsigned short port)
{
    std::lock_guard lock(m_Mutex);
    auto it = m_Sockets.find(port);
    // -1 means no listener, 0 a listener kept open without users.
    return it == m_Sockets.end() ? -1 : it->second->m_UseCount;
}

// Binds the socket, starts listening and ties incoming calls to its accept event. On failure the
// socket is left as it is, and CreateSS closes it.
uint32_t CSrvSocketMap::MakeSocket(unsigned short port, const sys::IpAddress& address, CSrvSocket& socket)
{
    static constexpr int kOn = 1;
    uint32_t rc = socket.Init(CDLSocket::kStream, address.v6);
    if (rc != 0)
        return rc;
    int error = socket.bind(port, address);
    if (error == wsa::kEADDRINUSE) {
        // Address reuse, then the same address again: a listener that was
        // asked for one interface never ends up on all of them.
        int optError = socket.setsockopt(sys::kSolSocket, sys::kSoReuseAddr, &kOn, sizeof kOn);
        if (optError != 0) {
            LogSocketError("setsockopt", optError, "Bind() failed with AddrInUse, SetSockOpt(ReuseAddr) failed");
            return kErrTcpFailed;
        }
        error = socket.bind(port, address);
        if (error != 0) {
            LogSocketError("bind", error, "Bind() failed second time - even after SetSockOpt(ReuseAddr)");
            return kErrTcpFailed;
        }
    } else if (error == wsa::kENETDOWN) {
        return kErrTcpNetDown;
    } else if (error == wsa::kENOBUFS || error == wsa::kEMFILE) {
        return kErrTcpNoBuffers;
    } else if (error != 0) {
        std::string remark = "Tried to bind to service " + std::to_string(port);
        LogSocketError("bind", error, remark.c_str());
        return kErrTcpFailed;
    }
    // Calls accepted here inherit address reuse: without it, a connection
    // still open keeps the next listener on this number from binding.
    error = socket.setsockopt(sys::kSolSocket, sys::kSoReuseAddr, &kOn, sizeof kOn);
    if (error != 0)
        return ListenError(error, "setsockopt");
    error = socket.listen(socket.m_CloseOnLastRelease ? kBacklogClosing : kBacklogKept);
    if (error != 0)
        return ListenError(error, "listen");
    error = socket.EventSelect(socket.m_AcceptEvent.get(), FD_ACCEPT);
    if (error != 0)
        return ListenError(error, "WSAEventSelect");
    return 0;
}

uint32_t CSrvSocketMap::CreateSS(unsigned short port, uint32_t address, bool closeOnLastRelease,
                                 std::shared_ptr<sys::Socket>& listener, std::shared_ptr<sys::Event>& acceptEvent)
{
    return CreateSS(port, sys::IpAddress::FromV4(address), closeOnLastRelease, listener, acceptEvent);
}

uint32_t CSrvSocketMap::CreateSS(unsigned short port, const sys::IpAddress& address, bool closeOnLastRelease,
                                 std::shared_ptr<sys::Socket>& listener, std::shared_ptr<sys::Event>& acceptEvent)
{
    listener.reset();
    // Both outputs are cleared first, so a failed call leaves the caller with null pointers.
    acceptEvent.reset();
    std::lock_guard lock(m_Mutex);
    auto it = m_Sockets.find(port);
    if (it != m_Sockets.end()) {
        CSrvSocket& socket = *it->second;
        ++socket.m_UseCount;
        // The latest caller decides: a listener first opened to be kept closes on its last release
        // if a later user asks for that.
        socket.m_CloseOnLastRelease = closeOnLastRelease;
        listener = socket.Hold();
        acceptEvent = socket.m_AcceptEvent;
        return 0;
    }
    auto socket = std::make_unique<CSrvSocket>(closeOnLastRelease);
    uint32_t rc = MakeSocket(port, address, *socket);
    if (rc != 0) {
        int error = socket->close(true);
        if (error != 0)
            LogSocketError("closesocket", error, "Failed to create Server socket");
        return rc;
    }
    socket->m_UseCount = 1;
    listener = socket->Hold();
    acceptEvent = socket->m_AcceptEvent;
    // Entered only after everything has succeeded, so a port in the map has a socket that reached
    // the listening state.
    m_Sockets.emplace(port, std::move(socket));
    return 0;
}

void CSrvSocketMap::ReleaseSS(unsigned short port)
{
    std::lock_guard lock(m_Mutex);
    auto it = m_Sockets.find(port);
    if (it == m_Sockets.end())
        return;
    CSrvSocket& socket = *it->second;
    // Keeps a surplus release on a kept listener from driving the count below 0.
    if (socket.m_UseCount > 0)
        --socket.m_UseCount;
    if (socket.m_UseCount > 0 || !socket.m_CloseOnLastRelease)
        return;
    int error = socket.close(true);
    if (error != 0)
        LogSocketError("closesocket", error, "Failed to close listening Server socket");
    socket.m_AcceptEvent->Set();
    m_Sockets.erase(it);
}

// Takes one waiting call into the target, under the map's lock so that ReleaseSS cannot close the
// listener meanwhile. Returns -1 when the port has no listener.
int CSrvSocketMap::Accept(unsigned short port, CDLSocket& target, sys::SocketAddress* peer)
{
    std::lock_guard lock(m_Mutex);
    auto it = m_Sockets.find(port);
    if (it == m_Sockets.end())
        return -1;
    NetworkEventsTp events;
    // By Winsock's rules, reading the events clears their record and accept then re-enables
    // FD_ACCEPT, so a further waiting call is signalled again. In the reverse order that new
    // signal could be wiped out.
    it->second->EnumNetworkEvents(events);
    return it->second->accept(target, peer);
}
