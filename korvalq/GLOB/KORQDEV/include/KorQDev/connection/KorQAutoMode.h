#pragma once
// The automatic modes of a device connection: the port's worker thread
// polls the device on its own and posts batches of 13-byte measured-value
// records (see CPBMeasValMem) to the mode, which keeps them until the
// device takes them.
//
// Lock order: the mode's lock before the connection's record lock. A post
// reports to the device while it holds the mode's lock; the device then
// takes the records on the same thread (the lock is re-entrant).
#include "Comm/AutoMode.h"
#include "Util/GlbMem.h"

#include <cstdint>
#include <functional>

class CKorQDevConnection;

class CKorQAutoMode : public CAutoMode {
public:
    static constexpr unsigned long kRecordSize = 13;

    // `period` (minutes) >= 1 goes into bits 16..31 of the flags (the
    // port's clock-setting period); 0 leaves the flags as they are.
    CKorQAutoMode(CKorQDevConnection* connection, int period);

    // Whole records in the buffer, counted under the mode's lock.
    unsigned long GetValueCount();
    // Hands the buffer's block out (the caller frees it through the global
    // memory functions) and empties it; true when it held bytes. An empty
    // buffer gives a null handle and size 0.
    bool TakeRecords(void*& hMem, unsigned long& size);
    // True while no request of the mode is in progress.
    virtual bool CanBeDestroyedNow() { return CanBeDestroyed(); }

protected:
    ~CKorQAutoMode() override = default;
    // Appends a batch under the mode's lock; false when memory is short.
    bool AppendRecords(const unsigned char* data, uint32_t length);

private:
    CGlbMem m_Records;
};

// Holds a mode's lock for a scope.
class CAutoModeLock {
public:
    explicit CAutoModeLock(CAutoMode& mode) : m_Mode(mode) { m_Mode.Lock(); }
    ~CAutoModeLock() { m_Mode.Unlock(); }
    CAutoModeLock(const CAutoModeLock&) = delete;
    CAutoModeLock& operator=(const CAutoModeLock&) = delete;

private:
    CAutoMode& m_Mode;
};

// The PROFIBUS automatic mode of a device: a posted batch is kept and at
// once reported through the connection (ReadMeasuredValues), so the
// device's channels receive the values on the worker thread.
class CKorQPBAutoMode : public CKorQAutoMode {
public:
    // `timeSyncInterval` > 0: minutes between clock settings (16 bits).
    CKorQPBAutoMode(CKorQDevConnection* connection, int timeSyncInterval);
    uint16_t GetTimeSyncInterval() const { return m_wTimeSyncInterval; }

    // The posted status is not used.
    void PostStatus(const unsigned char*, uint32_t) override {}
    void PostMeasuredValues(const unsigned char* data, uint32_t length) override;

    // Made by the installed factory; removed with Destroy.
    using Factory = std::function<CKorQPBAutoMode*(CKorQDevConnection*, int)>;
    static CKorQPBAutoMode* Create(CKorQDevConnection* connection, int timeSyncInterval);
    // Null restores the plain mode.
    static void SetFactory(Factory factory);

protected:
    ~CKorQPBAutoMode() override = default;

private:
    uint16_t m_wTimeSyncInterval = 0;
};
