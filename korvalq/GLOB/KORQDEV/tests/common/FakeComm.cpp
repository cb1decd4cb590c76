/*
 * Replaces the communication layer with objects that keep everything in memory. Values enter a
 * connection as bytes, wait in a locked queue and leave as one block when GetMeasValMem is called;
 * Report only signals and moves no data. A configuration owns its connection, and the manager
 * makes, swaps and deletes configurations. Command interfaces log into the vector of
 * ScopedFakeComm, which must therefore outlive them.
 */
#include "common/FakeComm.h"

#include <cstring>

namespace kortest {

void FakeDevConnection::Queue(uint16_t group, uint8_t subIndex, float value, uint32_t minutes, uint16_t ms)
{
    std::vector<unsigned char> record(kordev::kValueRecordSize);
    kordev::EncodeValueRecord(record.data(), group, subIndex, value, minutes, ms);
    // QueueBytes takes the lock itself; std::mutex is not recursive, so it must not be held here.
    QueueBytes(record);
}

void FakeDevConnection::QueueBytes(const std::vector<unsigned char>& bytes)
{
    std::lock_guard lock(m_Lock);
    m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end());
}

EVarnisErrors FakeDevConnection::Report()
{
    EVarnisErrors rc = GetUpdSnd()->ReportUpdateReceivedValues(nullptr);
    // The end of the batch is reported even if the first report failed, and that first error still
    // wins.
    EVarnisErrors end = GetUpdSnd()->ReportUpdateReceivedValuesFinished(nullptr);
    return rc != VARNIS_OK ? rc : end;
}

uint32_t FakeDevConnection::GetMeasValMem(std::unique_ptr<CMeasValMem>& values)
{
    // With handsOver false the caller gets a null pointer and still 0 as result, and the queued
    // bytes stay.
    values.reset();
    if (!handsOver)
        return 0;
    std::lock_guard lock(m_Lock);
    values = std::make_unique<CSerialMeasValMem>();
    values->SetSize(m_Bytes.size());
    // An empty vector may give a null data pointer, which memcpy must not get even for size 0.
    if (!m_Bytes.empty())
        std::memcpy(values->GetPtr(), m_Bytes.data(), m_Bytes.size());
    // Each byte is handed over once: a second call without new values gives a buffer of size 0,
    // not null.
    m_Bytes.clear();
    return 0;
}

FakeCfg::~FakeCfg() { RemoveConnection(); }

CKorQDevConnection* FakeCfg::GetConnection(bool create)
{
    if (m_Kind == kordev::ConnectionKind::None)
        return nullptr;
    if (!m_pConnection && create)
        m_pConnection = std::make_unique<FakeDevConnection>();
    return m_pConnection.get();
}

void FakeCfg::RemoveConnection()
{
    // The mode is detached first, then the connection leaves auto mode, and only then are mode and
    // connection destroyed. The connection may be gone already through TakeConnection.
    if (CKorQPBAutoMode* mode = GetAMO()) {
        SetAMO(nullptr);
        if (m_pConnection)
            m_pConnection->DeactivateAutoMode(false);
        mode->Destroy();
    }
    m_pConnection.reset();
}

uint32_t FakeCfg::TransferData(void*, const GUID&, bool transfer, bool sync)
{
    transfers.push_back({transfer, sync});
    return transferResult;
}

FakeCfg* FakeConnectionManager::Add(kordev::ConnectionKind kind)
{
    return static_cast<FakeCfg*>(Append(MakeConnectionCfg(kind)));
}

std::unique_ptr<CConnectionCfg> FakeConnectionManager::MakeConnectionCfg(kordev::ConnectionKind kind)
{
    return std::make_unique<FakeCfg>(kind);
}

CConnectionCfg* FakeConnectionManager::ChangeConnectionCfg(CConnectionCfg* cfg)
{
    using kordev::ConnectionKind;
    auto* old = dynamic_cast<FakeCfg*>(cfg);
    // Other kinds give null and stay listed unchanged.
    if (!old || (old->GetKind() != ConnectionKind::Serial && old->GetKind() != ConnectionKind::FixedSerial))
        return nullptr;
    FakeCfg* made = Add(old->GetKind() == ConnectionKind::Serial ? ConnectionKind::FixedSerial : ConnectionKind::Serial);
    made->serial.address = old->serial.address;
    made->serial.baudrate = old->serial.baudrate;
    made->serial.portNumber = old->serial.portNumber;
    made->serial.outputCopiedToInput = old->serial.outputCopiedToInput;
    // Deleted last, because the settings above are copied out of it.
    DeleteConnectionCfg(old);
    return made;
}

CConnectionCfg* FakeConnectionManager::Configure(CConnectionCfg* cfg, int full, int profibus)
{
    configureFlags.emplace_back(full, profibus);
    // The connection goes even when the same configuration is returned.
    if (cfg)
        cfg->RemoveConnection();
    if (!chooseNext)
        return cfg;
    FakeCfg* made = Add(next);
    DeleteConnectionCfg(cfg);
    return made;
}

uint32_t RecordingCommCmd::ExecuteCommand(CommCmdTp command, bool flag, CGlbMem* buffer)
{
    // Logged before the check, so command 23 is recorded too although it returns kNotSupported.
    m_pCalls->push_back({kind, command, flag, buffer});
    return IsCommandSupported(command) ? 0 : kordev::kNotSupported;
}

uint32_t RecordingCommCmd::GetStatus(KorQStatus** status)
{
    if (status)
        *status = nullptr;
    return 0;
}

ScopedFakeComm::ScopedFakeComm()
{
    CKorQDevConnectionmanager::SetInstance(&manager);
    for (kordev::ConnectionKind kind : kAllKinds)
        if (kind != kordev::ConnectionKind::None)
            CCommCmdInterface::SetFactory(kind, [this, kind](KorDevice*) {
                return std::make_unique<RecordingCommCmd>(kind, &commands);
            });
}

ScopedFakeComm::~ScopedFakeComm()
{
    // The factories capture this object, so they must not stay registered after it.
    for (kordev::ConnectionKind kind : kAllKinds)
        CCommCmdInterface::SetFactory(kind, nullptr);
    CKorQDevConnectionmanager::SetInstance(nullptr);
}

} // namespace kortest
