#pragma once
// The device connection as the device sees it: a connection of the
// communication core that hands over its received values and reports them
// through the update sender of its value evaluator; the received-value
// buffer; the PROFIBUS automatic mode.
#include "Comm/AutoMode.h"
#include "Comm/Connection.h"
#include "Tamro32/update/GvUpdate.h"
#include "Tamro32/value/TvValue.h"
#include "Util/GlbMem.h"

#include <cstdint>
#include <functional>
#include <memory>

// One received value: the value with its UTC time, its quantity group (the
// device's parameter number) and its sub-index.
struct SReceivedValue {
    tamro::TvValue Value;
    uint16_t QuantityGroup = 0;
    uint8_t SubIndex = 0;
};

namespace kordev {
// A record of the receive buffer: 12 bytes, little-endian: group (2),
// sub-index (1), float value (4), minutes since 1999 (3), milliseconds (2).
inline constexpr unsigned long kValueRecordSize = 12;
// The record at `bytes` (12 bytes).
SReceivedValue DecodeValueRecord(const unsigned char* bytes);
// The 12 bytes of a record; minutes are cut to 24 bits.
void EncodeValueRecord(unsigned char* bytes, uint16_t group, uint8_t subIndex, float value, uint32_t minutes,
                       uint16_t milliseconds);
} // namespace kordev

// The received values of one hand-over: the connection's buffer bytes.
class CMeasValMem : public CGlbMem {
public:
    CMeasValMem() = default;
    // Fills `value` with the record at `index` and advances it; false when
    // no record is left. Here: whole 12-byte records in order.
    virtual bool GetNextValue(long& index, SReceivedValue& value) const;
};

// The update evaluator of a device connection; the connection reports new
// values and the end of a batch through its sender, with no message.
class CKORQGvUpdateEvaluator : public tamro::GvUpdateEvaluator {
public:
    CKORQGvUpdateEvaluator() = default;
};

class CKorQDevConnection : public CConnection {
public:
    // Hands the received values over as a new buffer (null: none, as a
    // PROFIBUS connection without automatic mode) and empties its own; 0.
    virtual uint32_t GetMeasValMem(std::unique_ptr<CMeasValMem>& values) = 0;
    // The sender of the connection's value evaluator.
    virtual tamro::GvUpdateSender* GetUpdSnd() = 0;
};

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
