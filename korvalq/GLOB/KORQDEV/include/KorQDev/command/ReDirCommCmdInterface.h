#pragma once
// The command interface of a device reached through the communication
// server: every command becomes a software-device job to the server, whose
// answer gives the result and the data. Block (little-endian): a message
// header {kind, 0, body length}, for a job (kind 0x0227) the job header
// {device id, job id = command number, payload length} and the payload.
// The reply's first 12 bytes are not read; the answer behind them holds at
// 4 the result, at 8 the data length and from 12 the data.
#include "KorQDev/comm/CommCmdInterface.h"

#include <cstdint>
#include <string>

class CReDirConnectionCfg;
class CRedirConnection;

class CReDirCommCmdInterface : public CCommCmdInterface {
public:
    static constexpr uint16_t kMsgJob = 0x0227;
    static constexpr uint16_t kMsgInterrupt = 0x0204;
    static constexpr uint16_t kMsgResume = 0x0203;
    static constexpr uint32_t kJobTimeoutMs = 50000;
    static constexpr size_t kReplyHeaderSize = 12;
    // Answer fields.
    static constexpr size_t kResultAt = 4, kLengthAt = 8, kDataAt = 12;

    using CCommCmdInterface::CCommCmdInterface;

    // 1..10, 14, 18..22, 1000 and 1001.
    bool IsCommandSupported(CommCmdTp command) override;
    uint32_t ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer) override;

    uint32_t Open(bool flag) override;
    uint32_t Close(bool flag) override;
    uint32_t StartRecording(bool flag) override;
    uint32_t StartRecordingAt(bool flag, CGlbMem* buffer) override;
    uint32_t RecordInterval(bool flag, CGlbMem* buffer) override;
    uint32_t StopRecording(bool flag) override;
    uint32_t StopRecordingAndClear(bool flag) override;
    uint32_t SendParameters(bool flag, CGlbMem* buffer) override;
    uint32_t LoadParameters(bool flag, CGlbMem* buffer) override;
    uint32_t SendTime(bool flag, CGlbMem* buffer) override;
    uint32_t ReadIdentification(bool flag, CGlbMem* buffer) override;
    uint32_t SendFirmware(bool, CGlbMem*) override;
    uint32_t Logon(bool flag) override;
    uint32_t Logoff(bool flag) override;
    uint32_t ShowDeviceStatus(bool flag, CGlbMem* buffer) override;
    uint32_t ReadStatus(CGlbMem* buffer) override;
    uint32_t RestartDevice(bool flag) override;
    // Needs a device connection, which the redirector never gives.
    uint32_t GetStatus(KorQStatus** status) override;
    virtual uint32_t ExtraCommand30(uint32_t);
    virtual uint32_t ExtraCommand31(uint32_t);

    // One job: opens the link, sends the block and waits for the server;
    // the reply behind its 12-byte header is appended to `answer` (when
    // given). The result of the job.
    uint32_t RunSWDevJob(uint32_t jobId, const CGlbMem* payload, CGlbMem* answer);
    uint32_t InterruptServerTransfer(bool);
    uint32_t ResumeServerTransfer(bool);

    // The reads of the identification and device-state dialogs (the link
    // open and logged on): job 14's text up to its zero byte; job 20's
    // status bytes (exactly the answer's data length) appended to `status`.
    uint32_t ReadIdentificationText(std::string& text);
    uint32_t ReadDeviceStatusInto(CGlbMem& status);

    // The block of a job, and the whole blocks of 1000 and 1001.
    static std::string JobBlock(int deviceId, uint32_t jobId, const CGlbMem* payload);
    static std::string ControlBlock(uint16_t kind);
    // Judging an answer: `answerFirst` as most commands do, else job first.
    // A short answer (`withData`: fewer than 12 bytes, else fewer than 8)
    // is no answer (0x40006).
    static uint32_t Judge(uint32_t jobResult, const CGlbMem& answer, bool answerFirst, bool withData = false);

private:
    CReDirConnectionCfg* Cfg() const;
    // Job 1, then `jobId` with the answer; answer first (job first for
    // `jobFirst`).
    uint32_t PairedJob(uint32_t jobId, const CGlbMem* payload, CGlbMem& answer, bool jobFirst = false);
    // Open, Logon, `step`, Logoff; the first failure or the step's result.
    template <class Step>
    uint32_t WithLogon(bool flag, Step step);
    // Job `jobId` with a time text, job first.
    uint32_t TimeJob(uint32_t jobId, const std::string& text);
    uint32_t SendBlock(const std::string& block, CGlbMem* reply);
};
