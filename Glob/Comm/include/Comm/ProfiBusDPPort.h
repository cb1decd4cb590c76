#pragma once
// A PROFIBUS DP master board as a port: each connection is one DP slave (its
// port parameter the slave address 0 to 125); a telegram goes into the
// slave's cyclic output data and a reply is read from its input data.
//
// The board is driven through the DP master library (Comm/DPLib.h), loaded
// at run time. Its name is the value "DPLib" of the machine key
// "SOFTWARE\Valdrin\Zel\Comm\ProfiBus" (default "DPLib"); a plain name is
// looked for first in this library's own directory (platform/sys/Module.h).
#include "Comm/AutoMode.h"
#include "Comm/ByteArrayEx.h"
#include "Comm/DPLib.h"
#include "Comm/MsgTarget.h"
#include "Comm/ObjRegistry.h"
#include "Comm/Port.h"
#include "Comm/ProfiBusResults.h"
#include "platform/sys/CriticalSection.h"
#include "platform/sys/Event.h"
#include "platform/sys/Module.h"
#include "platform/sys/Thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The binding of the DP master library.
class CProfiBusDPDLL {
public:
    static constexpr const char* kSettingsKey = "SOFTWARE\\Valdrin\\Zel\\Comm\\ProfiBus";
    static constexpr const char* kSettingsValue = "DPLib";
    static constexpr const char* kDefaultName = "DPLib";

    ~CProfiBusDPDLL();
    CProfiBusDPDLL(const CProfiBusDPDLL&) = delete;
    CProfiBusDPDLL& operator=(const CProfiBusDPDLL&) = delete;

    // The library named by the setting; null (logged) when it cannot be
    // loaded or lacks its entry.
    static std::unique_ptr<CProfiBusDPDLL> Load();
    // The library's name as the setting gives it.
    static std::string LibraryName();
    DPLib& Lib() { return *m_Lib; }
    // A library result as a result code.
    static uint32_t DPEC(uint16_t result);

private:
    CProfiBusDPDLL(std::unique_ptr<sys::LoadedModule> module, DPLib* lib);
    std::unique_ptr<sys::LoadedModule> m_Module;
    DPLib* m_Lib;
};

// The optimised automatic mode's state of one slave address.
struct KorQAMStateTp {
    // The connection's mode, not owned: used only while pinned by its id.
    CAutoMode* pAutoMode = nullptr;
    uint32_t AutoModeId = 0;
    bool Active = false;
    bool StopPending = false;
    // The sequence byte has been taken from the slave.
    bool Synchronised = false;
    uint8_t SeqNr = 0;
    // Tick of the outstanding request (0: none; a tick of 0 is kept as
    // all bits set).
    uint32_t SendTime = 0;
    // No request before this tick (0: none).
    uint32_t NotBefore = 0;
    uint16_t Samples = 0;
    uint16_t Round = 0;
    uint32_t MeanReplyMs = 0;
    // Clock setting: its period (0: none) and the tick of the last one
    // (0: never).
    uint32_t ClockPeriodMs = 0;
    uint32_t LastClockSet = 0;
    bool ClockInRequest = false;
};

class CProfiBusDPPort : public CPort {
public:
    // The ident numbers of the device's two PROFIBUS variants.
    static constexpr int kIdentDevice = 5715;
    static constexpr int kIdentDeviceV2 = 32945;
    static constexpr uint8_t kMaxBoard = 4;
    static constexpr uint32_t kDefaultBusTimeMs = 1000;
    static constexpr uint32_t kDefaultIdleDelayMs = 1000;
    // The shortest wait for the slave monitor's end.
    static constexpr uint32_t kMonitorStopMinMs = 20000;
    // A job waiting for a slave's answer looks for it this often.
    static constexpr uint32_t kPollMs = 2;
    // Automatic mode: the longest wait between two turns, and how long an
    // offline slave keeps its synchronisation after a request.
    static constexpr uint32_t kKorQAMaxDelayMs = 500;
    static constexpr uint32_t kKorQAOfflineMs = 10000;

    CProfiBusDPPort();
    ~CProfiBusDPPort() override;
    static CPort* Create() { return new CProfiBusDPPort; }
    // Registers the class with the port factory ("CPROFIBUSDPPORT").
    static uint32_t RegisterClass();
    // Resets every board in use and frees the library.
    static void ReleaseAPI();

    uint32_t Init(const char* configuration) override;
    uint32_t InitDP(const CByteArrayEx* readOnly, const CByteArrayEx* readWrite, uint8_t board,
                    uint32_t idleDelayMs);
    uint32_t GetSlaveAddresses(std::vector<uint8_t>& addresses, int ident, uint8_t board);
    uint8_t SlvOutLen(uint8_t slave) const;
    uint32_t GetOutData(uint8_t slave, unsigned char* buffer, uint16_t& length);
    uint32_t GetSlvStates(uint8_t* states, uint16_t& length);
    // The monitor posts `message` (both parameters 0) to `window` and sets
    // `event` (each when given) each time the state list changes.
    uint32_t StartSlvMonitorCylce(uint32_t periodMs, comm::IMsgTarget* window, uint32_t message, sys::Event* event);
    uint32_t StopSlvMonitorCycle();
    static bool SlvOnline(uint8_t state) { return state == DPN_STATE_DATA || state == DPN_STATE_DATA_ALT; }
    // How long stopping waits for a monitor of `periodMs`.
    static uint32_t MonitorStopWaitMs(uint32_t periodMs);

    uint32_t Send(const void* data, uint32_t length, uint32_t& written, COverlapped* ov, int slave) override;
    uint32_t Rcv(void* buffer, uint32_t size, uint32_t& received, int slave) override;
    int CancelIO() override { return 1; }
    uint32_t Flush(bool sendSide, bool rcvSide, int portParam) override;
    uint32_t MaxIdleTime() override;
    uint32_t WaitForPortEv(uint32_t ms, COverlapped* ov = nullptr, bool* flag = nullptr) override;
    uint32_t StartOpenJob(CommResTp& record, const char* address) override;
    uint32_t StartCloseJob(CommResTp& record) override;

    // The board this port drives (0 before InitDP).
    uint8_t BoardNr() const { return m_Board; }
    uint8_t HighestSlave() const { return m_HighestSlave; }
    uint32_t IdleDelay() const { return m_IdleDelay; }

protected:
    void Do_Opening() override {}
    void Do_WaitingForCall() override {}
    void Do_Closing() override {}
    void Do_Close();
    // A slave address 0 to 125.
    uint32_t CheckPortParam(int slave) override;
    bool SlvOnlineAt(uint8_t slave);
    uint32_t LoadDLL();

    // Optimised automatic mode, on the worker thread under the port lock;
    // the records a cycle fetched go to their modes after it, without it.
    void Do_InitOptAutoMode() override;
    void Do_OptAutoMode(CStackCS& portLock, uint32_t& delayMs) override;
    bool OptAutoModeActive() override;
    uint32_t KorQA_InSlv(uint8_t slave, bool& online, const char* step);
    uint32_t KorQA_Init(KorQAMStateTp& entry, uint8_t slave);
    uint32_t KorQA_SendRequest(KorQAMStateTp& entry, uint8_t slave);
    uint32_t KorQA_ReadReply(KorQAMStateTp& entry, uint8_t slave, bool& answer);
    // The records of the answer just read (none for a clock setting).
    std::vector<uint8_t> KorQA_TakeRecords(const KorQAMStateTp& entry);
    uint32_t KorQA_Finalize(KorQAMStateTp& entry, uint32_t& delayMs, bool notOnline);

    static uint32_t DPSetBoardRef(uint8_t board, const uint8_t ref[2]);
    static bool DPGetBoardRef(uint8_t board, uint8_t ref[2]);
    static void DPResetBoardRef(uint8_t board);

private:
    struct BoardInfoTp {
        std::string name;
        uint8_t board = 0;
        uint8_t ref[2] = {};
    };

    // Under the port lock.
    uint32_t InitBoard(const CByteArrayEx* readOnly, const CByteArrayEx* readWrite, uint8_t board);
    void ReadBusTime();
    void ReadOutLengths(const CByteArrayEx* readWrite);
    void ResetBoard();
    void MonitorThread(sys::Event& stop);
    // Ends an entry's transfer: the mode stopped, its disable event set.
    static void KorQA_EndTransfer(KorQAMStateTp& entry);
    // Records fetched for a mode, kept pinned until they are handed over.
    struct KorQAPostTp {
        comm::CCommObjRegistry::Pin Pin;
        CAutoMode* Mode;
        std::vector<uint8_t> Records;
    };
    // One turn over the slaves; the records fetched are added to `posts`.
    void KorQA_Cycle(uint32_t& delayMs, std::vector<KorQAPostTp>& posts);
    // Stops that wait for a turn complete when the port closes.
    void KorQA_EndPendingStops();
    // Pins the entry's mode by its id and points the entry at it; an empty
    // pin (and an entry without a mode) when the mode has gone.
    comm::CCommObjRegistry::Pin PinAutoMode(KorQAMStateTp& entry);

    // Orders all use of the interface record and the library. A lock of its
    // own below the port lock: a job sends while it holds its overlapped
    // object's lock, which the port takes after the port lock.
    sys::CriticalSection m_RecCS;
    dpn_interface m_Rec{};
    std::array<uint8_t, DPN_NR_SLAVES> m_OutLen{};
    uint8_t m_HighestSlave = 0;
    uint8_t m_Board = 0;
    uint32_t m_BusTime = 0;
    DPLib* m_Lib = nullptr;
    // Slave monitor: its thread (its stop event the thread's own) and
    // what it reports to; set while no monitor runs.
    std::unique_ptr<sys::Thread> m_Monitor;
    std::atomic<bool> m_MonitorStopFlag{false};
    uint32_t m_MonitorPeriod = 0;
    comm::IMsgTarget* m_MonitorWindow = nullptr;
    uint32_t m_MonitorMessage = 0;
    sys::Event* m_MonitorEvent = nullptr;
    uint32_t m_IdleDelay = kDefaultIdleDelayMs;
    // Automatic mode: one entry per slave address, and the last input data
    // read for it (worker thread, under the port lock).
    std::array<KorQAMStateTp, DPN_NR_SLAVES> m_KorQAM{};
    std::array<uint8_t, sizeof(dpn_interface::data)> m_KorQAIn{};
    size_t m_KorQAInLen = 0;

    static std::mutex m_StaticCS;
    static std::unique_ptr<CProfiBusDPDLL> m_DLL;
    static std::vector<BoardInfoTp> m_BoardInfos;
};
