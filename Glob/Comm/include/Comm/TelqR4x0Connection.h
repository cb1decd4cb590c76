#pragma once
// The connection to one Telquist R4x0 fault recorder on a port (semantic
// 18, sum telegrams). Every operation is synchronous and wakes the device
// with a request 'B' first; a fault transfer goes on with bare ACK
// requests and repeats a telegram with NAK.
#include "Comm/TelqConnection.h"
#include "Comm/R4xyDAUData.h"
#include "Comm/TelqR4x0Records.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class CGlbMem;

namespace TelquistInternas {
class R410Reply;
}

// The recorder kind: the order of the channels in a fault's frames.
enum OsciTypeTp : int {
    OsciType_BinaryFirst = 2,
    OsciType_AnalogFirst = 3,
};

class CTelqR4x0Connection : public CTelqConnection {
public:
    // The pause before a failed fault telegram is asked for again.
    static constexpr uint32_t kRepeatDelayMs = 50;

    CTelqR4x0Connection();
    ~CTelqR4x0Connection() override;

    // Clears busy and a noted cancel, except while a fault transfer runs.
    // Every operation uses the short time-out (the device time-out).
    uint32_t RecycleSyncJob() override;
    // Jobs that send ACK and NAK once: a retry of the job would move the
    // device on, the transfer repeats a telegram with NAK itself.
    CJob* CreateJob(bool fileIsTemporary) override;

    // 2 or 3; any other kind gives 2.
    void SetOsciType(int kind);
    OsciTypeTp GetOsciType() const { return m_OsciType.load(); }

    uint32_t GetStartSelTypes(R400StartSelInfoTp* out);
    // `flag`: 'F', else 'R' after "0001".
    uint32_t GetStartSelStatus(R400StartSelTriggerStatusTp* out, bool flag);
    // Start selection `number` 0..255.
    uint32_t GetStartSelParams(int number, R400StartSelParamTp* out);
    // `kind` 0..9 (1 and 2 carry blocks), the record's W 0..3.
    uint32_t SetStartSelParams(int number, int kind, const R400StartSelParamTp* params);
    // `first` 0..0xFFFF, `second` 0..0xFF.
    uint32_t DeleteFault(int first, int second);
    // 81-byte R4x0DirEntryTp entries sorted by date, and the directory's name.
    uint32_t GetDir(int number, CGlbMem* out, std::string* name);
    // The head of a fault; the transfer then ends with 'B'.
    uint32_t GetHeadData(int first, int second, R400HeadDataTp* out);
    // Telegrams 0 to `lastTelegram` of a fault; progress (0x8000 | i, 1000)
    // after each and (1000, 1000) at the end. The record is emptied first
    // and again on failure.
    uint32_t GetFault(int first, int second, int lastTelegram, CR4xyDAUData* out);

private:
    using Parser = std::function<uint32_t(const TelquistInternas::R410Reply&)>;
    uint32_t DoSyncJob(char letter, std::string_view data, bool checkField, bool noProgress, bool wakeUp,
                       const Parser& parse);
    // A single-telegram operation with the connection reserved.
    uint32_t Single(char letter, std::string_view data, const Parser& parse);
    uint32_t GetFaultIntern(int first, int second, int lastTelegram, bool headOnly, R400HeadDataTp* head,
                            CR4xyDAUData* out);
    int Address();

    std::atomic<OsciTypeTp> m_OsciType{OsciType_BinaryFirst};
    bool m_Transfer = false;
};
