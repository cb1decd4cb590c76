#pragma once
// The device connection as the device sees it (see connection/) and the
// PROFIBUS automatic mode.
#include "KorQDev/connection/KorQDevConnection.h"

#include "Comm/AutoMode.h"

#include <cstdint>
#include <functional>

// The PROFIBUS automatic mode of a device on one connection. The
// communication layer installs the mode it runs; without one the mode is
// the neutral base.
class CKorQPBAutoMode : public CAutoMode {
public:
    // `timeSyncInterval` > 0: minutes between clock settings (16 bits).
    CKorQPBAutoMode(CKorQDevConnection* connection, int timeSyncInterval);
    uint16_t GetTimeSyncInterval() const { return m_wTimeSyncInterval; }

    // Made by the installed factory; removed with Destroy.
    using Factory = std::function<CKorQPBAutoMode*(CKorQDevConnection*, int)>;
    static CKorQPBAutoMode* Create(CKorQDevConnection* connection, int timeSyncInterval);
    // Null restores the neutral mode.
    static void SetFactory(Factory factory);

protected:
    ~CKorQPBAutoMode() override = default;

private:
    uint16_t m_wTimeSyncInterval = 0;
};
