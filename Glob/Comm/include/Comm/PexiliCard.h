#pragma once
// One PEXILi multi-port card: its lines, the queue of their work and the
// worker thread that polls the card's dual-ported memory every 100 ms.
//
// Commands go through the command area: PCTaskID, start and done flags,
// line, type and two parameter words, then the data area. Several
// processes may drive the same card; a lock file per card, named
// "PexiliCmdSemaphore" followed by the card address in lower-case hex,
// keeps their commands apart.
//
// Lock order: the card lock file (taken with a time-out), the card lock,
// a line's lock. Overlapped operations are completed and events signalled
// with none of them held. Commands are waited for with the card lock file
// held, never with the card lock.
//
// The worker thread holds the card only for a round: a thread given up on
// at the stop keeps the card alive while it still touches it, and a card
// let go of ends its thread.
#include "Util/GlbMem.h"
#include "platform/sys/Event.h"
#include "platform/sys/LockFile.h"
#include "platform/sys/Thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class COverlapped;
namespace pexili {
class DriverAgent;
}

// An event that carries a result code.
class CEventEC {
public:
    // Stores the code and sets the event.
    void Signal(uint32_t code)
    {
        m_Code.store(code);
        m_Event.Set();
    }
    void Reset()
    {
        m_Event.Reset();
        m_Code.store(0);
    }
    bool IsSet() const { return m_Event.IsSet(); }
    uint32_t Code() const { return m_Code.load(); }
    sys::Event& GetEvent() { return m_Event; }

private:
    sys::Event m_Event{true, false};
    std::atomic<uint32_t> m_Code{0};
};

// A line's settings as the card takes them.
struct PexiliLineSettings {
    uint32_t baud = 9600;
    int parity = 0;      // 0 none, 1 odd, 2 even
    uint8_t dataBits = 8;
    uint8_t stopBits = 1;
    int handshake = 0;   // 0 none, 1 software, 2 hardware
};

class CPexiliCard : public std::enable_shared_from_this<CPexiliCard> {
    struct Token {
        explicit Token() = default;
    };

public:
    // Memory layout (offsets from the card's base).
    static constexpr uint32_t kOffPCTaskID = 0;
    static constexpr uint32_t kOffStart = 2;
    static constexpr uint32_t kOffCleared = 4;
    static constexpr uint32_t kOffDone = 6;
    static constexpr uint32_t kOffLine = 10;
    static constexpr uint32_t kOffType = 12;
    static constexpr uint32_t kOffParam1 = 14;
    static constexpr uint32_t kOffParam2 = 16;
    static constexpr uint32_t kOffData = 18;
    static constexpr uint32_t kMaxChunk = 1000;
    static constexpr uint32_t kRingsStart = 1200;
    static constexpr uint32_t kCardSendBuf = 4096;
    static constexpr int kMaxLines = 8;
    // Command types.
    enum Cmd : uint16_t {
        CmdOpen = 1,
        CmdClose = 2,
        CmdSend = 4,
        CmdFlush = 5,
        CmdFree = 6,
        CmdBreakOn = 7,
        CmdBreakOff = 8,
        CmdGetErrors = 9,
        CmdDtrRts = 16,
        CmdStatus = 17,
    };
    // Error bits of command 9.
    static constexpr uint32_t kErrOverrun = 0x02;
    static constexpr uint32_t kErrParity = 0x04;
    static constexpr uint32_t kErrFraming = 0x08;
    static constexpr uint32_t kErrBreak = 0x10;
    // Codes of the card (component 16).
    static constexpr uint32_t kErrNoTaskId = 0x100001;
    static constexpr uint32_t kErrNoSemaphore = 0x100008;
    static constexpr uint32_t kErrCmdPending = 0x10000A;
    static constexpr uint32_t kErrCmdTimeout = 0x10000B;
    static constexpr uint32_t kErrNoLine = 0x10000C;
    // Waits for the card (ms).
    static constexpr uint32_t kRoundMs = 100;
    static constexpr uint32_t kRoundTakeMs = 1500;
    static constexpr uint32_t kTakeMs = 5000;
    static constexpr uint32_t kStopMs = 10000;
    static constexpr uint32_t kStopPendingMs = 5000;

    // Offsets of line n's table words (1 to 8; 0 for any other line).
    static uint32_t AddrOpen(int line);
    static uint32_t AddrSendCount(int line);
    static uint32_t AddrRingOffset(int line);
    static uint32_t AddrRingSize(int line);
    static uint32_t AddrOldest(int line);
    static uint32_t AddrRcvCount(int line);
    static uint32_t AddrOverrun(int line);
    // The card's baud-rate code, or -1 for a rate the card cannot set.
    static int BaudCode(uint32_t baud);
    // The time limit of a command of `type` that the caller waits for.
    static uint32_t TimeLimit(uint16_t type);
    // "PexiliCmdSemaphore" and the address in lower-case hex.
    static std::string LockNameFor(uint32_t address);
    // The ring size per line of a card: (KB x 1024 - 1200) / lines.
    static uint16_t RingSizeFor(uint32_t dpmKB, uint32_t lines);

    // The lock file `lockName` lies in the user's runtime directory. Starts
    // the worker thread.
    static std::shared_ptr<CPexiliCard> Create(uint32_t address, uint32_t dpmKB, uint32_t lines,
                                               const std::string& lockName,
                                               std::shared_ptr<pexili::DriverAgent> memory);
    CPexiliCard(Token, uint32_t address, uint32_t dpmKB, uint32_t lines, const std::string& lockName,
                std::shared_ptr<pexili::DriverAgent> memory);
    ~CPexiliCard();
    CPexiliCard(const CPexiliCard&) = delete;
    CPexiliCard& operator=(const CPexiliCard&) = delete;

    uint32_t GetAddress() const { return m_Address; }
    uint32_t GetBaseOffset() const { return m_Base; }
    uint32_t GetDPMSize() const { return m_DPMSizeKB; }
    uint16_t GetRingSize() const { return m_RingSize; }
    const std::string& GetLockName() const { return m_LockName; }
    const std::string& GetLockPath() const { return m_LockPath; }
    int32_t GetStatusWord() const { return m_Status.load(); }

    // Command 17; 0, else the failure (the status word stays -1).
    uint32_t QueryStatus();

    // Line operations.
    uint32_t AddPort(int line, const PexiliLineSettings& settings, int evChar, CEventEC* openEvent,
                     sys::Event* errEvent, sys::Event* evCharEvent);
    // The card sends from a copy of the data: the caller's buffer is free
    // on return.
    uint32_t Send(int line, const void* data, uint32_t length, COverlapped* ov);
    uint32_t Rcv(int line, void* buffer, uint32_t size, uint32_t& received);
    uint32_t ClosePort(int line, CEventEC* closeEvent);
    // Ends the line's sends at once (the one on the card starts no further
    // chunk); only a flush waits for the card.
    uint32_t CancelIO(int line, bool sendSide, bool rcvSide);
    uint32_t Break(int line, uint32_t ms);
    uint32_t GetAndClearErrors(int line, uint32_t& bits);
    void SetEventChar(int line, int c, sys::Event* evCharEvent);
    bool IsPortOpen(int line);
    bool HasPort(int line);
    // Removes the line when its open has not been started on the card: true.
    bool RemovePortIfNotStarted(int line);
    void RemovePort(int line);
    // Stops the thread and closes every line that is open on the card.
    void Shutdown();
    // How long Shutdown waits for the thread and for the card (kStopMs).
    void SetStopWait(uint32_t ms) { m_StopMs.store(ms); }

private:
    struct PortCmd {
        uint16_t type = 0;
        std::vector<uint8_t> data; // the bytes to send
        uint32_t length = 0;
        uint32_t sent = 0;
        uint32_t lastChunk = 0;
        COverlapped* ov = nullptr;
        CEventEC* event = nullptr;
        bool started = false;
        // A send on the card that was cancelled: its overlapped has ended,
        // no further chunk starts, and the send buffer is flushed after.
        bool cancelled = false;
        bool flushAfter = false;
    };
    struct Port {
        int line = 0;
        PexiliLineSettings settings;
        int evChar = -1;
        CEventEC* openEvent = nullptr;
        sys::Event* errEvent = nullptr;
        sys::Event* evCharEvent = nullptr;
        bool open = false;
        uint32_t errors = 0;
        CGlbMem rcvBuf{8191};
        uint32_t readCount = 0;
        bool freeing = false; // a cancel empties the ring: nothing is read meanwhile
        uint32_t inCardSendBuf = 0;
        std::deque<PortCmd> jobs;
        std::deque<PortCmd> waiting;
        std::mutex mutex;
    };
    struct Pending {
        int line = 0;
        uint16_t type = 0;
        uint32_t startTick = 0;
        std::chrono::steady_clock::time_point realStart{};
        uint32_t limit = 0;
        bool moreChunks = false;
    };
    // Overlapped operations ended under the locks and completed after
    // them (their lock comes first). The line's events belong to its port
    // and are signalled at once, under the card lock, so that a port that
    // has removed its line is never signalled afterwards.
    struct Completion {
        COverlapped* ov = nullptr;
        uint32_t code = 0;
        uint32_t bytes = 0;
    };
    using Completions = std::vector<Completion>;

    // Memory.
    uint16_t ReadWord(uint32_t offset);
    void WriteWord(uint32_t offset, uint16_t value);
    uint8_t ReadByte(uint32_t offset);
    void WriteByte(uint32_t offset, uint8_t value);

    // The card: the lock file and PCTaskID.
    // 0, or 0x100008; `already` when this thread held it before (the
    // matching GiveCard keeps it then).
    uint32_t TakeCard(uint32_t timeoutMs, bool& already);
    void GiveCard(bool keep = false);
    // A command; the card must be taken.
    uint32_t IssueCmd(int line, uint16_t type, bool async);
    uint32_t SyncCmd(int line, uint16_t type, uint16_t param1);

    static void ThreadMain(const std::weak_ptr<CPexiliCard>& weak, sys::Event& stop);
    void Round(Completions& done);
    // Reads a line's errors and frees what it has read (the card taken).
    void CheckLine(int line);
    // Looks after the pending command; true while one is still pending.
    bool LookAfterPending(bool stopping, Completions& done);
    void EndPendingByTimeout(Completions& done);
    void ReadNewRcvdData(Port& port);
    void ReportSendsDone(Port& port, Completions& done);
    void StartNextJob(Completions& done);
    // DTR and RTS off, then the close command (the card taken).
    void StartClose(int line);
    uint32_t StartChunk(Port& port, PortCmd& job);
    // Under the locks: the line's send on the card ends now; true when its
    // flush is left to the card's thread.
    bool CancelStartedSend(Port& port, bool flush, Completions& done);
    uint32_t DoClose(int line);
    void CloseAllPexiliPorts();
    Port* FindPort(int line);
    void DropFromNext(int line);
    // Ends every job of the line (not the running one with `keepStarted`).
    void EndJobs(Port& port, uint32_t code, bool keepStarted, Completions& done);
    void RemovePortLocked(int line, Completions& done);
    static void Complete(Completions& done);
    static void Signal(CEventEC* event, uint32_t code);

    const uint32_t m_Address;
    const uint32_t m_Base;
    const uint32_t m_DPMSizeKB;
    const uint32_t m_Lines;
    const uint16_t m_RingSize;
    const std::string m_LockName;
    std::string m_LockPath;
    const std::shared_ptr<pexili::DriverAgent> m_Mem;
    std::atomic<int32_t> m_Status{-1};

    // The card lock: lines, the job list, the pending command.
    std::recursive_mutex m_CardMutex;
    std::map<int, std::unique_ptr<Port>> m_Ports;
    std::list<int> m_NextPortJob;
    std::unique_ptr<Pending> m_Pending;
    // The semaphore lock: the lock file while it is held.
    std::mutex m_SemMutex;
    std::unique_ptr<sys::LockFile> m_Sem;
    std::atomic<std::thread::id> m_SemOwner{};

    sys::Thread m_Thread;
    bool m_ShutDown = false;
    std::atomic<uint32_t> m_StopMs{kStopMs};
};
