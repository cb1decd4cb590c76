#pragma once
// A port class for tests over a ScriptedLine (an in-memory line): opening
// and closing take a settable time, writes go to the line at once or stay
// pending for a while, or write nothing, or fail; reads take what arrived.
// Sends, receives and flushes go through the base's echo suppression and
// held-back bytes. TestConnection makes plain jobs.
#include "Comm/Connection.h"
#include "Comm/Job.h"
#include "Comm/Port.h"
#include "common/ScriptedLine.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace commtest {

class TestPort : public CPort {
public:
    TestPort();
    ~TestPort() override;

    enum class WriteMode {
        AtOnce,         // all bytes written at once
        NothingWritten, // accepted, 0 bytes written
        FailAtOnce,     // fails at once with 0x1001B
        Pending,        // pending; written and completed after the pending time
        PendingForever, // pending until the port's I/O is cancelled
        SelfCompleting, // pending; the port completes it itself after the pending time
    };

    ScriptedLine& Line() { return line_; }
    // Each test port is a line of its own: what one owes is no other's.
    std::string LineName() override { return "test:" + std::to_string(lineNr_); }
    void SetWriteMode(WriteMode mode, uint32_t pendingMs = 0)
    {
        writeMode_ = mode;
        pendingMs_ = pendingMs;
    }
    int Sends() const { return sends_.load(); }
    int Cancels() const { return cancels_.load(); }
    // Echo suppression on, and the line echoes every write.
    void SetEchoLine()
    {
        SetPropertyFlags(kPropEcho, 0);
        line_.SetEcho(true);
    }
    void SetKnownCallerKind(uint32_t kind) { knownKind_ = kind; }
    // Open without a thread turn (for services that need an open port).
    void ForceOpen() { SetState(PortState::Open); }

    using CPort::AddHeldBackBytes;
    using CPort::AnalyzeGetAddrReplyR410;
    using CPort::CancelIO;
    using CPort::ReadFileNonBlocking;
    using CPort::WriteFileBlocking;
    void SetOpenDelay(uint32_t ms) { openDelay_ = ms; }
    void SetOpenResult(uint32_t code) { openResult_ = code; }
    void SetCloseDelay(uint32_t ms) { closeDelay_ = ms; }
    // The line breaks with `code` (the port stays open, its thread tells
    // the connections).
    void BreakLine(uint32_t code);
    void SetPacketPort() { SetPropertyFlags(kPropPacketPort, 0); }
    void SetThreadEndWaitForTest(uint32_t ms) { SetThreadEndWait(ms); }
    void SetWorkEndWaitForTest(uint32_t ms) { SetWorkEndWait(ms); }

    int IdleCalls() const { return idleCalls_.load(); }
    int Flushes() const { return flushes_.load(); }

    uint32_t StartOpenJob(CommResTp& record, const char* address) override;
    uint32_t StartCloseJob(CommResTp& record) override;
    uint32_t Send(const void* data, uint32_t length, uint32_t& written, COverlapped* ov,
                  int portParam) override;
    uint32_t Rcv(void* buffer, uint32_t size, uint32_t& received, int portParam) override;
    int CancelIO() override;
    uint32_t Flush(bool sendSide, bool rcvSide, int portParam) override;
    uint32_t MaxIdleTime() override { return maxIdleMs_.load(); }
    // The longest gap within a reply (20 ms unless set).
    void SetMaxIdleTime(uint32_t ms) { maxIdleMs_ = ms; }
    bool CompletesOwnOperations() override { return writeMode_.load() == WriteMode::SelfCompleting; }
    uint32_t SendRaw(const void* data, uint32_t length, int portParam, uint32_t timeoutMs) override;
    uint32_t RcvRaw(void* buffer, uint32_t size, uint32_t& received, int portParam) override;

    static CPort* Create() { return new TestPort; }

protected:
    void Do_Opening() override;
    void Do_WaitingForCall() override { Do_Opening(); }
    void Do_Closing() override;
    void Do_Open_IdleProcessing() override { ++idleCalls_; }
    uint32_t KnownCallerKind() override { return knownKind_.load(); }

private:
    // Waits `ms` on the port; false when told to end or to cancel the open.
    bool Pause(uint32_t ms, uint32_t cancelMask);

    ScriptedLine line_;
    // Never the same twice in a process.
    inline static std::atomic<uint64_t> lineCount_{0};
    const uint64_t lineNr_ = ++lineCount_;
    std::atomic<uint32_t> openDelay_{0};
    std::atomic<uint32_t> openResult_{0};
    std::atomic<uint32_t> closeDelay_{0};
    std::atomic<int> idleCalls_{0};
    std::atomic<int> flushes_{0};
    std::atomic<WriteMode> writeMode_{WriteMode::AtOnce};
    std::atomic<uint32_t> pendingMs_{0};
    std::atomic<uint32_t> maxIdleMs_{20};
    std::atomic<int> sends_{0};
    std::atomic<int> cancels_{0};
    std::atomic<uint32_t> knownKind_{0};
    // Pending writes: completed by threads of their own, or by CancelIO.
    uint32_t StartPending(const void* data, uint32_t length, COverlapped* ov, bool selfCompleting);
    std::mutex pendingMutex_;
    std::condition_variable pendingCv_;
    bool stopping_ = false;
    COverlapped* pendingOv_ = nullptr;
    std::vector<std::thread> completers_;
};

class TestConnection : public CConnection {
public:
    // Refuses to be destroyed while set.
    std::atomic<bool> refuse{false};
    bool CanBeDestroyed(uint32_t& code) override;
};

} // namespace commtest
