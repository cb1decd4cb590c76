#pragma once
// The connection to a HUBRA data concentrator: requests to the concentrator
// itself (DoHbJob) and pass-through requests for the recorders behind it
// (StartPTDevJob, reached through CConnection::InitHb16 bindings). Each
// request runs as one sliding-window job on the port's worker thread.
#include "Comm/SlidingWindow.h"

#include <cstdint>

class CGlbMem;

class CHUBRAConnection : public CSlWConnection {
public:
    static constexpr uint32_t kDefaultDevTimeoutMs = 120000;
    static constexpr int kWindowSize = 4;
    static constexpr int kPacketBufSize = 0x10000;
    static constexpr int kLineBufSize = 8500;
    // The concentrator is given this long after a bind.
    static constexpr uint32_t kInitPauseMs = 4000;
    // Added to a device job's time-out; the least for device type 64.
    static constexpr uint32_t kDevJobExtraMs = 10000;
    static constexpr uint32_t kType64MinMs = 90000;
    static constexpr uint32_t kDescriptorBytes = 20;

    CHUBRAConnection();
    ~CHUBRAConnection() override;

    using CSlWConnection::Init;
    uint32_t Init(CPort* port, CProtocol* protocol, int address, int portParam) override;
    void SetTimeout(uint32_t ms) { SetDevTO(ms); }
    CJob* CreateJob(bool fileIsTemporary) override;

    // A request for the recorder `deviceType` (16..64) at `deviceAddress`
    // behind the concentrator; completes through `record`.
    uint32_t StartPTDevJob(const void* data, uint32_t length, const char* fileName, CommResTp& record,
                           uint32_t timeoutMs, const WndMsgTp* wndMsg, int deviceType, int deviceAddress);
    // A request of type `type` to the concentrator; waits for the reply,
    // which lands in `reply`; `type` gets the reply's type byte. A time-out
    // of 0 means the device time-out.
    uint32_t DoHbJob(const void* data, int length, CGlbMem& reply, uint8_t& type, uint32_t timeoutMs);

    // The job time-out of a device request.
    static uint32_t DevJobTimeout(int deviceType, uint32_t timeoutMs);

private:
    bool TextNeeded();
};
