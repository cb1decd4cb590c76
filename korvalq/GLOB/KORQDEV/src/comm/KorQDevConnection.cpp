#include "KorQDev/comm/KorQDevConnection.h"

#include "Varnis/PQMSecTimeSpan.h"

#include <cstring>
#include <mutex>

namespace kordev {

SReceivedValue DecodeValueRecord(const unsigned char* b)
{
    SReceivedValue v;
    v.QuantityGroup = static_cast<uint16_t>(b[0] | b[1] << 8);
    v.SubIndex = b[2];
    const uint32_t bits = uint32_t(b[3]) | uint32_t(b[4]) << 8 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    const uint16_t ms = static_cast<uint16_t>(b[10] | b[11] << 8);
    v.Value = tamro::TvValue(value, CPQUTCTimeStamp::CreateUTCTimeStamp1999() +
                                        CPQMSecTimeSpan::CreateFromKORVALQ(b[9], b[8], b[7], ms));
    return v;
}

void EncodeValueRecord(unsigned char* b, uint16_t group, uint8_t subIndex, float value, uint32_t minutes,
                       uint16_t milliseconds)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint8_t bytes[kValueRecordSize] = {
        uint8_t(group), uint8_t(group >> 8), subIndex, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16),
        uint8_t(bits >> 24), uint8_t(minutes), uint8_t(minutes >> 8), uint8_t(minutes >> 16),
        uint8_t(milliseconds), uint8_t(milliseconds >> 8)};
    std::memcpy(b, bytes, kValueRecordSize);
}

} // namespace kordev

bool CMeasValMem::GetNextValue(long& index, SReceivedValue& value) const
{
    if (index < 0 || (static_cast<unsigned long>(index) + 1) * kordev::kValueRecordSize > GetSize())
        return false;
    value = kordev::DecodeValueRecord(static_cast<const unsigned char*>(GetPtr()) +
                                      static_cast<unsigned long>(index) * kordev::kValueRecordSize);
    ++index;
    return true;
}

namespace {
std::mutex g_factoryLock;
CKorQPBAutoMode::Factory g_factory;
} // namespace

CKorQPBAutoMode::CKorQPBAutoMode(CKorQDevConnection* connection, int timeSyncInterval)
    : CAutoMode(connection), m_wTimeSyncInterval(timeSyncInterval > 0 ? static_cast<uint16_t>(timeSyncInterval) : 0)
{
}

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

void CKorQPBAutoMode::SetFactory(Factory factory)
{
    std::lock_guard lock(g_factoryLock);
    g_factory = std::move(factory);
}
