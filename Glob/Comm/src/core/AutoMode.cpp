/*
 * Switches a connection's automatic transfer on and off. State -1 means off, 0 on and between
 * cycles, other values a cycle in progress. EnableTransfer starts from a recycled mode;
 * DisableTransfer either stops at once or leaves the end to the SetState(0) that closes the
 * running cycle, and both then trigger the port. Destroy succeeds only in state -1.
 */
#include "Comm/AutoMode.h"

#include "Comm/CommResults.h"
#include "Comm/Connection.h"
#include "Comm/ObjRegistry.h"
#include "Comm/Port.h"


using namespace comm;

CAutoMode::CAutoMode(CConnection* connection) : m_pConnection(connection)
{
    Recycle();
    m_ObjId = CCommObjRegistry::Instance().Register(this, kObjAutoMode);
}

CAutoMode::~CAutoMode() { Retire(); }

void CAutoMode::Retire() { CCommObjRegistry::Instance().Unregister(m_ObjId); }

bool CAutoMode::ObjectValid(const CAutoMode* mode) { return CCommObjRegistry::Instance().Contains(mode, kObjAutoMode); }

// Clears only the low 16 flag bits; the upper half outlives a recycle. EnableTransfer calls this
// with m_CS already held, so the lock has to be recursive.
void CAutoMode::Recycle()
{
    m_CS.Lock();
    m_State.store(-1);
    m_Flags.fetch_and(0xFFFF0000u);
    m_Method.store(OptNone);
    m_Request.SetSize(0);
    m_CommRes.Recycle(0);
    m_pDisableEvent = nullptr;
    m_CS.Unlock();
}

bool CAutoMode::CanBeDestroyed(uint32_t& code)
{
    if (m_State.load() != -1) {
        code = kErrState;
        return false;
    }
    code = 0;
    return true;
}

bool CAutoMode::CanBeDestroyed()
{
    uint32_t code = 0;
    return CanBeDestroyed(code);
}

// Gives kErrState until a transfer has been disabled and its last cycle has ended. After a result
// of 0 the object is deleted: it must come from new, and the caller may not touch it again.
uint32_t CAutoMode::Destroy()
{
    uint32_t code = 0;
    m_CS.Lock();
    bool ok = CanBeDestroyed(code);
    m_CS.Unlock();
    if (!ok)
        return code;
    if (m_pConnection && CConnection::ConnValid(m_pConnection))
        m_pConnection->DeactivateAutoMode(false);
    // A port still calling the mode ends that call first.
    Retire();
    delete this;
    return 0;
}

void CAutoMode::TriggerPort()
{
    // Called without the mode lock: the connection takes its own.
    if (!m_pConnection)
        return;
    CPort* port = nullptr;
    m_pConnection->GetInfo(port);
    if (port)
        port->TriggerPortEv(CPort::kEvAutoModeChanged);
}

uint32_t CAutoMode::EnableTransfer(OptimizationTp method)
{
    m_CS.Lock();
    if (m_Flags.load() & kTransferEnabled) {
        m_CS.Unlock();
        return kErrState;
    }
    Recycle();
    m_Method.store(method);
    m_State.store(0);
    m_Flags.fetch_or(kTransferEnabled);
    m_Flags.fetch_and(~kBeingDisabled);
    m_CS.Unlock();
    TriggerPort();
    return 0;
}

uint32_t CAutoMode::DisableTransfer(sys::Event* event)
{
    m_CS.Lock();
    if (!(m_Flags.load() & kTransferEnabled)) {
        m_CS.Unlock();
        return kErrState;
    }
    uint32_t result = 0;
    // A cycle in progress is not cut off: the result is kStatusRunning and SetState(0) sets the
    // event later. In state 0 the transfer ends here, the event is set at once and the result is
    // 0.
    if (m_State.load() != 0) {
        m_pDisableEvent = event;
        m_Flags.fetch_or(kBeingDisabled);
        m_Flags.fetch_and(~kTransferEnabled);
        result = kStatusRunning;
    } else {
        m_Flags.fetch_and(~kTransferEnabled);
        m_State.store(-1);
        if (event)
            event->Set();
    }
    m_CS.Unlock();
    // The port learns at once that the connection's queued jobs may run.
    TriggerPort();
    return result;
}

void CAutoMode::SetState(int state)
{
    m_CS.Lock();
    sys::Event* done = nullptr;
    if (state == 0 && (m_Flags.load() & kBeingDisabled)) {
        // The cycle that a disable waited for has ended.
        state = -1;
        m_Flags.fetch_and(~kBeingDisabled);
        done = m_pDisableEvent;
        m_pDisableEvent = nullptr;
    }
    m_State.store(state);
    if (done)
        done->Set();
    m_CS.Unlock();
}

void CAutoMode::ResetFlags(uint32_t mask)
{
    m_CS.Lock();
    m_Flags.fetch_and(~mask);
    m_CS.Unlock();
}

void CAutoMode::SetFlags(uint32_t mask)
{
    m_CS.Lock();
    m_Flags.fetch_or(mask);
    m_CS.Unlock();
}

// Supplies no request of its own: only the enabled flag is filled in, request and record come back
// null.
void CAutoMode::GetNextRequestToSend(int& enabled, CGlbMem*& request, CommResTp*& record)
{
    enabled = (m_Flags.load() & kTransferEnabled) ? 1 : 0;
    request = nullptr;
    record = nullptr;
}
