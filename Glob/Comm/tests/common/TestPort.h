#pragma once
// A port class for tests over a ScriptedLine: opening and closing take a
// settable time, writes go to the line at once, reads take what arrived.
// TestConnection makes TestJobs, which send the request and take the first
// bytes that arrive as the reply.
#include "Comm/Connection.h"
#include "Comm/Job.h"
#include "Comm/Port.h"
#include "common/ScriptedLine.h"

#include <atomic>
#include <cstdint>

namespace commtest {

class TestPort : public CPort {
public:
    TestPort();
    ~TestPort() override;

    ScriptedLine& Line() { return line_; }
    void SetOpenDelay(uint32_t ms) { openDelay_ = ms; }
    void SetOpenResult(uint32_t code) { openResult_ = code; }
    void SetCloseDelay(uint32_t ms) { closeDelay_ = ms; }
    // The line breaks with `code` (the port stays open, its thread tells
    // the connections).
    void BreakLine(uint32_t code);
    void SetPacketPort() { SetPropertyFlags(kPropPacketPort, 0); }
    void SetThreadEndWaitForTest(uint32_t ms) { SetThreadEndWait(ms); }

    int IdleCalls() const { return idleCalls_.load(); }
    int Flushes() const { return flushes_.load(); }

    uint32_t StartOpenJob(CommResTp& record, const char* address) override;
    uint32_t StartCloseJob(CommResTp& record) override;
    uint32_t Send(const void* data, uint32_t length, uint32_t& written, COverlapped* ov,
                  int portParam) override;
    uint32_t Rcv(void* buffer, uint32_t size, uint32_t& received, int portParam) override;
    int CancelIO() override { return 1; }
    uint32_t Flush(bool sendSide, bool rcvSide, int portParam) override;
    uint32_t MaxIdleTime() override { return 20; }

    static CPort* Create() { return new TestPort; }

protected:
    void Do_Opening() override;
    void Do_WaitingForCall() override { Do_Opening(); }
    void Do_Closing() override;
    void Do_Open_IdleProcessing() override { ++idleCalls_; }

private:
    // Waits `ms` on the port; false when told to end or to cancel the open.
    bool Pause(uint32_t ms, uint32_t cancelMask);

    ScriptedLine line_;
    std::atomic<uint32_t> openDelay_{0};
    std::atomic<uint32_t> openResult_{0};
    std::atomic<uint32_t> closeDelay_{0};
    std::atomic<int> idleCalls_{0};
    std::atomic<int> flushes_{0};
};

// A job over the test port: the telegram is written at once, the reply is
// whatever arrives first; no reply before the deadline gives 0x10008.
class TestJob : public CJob {
public:
    using CJob::CJob;

protected:
    void Do_SendingRequest(CStackCS& jobLock) override;
    void Do_ReceivingReply(CStackCS& jobLock) override;
};

class TestConnection : public CConnection {
public:
    CJob* CreateJob(bool fileIsTemporary) override { return new TestJob(fileIsTemporary); }
    // Refuses to be destroyed while set.
    std::atomic<bool> refuse{false};
    bool CanBeDestroyed(uint32_t& code) override;
};

} // namespace commtest
