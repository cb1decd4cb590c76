#pragma once
// An automatic mode lets the port fetch data from a device cyclically on
// one connection. The base holds the state, the flags and the optimisation
// method; its own behaviour is neutral (no requests, received data ignored).
// Lock order: port, connection, automatic mode; the mode never calls its
// connection while it holds its own lock.
#include "Comm/CommRes.h"
#include "Util/GlbMem.h"
#include "platform/sys/CriticalSection.h"

#include <atomic>
#include <cstdint>

class CConnection;

class CAutoMode {
public:
    enum OptimizationTp : int { OptNone = 0, OptMethod1 = 1, OptMethod2 = 2 };

    // Flag bits.
    static constexpr uint32_t kTransferEnabled = 1;
    static constexpr uint32_t kBeingDisabled = 2;

    explicit CAutoMode(CConnection* connection);
    CAutoMode(const CAutoMode&) = delete;
    CAutoMode& operator=(const CAutoMode&) = delete;

    virtual bool CanBeDestroyed(uint32_t& code);
    bool CanBeDestroyed();
    // Deletes the mode when it is idle; else its refusal code.
    uint32_t Destroy();

    uint32_t EnableTransfer(OptimizationTp method);
    // 0 when stopped at once (the event is set), 0xA0001 when a running
    // cycle must end first (the event is set then), 3 when not enabled.
    uint32_t DisableTransfer(sys::Event* event);

    int GetState() const { return m_State.load(); }
    uint32_t GetFlags() const { return m_Flags.load(); }
    OptimizationTp GetOptimizationMethod() const { return m_Method.load(); }
    // Setting the state back to 0 ends a running cycle: a disable that waited
    // for it completes then (state -1, its event set).
    void SetState(int state);
    void ResetFlags(uint32_t mask);
    // The event of a disable that waits for the running cycle (none when no
    // disable waits); under the mode lock.
    sys::Event* GetDisableEvent() const { return m_pDisableEvent; }
    void Lock() { m_CS.Lock(); }
    void Unlock() { m_CS.Unlock(); }

    // enabled = the transfer flag; a derived mode that has a request gives
    // its bytes and the record to complete.
    virtual void GetNextRequestToSend(int& enabled, CGlbMem*& request, CommResTp*& record);
    virtual void RequestProcessed() {}
    virtual void PostStatus(const unsigned char*, uint32_t) {}
    virtual void PostMeasuredValues(const unsigned char*, uint32_t) {}
    virtual void PostData(int, const unsigned char*, uint32_t) {}
    virtual void Recycle();

    CConnection* GetConnection() const { return m_pConnection; }
    static bool ObjectValid(const CAutoMode* mode);
    // The mode's id in the communication object registry: a port that keeps
    // a mode between cycles resolves it there and holds it pinned while it
    // calls it; a mode leaving waits for such a call to end.
    uint32_t GetObjId() const { return m_ObjId; }

protected:
    // Modes are removed with Destroy, or with the connection that owns them.
    friend class CConnection;
    virtual ~CAutoMode();
    // Leaves the registry and waits until no port holds the mode pinned;
    // called before the mode is deleted, never by a thread holding a pin.
    void Retire();
    // Sets flag bits; bits 16..31 are the parameter of the port's cycle
    // (the clock-setting period in minutes on a PROFIBUS DP port).
    void SetFlags(uint32_t mask);
    CGlbMem m_Request;
    CommResTp m_CommRes;

private:
    void TriggerPort();

    sys::CriticalSection m_CS;
    CConnection* m_pConnection;
    uint32_t m_ObjId = 0;
    std::atomic<int> m_State{-1};
    std::atomic<uint32_t> m_Flags{0};
    std::atomic<OptimizationTp> m_Method{OptNone};
    sys::Event* m_pDisableEvent = nullptr;
};
