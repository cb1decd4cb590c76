/*
 * Makes the automatic mode object for a connection, through a replaceable factory or else
 * directly, and turns a time sync interval below 1 into 0.
 */
#include "KorQDev/comm/KorQDevConnection.h"

#include <mutex>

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
    // Copied under the lock and called without it, so a factory may itself call SetFactory.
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
