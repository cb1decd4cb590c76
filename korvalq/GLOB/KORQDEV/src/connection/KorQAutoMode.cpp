/*
 * Gathers measured records for a connection until someone takes them. PostMeasuredValues appends
 * the data and then has the connection report it, while TakeRecords hands the whole buffer on and
 * leaves the mode empty. The mode's own lock guards the buffer, and a separate lock guards the
 * factory through which Create can be made to build another kind of mode.
 */
#include "KorQDev/connection/KorQAutoMode.h"

#include "KorQDev/connection/KorQDevConnection.h"

#include "Util/Log.h"

#include <mutex>

namespace {
std::mutex g_factoryLock;
CKorQPBAutoMode::Factory g_factory;
constexpr int kPeriodShift = 16;
constexpr int kMaxPeriod = 0xFFFF;
} // namespace

CKorQAutoMode::CKorQAutoMode(CKorQDevConnection* connection, int period) : CAutoMode(connection)
{
    // The period goes into the upper 16 bits of the flags: 5 gives 0x50000. Larger values keep
    // their low 16 bits, so 70000 counts as 4464. Below 1 no flags are set.
    if (period >= 1)
        SetFlags(static_cast<uint32_t>(period > kMaxPeriod ? period & kMaxPeriod : period) << kPeriodShift);
}

unsigned long CKorQAutoMode::GetValueCount()
{
    CAutoModeLock lock(*this);
    return m_Records.GetSize() / kRecordSize;
}

bool CKorQAutoMode::AppendRecords(const unsigned char* data, uint32_t length)
{
    CAutoModeLock lock(*this);
    return m_Records.AddTail(length, data);
}

bool CKorQAutoMode::TakeRecords(void*& hMem, unsigned long& size)
{
    CAutoModeLock lock(*this);
    // The size has to be read before the handle is given away, since that resets the object. With
    // no records the handle is null and the result false.
    size = m_Records.GetSize();
    hMem = size ? m_Records.GetHndlUnlockMemAndResetObj() : nullptr;
    return size != 0;
}

CKorQPBAutoMode::CKorQPBAutoMode(CKorQDevConnection* connection, int timeSyncInterval)
    : CKorQAutoMode(connection, timeSyncInterval),
      m_wTimeSyncInterval(timeSyncInterval > 0 ? static_cast<uint16_t>(timeSyncInterval) : 0)
{
}

void CKorQPBAutoMode::PostMeasuredValues(const unsigned char* data, uint32_t length)
{
    if (!AppendRecords(data, length))
        LogMsgLn(1u, "CKorQPBAutoMode::PostMeasuredValues - MemAlloc failed!");
    // Reported without the mode's lock: the device takes its own lock first
    // and then the mode's. Records another thread took meanwhile are not
    // reported again (the connection reports only a non-empty mode).
    if (auto* connection = static_cast<CKorQDevConnection*>(GetConnection()))
        connection->ReadMeasuredValues();
}

// The factory is copied under the lock and called outside it, so a factory may itself call
// SetFactory; std::mutex would otherwise block its own thread.
CKorQPBAutoMode* CKorQPBAutoMode::Create(CKorQDevConnection* connection, int timeSyncInterval)
{
    Factory factory;
    {
        std::lock_guard lock(g_factoryLock);
        factory = g_factory;
    }
    if (factory)
        return factory(connection, timeSyncInterval);
    return new CKorQPBAutoMode(connection, timeSyncInterval); // removed with Destroy
}

// An empty factory brings back the plain CKorQPBAutoMode in Create.
void CKorQPBAutoMode::SetFactory(Factory factory)
{
    std::lock_guard lock(g_factoryLock);
    g_factory = std::move(factory);
}
