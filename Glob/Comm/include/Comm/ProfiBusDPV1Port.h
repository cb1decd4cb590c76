#pragma once
// A PROFIBUS DP slave reached as a class 2 master over acyclic DP-V1
// services (initiate, read, write, abort) of the DP-V1 library. The open
// address is the slave address; each Send is a write and each Rcv a read of
// the slot and index in the connection's port parameter (slot x 256 +
// index); closing aborts the connection. Ports on one board share its
// activation, counted; boards stay activated until ReleaseAPI.
//
// The library's name comes from the machine setting
// "SOFTWARE\Valdrin\Zel\Comm\ProfiBus", value "DPV1Library" (default
// "DPC2Lib"); a plain name is looked for first beside the communication
// library.
#include "Comm/DPC2Lib.h"
#include "Comm/Port.h"
#include "Comm/ProfiBusResults.h"

#include <cstdint>
#include <memory>
#include <string>

namespace sys {
class LoadedModule;
}


inline constexpr const char* kDPV1SettingsKey = "SOFTWARE\\Valdrin\\Zel\\Comm\\ProfiBus";
inline constexpr const char* kDPV1LibraryValue = "DPV1Library";
inline constexpr const char* kDPV1DefaultLibrary = "DPC2Lib";

// The binding of the DP-V1 library.
class CProfiBusDPC2DLL {
public:
    // Null after logging when the library does not load or lacks its entry.
    static std::unique_ptr<CProfiBusDPC2DLL> Load(const std::string& name);
    ~CProfiBusDPC2DLL();
    DPC2Lib& Lib() { return *m_Lib; }

    // The result code of an error record.
    static uint32_t DPC2EC(const dpc2::ErrorTp& error);

private:
    CProfiBusDPC2DLL(std::unique_ptr<sys::LoadedModule> module, DPC2Lib* lib);
    std::unique_ptr<sys::LoadedModule> m_Module;
    DPC2Lib* m_Lib;
};

// The bytes a read delivers: the length in the request, bounded by what was
// asked for and by the caller's room.
uint32_t DPC2ReadLength(const dpc2::RwReqTp& request, uint32_t asked, uint32_t room);

class CProfiBusDPV1Port : public CPort {
public:
    static constexpr uint32_t kActivationSettleMs = 5000;
    // The settling wait looks for a cancel or the port's end this often.
    static constexpr uint32_t kSettleStepMs = 50;
    // The longest wait of a job for the slave's answer between two reads.
    static constexpr uint32_t kPollMs = 2;

    CProfiBusDPV1Port();
    ~CProfiBusDPV1Port() override;
    static CPort* Create() { return new CProfiBusDPV1Port; }
    // Resets every board in use and drops the binding.
    static void ReleaseAPI();
    // Use count of the board of that name ("_Board_Nr_%i" without an
    // access point); -1 when it is not in use.
    static int BoardUseCount(const std::string& name);

    uint32_t Init(const char* configuration) override;
    // `accessPoint` empty or null: board `boardNr` (1..4).
    uint32_t InitDPV1(const char* accessPoint, int boardNr);

    uint32_t StartOpenJob(CommResTp& record, const char* address) override;
    uint32_t StartCloseJob(CommResTp& record) override;
    uint32_t Send(const void* data, uint32_t length, uint32_t& written, COverlapped* ov, int portParam) override;
    uint32_t Rcv(void* buffer, uint32_t size, uint32_t& received, int portParam) override;
    int CancelIO() override { return 1; }
    uint32_t Flush(bool sendSide, bool rcvSide, int portParam) override;
    uint32_t MaxIdleTime() override { return 60000; }
    uint32_t WaitForPortEv(uint32_t ms, COverlapped* ov = nullptr, bool* flag = nullptr) override;

protected:
    void Do_Opening() override {}
    void Do_WaitingForCall() override {}
    void Do_Closing() override;
    uint32_t Do_Abort();

private:
    static uint32_t LoadDPC2DLL();
    static uint32_t PBBoardAddPort(int boardNr, const char* accessPoint, uint32_t& handle);
    static void PBBoardReleasePort(uint32_t handle);
    static uint32_t TActivated(uint32_t handle);
    // The port's mapping: also records the line as broken on line errors.
    uint32_t DPC2EC(const uint8_t* errorRecord);
    // The open's steps, run without the port lock: the rest of the board's
    // settling time after its activation, then the library's initiate.
    uint32_t Initiate(int slave);
    uint32_t AwaitBoardSettled();
    // The open's code when it was cancelled or the port ends, else 0.
    uint32_t OpenInterrupted();

    // The connection's I/O lock, taken after the port lock. Send, Rcv and
    // Flush take it alone: the job's overlapped holds its own lock while it
    // sends, and the port lock comes before the overlapped's lock.
    sys::CriticalSection m_IoCS;
    uint32_t m_BoardHndl = 0;
    uint32_t m_ConnRef = 0;
    JobTypeTp m_PortJobType{};
};
