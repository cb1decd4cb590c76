#pragma once
// The communication server: holds the presence lock, takes redirector links
// on its TCP port (several ports waiting for a call on one shared listener,
// one redirector connection per link), shares the devices of its
// configuration (the process-wide shared-device table) and serves the
// requests addressed to itself (-17) from a thread of its own that polls
// the links (CRedirConnArray).
//
// Lists of ports and links belong to the poll thread while it runs; Start
// and Stop touch them only while it does not. The software device's thread
// answers on a link under the links' lock. A device port opens and closes as
// a job of its own port; the poll thread starts the job and looks at its end,
// so a port that is slow to open holds up nothing else.
#include "commserver/Config.h"
#include "commserver/EventLines.h"
#include "commserver/SWDevice.h"

#include "Comm/CommRes.h"
#include "Comm/RedirConnArray.h"
#include "Util/GlbMem.h"
#include "platform/sys/Event.h"
#include "platform/sys/IpAddress.h"
#include "platform/sys/LockFile.h"
#include "platform/sys/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CConnection;
class CPort;
class CRedirConnection;

namespace commserver {

class CommServer {
public:
    // How long the presence lock is waited for.
    static constexpr uint32_t kLockWaitMs = 5000;
    // The poll thread also looks round this often without a wake-up.
    static constexpr uint32_t kPollMs = 500;
    // A refused caller's link ends once it has been told, at the latest
    // after this long.
    static constexpr uint32_t kRefusedLingerMs = 1000;
    // A link that makes way for another ends once told, with nothing
    // outstanding and silent for the first; at the latest after the second.
    static constexpr uint32_t kMakeWayQuietMs = 300;
    static constexpr uint32_t kMakeWayLingerMs = 10000;
    // A device port that failed is reopened after this pause, doubled after
    // each failed try up to the longest.
    static constexpr uint32_t kReopenFirstMs = 1000;
    static constexpr uint32_t kReopenMaxMs = 30000;
    // The device ports are given this long to open at start, all together.
    static constexpr uint32_t kOpenAtStartMs = 10000;
    // Notifications (type 33) on the links, which the redirector library
    // ignores: a caller refused for too many links from its address or in
    // all, or a link closed to make way for a new caller (value: the code,
    // data: the limit), and a device that failed or works again
    // (value: protocol id << 16 | key, data: the port's code, 0 when it works).
    static constexpr uint16_t kNotifyRefused = 2;
    static constexpr uint16_t kNotifyDeviceState = 3;
    static constexpr uint32_t kErrRefused = 0x1000F;
    // A program's waits for a call (command 1) and the links made on them
    // are at most this part of MaxLinks (at least 1); a wait beyond is
    // refused with kErrRefused. A local program is told apart by the process
    // holding the other end of its links; a link whose program cannot be
    // told (a remote caller) counts as a program of its own.
    static constexpr int kWaitShareDivisor = 4;
    // Open files looked at, at most, to find the program of one link.
    static constexpr size_t kProgramScanBudget = 16384;

    explicit CommServer(ServerCfg cfg);
    ~CommServer();
    CommServer(const CommServer&) = delete;
    CommServer& operator=(const CommServer&) = delete;

    // Takes the presence lock, opens and shares the devices and starts
    // taking links. False with the cause in `error`; nothing is left held.
    bool Start(std::string& error);
    // Stops every link, closes the devices and releases the lock.
    void Stop();

    unsigned short Port() const { return m_Port; }
    const std::string& LockPath() const { return m_LockPath; }
    // Links that run now.
    size_t NrOfLinks() const { return m_NrOfLinks.load(); }
    // The device software device (-26); null without KORVAL Q devices.
    SWDevice* GetSWDevice() const { return m_pSWDev.get(); }

private:
    struct Device;
    struct Waiting;
    // A link in the array, and the handle of the wait (command 1) it came
    // in on (0: the server's own port) with the link that asked for it.
    struct LinkTp {
        CRedirConnection* conn;
        uint32_t handle;
        uint32_t asker;                     // its object id; 0 with handle 0
        std::string askerProgram;           // ProgramOf the asker; empty with handle 0
        std::optional<sys::IpAddress> peer; // a TCP link's caller
        uint32_t started = 0;               // tick count; when told, for a refused one
        bool refused = false;               // told and ending
        bool served = false;                // served until it ends (it made way)
        uint32_t sentBefore = 0;            // last packet sent before it was told
        int fd = -1;                        // its socket; -1 for none
        std::string program{};              // ProgramOf; empty until asked
    };
    // Events logged a line per kind per interval (EventLines).
    enum EventKind : size_t {
        kEvRefusedPeer,
        kEvRefusedFull,
        kEvReplaced,
        kEvNoPacket,
        kEvIdle,
        kEvWaitRefused,
        kEvWaitExpired,
        kEvUnfinished,
    };

    bool TakeLock(std::string& error);
    bool OpenDevices(std::string& error);
    bool OpenListener(std::string& error);
    // A port waiting for a call on the server's TCP port.
    std::unique_ptr<Waiting> NewListener(uint32_t& code);
    void TopUpListeners();

    void Run(sys::Event& stop);
    // Calls taken on waiting ports become links; failed waits go.
    void CheckWaiting();
    void StartLink(std::unique_ptr<Waiting> waiting);
    // Why a caller from `peer` is not served: the limit it met (0: served).
    // A full server makes way for it when a link can go.
    uint32_t RefusalLimit(const std::optional<sys::IpAddress>& peer);
    // Whether registrations are taken from `peer`.
    bool PeerTrusted(const std::optional<sys::IpAddress>& peer) const;
    size_t LinksFrom(const sys::IpAddress& peer) const;
    // Links served and ports waiting: what MaxLinks bounds.
    size_t LinksInUse() const;
    // A served link with nothing outstanding.
    bool CanMakeWay(const LinkTp& link) const;
    // Of those, the one a new caller is taken in place of: a link that
    // shares a program or device last, a new link that has sent nothing
    // within its handshake time after the others; then one on which no
    // request was answered before one on which some were; then one of the
    // peer holding most links (loopback callers are one peer); then the one
    // silent longest. Null when none can make way. `unserved`: it is an
    // ordinary link on which no request has been answered.
    LinkTp* LinkToReplace(bool* unserved = nullptr);
    // The wait for a call (command 1, no call yet) that makes way before a
    // served link: of the program holding most waits, the one that ends
    // first; end() for none.
    std::vector<std::unique_ptr<Waiting>>::iterator WaitToEnd();
    const LinkTp* LinkOfId(uint32_t id) const;
    // Tells the link of LinkToReplace that it goes, for `forWhat` (logged);
    // a wait (WaitToEnd) ends in place of a served link. False when none
    // can make way.
    bool MakeWay(const std::string& forWhat);
    // The object ids of the links whose shares (register packets) were taken.
    std::set<uint32_t> Sharers() const;
    // The link of `conn`, or null.
    LinkTp* LinkOf(const CRedirConnection* conn);
    // The program a link counts for in the wait share: "pid N" for a local
    // program found, else "link N" (its object id). Found at the link's
    // first ask, then kept.
    const std::string& ProgramOf(LinkTp& link);
    // How many waits a program may hold, and how many `program` holds: its
    // ports waiting and the links made on them.
    size_t WaitShare() const;
    size_t WaitsOf(const std::string& program) const;
    // Ends the waits that have had no call within their life.
    void ExpireWaits();
    // A line about an event of `kind` (EventLines).
    __attribute__((format(printf, 3, 4))) void NoteEvent(EventKind kind, const char* format, ...);
    // Tells a link that it goes (code, limit); it ends once told, or, when
    // `served` (a link that makes way), once quiet after that.
    void Refuse(LinkTp& link, uint32_t limit, bool served = false);
    // Ends refused links that have been told (a link the server closes once
    // quiet after that); tells callers without a packet within the handshake
    // time, and links silent for longer than the idle time-out with nothing
    // outstanding, that they are closed.
    void EndQuietLinks();
    // What requests still arriving may hold in all; while the links hold
    // that much, the one holding most is told and closed (the redirector
    // library's links stop reading at that bound until room is made).
    uint64_t UnfinishedBound() const;
    void MakeRoomForUnfinished();
    // Closes device ports that failed and reopens them with a back-off.
    void CheckDevices();
    // Starts the port's open or close job; the start's refusal or 0.
    uint32_t StartDeviceJob(Device& device, bool open);
    // A device's open or close job that ended with `result`.
    void DeviceJobEnded(Device& device, uint32_t result);
    void NotifyDeviceState(const Device& device, uint32_t code);
    // Answers the requests to the server; ends the links whose line broke.
    void ServeLinks();
    void EndLink(CRedirConnection* conn);
    // Sends the reply of a finished software-device job when its link still
    // runs (on the software device's thread).
    void AnswerSWDevJob(SWDevice::Done& done);
    // A request to the server from `origin`: the result and the answer.
    uint32_t Execute(const CGlbMem* request, CRedirConnection* origin, CGlbMem& answer);
    uint32_t WaitOnPort(const std::string& portClass, const std::string& configuration, const CRedirConnection& asker,
                        uint32_t& handle);
    uint32_t RevokeWait(uint32_t handle, CRedirConnection* origin);

    ServerCfg m_Cfg;
    unsigned short m_Port = 0; // set by Start before the poll thread runs
    sys::IpAddress m_LocalAddr;
    std::string m_LockPath;
    std::optional<sys::LockFile> m_Lock;
    std::vector<std::unique_ptr<Device>> m_Devices;
    std::unique_ptr<SWDevice> m_pSWDev;
    std::vector<std::unique_ptr<Waiting>> m_Waiting;
    CRedirConnArray m_Array;
    std::vector<LinkTp> m_Links;
    // Held by the poll thread while it adds or removes a link, and by the
    // software device's thread while it looks up a link and answers on it.
    std::mutex m_LinksLock;
    // Set when a request for the server arrives on a link or a line breaks.
    sys::Event m_AppEvent{true, false};
    uint32_t m_LastHandle = 0;
    // Used by the poll thread only.
    EventLines m_Events;
    std::atomic<size_t> m_NrOfLinks{0};
    sys::Thread m_Thread;
    bool m_Started = false;
};

} // namespace commserver
