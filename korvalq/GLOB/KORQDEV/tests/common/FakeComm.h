#pragma once
// The communication layer as the device meets it, faked: a connection
// manager that makes the six kinds and turns serial into fixed serial and
// back, configurations that record their transfers, a connection that
// reports queued values through its evaluator's sender, and command
// interfaces that record the commands they get.
#include "KorQDev/comm/CommCmdInterface.h"
#include "KorQDev/comm/ConnectionManager.h"
#include "KorQDev/comm/KorQDevConnection.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kortest {

class FakeDevConnection : public CKorQDevConnection {
public:
    // Queues one 12-byte record.
    void Queue(uint16_t group, uint8_t subIndex, float value, uint32_t minutes = 0, uint16_t ms = 0);
    // Queues raw bytes (a record cut short, say).
    void QueueBytes(const std::vector<unsigned char>& bytes);
    // Reports new values, then the end of the batch; the first error.
    EVarnisErrors Report();

    uint32_t GetMeasValMem(std::unique_ptr<CMeasValMem>& values) override;
    tamro::GvUpdateSender* GetUpdSnd() override { return m_Evaluator.GetUpdSnd(); }

    // False: hands over no buffer, as a PROFIBUS connection without mode.
    bool handsOver = true;

private:
    std::mutex m_Lock;
    std::vector<unsigned char> m_Bytes;
    CKORQGvUpdateEvaluator m_Evaluator;
};

// The settings that serial and fixed serial share.
struct SerialSettings {
    int address = 0;
    unsigned baudrate = 0;
    int portNumber = 0;
    bool outputCopiedToInput = false;
    std::string portName;
};

struct TransferCall {
    bool transfer;
    bool sync;
};

class FakeCfg : public CConnectionCfg {
public:
    explicit FakeCfg(kordev::ConnectionKind kind) : m_Kind(kind) {}
    ~FakeCfg() override;
    kordev::ConnectionKind GetKind() const override { return m_Kind; }
    uint32_t Open(bool) override { return 0; }
    uint32_t Close(bool) override { return 0; }
    void Import(const std::string&) override {}
    int Export(const std::string&) override { return 1; }
    CKorQDevConnection* GetConnection(bool create) override;
    std::string GetDescription() override { return description; }
    std::string GetPortKey() override { return "port:" + description; }
    void RemoveConnection() override;
    void GetPrintLines(LinePrinter*) override {}
    uint32_t TransferData(void*, const GUID&, bool transfer, bool sync) override;
    void CancelDataTransfer() override { cancelled = true; }
    void ResetCancelFlag() override { cancelled = false; }

    FakeDevConnection* Connection() const { return m_pConnection.get(); }
    // The connection leaves the configuration (it then outlives it).
    std::unique_ptr<FakeDevConnection> TakeConnection() { return std::move(m_pConnection); }

    SerialSettings serial;
    std::string description = "Fake";
    std::vector<TransferCall> transfers;
    uint32_t transferResult = 0;
    bool cancelled = false;

private:
    kordev::ConnectionKind m_Kind;
    std::unique_ptr<FakeDevConnection> m_pConnection;
};

class FakeConnectionManager : public CKorQDevConnectionmanager {
public:
    // A new listed configuration of that kind.
    FakeCfg* Add(kordev::ConnectionKind kind);
    CConnectionCfg* ChangeConnectionCfg(CConnectionCfg* cfg) override;
    // Gives `next` (listed, the old one deleted) when set, else `cfg`.
    CConnectionCfg* Configure(CConnectionCfg* cfg, int full, int profibus) override;

    kordev::ConnectionKind next = kordev::ConnectionKind::None;
    bool chooseNext = false;
    std::vector<std::pair<int, int>> configureFlags;

protected:
    std::unique_ptr<CConnectionCfg> MakeConnectionCfg(kordev::ConnectionKind kind) override;
};

struct CommandCall {
    kordev::ConnectionKind kind;
    CommCmdTp command;
    bool flag;
    CGlbMem* buffer;
};

class RecordingCommCmd : public CCommCmdInterface {
public:
    RecordingCommCmd(kordev::ConnectionKind kind, std::vector<CommandCall>* calls) : kind(kind), m_pCalls(calls) {}
    // Commands 1 to 22 are supported.
    bool IsCommandSupported(CommCmdTp command) override { return command >= 1 && command <= 22; }
    uint32_t ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer) override;
    uint32_t GetStatus(KorQStatus** status) override;

    const kordev::ConnectionKind kind;

private:
    std::vector<CommandCall>* m_pCalls;
};

// The fake manager and a recording command interface per kind for the
// object's lifetime; devices made meanwhile must go before it.
class ScopedFakeComm {
public:
    ScopedFakeComm();
    ~ScopedFakeComm();
    ScopedFakeComm(const ScopedFakeComm&) = delete;
    ScopedFakeComm& operator=(const ScopedFakeComm&) = delete;

    FakeConnectionManager manager;
    std::vector<CommandCall> commands;
};

inline constexpr kordev::ConnectionKind kAllKinds[] = {
    kordev::ConnectionKind::None,     kordev::ConnectionKind::Serial,    kordev::ConnectionKind::FixedSerial,
    kordev::ConnectionKind::Modem,    kordev::ConnectionKind::Profibus,  kordev::ConnectionKind::Redirector};

} // namespace kortest
