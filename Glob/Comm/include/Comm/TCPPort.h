#pragma once
// A port over one TCP connection: a client that connects to a host (after
// dialling a dial-up entry when the address is "host@entry"), or a server
// that waits for one call on a local port number through the listening
// socket it shares with the other ports of the process.
//
// A waiting port listens on its "LocalAddr" (an IPv4 or IPv6 address; none:
// every IPv4 interface) and serves only callers in the allow-list setting
// (Comm/PeerAllowList.h, read when the port starts to wait); while that is
// not set it takes any caller and says so in the log.
//
// Lock order: the port's lock, a record's lock, the socket's lock, then the
// listening-socket map's lock or the dial-up's lock.
#include "Comm/DLSocket.h"
#include "Comm/Port.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CRASAPI;
namespace sys {
class Event;
class HostLookup;
class Resolver;
} // namespace sys

// Kinds of device at the other end, by the service.
enum TcpDeviceKind : uint32_t {
    TDK_Unknown = 0,
    TDK_CommServer = 1,
    TDK_Pirrel = 2,
    TDK_KorvalR = 64,
};

class CTCPPort : public CPort {
public:
    static constexpr uint32_t kMaxIdleTimeMs = 60000;
    static constexpr int kMinBufferSize = 4200;
    static constexpr uint32_t kFlushPieceSize = 16384;
    // Link flags.
    static constexpr uint32_t kLinkDataArrived = 1;
    static constexpr uint32_t kLinkClosedByPeer = 0x20;

    CTCPPort();
    ~CTCPPort() override;

    static CPort* Create() { return new CTCPPort; }
    // Registers the class with the port factory ("CTCPPORT").
    static uint32_t RegisterClass();
    static void ReleaseAPI() {}

    // "ServiceID=" and the service value of a configuration string.
    static void NormalizeCfg(std::string& cfg);
    // The port number and the device kind of a configuration string, as
    // Init resolves them; 0 or the result code.
    static uint32_t ResolveService(const CPropertyMap& cfg, unsigned short& port, uint32_t& kind);
    static uint32_t ResolveService(const char* service, const char* protocol, unsigned short& port,
                                   uint32_t& kind);
    // The built-in port of a service name (protocol null, empty or TCP);
    // false when there is none.
    static bool GetDefaultServiceID(const char* service, const char* protocol, unsigned short& port);

    // The resolver of the host names of open addresses (the system's unless
    // set); set it before the first open.
    void SetResolver(std::shared_ptr<sys::Resolver> resolver);

    uint32_t Init(const char* cfg) override;
    uint32_t InitTCP(unsigned short port, uint32_t localAddress, bool closeOnLastRelease);
    // A local address of either kind (IPv4 0: any).
    uint32_t InitTCP(unsigned short port, const sys::IpAddress& localAddress, bool closeOnLastRelease);
    uint32_t InitTCP(const char* service, const char* protocol, uint32_t localAddress,
                     bool closeOnLastRelease);

    uint32_t StartOpenJob(CommResTp& record, const char* address) override;
    uint32_t StartCloseJob(CommResTp& record) override;
    uint32_t Send(const void* data, uint32_t length, uint32_t& sent, COverlapped* ov, int portParam) override;
    uint32_t Rcv(void* buffer, uint32_t size, uint32_t& received, int portParam) override;
    int CancelIO() override;
    uint32_t Flush(bool sendSide, bool rcvSide, int portParam) override;
    uint32_t MaxIdleTime() override { return kMaxIdleTimeMs; }
    // The socket's descriptor number (-1 without one); only valid while the
    // port keeps the socket, so the port's own I/O never goes through it.
    intptr_t ConvertToHndl() override;
    void SetBufferSizes(int sendSize, int rcvSize) override;
    uint32_t WaitForPortEv(uint32_t ms, COverlapped* ov = nullptr, bool* dataArrived = nullptr) override;
    void SpinForPortEvOrInput() override;
    uint32_t SendRaw(const void* data, uint32_t length, int portParam, uint32_t timeoutMs) override;
    uint32_t RcvRaw(void* buffer, uint32_t size, uint32_t& received, int portParam) override;

    // The address the open job was given while open; empty otherwise and for
    // an accepted call.
    std::string GetAddrOfPeer();
    // A port that connected to a host whose end has closed the connection
    // (0x10016) connects to it again: closed, then opened to the same
    // address; a closed port is opened to it, an open and whole one gives 0
    // at once. A call accepted or a dial-up connection is not made again
    // (the line's code). Waits at most `ms`: 0x10022 when the steps take
    // longer (they go on, and the next call takes them up); 0x1000D while
    // another call reconnects. 0 or the code of the step that failed.
    uint32_t Reconnect(uint32_t ms);
    uint32_t GetTypeOfDevice() const { return m_DeviceKind.load(); }
    unsigned short GetPortNumber() const { return m_PortNr; }
    // The process-wide largest send size.
    static uint32_t MaxSendSize();

protected:
    void Do_Opening() override;
    void Do_WaitingForCall() override;
    void Do_Closing() override;
    void Do_DestroyPort() override;
    uint32_t KnownCallerKind() override { return m_DeviceKind.load(); }
    // A redirector link (first connection) sends the clock request to the
    // host it was opened to; an accepted call has none.
    bool SyncDevicesRemote(uint32_t mask, std::string& host) override;
    // Under the port lock: whether a call accepted from `peer` is served
    // (by the allow-list read when the port started to wait); a refused
    // call is logged, closed unread, and the port goes on waiting.
    bool CallerAllowed(const sys::SocketAddress& peer);
    // The allow-list of callers, read without the port lock when the port
    // starts to wait; none: any caller.
    virtual std::optional<std::string> AllowList();
    // The "LocalAddr" of a configuration: IPv4 0 for none; a text that is
    // no IPv4 or IPv6 address is logged and gives 0xB0018.
    static uint32_t LocalAddrOf(const CPropertyMap& cfg, sys::IpAddress& address);
    // The first step of Init: 0x1001E for a port initialised already, else
    // `cfg` (when given) parsed into the configuration; 0 or the code.
    uint32_t TakeConfig(const char* cfg);

    // A peer is its service port at its address.
    std::string LineName() override;

private:
    uint32_t MakeSocket();
    // The socket, held for I/O outside the socket's lock (null without one).
    std::shared_ptr<sys::Socket> HoldSocket();
    uint32_t InitBase(unsigned short port, const sys::IpAddress& localAddress, bool closeOnLastRelease);
    uint32_t StartWaiting();
    uint32_t StartConnect(const std::string& address, bool& endedAtOnce);
    uint32_t StartDialUp(const std::string& host, const std::string& entry);
    // Under the port lock: starts the connect to `host`, at once for a
    // IPv4 or IPv6 address, else once a look-up on a thread of its own has
    // found it. False while the connect goes on; else its result in `code`.
    bool IssueConnect(const std::string& host, uint32_t& code);
    bool ConnectTo(const sys::IpAddress& address, uint32_t& code);
    // Whether the connection can be checked yet (false: go on waiting for
    // the look-up, the dial-up or the connect), or its error.
    bool ConnectReady(uint32_t& code);
    uint32_t OnConnectionEstablished();
    // Ties the port event to the socket's events of `mask`.
    uint32_t SelectEvents(long mask);
    // The wait of the opening states (without the port lock); false when
    // the port thread is to end.
    bool WaitToOpen(sys::Event* extra, const std::shared_ptr<sys::Socket>& listener);
    // Under the port lock: a cancelled open goes to closing (true).
    bool OpenCancelled();
    // Under the port lock: the open job ends, connected (0) or closed.
    void EndOpen(uint32_t code);
    int CloseSockHandle();
    void ResetRASParams();
    void ReleaseListener();
    // Waits on the port event, `ov`'s event, `extra`, the socket and
    // `listener` (readable), holding the sockets while it waits.
    uint32_t WaitSock(uint32_t ms, COverlapped* ov, sys::Event* extra,
                      const std::shared_ptr<sys::Socket>& listener = nullptr);
    // Under the port lock: the socket's events after a wait.
    uint32_t TakeNetworkEvents();
    // Under the port lock: sends more of a pending send.
    void ProgressPendingSend();
    // Under the port lock: ends every pending send with `error` (errno).
    void EndPendingSend(int error);
    // Without the port lock: completes the records of ended sends.
    void FlushCompletions();
    // The result code of a failed send or receive (logged unless the line
    // broke).
    uint32_t IoError(const char* function, int wsaError);
    uint32_t RcvError(int wsaError);
    void EndPortJob(uint32_t code);
    // The step of Reconnect: 0 once open, kStatusRunning while its close or
    // open job runs, else the code that ends it.
    uint32_t NextReconnectStep();

    // The socket, its link flags and pending sends: a lock of its own, taken
    // inside the port lock and inside an overlapped record's lock (a send),
    // never around either.
    sys::CriticalSection m_SockCS;
    CDLSocket m_Socket;
    unsigned short m_PortNr = 0;
    sys::IpAddress m_LocalAddr;
    bool m_CloseOnLastRelease = true;
    uint32_t m_LinkFlags = 0;
    // The shared listening socket while the port waits for a call.
    std::shared_ptr<sys::Event> m_pAcceptEvent;
    std::shared_ptr<sys::Socket> m_Listener;
    // The allow-list while the port waits for a call.
    std::optional<std::string> m_AllowedPeers;
    std::atomic<uint32_t> m_DeviceKind{TDK_Unknown};
    // Dial-up.
    std::string m_RASEntry;
    CRASAPI* m_pRAS = nullptr;
    std::string m_RASHost;
    bool m_ConnectIssued = false;
    // Host look-ups; the running one is given up when the port closes.
    std::shared_ptr<sys::Resolver> m_Resolver;
    std::shared_ptr<sys::HostLookup> m_Lookup;
    // The open or close job this port started (job type 1 or 2).
    int m_PortJobType = 0;
    bool m_AcceptedCall = false;
    // The opening step checks once before it waits.
    std::atomic<bool> m_CheckNow{false};
    // Sends that could not go at once, in order: the record, the bytes and
    // how many of them have gone.
    struct PendingSend {
        COverlapped* ov;
        std::vector<unsigned char> data;
        uint32_t done;
    };
    std::deque<PendingSend> m_Pending;
    // Records to complete once the port lock is released.
    struct Completion {
        COverlapped* ov;
        int error;
        uint32_t bytes;
    };
    std::vector<Completion> m_Completions;
    // Reconnect: taken by one caller at a time (under the lock); the job it
    // runs (JT_PortClose, JT_PortOpen or 0) and that job's record.
    std::mutex m_ReconnectLock;
    bool m_Reconnecting = false;
    int m_ReconnectJob = 0;
    sys::Event m_ReconnectEvent{true, false};
    std::atomic<uint32_t> m_ReconnectStatus{0};
    CommResTp m_ReconnectRec{&m_ReconnectEvent, &m_ReconnectStatus};
};
